/*
 * Tests the bytes of a journal line, the parsing of a stream's name, and the choice between
 * prefixed and plain output. The first two run from tables whose case names become the test names.
 * The last uses real files, with JOURNAL_STREAM set to name one of them and put back after each
 * test.
 */
#include "platform/dos/journal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos/scratch_dir_testing.h"

namespace {

using platform::Journal;
using platform::JournalLine;
using platform::Priority;

// The text is a std::string so that a case can hold a NUL byte; written is the whole expected
// output, line feed included.
struct LineCase {
  const char* name;
  Priority priority;
  std::string text;
  bool prefixed;
  std::string written;
};

class JournalLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(JournalLineTest, IsOneWholeLineOfPrintableText) {
  const LineCase& c = GetParam();
  EXPECT_EQ(JournalLine(c.priority, c.text, c.prefixed), c.written);
}

// The control byte case gives its length, 11, because a plain literal would end at the NUL. ESC,
// BEL, DEL and NUL are dropped, while "[31m" is printable and stays.
INSTANTIATE_TEST_SUITE_P(
    Lines, JournalLineTest,
    testing::Values(
        LineCase{"PlainWithoutPrefix", Priority::kNotice, "a ring", false, "a ring\n"},
        LineCase{"ErrorPrefixed", Priority::kError, "port lost", true, "<3>port lost\n"},
        LineCase{"WarningPrefixed", Priority::kWarning, "x", true, "<4>x\n"},
        LineCase{"NoticePrefixed", Priority::kNotice, "x", true, "<5>x\n"},
        LineCase{"InfoPrefixed", Priority::kInfo, "x", true, "<6>x\n"},
        LineCase{"EmptyIsStillALine", Priority::kInfo, "", true, "<6>\n"},
        // A line break inside would make a second entry without a priority.
        LineCase{"BreaksInsideBecomeOneSpace", Priority::kInfo, "one\r\ntwo\nthree", false,
                 "one two three\n"},
        LineCase{"TrailingBreaksDropped", Priority::kInfo, "done\r\n", true, "<6>done\n"},
        LineCase{"TabIsASpace", Priority::kInfo, "a\tb", false, "a b\n"},
        // Escape sequences from a command's output would colour or move a
        // terminal that shows the journal.
        LineCase{"ControlBytesLeftOut", Priority::kInfo, std::string("a\x1b[31mb\x07\x7f\0c", 11),
                 false, "a[31mbc\n"},
        LineCase{"Utf8Kept", Priority::kNotice, "Caller ID: J\xc3\xbcrgen", false,
                 "Caller ID: J\xc3\xbcrgen\n"}),
    [](const testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

// For a text that must be refused, device and inode are not compared, so their zeros mean nothing.
struct StreamCase {
  const char* name;
  const char* text;
  bool valid;
  dev_t device;
  ino_t inode;
};

class JournalStreamParseTest : public testing::TestWithParam<StreamCase> {};

TEST_P(JournalStreamParseTest, ReadsDeviceColonInode) {
  const StreamCase& c = GetParam();
  platform::StreamId id;
  // An ASSERT, since the numbers are worth comparing only when the verdict is right.
  ASSERT_EQ(platform::ParseJournalStream(c.text, id), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(id.device, c.device);
  EXPECT_EQ(id.inode, c.inode);
}

// The sign, the blank and the second colon are refused for one reason: each part may hold digits
// only. "8:5:6" is split at the first colon, which leaves "5:6" as the inode.
INSTANTIATE_TEST_SUITE_P(
    Texts, JournalStreamParseTest,
    testing::Values(StreamCase{"Plain", "8:12345", true, 8, 12345},
                    StreamCase{"Zeros", "0:0", true, 0, 0},
                    StreamCase{"NoColon", "812345", false, 0, 0},
                    StreamCase{"NoDevice", ":5", false, 0, 0},
                    StreamCase{"NoInode", "5:", false, 0, 0},
                    StreamCase{"Signed", "-1:5", false, 0, 0},
                    StreamCase{"Blank", "8: 5", false, 0, 0},
                    StreamCase{"TwoColons", "8:5:6", false, 0, 0},
                    StreamCase{"Empty", "", false, 0, 0},
                    StreamCase{"Overflow", "8:99999999999999999999999", false, 0, 0}),
    [](const testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

// Two real files stand for standard output and standard error: only the one
// JOURNAL_STREAM names gets priorities.
class JournalStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    named_ = ::open(dir_.File("journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    other_ = ::open(dir_.File("pipe").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A failed ASSERT here skips the test body, but TearDown still runs.
    ASSERT_GE(named_, 0);
    ASSERT_GE(other_, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(named_, &st), 0);
    // Built from the open file's own numbers, in the decimal form the parser reads.
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const char* before = ::getenv("JOURNAL_STREAM");
    // Copied before setenv, which may invalidate the pointer getenv gave. The flag tells a
    // variable that was unset from one set to an empty value.
    if (before != nullptr) saved_ = before, had_ = true;
    ASSERT_EQ(::setenv("JOURNAL_STREAM", stream.c_str(), 1), 0);
  }
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run after this one in it.
  void TearDown() override {
    ::close(named_);
    ::close(other_);
    if (had_) {
      ::setenv("JOURNAL_STREAM", saved_.c_str(), 1);
    } else {
      ::unsetenv("JOURNAL_STREAM");
    }
  }
  // Opens the file anew by name, which leaves the write position of the test's descriptor alone,
  // and in binary, so the bytes compare exactly.
  std::string Read(const char* name) {
    std::ifstream in(dir_.File(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  platform::ScratchDir dir_;
  int named_ = -1, other_ = -1;
  std::string saved_;
  bool had_ = false;
};

// Both lines to the named file go through one descriptor, so the second lands after the first. The
// same "ring" goes to both files, which leaves the descriptor as the only cause of the difference.
TEST_F(JournalStreamTest, OnlyTheNamedStreamGetsPriorities) {
  EXPECT_TRUE(platform::IsJournalStream(named_));
  EXPECT_FALSE(platform::IsJournalStream(other_));
  Journal(Priority::kError, "bellscan: Error setting up Comm Port 1!", named_);
  Journal(Priority::kNotice, "ring", named_);
  Journal(Priority::kNotice, "ring", other_);
  EXPECT_EQ(Read("journal"), "<3>bellscan: Error setting up Comm Port 1!\n<5>ring\n");
  EXPECT_EQ(Read("pipe"), "ring\n");
}

TEST_F(JournalStreamTest, AStreamNamedWronglyOrNotAtAllIsPlain) {
  // "0:0" is well formed, so it gets past the parser and is turned down by the comparison with the
  // file's own numbers.
  for (const char* stream : {"", "garbage", "0:0"}) {
    ASSERT_EQ(::setenv("JOURNAL_STREAM", stream, 1), 0);
    EXPECT_FALSE(platform::IsJournalStream(named_)) << stream;
  }
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(platform::IsJournalStream(named_));
  // Nothing has been written to the file before this, so its whole content is this one line,
  // without "<4>".
  Journal(Priority::kWarning, "lost", named_);
  EXPECT_EQ(Read("journal"), "lost\n");
}

}  // namespace
