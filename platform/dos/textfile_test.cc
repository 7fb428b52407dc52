/*
 * Runs the DOS text-file calls on real files in a scratch directory and checks the bytes on disk,
 * the lines read back and the code IoResult hands over. Files are prepared and inspected through
 * plain streams, so a check sees just what has left the 128-byte buffer. One pending code serves
 * the whole process, so the fixture clears it around each test and the table-driven tests take it
 * before the next case. A derived fixture lowers the file size limit, so that a buffer is written
 * in part and then refused.
 */
#include "platform/dos/textfile.h"

#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/scratch_dir_testing.h"

namespace {

using platform::TextFile;
using platform::TextMode;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    // A code left over from elsewhere would make the reads and writes of this test do nothing.
    IoResult();
  }
  void TearDown() override {
    // TextFile has no destructor to close its descriptor. A closed file is passed over because
    // TextClose would answer it with 103.
    if (file_.mode != TextMode::kClosed) TextClose(file_);
    IoResult();
  }

  // TextAssign's names are cut at 79 characters, so the scratch path and the name together must
  // stay within that.
  std::string Path(const std::string& name) const { return tmp_.path() + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the next call opens it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // A missing file gives an empty string, just as an empty one does.
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> ReadAll(const std::string& name) {
    std::vector<std::string> lines;
    TextAssign(file_, Path(name));
    TextOpenRead(file_);
    // A failed open must show here: with its code pending, TextAtEnd says true at once and the
    // list would merely look empty.
    EXPECT_EQ(IoResult(), 0);
    while (!TextAtEnd(file_)) lines.push_back(TextReadLine(file_));
    TextClose(file_);
    EXPECT_EQ(IoResult(), 0);
    return lines;
  }

  platform::ScratchDir tmp_;
  TextFile file_;
};

