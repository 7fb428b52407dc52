// The install rules, run for real from the build tree into a scratch
// prefix through `make install` (and `make uninstall`): the stripped
// program, its manual page and the example service units.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "options/long_options.h"
#include "tests/e2e_support.h"
#include "tests/pty_session.h"

namespace {

namespace fs = std::filesystem;

// The build tree is where the program was built (the build puts it at the
// top of the tree).
std::string BuildDir() { return fs::path(e2e::Session::BinaryPath()).parent_path().string(); }

// The build tree's program as the file system has it: when it was last
// written, and its size (0 while it is missing).
std::pair<fs::file_time_type, std::uintmax_t> BuiltProgram() {
  std::error_code ec;
  const std::string path = e2e::Session::BinaryPath();
  const fs::file_time_type written = fs::last_write_time(path, ec);
  const std::uintmax_t size = fs::file_size(path, ec);
  return {written, ec ? 0 : size};
}

// Installs the build tree under the prefix with make install, its build
// taken as done (-o build: the test runs from that very build); a failure
// shows what make said.
// A build of the same tree running meanwhile may relink the program under
// the install, which then copies half a file or none: an install that saw
// the program change, or copied less than all of it, is done again a
// moment later (a wrong install stays wrong, and the tests still say so).
void Install(const platform::ScratchDir& prefix) {
  const std::string command = "make -s -C '" BELLSCAN_SOURCE_DIR "' -o build install BUILD='" +
                              BuildDir() + "' PREFIX='" + prefix.path() + "' > '" +
                              prefix.File("install.txt") + "' 2>&1";
  const std::string installed = prefix.File("bin/bellscan");
  int status = -1;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const auto before = BuiltProgram();
    status = std::system(command.c_str());
    std::error_code ec;
    // Stripped, the copy is smaller than the program, but never empty.
    const std::uintmax_t copied = fs::file_size(installed, ec);
    const bool copied_whole = !ec && copied > 0 && copied < before.second;
    if (BuiltProgram() == before && before.second > 0 && copied_whole) break;
    ::sleep(1);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << command << "\n"
      << e2e::ReadFile(prefix.File("install.txt"));
}

TEST(InstallE2eTest, PutsProgramManualAndUnitUnderThePrefix) {
  platform::ScratchDir prefix;
  ASSERT_NO_FATAL_FAILURE(Install(prefix));

  const std::string binary = prefix.File("bin/bellscan");
  EXPECT_EQ(::access(binary.c_str(), X_OK), 0) << binary;
  // Stripped: no symbol table, no debug information, and it still runs.
  const std::string sections = prefix.File("sections.txt");
  ASSERT_EQ(std::system(("readelf -S '" + binary + "' > '" + sections + "'").c_str()), 0);
  EXPECT_EQ(e2e::ReadFile(sections).find(".symtab"), std::string::npos);
  EXPECT_EQ(e2e::ReadFile(sections).find(".debug_info"), std::string::npos);
  const std::string version = prefix.File("version.txt");
  ASSERT_EQ(std::system(("'" + binary + "' --version > '" + version + "'").c_str()), 0);
  EXPECT_EQ(e2e::ReadFile(version), "bellscan 1.0\n");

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

// What a command printed on standard output and standard error, and whether
// it succeeded.
bool RunCommand(const std::string& command, const std::string& out, std::string& said) {
  const int status = std::system((command + " > '" + out + "' 2>&1").c_str());
  said = e2e::ReadFile(out);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The value of the unit's first "Name=" line; empty when there is none.
std::string Setting(const std::string& unit, const std::string& name) {
  const std::size_t at = unit.find("\n" + name + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 2;
  return unit.substr(from, unit.find('\n', from) - from);
}

// What both units share: the static user of the package, the watchdog,
// and the options a user adds in /etc/default.
void ExpectTalksToSystemdAsItsOwnUser(const std::string& unit) {
  EXPECT_EQ(Setting(unit, "Type"), "notify");
  EXPECT_GE(std::atoi(Setting(unit, "WatchdogSec").c_str()), 60) << "the idle service sleeps";
  EXPECT_EQ(Setting(unit, "User"), "bellscan");
  EXPECT_EQ(Setting(unit, "Group"), "bellscan");
  EXPECT_EQ(Setting(unit, "DynamicUser"), "");
  EXPECT_EQ(Setting(unit, "EnvironmentFile"), "-/etc/default/bellscan");
  EXPECT_TRUE(Setting(unit, "ExecStart").ends_with(" $BELLSCAN_OPTIONS")) << unit;
  // The password comes as a credential in a drop-in: a unit that named one
  // would fail every start without it.
  EXPECT_EQ(unit.find("\nLoadCredential="), std::string::npos);
}

TEST(InstallE2eTest, TheUnitVerifiesAndItsExposureIsAtMostTwo) {
  platform::ScratchDir prefix;
  ASSERT_NO_FATAL_FAILURE(Install(prefix));
  const std::string path = prefix.File("lib/systemd/system/bellscan.service");
  const std::string out = prefix.File("analyze.txt");
  std::string said;

  // Every line understood, the program it starts there (the manual's
  // presence is the other test's).
  ASSERT_TRUE(RunCommand("systemd-analyze verify --man=no '" + path + "'", out, said)) << said;
  EXPECT_EQ(said, "") << "systemd has something to say about the unit";

  ASSERT_TRUE(RunCommand("systemd-analyze security --offline=yes '" + path + "'", out, said))
      << said;
  const std::string overall = "Overall exposure level for bellscan.service: ";
  const std::size_t at = said.find(overall);
  ASSERT_NE(at, std::string::npos) << said;
  const double exposure = std::strtod(said.c_str() + at + overall.size(), nullptr);
  EXPECT_LE(exposure, 2.0) << said;

  // The one device it may open is the one its command line names.
  const std::string unit = e2e::ReadFile(path);
  const std::string exec = Setting(unit, "ExecStart");
  const std::size_t dev = exec.find(" --dev=");
  ASSERT_NE(dev, std::string::npos) << exec;
  const std::string device = exec.substr(dev + 7, exec.find(' ', dev + 1) - dev - 7);
  EXPECT_EQ(Setting(unit, "DeviceAllow"), "/dev/" + device + " rw");
  EXPECT_EQ(Setting(unit, "DevicePolicy"), "closed");
  EXPECT_EQ(Setting(unit, "ProtectSystem"), "strict");
  EXPECT_EQ(Setting(unit, "ReadWritePaths"), "/var/log/bellscan");
  EXPECT_NE(exec.find(" --log-dir=/var/log/bellscan "), std::string::npos) << exec;
  EXPECT_EQ(Setting(unit, "CapabilityBoundingSet"), "");
  EXPECT_EQ(Setting(unit, "PrivateNetwork"), "yes");
  EXPECT_EQ(Setting(unit, "UMask"), "0027");
  ExpectTalksToSystemdAsItsOwnUser(unit);
}

// Every "Name=value" line of a unit, in order.
std::vector<std::string> SettingLines(const std::string& unit) {
  std::vector<std::string> lines;
  std::istringstream in(unit);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#' && line[0] != '[' && line.find('=') != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(InstallE2eTest, TheTemplateUnitTakesItsDeviceFromTheInstanceAndIsLockedDownButForTheNetwork) {
  platform::ScratchDir prefix;
  ASSERT_NO_FATAL_FAILURE(Install(prefix));
  const std::string unit = e2e::ReadFile(prefix.File("lib/systemd/system/bellscan@.service"));
  ASSERT_FALSE(unit.empty()) << "no template unit";
  EXPECT_EQ(Setting(unit, "ExecStart"), prefix.File("bin/bellscan") +
                                           " --dev=%I --baud=9600 --log-dir=/var/log/bellscan "
                                           "$BELLSCAN_OPTIONS");
  EXPECT_EQ(Setting(unit, "ReadWritePaths"), "/var/log/bellscan");
  EXPECT_EQ(Setting(unit, "WorkingDirectory"), "/var/log/bellscan");
  ExpectTalksToSystemdAsItsOwnUser(unit);
  // An instance's own options come after (and win over) the common ones.
  EXPECT_NE(unit.find("\nEnvironmentFile=-/etc/default/bellscan\nEnvironmentFile=-/etc/default/"
                      "bellscan-%i\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(Setting(unit, "PrivateNetwork"), "") << "a remote modem needs the network";
  EXPECT_EQ(Setting(unit, "IPAddressDeny"), "");
  EXPECT_EQ(Setting(unit, "RestrictAddressFamilies"), "AF_UNIX AF_INET AF_INET6");
  EXPECT_EQ(Setting(unit, "After"), "network-online.target");

  // Every other line of the single unit's lockdown holds here too.
  const std::string single = e2e::ReadFile(prefix.File("lib/systemd/system/bellscan.service"));
  const std::vector<std::string> own = SettingLines(unit);
  for (const std::string& line : SettingLines(single)) {
    const std::string name = line.substr(0, line.find('='));
    if (name == "Description" || name == "ExecStart" || name == "DeviceAllow" ||
        name == "PrivateNetwork" ||
        name == "RestrictAddressFamilies" || name == "IPAddressDeny") {
      continue;
    }
    EXPECT_NE(std::find(own.begin(), own.end(), line), own.end()) << line;
  }
  for (const char* serial : {"char-ttyS rw", "char-ttyUSB rw", "char-ttyACM rw", "char-ttyAMA rw"}) {
    EXPECT_NE(std::find(own.begin(), own.end(), "DeviceAllow=" + std::string(serial)), own.end())
        << serial;
  }

  // An instance, as systemd makes it of the template. (systemd-analyze
  // cannot load an instance whose name holds a ":", as an escaped rfc2217
  // address does; a device's name stands in.)
  const std::string instance = prefix.File("bellscan@ttyUSB0.service");
  fs::copy_file(prefix.File("lib/systemd/system/bellscan@.service"), instance);
  const std::string out = prefix.File("analyze.txt");
  std::string said;
  ASSERT_TRUE(RunCommand("systemd-analyze verify --man=no '" + instance + "'", out, said)) << said;
  EXPECT_EQ(said, "") << "systemd has something to say about the template";
  ASSERT_TRUE(RunCommand("systemd-analyze security --offline=yes '" + instance + "'", out, said))
      << said;
  const std::string overall = "Overall exposure level for bellscan@ttyUSB0.service: ";
  const std::size_t at = said.find(overall);
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_LE(std::strtod(said.c_str() + at + overall.size(), nullptr), 2.0) << said;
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

TEST(InstallE2eTest, UninstallTakesAwayWhatInstallPutAndNothingElse) {
  platform::ScratchDir prefix;
  ASSERT_NO_FATAL_FAILURE(Install(prefix));
  std::ofstream(prefix.File("bin/other")) << "not ours\n";
  const std::string out = prefix.File("uninstall.txt");
  const std::string command = "make -s -C '" BELLSCAN_SOURCE_DIR "' uninstall PREFIX='" +
                              prefix.path() + "' > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << e2e::ReadFile(out);
  for (const char* file : {"bin/bellscan", "share/man/man1/bellscan.1",
                           "share/bash-completion/completions/bellscan",
                           "lib/systemd/system/bellscan.service",
                           "lib/systemd/system/bellscan@.service"}) {
    EXPECT_FALSE(e2e::Exists(prefix.File(file))) << file;
  }
  EXPECT_TRUE(e2e::Exists(prefix.File("bin/other")));
}

}  // namespace
