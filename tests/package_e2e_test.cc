// The Debian package, as a user meets it: `make deb` on this tree, lintian
// on what it made, `dpkg -i` on this machine, the installed program run as
// the package's user, its log rotated, then `dpkg -r` and `dpkg -P`, with
// what each must leave behind. Several worktrees run their tests on one
// machine, and dpkg is the machine's: a lock file lets one run at a time.
// Needs root (dpkg); without systemd as PID 1 nothing is started, and the
// test starts the program itself.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLockFile = "/run/lock/bellscan-deb-test.lock";

// What a command said (standard output and error) and whether it
// succeeded.
struct Ran {
  bool ok = false;
  std::string said;
};

Ran RunCommand(const platform::ScratchDir& dir, const std::string& command) {
  const std::string out = dir.File("command.txt");
  const int status =
      std::system(("{ " + command + "; } > '" + out + "' 2>&1 < /dev/null").c_str());
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, e2e::ReadFile(out)};
}

// The last lines of a long report, for a failure message.
std::string Tail(const std::string& text, std::size_t lines = 40) {
  std::size_t at = text.size();
  for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) {
    at = text.rfind('\n', at - 1);
  }
  return at == std::string::npos ? text : text.substr(at + 1);
}

struct Mode {
  unsigned mode = 0;  // permission bits with set-gid
  std::string owner, group;
  bool directory = false;
};

Mode ModeOf(const std::string& path) {
  struct stat st {};
  Mode mode;
  if (::stat(path.c_str(), &st) != 0) return mode;
  mode.mode = st.st_mode & 07777;
  mode.directory = S_ISDIR(st.st_mode);
  if (const passwd* pw = ::getpwuid(st.st_uid)) mode.owner = pw->pw_name;
  if (const group* gr = ::getgrgid(st.st_gid)) mode.group = gr->gr_name;
  return mode;
}

// The units' value of Name=, the first one.
std::string Setting(const std::string& unit, const std::string& name) {
  const std::size_t at = unit.find("\n" + name + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 2;
  return unit.substr(from, unit.find('\n', from) - from);
}

// True while a process runs the installed program (none may, without
// systemd as PID 1, unless the test started it).
bool InstalledProgramRuns() {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == "/usr/bin/bellscan") return true;
  }
  return false;
}

// Everything the package may put on the machine; after a purge none of it
// is left.
const std::vector<std::string> kPackagePaths = {
    "/usr/bin/bellscan",
    "/usr/share/man/man1/bellscan.1.gz",
    "/usr/share/bash-completion/completions/bellscan",
    "/usr/share/doc/bellscan",
    "/lib/systemd/system/bellscan.service",
    "/lib/systemd/system/bellscan@.service",
    "/usr/lib/sysusers.d/bellscan.conf",
    "/usr/lib/tmpfiles.d/bellscan.conf",
    "/etc/logrotate.d/bellscan",
};

class PackageE2eTest : public e2e::E2eTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the package builds its own program; make test builds and tests it";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "dpkg -i needs root";
    lock_ = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock_, 0) << kLockFile;
    ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
    // A run that died half way may have left the package installed.
    Dpkg("-P bellscan");
  }
  void TearDown() override {
    if (lock_ >= 0) {
      Dpkg("-P bellscan");
      ::close(lock_);
    }
    E2eTest::TearDown();
  }
  // dpkg, waiting while another program (apt) holds its lock.
  Ran Dpkg(const std::string& args) {
    Ran ran;
    for (int attempt = 0; attempt < 120; ++attempt) {
      ran = RunCommand(dir_, "dpkg " + args);
      if (ran.ok || ran.said.find("lock") == std::string::npos) break;
      ::sleep(1);
    }
    return ran;
  }
  Ran Here(const std::string& command) { return RunCommand(dir_, command); }

  int lock_ = -1;
};

