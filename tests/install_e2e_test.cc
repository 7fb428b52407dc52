// The install rules, run for real from the build tree into a scratch
// prefix: the program, its manual page and the example service unit.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/e2e_support.h"
#include "tests/pty_session.h"

namespace {

namespace fs = std::filesystem;

// The build tree is where the program was built (the build puts it at the
// top of the tree).
std::string BuildDir() { return fs::path(e2e::PtySession::BinaryPath()).parent_path().string(); }

TEST(InstallE2eTest, PutsProgramManualAndUnitUnderThePrefix) {
  e2e::ScratchDir prefix;
  const std::string command = "cmake --install '" + BuildDir() + "' --prefix '" + prefix.path() +
                              "' > '" + (prefix / "install.txt") + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << command << "\n" << e2e::ReadFile(prefix / "install.txt");

  const std::string binary = prefix / "bin/bellscan";
  EXPECT_EQ(::access(binary.c_str(), X_OK), 0) << binary;
  EXPECT_EQ(fs::file_size(binary), fs::file_size(e2e::PtySession::BinaryPath()));

  const std::string man = e2e::ReadFile(prefix / "share/man/man1/bellscan.1");
  ASSERT_FALSE(man.empty()) << "no manual page";
  EXPECT_TRUE(std::regex_search(man, std::regex(R"(^\.TH BELLSCAN 1 )")));
  for (const char* part : {"/DEV=", "/DEV=SIM", "\n.SH SIGNALS\n", "\n.SH EXIT STATUS\n"}) {
    EXPECT_NE(man.find(part), std::string::npos) << part;
  }
  for (const char* signal : {"SIGTERM", "SIGHUP", "SIGINT", "SIGUSR1", "SIGUSR2"}) {
    EXPECT_NE(man.find(signal), std::string::npos) << signal;
  }

  const std::string unit = e2e::ReadFile(prefix / "lib/systemd/system/bellscan.service");
  ASSERT_FALSE(unit.empty()) << "no service unit";
  std::smatch exec;
  ASSERT_TRUE(std::regex_search(unit, exec, std::regex(R"(\nExecStart=(\S+))"))) << unit;
  EXPECT_EQ(exec[1].str(), binary) << "the unit must start the program it was installed with";
  EXPECT_TRUE(std::regex_search(unit, std::regex(R"(\nSupplementaryGroups=dialout\n)"))) << unit;
}

}  // namespace
