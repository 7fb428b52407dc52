// Names that are no regular files, given where the program expects text
// files: a FIFO nobody writes to or reads from, and a device that never
// ends. None of them may hold the program up.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e_fixture.h"

namespace {

class SpecialFilesE2eTest : public e2e::E2eTest {
 protected:
  std::string Fifo(const std::string& name) {
    const std::string path = dir_.File(name);
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return path;
  }
};

TEST_F(SpecialFilesE2eTest, AFifoAsTheLogLosesTheLinesButTheRingsShowAndAKeyEndsIt) {
  const std::string fifo = Fifo("pipe");
  StartTerminal({"/LOG=" + std::string("pipe"), "/WAIT=257"});
  AwaitMonitor();
  ASSERT_TRUE(Ring([&] { return terminal().Text(5).find("The phone rang") != std::string::npos; }));
  ASSERT_TRUE(Ring([&] { return terminal().Text(6).find("The phone rang") != std::string::npos; }));
  Quit();
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Such a file reads as one that does not exist: the options on the
// command line are all there is.
TEST_F(SpecialFilesE2eTest, ACmdlineFileThatIsNoRegularFileReadsAsMissing) {
  for (const std::string& name : {Fifo("options"), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    std::string dos = name;
    for (char& c : dos) c = c == '/' ? '\\' : c;
    StartTerminal({"/cmdline=" + dos, "/WAIT=257"});
    AwaitMonitor();
    ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
    Quit();
    ASSERT_EQ(::unlink(log_.c_str()), 0);
  }
}

}  // namespace