TEST_F(PackageE2eTest, BuildsLintsInstallsRunsRotatesAndPurgesClean) {
  // --- make deb, and lintian on all it made --------------------------------
  const Ran built = Here("make -C '" BELLSCAN_SOURCE_DIR "' deb JOBS=4 DEB_DIR='" + dir_.File("deb") + "'");
  ASSERT_TRUE(built.ok) << Tail(built.said);
  std::string deb, dbgsym, changes;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_.File("deb"))) {
    const std::string name = entry.path().filename();
    if (name.starts_with("bellscan_") && name.ends_with(".deb")) deb = entry.path();
    if (name.starts_with("bellscan-dbgsym_") && name.ends_with(".deb")) dbgsym = entry.path();
    if (name.ends_with(".changes")) changes = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << "no package";
  EXPECT_FALSE(dbgsym.empty()) << "the debug symbols go in their own package";
  ASSERT_FALSE(changes.empty());
  // Every tag, down to the pedantic and informational ones: none is left
  // that debian/ does not override with its reason.
  const Ran lint = Here("lintian --pedantic --display-info '" + changes + "'");
  EXPECT_TRUE(lint.ok) << lint.said;
  std::istringstream tags(lint.said);
  for (std::string line; std::getline(tags, line);) {
    // The compiler's layout of the program's texts decides whether the
    // spelling check's false match is there to override.
    if (line.find(": unused-override spelling-error-in-binary ") != std::string::npos) continue;
    EXPECT_FALSE(line.size() > 2 && line[1] == ':') << line;
  }

  // The maintainer scripts: an upgrade restarts a monitor that runs (and
  // does not stop it first), a removal stops it, and an install starts
  // only what is enabled, which a fresh install leaves nothing.
  const Ran control = Here("dpkg-deb -e '" + deb + "' '" + dir_.File("control") + "'");
  ASSERT_TRUE(control.ok) << control.said;
  const std::string postinst = e2e::ReadFile(dir_.File("control/postinst"));
  EXPECT_NE(postinst.find("_dh_action=restart"), std::string::npos) << postinst;
  EXPECT_NE(postinst.find("deb-systemd-invoke $_dh_action 'bellscan.service'"), std::string::npos)
      << postinst;
  // Enabled again only where the admin had it so.
  EXPECT_NE(postinst.find("deb-systemd-helper --quiet was-enabled 'bellscan.service'"),
            std::string::npos) << postinst;
  EXPECT_EQ(e2e::ReadFile(dir_.File("control/preinst")).find("deb-systemd-invoke stop"),
            std::string::npos);
  const std::string prerm = e2e::ReadFile(dir_.File("control/prerm"));
  EXPECT_NE(prerm.find("\"$1\" = remove"), std::string::npos) << prerm;
  EXPECT_NE(prerm.find("deb-systemd-invoke stop 'bellscan.service'"), std::string::npos) << prerm;

  // --- dpkg -i --------------------------------------------------------------
  const Ran installed = Dpkg("-i '" + deb + "'");
  ASSERT_TRUE(installed.ok) << installed.said;
  const Ran version = Here("/usr/bin/bellscan --version");
  EXPECT_TRUE(version.ok);
  const Ran built_version = Here("'" + e2e::Session::BinaryPath() + "' --version");
  EXPECT_EQ(version.said, built_version.said);
  // Stripped: the symbols and the debug information are in the -dbgsym
  // package.
  const Ran sections = Here("readelf -S /usr/bin/bellscan");
  ASSERT_TRUE(sections.ok) << sections.said;
  EXPECT_EQ(sections.said.find(".symtab"), std::string::npos);
  EXPECT_EQ(sections.said.find(".debug_info"), std::string::npos);
  const Ran manual = Here("man -w bellscan");
  EXPECT_EQ(manual.said, "/usr/share/man/man1/bellscan.1.gz\n");
  for (const std::string& path : kPackagePaths) EXPECT_TRUE(e2e::Exists(path)) << path;
  for (const char* doc : {"README.md.gz", "changelog.gz", "copyright"}) {
    EXPECT_TRUE(e2e::Exists(std::string("/usr/share/doc/bellscan/") + doc)) << doc;
  }

  // The system user and group, in dialout for the modem.
  const passwd* user = ::getpwnam("bellscan");
  ASSERT_NE(user, nullptr) << "no user bellscan";
  EXPECT_LT(user->pw_uid, 1000u) << "a system user";
  EXPECT_STREQ(user->pw_shell, "/usr/sbin/nologin");
  const group* own = ::getgrnam("bellscan");
  ASSERT_NE(own, nullptr) << "no group bellscan";
  EXPECT_EQ(user->pw_gid, own->gr_gid);
  EXPECT_EQ(Here("id -nG bellscan").said, "bellscan dialout\n");

  // The places it made, and who may read them.
  const Mode etc = ModeOf("/etc/bellscan");
  EXPECT_TRUE(etc.directory);
  EXPECT_EQ(etc.mode, 0750u);
  EXPECT_EQ(etc.owner + ":" + etc.group, "root:bellscan");
  const Mode logs = ModeOf("/var/log/bellscan");
  EXPECT_TRUE(logs.directory);
  EXPECT_EQ(logs.mode, 02750u);
  EXPECT_EQ(logs.owner + ":" + logs.group, "bellscan:adm");
  const Ran conffiles = Here("dpkg-query -W -f='${Conffiles}' bellscan");
  for (const char* conffile : {"/etc/default/bellscan ", "/etc/logrotate.d/bellscan "}) {
    EXPECT_NE(conffiles.said.find(conffile), std::string::npos) << conffiles.said;
  }

  // The units: verified as installed, rated at most 2.0, the installed
  // program in each, and neither enabled nor started.
  for (const char* name : {"bellscan.service", "bellscan@.service"}) {
    SCOPED_TRACE(name);
    const std::string unit = e2e::ReadFile(std::string("/lib/systemd/system/") + name);
    EXPECT_TRUE(Setting(unit, "ExecStart").starts_with("/usr/bin/bellscan ")) << unit;
    EXPECT_EQ(Setting(unit, "User"), "bellscan");
    std::string path = std::string("/lib/systemd/system/") + name;
    if (std::string(name) == "bellscan@.service") {
      // An instance, as systemd makes one of the template.
      path = dir_.File("bellscan@ttyUSB0.service");
      fs::copy_file("/lib/systemd/system/bellscan@.service", path);
    }
    const Ran verify = Here("systemd-analyze verify --man=no '" + path + "'");
    EXPECT_TRUE(verify.ok && verify.said.empty()) << verify.said;
    const Ran security = Here("systemd-analyze security --offline=yes '" + path + "'");
    ASSERT_TRUE(security.ok) << security.said;
    const std::size_t overall = security.said.find("Overall exposure level for ");
    ASSERT_NE(overall, std::string::npos) << security.said;
    const std::size_t colon = security.said.find(": ", overall);
    EXPECT_LE(std::strtod(security.said.c_str() + colon + 2, nullptr), 2.0) << security.said;
    EXPECT_FALSE(e2e::Exists(std::string("/etc/systemd/system/multi-user.target.wants/") + name));
  }
  EXPECT_FALSE(InstalledProgramRuns()) << "installing started the program";

  // --- the installed program as the units run it ---------------------------
  // Its user, its umask, its log directory: the log it makes is the admins'
  // to read, and survives rotation while it runs.
  StartService({"-c",
                "umask 027; exec setpriv --reuid=bellscan --regid=bellscan --init-groups "
                "/usr/bin/bellscan --dev=SIM --log-dir=/var/log/bellscan --wait=1"},
               {.program = "/bin/sh"});
  AwaitHandlers();
  const std::string log = "/var/log/bellscan/SIM.log";
  ASSERT_TRUE(Ring([&] { return e2e::LogLineCount(log) >= 1; }));
  const Mode made = ModeOf(log);
  EXPECT_EQ(made.mode, 0640u);
  EXPECT_EQ(made.owner + ":" + made.group, "bellscan:adm");

  // Its directives: the program needs neither a copy, nor a signal, nor an
  // empty log made for it.
  std::istringstream rotation(e2e::ReadFile("/etc/logrotate.d/bellscan"));
  for (std::string line; std::getline(rotation, line);) {
    std::istringstream words(line);
    std::string directive;
    words >> directive;
    for (const char* never : {"copytruncate", "postrotate", "prerotate", "create"}) {
      EXPECT_NE(directive, never) << line;
    }
  }
  const Ran rotated = Here("logrotate -f -s '" + dir_.File("logrotate.state") + "' /etc/logrotate.d/bellscan");
  EXPECT_TRUE(rotated.ok) << rotated.said;
  EXPECT_EQ(e2e::LogLineCount(log + ".1"), 1u) << "the log moved aside";
  EXPECT_FALSE(e2e::Exists(log)) << "nothing made in its place";
  ASSERT_TRUE(Ring([&] { return e2e::LogLineCount(log) >= 1; })) << "the next ring starts it again";
  EXPECT_EQ(ModeOf(log).owner + ":" + ModeOf(log).group, "bellscan:adm");
  Quit();

  // --- dpkg -r keeps the logs and the configuration ------------------------
  std::ofstream("/etc/default/bellscan-ttyUSB0") << "BELLSCAN_OPTIONS=--cid\n";
  std::ofstream("/etc/bellscan/mqtt.pass") << "secret\n";
  const Ran removed = Dpkg("-r bellscan");
  ASSERT_TRUE(removed.ok) << removed.said;
  EXPECT_FALSE(e2e::Exists("/usr/bin/bellscan"));
  EXPECT_FALSE(e2e::Exists("/lib/systemd/system/bellscan.service"));
  for (const char* kept : {"/etc/default/bellscan", "/etc/default/bellscan-ttyUSB0",
                           "/etc/bellscan/mqtt.pass", "/var/log/bellscan/SIM.log",
                           "/var/log/bellscan/SIM.log.1"}) {
    EXPECT_TRUE(e2e::Exists(kept)) << kept;
  }

  // --- dpkg -P takes them too, and keeps the user ----------------------------
  const Ran purged = Dpkg("-P bellscan");
  ASSERT_TRUE(purged.ok) << purged.said;
  for (const char* gone : {"/etc/bellscan", "/etc/default/bellscan", "/etc/default/bellscan-ttyUSB0",
                           "/var/log/bellscan"}) {
    EXPECT_FALSE(e2e::Exists(gone)) << gone;
  }
  for (const std::string& path : kPackagePaths) EXPECT_FALSE(e2e::Exists(path)) << path;
  EXPECT_FALSE(Here("dpkg-query -W -f='${Status}' bellscan | grep -q installed").ok);
  EXPECT_NE(::getpwnam("bellscan"), nullptr) << "policy keeps the user";
  EXPECT_NE(::getgrnam("bellscan"), nullptr) << "and the group";
}

}  // namespace
