#include "notify/broker_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/dos/scratch_dir_testing.h"

namespace notify {
namespace {

class BrokerFilesTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  platform::ScratchDir dir_;
};

TEST_F(BrokerFilesTest, ThePasswordIsTheFirstLineWithoutItsEnd) {
  std::string password;
  EXPECT_EQ(ReadPasswordFile(Write("crlf", "s3cret pass\r\nsecond\r\n"), password), "");
  EXPECT_EQ(password, "s3cret pass");
  EXPECT_EQ(ReadPasswordFile(Write("bare", "x"), password), "");
  EXPECT_EQ(password, "x");
}

// A first line longer than a password may be is refused, not cut: the
// broker would refuse what was left with nothing to say why.
TEST_F(BrokerFilesTest, APasswordLongerThanItMayBeIsRefusedNotCut) {
  const std::string longest(kLongestPassword, 'p');
  for (const std::string& text : {longest, longest + "\r", longest + "\nnext\n", longest + "\r\nnext"}) {
    std::string password;
    EXPECT_EQ(ReadPasswordFile(Write("longest", text), password), "") << text.size();
    EXPECT_EQ(password, longest);
  }
  for (const std::string& text : {longest + "q", longest + "q\n", longest + "q\r\n", longest + longest}) {
    std::string password = "unchanged";
    const std::string path = Write("longer", text);
    EXPECT_EQ(ReadPasswordFile(path, password), "the first line of the password file " + path +
                                                    " is longer than 1024 bytes: no password")
        << text.size();
    EXPECT_EQ(password, "unchanged");
  }
}

// What is no regular file is refused at once with the reason, whichever of
// the two files it is named as: a FIFO nobody writes would otherwise hold
// the start in open() for ever.
struct NotAFileCase {
  const char* name;
  std::string (*make)(platform::ScratchDir& dir);
  const char* why;  // after "the password file PATH " / "the CA file PATH "
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

const NotAFileCase kNotFiles[] = {
    {"Fifo",
     [](platform::ScratchDir& dir) {
       const std::string path = dir.File("fifo");
       ::mkfifo(path.c_str(), 0600);
       return path;
     },
     "is not a regular file"},
    {"Directory", [](platform::ScratchDir& dir) { return dir.path(); }, "is not a regular file"},
    {"Device", [](platform::ScratchDir&) { return std::string("/dev/null"); }, "is not a regular file"},
    {"Missing", [](platform::ScratchDir& dir) { return dir.File("none"); },
     ": No such file or directory"},
};

class NotAFileTest : public BrokerFilesTest, public testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAFileTest, IsRefusedAtOnceWithItsReason) {
  const std::string path = GetParam().make(dir_);
  const std::string why = GetParam().why;
  const bool missing = why.front() == ':';
  std::string password = "untouched";
  EXPECT_EQ(ReadPasswordFile(path, password),
            missing ? "cannot read the password file " + path + why
                    : "the password file " + path + " " + why);
  EXPECT_EQ(password, "untouched");
  EXPECT_EQ(CheckCaFile(path), missing ? "cannot read the CA file " + path + why
                                       : "the CA file " + path + " " + why);
}

INSTANTIATE_TEST_SUITE_P(Files, NotAFileTest, testing::ValuesIn(kNotFiles),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(BrokerFilesTest, ARegularCaFileIsTaken) {
  EXPECT_EQ(CheckCaFile(Write("ca.pem", "-----BEGIN CERTIFICATE-----\n")), "");
}

}  // namespace
}  // namespace notify