TEST_F(TextFileTest, ReadsLinesByTheDosRules) {
  const std::string x300(300, 'x');
  const std::string x127(127, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // In "a\r\n\nb" the CR takes one LF with it and the second LF starts the next line. Of 300 x's,
  // 255 are kept and the other 45 are still consumed, so "b" comes next. The 127 x's and their CR
  // fill the buffer exactly, so the LF has to be fetched by another read. The literals are split
  // after \x1A because a following b or c would count as a hex digit.
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"CR alone", "a\rb\r", {"a", "b"}},
      {"lone LF is a character", "a\nb\n", {"a\nb\n"}},
      {"only one LF belongs to the CR", "a\r\n\nb", {"a", "\nb"}},
      {"last line without CR", "a\r\nb", {"a", "b"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"empty file", "", {}},
      {"Ctrl-Z ends the file", std::string("a\r\n\x1A" "b\r\n"), {"a"}},
      {"Ctrl-Z inside a line", std::string("ab\x1A" "cd"), {"ab"}},
      {"255 kept, rest skipped", x300 + "\r\nb", {std::string(255, 'x'), "b"}},
      {"CR LF across the buffer", x127 + "\r\ny", {x127, "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("in.txt", c.bytes);
    EXPECT_EQ(ReadAll("in.txt"), c.lines);
  }
}

TEST_F(TextFileTest, WrittenLinesGoToDiskInWholeBuffersAndAtClose) {
  TextAssign(file_, Path("out.txt"));
  TextCreate(file_);
  const std::string line(60, 'a');  // 62 bytes with CR LF
  TextWriteLine(file_, line);
  TextWriteLine(file_, line);
  // Two lines make 124 bytes, 4 short of a full buffer, so nothing has been written yet.
  EXPECT_EQ(Get("out.txt"), "");
  TextWriteLine(file_, line);  // 186 bytes: the first 128 are on disk
  EXPECT_EQ(Get("out.txt").size(), 128u);
  // The close writes the 58 bytes still held.
  TextClose(file_);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(Get("out.txt"), line + "\r\n" + line + "\r\n" + line + "\r\n");
}

TEST_F(TextFileTest, AppendCutsAtTheFirstCtrlZAmongTheLast128Bytes) {
  const std::string x200(200, 'x');
  std::string two_marks = x200;  // the last 128 bytes begin at 72
  // Offset 60 lies before the 128 bytes that are searched, so this mark stays as text. The one at
  // 150 is the first found: the file is cut to 150 bytes, and the mark at 170 goes with the rest.
  two_marks[60] = '\x1A';
  two_marks[150] = '\x1A';
  two_marks[170] = '\x1A';
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // A mark followed by 127 bytes is the first byte searched, and cutting there empties the file.
  // With 128 bytes after it the search starts at offset 1 and misses it.
  const Case cases[] = {
      {"no mark", "old\r\n", "old\r\nnew\r\n"},
      {"empty file", "", "new\r\n"},
      {"trailing mark", "old\r\n\x1A", "old\r\nnew\r\n"},
      {"mark and what follows", "old\r\n\x1Atail", "old\r\nnew\r\n"},
      {"first of two marks", "a\x1A" "b\x1A", "anew\r\n"},
      {"mark 128 bytes from the end", "\x1A" + std::string(127, 'x'), "new\r\n"},
      {"mark beyond the last 128", "\x1A" + std::string(128, 'x'),
       "\x1A" + std::string(128, 'x') + "new\r\n"},
      {"first mark within the last 128", two_marks, two_marks.substr(0, 150) + "new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("log.txt", c.before);
    TextAssign(file_, Path("log.txt"));
    TextOpenAppend(file_);
    TextWriteLine(file_, "new");
    TextClose(file_);
    EXPECT_EQ(IoResult(), 0);
    EXPECT_EQ(Get("log.txt"), c.after);
  }
}

TEST_F(TextFileTest, ReopeningAnOpenFileClosesItFirstWithoutLosingLines) {
  TextAssign(file_, Path("log.txt"));
  TextCreate(file_);
  TextWriteLine(file_, "first");
  // The file is still open with "first" in its buffer. The open has to flush that through a close
  // before it resets the buffer, or the line would be lost.
  TextOpenAppend(file_);
  TextWriteLine(file_, "second");
  TextClose(file_);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(Get("log.txt"), "first\r\nsecond\r\n");
}

TEST_F(TextFileTest, CreateAppendMakesAMissingFileAndNeverEmptiesOneMadeMeanwhile) {
  TextAssign(file_, Path("log.txt"));
  TextCreateAppend(file_);
  TextWriteLine(file_, "first");
  TextClose(file_);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(Get("log.txt"), "first\r\n");
  // Someone else created it between the look for it and the creation.
  Put("log.txt", "theirs\r\n\x1A");
  // The name stays bound after a close, so no new assign is needed. This open creates but does not
  // truncate: the 8 bytes of "theirs" and its line end stay, and just the mark at offset 8 is cut.
  TextCreateAppend(file_);
  TextWriteLine(file_, "ours");
  TextClose(file_);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(Get("log.txt"), "theirs\r\nours\r\n");
}

// None of these may block or read for ever: a FIFO that nobody writes to
// or reads from, and devices, are refused as no text files.
TEST_F(TextFileTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
  struct Case {
    const char* what;
    std::string path;
    void (*open)(TextFile&);
  };
  // The look at the name refuses these before any open, even /dev/null, which would take the
  // write.
  const Case cases[] = {
      {"read a FIFO", Path("fifo"), TextOpenRead},
      {"append to a FIFO", Path("fifo"), TextOpenAppend},
      {"create-append over a FIFO", Path("fifo"), TextCreateAppend},
      {"create over a FIFO", Path("fifo"), TextCreate},
      {"read /dev/zero", "/dev/zero", TextOpenRead},
      {"append to /dev/null", "/dev/null", TextOpenAppend},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextAssign(file_, c.path);
    c.open(file_);
    EXPECT_EQ(IoResult(), 5);
    EXPECT_EQ(file_.mode, TextMode::kClosed);
  }
}

TEST_F(TextFileTest, FailuresLeaveTheirDosCodes) {
  Put("plain.txt", "x\r\n");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0777), 0);
  struct Case {
    const char* what;
    std::string name;
    std::function<void(TextFile&)> act;
    int code;
  };
  // A missing file and a missing directory both fail the open with ENOENT, yet the first must give
  // 2 and the second 3. A path through a plain file fails with ENOTDIR and counts as 3 too.
  const Case cases[] = {
      {"read missing file", "nothing.txt", TextOpenRead, 2},
      {"append missing file", "nothing.txt", TextOpenAppend, 2},
      {"read in missing directory", "nodir/f.txt", TextOpenRead, 3},
      {"create in missing directory", "nodir/f.txt", TextCreate, 3},
      {"path through a file", "plain.txt/f.txt", TextOpenRead, 3},
      {"read a directory", "sub", TextOpenRead, 5},
      {"create over a directory", "sub", TextCreate, 5},
      {"append to a directory", "sub", TextOpenAppend, 5},
      {"close a closed file", "plain.txt", TextClose, 103},
      {"read a closed file", "plain.txt", [](TextFile& f) { TextReadLine(f); }, 104},
      {"end test of a closed file", "plain.txt", [](TextFile& f) { TextAtEnd(f); }, 104},
      {"read a file open for output", "new.txt",
       [](TextFile& f) {
         TextCreate(f);
         TextReadLine(f);
       },
       104},
      {"write a closed file", "plain.txt", [](TextFile& f) { TextWriteLine(f, "x"); }, 105},
      {"write a file open for input", "plain.txt",
       [](TextFile& f) {
         TextOpenRead(f);
         TextWriteLine(f, "x");
       },
       105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextAssign(file_, Path(c.name));
    c.act(file_);
    EXPECT_EQ(IoResult(), c.code);
    EXPECT_EQ(IoResult(), 0) << "reading the code clears it";
    // Some cases leave their file open. Closing it here, and taking whatever code that leaves,
    // keeps one case from spilling into the next.
    if (file_.mode != TextMode::kClosed) TextClose(file_);
    IoResult();
  }
  EXPECT_EQ(Get("plain.txt"), "x\r\n");
}

// Root writes through permission bits, so only an ordinary user can see a
// read-only file refused; the directory cases above hold for root too.
TEST_F(TextFileTest, ReadOnlyFileRefusesWriting) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  Put("ro.txt", "old\r\n");
  ASSERT_EQ(::chmod(Path("ro.txt").c_str(), 0444), 0);
  TextAssign(file_, Path("ro.txt"));
  TextOpenAppend(file_);
  EXPECT_EQ(IoResult(), 5);
  // The open is refused before O_TRUNC can take effect, so the old line survives.
  TextCreate(file_);
  EXPECT_EQ(IoResult(), 5);
  EXPECT_EQ(Get("ro.txt"), "old\r\n");
}

// A file the program may append to but not read (a log only others read,
// mode 0220) takes its lines, as a shell's >> would. Root reads through the
// bits, so as root the append is made by an ordinary user.
TEST_F(TextFileTest, AFileThatMayBeAppendedToButNotReadTakesItsLines) {
  Put("log.txt", "old\r\n");
  const std::string path = Path("log.txt");
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  // The result tells which stage failed: 1 the open, 2 the write or close. The child adds 3 for
  // failing to become the ordinary user.
  const auto append = [&] {
    TextAssign(file_, path);
    TextOpenAppend(file_);
    if (IoResult() != 0) return 1;
    TextWriteLine(file_, "new");
    TextClose(file_);
    return IoResult() == 0 ? 0 : 2;
  };
  int result = -1;
  if (::geteuid() != 0) {
    result = append();
  } else {
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    // The ordinary user has to pass through the scratch directory to reach the log.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0777), 0);
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The user id goes last, since without root the process could no longer change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(3);
      // _exit ends the child here, so it does not go on into the rest of the test or the fixture's
      // clean-up.
      _exit(append());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    result = WEXITSTATUS(status);
  }
  EXPECT_EQ(result, 0);
  // An ordinary owner needs the read bit back before Get can open the file.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(Get("log.txt"), "old\r\nnew\r\n");
}

// A DOS name's backslash is its directory separator; a long option's whole
// name is a POSIX path, taken as given.
TEST_F(TextFileTest, ABackslashSeparatesDirectoriesInADosNameOnly) {
  // With this directory in place, a backslash wrongly taken as a separator would still create a
  // file, and the last check would find it.
  ASSERT_EQ(::mkdir(Path("a").c_str(), 0700), 0);
  TextAssign(file_, Path("a") + "\\dos.txt");
  EXPECT_EQ(TextPosixPath(file_), Path("a/dos.txt"));
  TextAssignWhole(file_, Path("a\\whole.txt"));
  EXPECT_EQ(TextPosixPath(file_), Path("a\\whole.txt"));
  TextCreateAppend(file_);
  TextWriteLine(file_, "x");
  TextClose(file_);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(Get("a\\whole.txt"), "x\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("a/whole.txt")));
}

// A file size limit stands in for a full disk: the write past it is short.
class FullDiskTest : public TextFileTest {
 protected:
  void SetUp() override {
    TextFileTest::SetUp();
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit_), 0);
    // By default SIGXFSZ ends the process. Ignored, it leaves the write to fail with an error.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_limit_;
    // The first buffer of 128 bytes fits under 200 and the second, ending at 256, does not. The
    // hard limit is left alone, so the soft one can be raised again without privilege.
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    ::signal(SIGXFSZ, old_handler_);
    // The limit is lifted first because this may close a file that still holds lines to write.
    TextFileTest::TearDown();
  }
  rlimit saved_limit_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST_F(FullDiskTest, ShortWriteIs101AndStopsFurtherWrites) {
  TextAssign(file_, Path("big.txt"));
  TextCreate(file_);
  const std::string line(100, 'a');
  TextWriteLine(file_, line);
  TextWriteLine(file_, line);  // 204 bytes: 128 on disk, 76 held
  EXPECT_EQ(IoResult(), 0);
  // 52 more bytes fill the buffer. Its write gets 72 bytes in, up to the limit, and the next
  // attempt is refused; the rest of the line is dropped because a code is now pending.
  TextWriteLine(file_, line);  // the second buffer crosses the limit
  EXPECT_EQ(IoResult(), 101);
  // The failed buffer was emptied, not kept for another try, so this close has nothing to write
  // and leaves no code.
  TextClose(file_);
  EXPECT_EQ(file_.mode, TextMode::kClosed);
  EXPECT_EQ(IoResult(), 0);
  // The part of the buffer that fitted under the limit is cut off again.
  EXPECT_EQ(Get("big.txt").size(), 128u);
}

TEST_F(FullDiskTest, FailureAtCloseIsReported) {
  TextAssign(file_, Path("big.txt"));
  TextCreate(file_);
  TextWriteLine(file_, std::string(120, 'a'));
  TextWriteLine(file_, std::string(90, 'a'));  // 214 bytes: 86 held until close
  EXPECT_EQ(IoResult(), 0);
  // Of the 86 bytes, 72 fit before the limit and are cut off again. The descriptor is released
  // despite the failure.
  TextClose(file_);
  EXPECT_EQ(IoResult(), 101);
  EXPECT_EQ(file_.mode, TextMode::kClosed);
  EXPECT_EQ(Get("big.txt").size(), 128u);
}

TEST_F(TextFileTest, PendingCodeBlocksReadsAndWrites) {
  Put("in.txt", "first\r\nsecond\r\n");
  TextFile missing;
  TextAssign(missing, Path("missing.txt"));
  TextOpenRead(missing);  // leaves 2 pending

  TextAssign(file_, Path("out.txt"));
  // A pending code does not stop an open, so the file is made; only the line after it is dropped.
  TextCreate(file_);
  TextWriteLine(file_, "dropped");
  TextClose(file_);
  EXPECT_EQ(file_.mode, TextMode::kClosed) << "the close is still done";
  EXPECT_EQ(Get("out.txt"), "");

  TextAssign(file_, Path("in.txt"));
  TextOpenRead(file_);
  EXPECT_TRUE(TextAtEnd(file_));
  EXPECT_EQ(TextReadLine(file_), "");
  EXPECT_EQ(IoResult(), 2) << "the first failure is the one kept";
  EXPECT_FALSE(TextAtEnd(file_));
  EXPECT_EQ(TextReadLine(file_), "first") << "nothing was taken while blocked";
}

TEST_F(TextFileTest, NamesUseTheirFirst79CharactersAndBackslashes) {
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0777), 0);
  std::string dos_dir = tmp_.path() + "/sub";
  for (char& c : dos_dir) {
    if (c == '/') c = '\\';
  }
  // Pads the name to exactly 79 characters: a dos_dir of 20 gets a separator and 58 n's. It needs
  // a dos_dir shorter than 79.
  const std::string name = dos_dir + "\\" + std::string(79 - dos_dir.size() - 1, 'n');
  ASSERT_EQ(name.size(), 79u);
  TextAssign(file_, name + "IGNORED");
  TextCreate(file_);
  TextWriteLine(file_, "kept");
  TextClose(file_);
  ASSERT_EQ(IoResult(), 0);
  EXPECT_EQ(Get("sub/" + std::string(79 - dos_dir.size() - 1, 'n')), "kept\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("sub/") + std::string(79 - dos_dir.size() - 1, 'n') +
                                       "IGNORED"));
}

}  // namespace
