// The install rules, run for real from the build tree into a scratch
// prefix: the program, its manual page and the example service unit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "options/long_options.h"
#include "tests/e2e_support.h"
#include "tests/pty_session.h"

namespace {

namespace fs = std::filesystem;

// The build tree is where the program was built (the build puts it at the
// top of the tree).
std::string BuildDir() { return fs::path(e2e::Session::BinaryPath()).parent_path().string(); }

// Installs the build tree under the prefix; a failure shows what cmake said.
void Install(const platform::ScratchDir& prefix) {
  const std::string command = "cmake --install '" + BuildDir() + "' --prefix '" + prefix.path() +
                              "' > '" + (prefix.File("install.txt")) + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << command << "\n"
      << e2e::ReadFile(prefix.File("install.txt"));
}

TEST(InstallE2eTest, PutsProgramManualAndUnitUnderThePrefix) {
  platform::ScratchDir prefix;
  ASSERT_NO_FATAL_FAILURE(Install(prefix));

  const std::string binary = prefix.File("bin/bellscan");
  EXPECT_EQ(::access(binary.c_str(), X_OK), 0) << binary;
  EXPECT_EQ(fs::file_size(binary), fs::file_size(e2e::Session::BinaryPath()));

  const std::string man = e2e::ReadFile(prefix.File("share/man/man1/bellscan.1"));
  ASSERT_FALSE(man.empty()) << "no manual page";
  EXPECT_EQ(man.rfind(".TH BELLSCAN 1 ", 0), 0u);
  for (const char* part : {"/DEV=", "\\-\\-dev=SIM", "\\-\\-version", "\n.SH SIGNALS\n",
                           "\n.SH EXIT STATUS\n"}) {
    EXPECT_NE(man.find(part), std::string::npos) << part;
  }
  for (const char* signal : {"SIGTERM", "SIGHUP", "SIGINT", "SIGUSR1", "SIGUSR2"}) {
    EXPECT_NE(man.find(signal), std::string::npos) << signal;
  }

  const std::string unit = e2e::ReadFile(prefix.File("lib/systemd/system/bellscan.service"));
  ASSERT_FALSE(unit.empty()) << "no service unit";
  const std::size_t exec = unit.find("\nExecStart=");
  ASSERT_NE(exec, std::string::npos) << unit;
  const std::string exec_start = unit.substr(exec + 11, unit.find('\n', exec + 1) - exec - 11);
  EXPECT_EQ(exec_start.substr(0, exec_start.find(' ')), binary)
      << "the unit must start the program it was installed with";
  EXPECT_NE(unit.find("\nSupplementaryGroups=dialout\n"), std::string::npos) << unit;
}

TEST(InstallE2eTest, PutsTheBashCompletionWhereBashLooksAndItOffersEveryLongOption) {
  platform::ScratchDir prefix;
  ASSERT_NO_FATAL_FAILURE(Install(prefix));
  const std::string completion = prefix.File("share/bash-completion/completions/bellscan");
  ASSERT_TRUE(e2e::Exists(completion)) << "no completion";

  // What bash offers after "bellscan --", and for a port.
  const std::string script = prefix.File("offer.sh"), out = prefix.File("offered.txt");
  std::ofstream(script) << "source '" << completion << "' && complete -p bellscan &&\n"
                        << "COMP_WORDS=(bellscan --) COMP_CWORD=1 && _bellscan &&\n"
                        << "printf '%s\\n' \"${COMPREPLY[@]}\" &&\n"
                        << "COMP_WORDS=(bellscan --port =) COMP_CWORD=2 && _bellscan &&\n"
                        << "echo \"${COMPREPLY[*]}\"\n";
  const std::string run = "bash '" + script + "' > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << e2e::ReadFile(out);
  std::string expected = "complete -F _bellscan bellscan\n";
  for (const LongOption& option : kLongOptions) {
    expected += std::string(option.name) + (option.takes_value ? "=" : "") + "\n";
  }
  EXPECT_EQ(e2e::ReadFile(out), expected + "1 2 3 4\n");
}

}  // namespace
