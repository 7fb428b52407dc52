// The benchmark: the real program on the simulated line in a pseudo-terminal
// of its own, measured from outside as a user's machine would see it. Each
// figure is taken three times in one run: as built, with spinning waits
// (bellscan_naive delay) and with a full redraw per frame (bellscan_naive
// redraw), and printed beside its goal and its naive baseline.
//
//   bellscan_bench [--binary PATH] [--naive PATH] [--watch S] [--rings N] [--wait S]
//
// --naive defaults to bellscan_naive beside the program.
//
// Not a test: nothing here passes or fails a build.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Ns = std::int64_t;
constexpr Ns kMs = 1'000'000;
constexpr Ns kSecond = 1'000'000'000;
// Output chunks closer than this belong to one frame burst; the program
// presents at most once a millisecond, and a poll cycle is 100 ms.
constexpr Ns kBurstGap = 5 * kMs;

Ns Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * kSecond + ts.tv_nsec;
}

// The cycle every process with a screen keeps, and where in it an instant
// falls: the pacers, the program's copies and the benchmark all read the
// one monotonic clock.
constexpr Ns kCycle = 100 * kMs;
Ns PhaseOf(Ns t) { return (t % kCycle + kCycle) % kCycle; }

void SleepUntil(Ns at) {
  const timespec t{static_cast<time_t>(at / kSecond), static_cast<long>(at % kSecond)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// Sleeps to the next instant at `phase` into a cycle, at least a
// millisecond away.
void SleepToPhase(Ns phase) {
  const Ns now = Now();
  Ns at = now + PhaseOf(phase - now);
  if (at - now < kMs) at += kCycle;
  SleepUntil(at);
}

// The programs running and their directories, for Die to clean up. Only
// the main thread starts and ends programs.
struct Live {
  pid_t pid;
  std::string dir;
};
std::vector<Live> live;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bellscan_bench: %s\n", what.c_str());
  for (const Live& l : live) {
    if (l.pid > 0) {
      ::kill(l.pid, SIGKILL);
      ::waitpid(l.pid, nullptr, 0);
    }
    ::unlink((l.dir + "/RING.LOG").c_str());
    ::rmdir(l.dir.c_str());
  }
  std::exit(2);
}

Ns TaskSchedNs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  Ns total = 0;
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
      long long on_cpu = 0;
      if (in >> on_cpu) total += on_cpu;
    }
    ::closedir(dir);
  }
  return total;
}

// Times the program's threads were switched out, each the end of a
// stretch on a processor: voluntary (it slept) and not (it was preempted).
// Their sum over a window is the wake-ups the program cost the machine.
long long TaskWakeUps(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  long long total = 0;
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + entry->d_name + "/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
          total += std::atoll(line.c_str() + line.find(':') + 1);
        }
      }
    }
    ::closedir(dir);
  }
  return total;
}

// The signals a process has handlers for, from /proc/<pid>/status.
std::uint64_t CaughtSignals(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 16);
  }
  return 0;
}

// The watchdog the units give the service (WatchdogSec=60).
constexpr const char* kWatchdogUsec = "60000000";

// How the program is run: in a pseudo-terminal of its own, as a user runs
// it, or as a service manager runs it: in a session of its own with no
// terminal, standard input /dev/null, standard output and error on a stream
// socket the benchmark reads (as the journal's, named by JOURNAL_STREAM),
// a notification socket of the benchmark's (NOTIFY_SOCKET) and the
// watchdog the units set.
enum class Seat { kTerminal, kService };

struct Settings {
  std::string binary = "build/bellscan";
  std::string naive_binary;  // the baselines' program: bellscan_naive
  std::string fakedev_binary;  // the program over a fake modem driver: bellscan_fakedev
  std::string self;            // this benchmark, whose --pacer runs a pacer
  std::string part = "all";    // all, lines (per line kind) or program (the table below)
  int watch_seconds = 20;  // the watching window: >= 50 poll cycles
  int rings = 100;
  int wait_seconds = 15;  // the window inside a post-ring wait
  int idle_seconds = 30;  // a service's idle window: long enough to count a few wake-ups
  // Copies of the program on a line of its own, and of the floor pacer, in
  // each window with a screen: identical processes side by side differ by
  // a third and more on this kind of machine, by where they run and what
  // runs beside them, so one of each cannot tell 1.2x from 1.3x; with
  // three, one dear copy still moved a row by a tenth.
  int copies = 5;
  // alone: each copy and each floor on a processor of its own, where the
  // machine has enough; shared: where the scheduler puts them, the naive
  // pacers apart.
  std::string placement = "alone";
};

struct Chunk {
  Ns at;
  std::size_t bytes;
};

// Where the processes of a window run. A process woken on a processor
// where another has just run finds the kernel's paths, and any code they
// share, warm, and costs less: measured side by side, a floor on the naive
// pacer's processor (a thousand wake-ups a second, in the same image as
// the floor) cost 0.018% and 0.020% of a core where floors on processors
// of their own cost 0.034% to 0.039%, and the program there 0.031% against
// 0.042%. Such a floor made the floors' mean cheaper than the least a 10 Hz
// animation costs; copies and floors that shared processors with each
// other moved a row between 1.0x and 1.5x from window to window.
//
// So each copy of the program and each floor runs on a processor of its
// own, where nothing else runs (--placement alone, where the machine has a
// processor for each and one more): the ratio is then the cycle's own cost,
// the same from one part of a window to the next. The naive pacers, the
// benchmark and the peers share the processors left. Otherwise (--placement
// shared, or too few processors) the scheduler places the copies and the
// floors, and only the naive pacers are held apart, on processors of their
// own.
struct CpuPlan {
  std::vector<int> naive;  // empty: nothing is held anywhere
  std::vector<int> rest;
  std::vector<int> own;    // with --placement alone: copy i on 2i, floor i on 2i + 1
};
CpuPlan cpu_plan;

std::string CpuList(const std::vector<int>& cpus) {
  std::string text;
  for (const int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

std::atomic<unsigned> naives_placed{0};

// As many processors as a window runs naive pacers, up to a third of them,
// and at least two left for the rest; the benchmark itself moves there, so
// that all it starts does too. Alone, the copies and the floors take one
// each first, and the naive pacers share what is left with the rest.
void PlanCpus(int copies, bool alone) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  const int count = static_cast<int>(cpus.size());
  // Alone needs a processor for each copy and each floor, and one more.
  if (alone && count > 2 * copies) {
    cpu_plan.own.assign(cpus.begin(), cpus.begin() + 2 * copies);
    cpu_plan.rest.assign(cpus.begin() + 2 * copies, cpus.end());
    cpu_plan.naive = cpu_plan.rest;
  } else {
    const int held = std::min(copies, count / 3);
    if (held < 1) return;
    cpu_plan.rest.assign(cpus.begin(), cpus.end() - held);
    cpu_plan.naive.assign(cpus.end() - held, cpus.end());
  }
  cpu_set_t rest;
  CPU_ZERO(&rest);
  for (const int cpu : cpu_plan.rest) CPU_SET(cpu, &rest);
  if (::sched_setaffinity(0, sizeof rest, &rest) != 0) {
    Die("cannot move to processors " + CpuList(cpu_plan.rest));
  }
}

// Where copy i of the program, and floor i, are held: nowhere (-1) unless
// alone.
int CopyCpu(int i) {
  return cpu_plan.own.empty() ? -1 : cpu_plan.own[static_cast<std::size_t>(2 * i)];
}
int FloorCpu(int i) {
  return cpu_plan.own.empty() ? -1 : cpu_plan.own[static_cast<std::size_t>(2 * i + 1)];
}

// In a child between fork and exec: async-signal-safe.
bool HoldOn(int cpu) {
  if (cpu < 0) return true;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return ::sched_setaffinity(0, sizeof one, &one) == 0;
}

// One run of the program in a pseudo-terminal, with its output timed.
class Program {
 public:
  Program(const Settings& settings, const std::vector<std::string>& args,
          const std::string& naive)
      : Program(Argv(settings, args, naive), Seat::kTerminal, CopyCpu(0)) {}

  // A baseline runs the same start-up from its own program, told which
  // saving to undo by its first argument.
  static std::vector<std::string> Argv(const Settings& settings,
                                       const std::vector<std::string>& args,
                                       const std::string& naive) {
    std::vector<std::string> argv_text{settings.binary};
    if (!naive.empty()) argv_text = {settings.naive_binary, naive};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    return argv_text;
  }

  // Any program, its first word the path: the benchmark's pacers too.
  // Held on processor cpu (>= 0) from its start.
  explicit Program(std::vector<std::string> argv_text, Seat seat = Seat::kTerminal,
                   int cpu = -1)
      : seat_(seat) {
    char dir[] = "/tmp/bellscan_bench_XXXXXX";
    if (::mkdtemp(dir) == nullptr) Die("mkdtemp failed");
    dir_ = dir;
    log_path_ = dir_ + "/RING.LOG";
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, dir_.c_str(), IN_CLOSE_WRITE) < 0) {
      Die("inotify failed");
    }

    std::vector<std::string> env_text{"TERM=xterm-256color", "LANG=C.UTF-8",
                                      "PATH=/usr/bin:/bin", "HOME=" + dir_};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    if (seat == Seat::kService) {
      StartService(argv, env_text, cpu);
    } else {
      std::vector<char*> envp;
      for (auto& e : env_text) envp.push_back(e.data());
      envp.push_back(nullptr);
      winsize ws{};
      ws.ws_row = 25;
      ws.ws_col = 80;
      started_ = Now();
      pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
      if (pid_ < 0) Die("forkpty failed");
      if (pid_ == 0) {
        if (::chdir(dir_.c_str()) != 0 || !HoldOn(cpu)) _exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
      }
    }
    live.push_back({pid_, dir_});
    // Its own: a program started later must not inherit this terminal's
    // other side (the pacers are started before the program they stand
    // beside).
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~Program() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(inotify_);
    if (notify_ >= 0) {
      ::close(notify_);
      ::unlink(notify_path_.c_str());
    }
    ::unlink(log_path_.c_str());
    ::rmdir(dir_.c_str());
    std::erase_if(live, [this](const Live& l) { return l.pid == pid_; });
  }

  // Reads what the program wrote within timeout_ns; true when the ring log
  // was closed after writing meanwhile (the time is in closed_at).
  bool Pump(Ns timeout_ns, Ns* closed_at = nullptr) {
    pollfd fds[3] = {{master_, POLLIN, 0}, {inotify_, POLLIN, 0}, {notify_, POLLIN, 0}};
    const int ms = static_cast<int>((timeout_ns + kMs - 1) / kMs);
    const int n = ::poll(fds, notify_ >= 0 ? 3 : 2, ms);
    if (n <= 0) return false;
    const Ns at = Now();
    if (notify_ >= 0 && (fds[2].revents & POLLIN)) TakeNotifications();
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[65536];
      for (;;) {
        const ssize_t got = ::read(master_, buf, sizeof buf);
        if (got <= 0) break;
        chunks_.push_back({at, static_cast<std::size_t>(got)});
        last_output_at_ = at;
        total_bytes_ += static_cast<std::size_t>(got);
        if (head_.size() < (1u << 20)) head_.append(buf, static_cast<std::size_t>(got));
      }
    }
    bool closed = false;
    if (fds[1].revents & POLLIN) {
      alignas(inotify_event) char buf[4096];
      ssize_t got;
      while ((got = ::read(inotify_, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + got;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(p);
          if (ev->len > 0 && std::strcmp(ev->name, "RING.LOG") == 0) closed = true;
          p += sizeof(inotify_event) + ev->len;
        }
      }
      if (closed && closed_at != nullptr) *closed_at = at;
    }
    return closed;
  }
  void PumpFor(Ns duration) {
    const Ns until = Now() + duration;
    for (Ns left; (left = until - Now()) > 0;) Pump(left);
  }
  bool PumpUntil(const std::function<bool()>& done, Ns timeout) {
    const Ns until = Now() + timeout;
    while (!done()) {
      if (Now() > until) return false;
      Pump(5 * kMs);
    }
    return true;
  }

  // The first full monitor screen: the frame, the header and the track
  // come first, the marker on the track at the end of the first poll cycle.
  Ns AwaitMonitorScreen(Ns* header_at = nullptr) {
    const bool up = PumpUntil(
        [this, header_at] {
          if (head_.find("MONITOR MODE") == std::string::npos) return false;
          if (header_at != nullptr && *header_at == 0) *header_at = chunks_.back().at - started_;
          return head_.find("\xE2\x97\x8B") != std::string::npos;  // the circle marker
        },
        10 * kSecond);
    if (!up) {
      std::fwrite(head_.data(), 1, std::min<std::size_t>(head_.size(), 2000), stderr);
      Die("the monitor screen did not appear");
    }
    return chunks_.back().at - started_;
  }

  Ns CpuNs() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends at the last ')'.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    return (utime + stime) * kSecond / ::sysconf(_SC_CLK_TCK);
  }
  // Time on a processor in nanoseconds, as the scheduler counts it, over
  // all the program's threads (a host device's helper thread too): a check
  // on the tick-grained figure above.
  Ns SchedNs() const { return TaskSchedNs(pid_); }
  pid_t pid() const { return pid_; }
  long VmHwmKib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  off_t LogSize() const {
    struct stat st;
    return ::stat(log_path_.c_str(), &st) == 0 ? st.st_size : 0;
  }

  void Signal(int sig) const { ::kill(pid_, sig); }
  void Quit() {
    if (seat_ == Seat::kService || ::write(master_, "q", 1) != 1) Signal(SIGTERM);
    const Ns until = Now() + 5 * kSecond;
    while (Now() < until) {
      Pump(10 * kMs);
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        exited_ = true;
        return;
      }
    }
  }

  const std::vector<Chunk>& chunks() const { return chunks_; }
  // When it last wrote, as the reader saw it: safe to ask while another
  // thread reads the program.
  Ns LastOutputAt() const { return last_output_at_; }
  // When it was forked.
  Ns started() const { return started_; }
  std::size_t total_bytes() const { return total_bytes_; }
  // What the program wrote (its first MiB): the screen, or a service's
  // journal lines.
  const std::string& output() const { return head_; }
  long long WakeUps() const { return TaskWakeUps(pid_); }

  // A service is up once it has told the service manager so (READY=1) or,
  // for a program that does not tell, once its stop handler and the
  // handlers given (those of the signals that ring the line) are in place
  // and a second has passed. False when it never came up.
  bool AwaitService(std::uint64_t handlers) {
    const Ns since = Now();
    const std::uint64_t kHandlers = handlers | (1ull << (SIGTERM - 1));
    return PumpUntil(
        [&] {
          if (ready_) return true;
          if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            exited_ = true;
            Die("the service ended at its start: " + head_.substr(0, 500));
          }
          return Now() - since > kSecond && (CaughtSignals(pid_) & kHandlers) == kHandlers;
        },
        10 * kSecond);
  }
  bool told_ready() const { return ready_; }
  int watchdog_pings() const { return watchdog_pings_; }

 private:
  void StartService(std::vector<char*>& argv, std::vector<std::string> env_text, int cpu) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Die("socketpair failed");
    master_ = pair[0];
    struct stat st{};
    ::fstat(pair[1], &st);
    env_text.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                       std::to_string(st.st_ino));
    // A service manager gives no terminal type.
    std::erase_if(env_text, [](const std::string& e) { return e.rfind("TERM=", 0) == 0; });
    notify_path_ = dir_ + "/notify";
    notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", notify_path_.c_str());
    if (notify_ < 0 || ::bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Die("cannot bind the notification socket");
    }
    env_text.push_back("NOTIFY_SOCKET=" + notify_path_);
    env_text.push_back(std::string("WATCHDOG_USEC=") + kWatchdogUsec);
    // The child's pid, written in by the child itself before it starts.
    env_text.push_back("WATCHDOG_PID=" + std::string(20, ' '));
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* pid_text = envp[envp.size() - 2] + std::strlen("WATCHDOG_PID=");
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    started_ = Now();
    pid_ = ::fork();
    if (pid_ < 0) Die("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on: the benchmark has threads.
      ::setsid();
      char digits[20];
      int n = 0;
      for (pid_t me = ::getpid(); me > 0; me /= 10) digits[n++] = static_cast<char>('0' + me % 10);
      for (int i = 0; i < n; ++i) pid_text[i] = digits[n - 1 - i];
      pid_text[n] = '\0';
      if (::dup2(null_fd, 0) < 0 || ::dup2(pair[1], 1) < 0 || ::dup2(pair[1], 2) < 0 ||
          ::chdir(dir_.c_str()) != 0 || !HoldOn(cpu)) {
        _exit(127);
      }
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(null_fd);
    ::close(pair[1]);
  }
  void TakeNotifications() {
    char buf[4096];
    ssize_t got;
    while ((got = ::recv(notify_, buf, sizeof buf, 0)) > 0) {
      const std::string text(buf, static_cast<std::size_t>(got));
      std::istringstream lines(text);
      std::string line;
      while (std::getline(lines, line)) {
        if (line == "READY=1") ready_ = true;
        if (line == "WATCHDOG=1") ++watchdog_pings_;
      }
    }
  }

  Seat seat_;
  int notify_ = -1;
  std::string notify_path_;
  bool ready_ = false;
  int watchdog_pings_ = 0;
  std::string dir_;
  std::string log_path_;
  int master_ = -1;
  int inotify_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  Ns started_ = 0;
  std::vector<Chunk> chunks_;
  std::atomic<Ns> last_output_at_{0};
  std::size_t total_bytes_ = 0;
  std::string head_;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const double rank = p / 100.0 * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(rank));
  const auto hi = static_cast<std::size_t>(std::ceil(rank));
  return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}
double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? NAN : sum / static_cast<double>(v.size());
}

struct Figures {
  double cpu_watch_pct = NAN;
  double cpu_wait_pct = NAN;
  double sched_watch_pct = NAN;
  double sched_wait_pct = NAN;
  double period_mean_ms = NAN;
  double period_p99_ms = NAN;
  int periods = 0;
  double ring_median_ms = NAN;
  double ring_p99_ms = NAN;
  int rings = 0;
  double bytes_per_cycle = NAN;
  double bytes_per_ring = NAN;
  double vmhwm_kib = NAN;
  double first_screen_ms = NAN;
  double header_ms = NAN;
};

// Watching, then a series of one-pass rings.
// The program's share of one core over a window of pumping its output, as
// the kernel's accounting (utime + stime) and the scheduler count it.
struct CpuShare {
  double cpu_pct;
  double sched_pct;
};

CpuShare MeasureCpu(Program& p, Ns window) {
  const Ns cpu0 = p.CpuNs(), sched0 = p.SchedNs();
  const Ns t0 = Now();
  p.PumpFor(window);
  const Ns cpu1 = p.CpuNs(), sched1 = p.SchedNs();
  const double elapsed = static_cast<double>(Now() - t0);
  return {100.0 * static_cast<double>(cpu1 - cpu0) / elapsed,
          100.0 * static_cast<double>(sched1 - sched0) / elapsed};
}

// The poll cycles in the output from first_chunk on: every cycle ends with
// the spinners' redraw, one burst of output.
void CycleFigures(const Program& p, std::size_t first_chunk, double& mean, double& p99,
                  double& bytes_per_cycle, int* cycles) {
  std::vector<Ns> bursts;
  std::size_t window_bytes = 0;
  Ns last = 0;
  for (std::size_t i = first_chunk; i < p.chunks().size(); ++i) {
    const Chunk& c = p.chunks()[i];
    if (bursts.empty() || c.at - last > kBurstGap) bursts.push_back(c.at);
    last = c.at;
    window_bytes += c.bytes;
  }
  std::vector<double> periods;
  for (std::size_t i = 1; i < bursts.size(); ++i) {
    periods.push_back(static_cast<double>(bursts[i] - bursts[i - 1]) / kMs);
  }
  if (cycles != nullptr) *cycles = static_cast<int>(periods.size());
  mean = Mean(periods);
  p99 = Percentile(periods, 99);
  bytes_per_cycle = bursts.empty() ? NAN
                                   : static_cast<double>(window_bytes) /
                                         static_cast<double>(bursts.size());
}

void MeasureWatchAndRings(const Settings& s, const std::string& naive, Figures& f) {
  Program p(s, {"/DEV=SIM", "/WAIT=256", "/LOG=RING.LOG"}, naive);
  Ns header_at = 0;
  f.first_screen_ms = static_cast<double>(p.AwaitMonitorScreen(&header_at)) / kMs;
  f.header_ms = static_cast<double>(header_at) / kMs;
  p.PumpFor(kSecond);

  const std::size_t first_chunk = p.chunks().size();
  const CpuShare watch = MeasureCpu(p, s.watch_seconds * kSecond);
  f.cpu_watch_pct = watch.cpu_pct;
  f.sched_watch_pct = watch.sched_pct;

  CycleFigures(p, first_chunk, f.period_mean_ms, f.period_p99_ms, f.bytes_per_cycle,
               &f.periods);

  std::mt19937 jitter(12345);
  std::vector<double> latencies, ring_bytes;
  for (int r = 0; r < s.rings; ++r) {
    const off_t size0 = p.LogSize();
    const std::size_t chunk0 = p.chunks().size();
    const Ns rise = Now();
    p.Signal(SIGUSR1);
    Ns closed_at = 0;
    const Ns until = rise + 2 * kSecond;
    bool on_disk = false;
    while (!on_disk && Now() < until) {
      on_disk = p.Pump(until - Now(), &closed_at) && p.LogSize() > size0;
    }
    p.Signal(SIGUSR2);
    if (!on_disk) Die("a ring's line did not reach the log");
    latencies.push_back(static_cast<double>(closed_at - rise) / kMs);
    // The ring's screen changes follow within a few milliseconds; a cycle's
    // own burst falls into this window only now and then, so the median
    // is the ring's.
    p.PumpFor(closed_at + 15 * kMs - Now());
    std::size_t bytes = 0;
    for (std::size_t i = chunk0; i < p.chunks().size(); ++i) bytes += p.chunks()[i].bytes;
    ring_bytes.push_back(static_cast<double>(bytes));
    p.PumpFor((100 + static_cast<Ns>(jitter() % 100)) * kMs);
  }
  f.rings = static_cast<int>(latencies.size());
  f.ring_median_ms = Percentile(latencies, 50);
  f.ring_p99_ms = Percentile(latencies, 99);
  f.bytes_per_ring = Percentile(ring_bytes, 50);
  f.vmhwm_kib = static_cast<double>(p.VmHwmKib());
  p.Quit();
}

// One ring with a long post-ring wait, measured in the middle of the wait.
void MeasurePostRingWait(const Settings& s, const std::string& naive, Figures& f) {
  const int wait = s.wait_seconds + 4;
  Program p(s, {"/DEV=SIM", "/WAIT=" + std::to_string(wait), "/LOG=RING.LOG"}, naive);
  p.AwaitMonitorScreen();
  p.PumpFor(500 * kMs);
  p.Signal(SIGUSR1);
  Ns closed_at = 0;
  const Ns until = Now() + 5 * kSecond;
  while (closed_at == 0 && Now() < until) p.Pump(until - Now(), &closed_at);
  p.Signal(SIGUSR2);
  if (closed_at == 0) Die("the ring's line did not reach the log");
  p.PumpFor(kSecond);
  const CpuShare in_wait = MeasureCpu(p, s.wait_seconds * kSecond);
  f.cpu_wait_pct = in_wait.cpu_pct;
  f.sched_wait_pct = in_wait.sched_pct;
  p.Quit();
}

// A mosquitto broker of the benchmark's own: its own configuration on a
// free loopback port, ended by its pid.
class Broker {
 public:
  Broker() {
    char dir[] = "/tmp/bellscan_bench_broker_XXXXXX";
    if (::mkdtemp(dir) == nullptr) Die("mkdtemp failed");
    dir_ = dir;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      Die("no free port for the broker");
    }
    port_ = ntohs(addr.sin_port);
    ::close(fd);
    std::ofstream(dir_ + "/mosquitto.conf")
        << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
        << (::geteuid() == 0 ? "user root\n" : "");
    pid_ = ::fork();
    if (pid_ < 0) Die("fork failed");
    if (pid_ == 0) {
      const int out = ::open((dir_ + "/broker.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execlp("mosquitto", "mosquitto", "-c", (dir_ + "/mosquitto.conf").c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500 && !Accepts(); ++i) ::usleep(10'000);
    if (!Accepts()) {
      Stop();
      Die("the broker (mosquitto) did not come up");
    }
  }
  ~Broker() { Stop(); }
  int port() const { return port_; }
  std::string Log() const {
    std::ifstream in(dir_ + "/broker.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  bool Accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      ::unlink((dir_ + "/mosquitto.conf").c_str());
      ::unlink((dir_ + "/broker.log").c_str());
      ::rmdir(dir_.c_str());
      dir_.clear();
    }
  }
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

Figures Measure(const Settings& s, const std::string& naive) {
  std::fprintf(stderr, "measuring %s...\n", naive.empty() ? "as built" : naive.c_str());
  Figures f;
  MeasureWatchAndRings(s, naive, f);
  MeasurePostRingWait(s, naive, f);
  return f;
}


// The two reference programs, run beside the program in the same window:
// the floor wakes every 100 ms and writes a 29-byte frame, the least a
// 10 Hz animation costs; the naive pacer sleeps 1 ms at a time to absolute
// deadlines, 1000 times a second, and writes the same frame every 100th.
// A floor given a phase keeps its cycle at that many nanoseconds into the
// clock's; a pacer given a processor runs there alone.
[[noreturn]] void RunPacer(std::string_view kind, Ns phase, int cpu) {
  if (!HoldOn(cpu)) _exit(1);
  static const char kFrame[] = "\x1b[2;21H/\x1b[2;59H\\\x1b[4;22H\xe2\x97\x8b\x1b[H";
  static_assert(sizeof kFrame - 1 == 29);
  const bool naive = kind == "naive";
  const Ns step = naive ? kMs : kCycle;
  const int per_frame = naive ? 100 : 1;
  Ns next = Now();
  if (!naive && phase >= 0) next += PhaseOf(phase - next) - step;
  for (long n = 1;; ++n) {
    next += step;
    SleepUntil(next);
    if (n % per_frame == 0 && ::write(STDOUT_FILENO, kFrame, sizeof kFrame - 1) < 0) _exit(0);
  }
}

// A program whose output a thread of its own reads for as long as it runs,
// waiting on it as the benchmark waits on the program's: every frame wakes
// its reader, and the writer pays for that wake-up, as the program does.
// (One thread taking turns between two would be asleep on the other half
// the time, and make their frames cheaper.)
class Drained {
 public:
  explicit Drained(std::unique_ptr<Program> program) : program_(std::move(program)) {
    thread_ = std::thread([this] {
      while (!stop_) program_->Pump(20 * kMs);
    });
  }
  ~Drained() {
    stop_ = true;
    thread_.join();
  }
  Drained(const Drained&) = delete;
  Drained& operator=(const Drained&) = delete;
  // What may be asked while the thread reads: nothing it changes.
  const Program& program() const { return *program_; }

 private:
  std::unique_ptr<Program> program_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Where the processes of a window with a screen keep their cycles: copy i
// of the program in slot 2i, floor i in slot 2i + 1, each slot a tenth of
// the cycle from the next with five copies. A 10 Hz process woken just after
// another runs on the caches and the kernel's paths the other has just
// warmed: of six floors started 0.7 ms apart, the first cost 0.11% of a
// core, most of the others 0.07% to 0.09%, and five copies of the program
// rung 1 ms apart came to 1.16x and 1.01x of the floor in two runs, rung
// 20 ms apart to 1.24x and 1.12x. So each is kept alone in its slot, the
// floors by the phase they are given, the copies by when they are started
// or rung.
Ns Slot(const Settings& s, int slot) { return slot * kCycle / (2 * s.copies); }

// The pacers, each in a pseudo-terminal of its own: the floor as many times
// as the program is run side by side, in the slots between the program's
// copies (whose first copy's cycle is at `origin`), and the naive pacer
// once. A window judged against the naive pacer adds a group of naive
// pacers only (NaiveOnly), as many as the program's other copies.
class Pacers {
 public:
  Pacers(const Settings& s, Ns origin) : Pacers(s, s.copies, 1, origin) {}
  static Pacers NaiveOnly(const Settings& s, int count) { return Pacers(s, 0, count, 0); }

  std::vector<Ns> FloorNs() const { return Each(floors_); }
  std::vector<Ns> NaiveNs() const { return Each(naives_); }
  long long FloorWakeUps() const { return floors_.front()->program().WakeUps(); }
  long long NaiveWakeUps() const { return naives_.front()->program().WakeUps(); }
  // When each floor last wrote.
  std::vector<Ns> FloorFrames() const {
    std::vector<Ns> at;
    for (const auto& p : floors_) at.push_back(p->program().LastOutputAt());
    return at;
  }

 private:
  Pacers(const Settings& s, int floors, int naives, Ns origin) {
    for (int i = 0; i < floors; ++i) {
      std::vector<std::string> args{"floor", std::to_string(PhaseOf(origin + Slot(s, 2 * i + 1)))};
      if (FloorCpu(i) >= 0) args.push_back(std::to_string(FloorCpu(i)));
      floors_.push_back(Start(s, std::move(args)));
    }
    // The naive pacer's cycle is a millisecond.
    for (int i = 0; i < naives; ++i) {
      if (i > 0) SleepUntil(Now() + kMs / naives);
      std::vector<std::string> args{"naive"};
      // Each on a processor of its own while there are enough.
      if (!cpu_plan.naive.empty()) {
        const std::size_t at = naives_placed++ % cpu_plan.naive.size();
        args.insert(args.end(), {"-1", std::to_string(cpu_plan.naive[at])});
      }
      naives_.push_back(Start(s, std::move(args)));
    }
  }
  static std::unique_ptr<Drained> Start(const Settings& s, std::vector<std::string> args) {
    args.insert(args.begin(), {s.self, "--pacer"});
    return std::make_unique<Drained>(std::make_unique<Program>(std::move(args)));
  }
  static std::vector<Ns> Each(const std::vector<std::unique_ptr<Drained>>& pacers) {
    std::vector<Ns> each;
    for (const auto& p : pacers) each.push_back(p->program().SchedNs());
    return each;
  }
  std::vector<std::unique_ptr<Drained>> floors_;
  std::vector<std::unique_ptr<Drained>> naives_;
};

enum class LineKind { kSimulated, kPseudoTerminal, kEventDriver, kSamplingDriver, kRemote };
constexpr LineKind kLineKinds[] = {LineKind::kSimulated, LineKind::kPseudoTerminal,
                                   LineKind::kEventDriver, LineKind::kSamplingDriver,
                                   LineKind::kRemote};
constexpr int kKindCount = static_cast<int>(std::size(kLineKinds));

#ifndef BELLSCAN_SOURCE_DIR
#define BELLSCAN_SOURCE_DIR "."
#endif

const char* KindName(LineKind kind) {
  switch (kind) {
    case LineKind::kSimulated: return "simulated line";
    case LineKind::kPseudoTerminal: return "pseudo-terminal";
    case LineKind::kEventDriver: return "event driver (fake cdc_acm)";
    case LineKind::kSamplingDriver: return "sampling driver (fake 8250)";
    case LineKind::kRemote: return "remote (RFC 2217, pyserial)";
  }
  return "";
}

// A modem on a port shared over the network: the tests' ring server
// (pyserial's own RFC 2217 server over a port whose lines it is told) on a
// free loopback port, rung through its standard input.
class RingServer {
 public:
  RingServer() {
    char dir[] = "/tmp/bellscan_bench_rfc2217_XXXXXX";
    if (::mkdtemp(dir) == nullptr) Die("mkdtemp failed");
    dir_ = dir;
    const std::string log = dir_ + "/server.log";
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) Die("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) Die("fork failed");
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in[0], 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl("/usr/bin/python3", "python3", "-I",
              BELLSCAN_SOURCE_DIR "/tests/rfc2217_ring_server.py", "0", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    input_ = in[1];
    for (int i = 0; i < 250 && port_ == 0; ++i) {
      std::ifstream text(log);
      std::string word;
      if (text >> word && word == "listening") text >> port_;
      if (port_ == 0) ::usleep(20000);
    }
  }
  ~RingServer() {
    Say("quit");
    ::close(input_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::unlink((dir_ + "/server.log").c_str());
    ::rmdir(dir_.c_str());
  }
  RingServer(const RingServer&) = delete;
  RingServer& operator=(const RingServer&) = delete;
  // 0 when the server did not come up (no python3-serial).
  int port() const { return port_; }
  void Say(const std::string& line) const {
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      Die("the ring server does not listen");
    }
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

// What stands behind the program's port: the simulated line, a
// pseudo-terminal that the benchmark holds, with a fake driver named in a
// tty class of the benchmark's own, or a port shared over the network. A
// pseudo-terminal that is to be unplugged is named by a link of the
// benchmark's, which goes with it, so that the program's tries cannot open
// another program's terminal under the old number.
class LineUnderTest {
 public:
  LineUnderTest(const Settings& s, LineKind kind, bool unpluggable = false) : kind_(kind) {
    if (kind == LineKind::kSimulated) {
      argv_ = {s.binary, "/DEV=SIM"};
      return;
    }
    if (kind == LineKind::kRemote) {
      server_ = std::make_unique<RingServer>();
      if (server_->port() == 0) Die("the RFC 2217 ring server did not start (python3-serial?)");
      argv_ = {s.binary, "/DEV=\"rfc2217://127.0.0.1:" + std::to_string(server_->port()) + "\""};
      return;
    }
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) Die("openpty failed");
    const std::string path = ::ttyname(slave);
    ::close(slave);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    const std::string dev = "/DEV=\"" + path + "\"";
    if (kind == LineKind::kPseudoTerminal && unpluggable) {
      char dir[] = "/tmp/bellscan_bench_pty_XXXXXX";
      if (::mkdtemp(dir) == nullptr) Die("mkdtemp failed");
      plug_ = std::string(dir) + "/modem";
      if (::symlink(path.c_str(), plug_.c_str()) != 0) Die("cannot link the pseudo-terminal");
      argv_ = {s.binary, "/DEV=\"" + plug_ + "\""};
      return;
    }
    if (kind == LineKind::kPseudoTerminal) {
      argv_ = {s.binary, dev};
      return;
    }
    char dir[] = "/tmp/bellscan_bench_tty_XXXXXX";
    if (::mkdtemp(dir) == nullptr) Die("mkdtemp failed");
    sys_ = dir;
    const std::string name = path.substr(path.rfind('/') + 1);
    const char* driver = kind == LineKind::kEventDriver ? "cdc_acm" : "serial8250";
    if (::mkdir((sys_ + "/" + name).c_str(), 0755) != 0 ||
        ::mkdir((sys_ + "/" + name + "/device").c_str(), 0755) != 0 ||
        ::symlink((std::string("../../drivers/") + driver).c_str(),
                  (sys_ + "/" + name + "/device/driver").c_str()) != 0) {
      Die("cannot make the fake tty class");
    }
    link_ = sys_ + "/" + name + "/device/driver";
    argv_ = {s.fakedev_binary, sys_, dev};
  }
  ~LineUnderTest() {
    Unplug();
    if (!plug_.empty()) ::rmdir(plug_.substr(0, plug_.rfind('/')).c_str());
    if (master_ >= 0) ::close(master_);
    if (!sys_.empty()) {
      ::unlink(link_.c_str());
      ::rmdir(link_.substr(0, link_.rfind('/')).c_str());
      ::rmdir(link_.substr(0, link_.rfind('/', link_.rfind('/') - 1)).c_str());
      ::rmdir(sys_.c_str());
    }
  }
  std::vector<std::string> Argv(std::vector<std::string> args) const {
    std::vector<std::string> all = argv_;
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // A pseudo-terminal has no Ring Indicator.
  bool CanRing() const { return kind_ != LineKind::kPseudoTerminal; }
  // An unpluggable pseudo-terminal goes: its link, then its other side, so
  // that the program's device hangs up.
  void Unplug() {
    if (plug_.empty() || master_ < 0) return;
    ::unlink(plug_.c_str());
    ::close(master_);
    master_ = -1;
  }
  // The signals that ring the line, as a SigCgt mask: the program must
  // have its handlers before it is rung.
  std::uint64_t RingHandlers() const {
    if (kind_ == LineKind::kSimulated) return (1ull << (SIGUSR1 - 1)) | (1ull << (SIGUSR2 - 1));
    if (kind_ == LineKind::kEventDriver || kind_ == LineKind::kSamplingDriver) {
      return (1ull << (SIGRTMIN + 4)) | (1ull << (SIGRTMIN + 5));
    }
    return 0;
  }
  void Ring(const Program& p, bool up) const {
    if (kind_ == LineKind::kRemote) {
      server_->Say(up ? "lines 0 0 1 0" : "lines 0 0 0 0");
    } else if (kind_ == LineKind::kSimulated) {
      p.Signal(up ? SIGUSR1 : SIGUSR2);
    } else {
      p.Signal(up ? SIGRTMIN + 5 : SIGRTMIN + 6);
    }
  }

 private:
  LineKind kind_;
  std::vector<std::string> argv_;
  std::unique_ptr<RingServer> server_;
  int master_ = -1;
  std::string sys_, link_;
  std::string plug_;  // the unpluggable terminal's link
};

// Shares of a core are means over the copies run side by side (the
// program's and the floor's), each copy's share kept too.
struct PhaseCpu {
  double program_pct = NAN, floor_pct = NAN, naive_pct = NAN;
  // Wake-ups a second (context switches, voluntary and not, all threads).
  double program_wakes = NAN, floor_wakes = NAN, naive_wakes = NAN;
  std::vector<double> program_each, floor_each;
  // The ratio the row is judged by (to the floor, or to the naive pacer
  // for a sampled line watching), over each part of the window in turn:
  // how far it moves while the same processes run.
  std::vector<double> part_ratios;
  // Where each copy's frames and each floor's fell in the window's cycle,
  // in ms from the first copy's.
  std::vector<double> program_at_ms, floor_at_ms;
};

// Another copy of the program in the same window, on a line of its own,
// read by a thread of its own once its screen is up; it is only watched,
// and rung once before a post-ring window.
struct Companion {
  std::unique_ptr<LineUnderTest> line;
  std::unique_ptr<Drained> run;
};
using Companions = std::vector<Companion>;

// Where a program's frames fall in the cycle, once it has drawn a few more.
Ns FramePhase(Program& p) {
  p.PumpFor(300 * kMs);
  return PhaseOf(p.LastOutputAt());
}

// How far an instant lies from a phase of the cycle, either way.
Ns FromPhase(Ns at, Ns phase) { return PhaseOf(at - phase + kCycle / 2) - kCycle / 2; }

// Copies beyond the first, each on a line of its own of the kind given,
// with the first copy's arguments, each started so that its cycle falls in
// its slot from the first copy's. How long after its start a copy's frames
// come is learnt on each copy, for the next. That lead moves with the
// machine's load and the line's start-up (a copy once came 10 ms early, in
// the floor's slot before its own, and cost about half as much again as
// the others), so a copy whose frames fall more than a quarter of a slot from
// its own is ended and started again, up to kPlacings times; where it stays
// is told, and the table shows it.
constexpr int kPlacings = 4;
Companions StartCompanions(const Settings& s, LineKind kind,
                           const std::vector<std::string>& args, Program& first) {
  const Ns origin = FramePhase(first);
  Ns lead = PhaseOf(origin - first.started());
  Companions all;
  for (int i = 1; i < s.copies; ++i) {
    Companion c;
    c.line = std::make_unique<LineUnderTest>(s, kind);
    const Ns slot = origin + Slot(s, 2 * i);
    std::unique_ptr<Program> program;
    for (int placing = 1;; ++placing) {
      SleepToPhase(slot - lead);
      program = std::make_unique<Program>(c.line->Argv(args), Seat::kTerminal, CopyCpu(i));
      program->AwaitMonitorScreen();
      const Ns at = FramePhase(*program);
      lead = PhaseOf(at - program->started());
      const Ns off = FromPhase(at, slot);
      if (std::llabs(off) <= Slot(s, 1) / 4) break;
      if (placing == kPlacings) {
        std::fprintf(stderr, "copy %d's frames stay %+.1f ms from its slot\n", i + 1,
                     static_cast<double>(off) / kMs);
        break;
      }
      program->Quit();
    }
    c.run = std::make_unique<Drained>(std::move(program));
    all.push_back(std::move(c));
  }
  return all;
}

// One ring, up until its line is on the disk, then down; for a copy whose
// output another thread reads.
void RingOnce(const Companion& c) {
  const Program& p = c.run->program();
  const off_t size0 = p.LogSize();
  c.line->Ring(p, true);
  const Ns until = Now() + 5 * kSecond;
  while (p.LogSize() <= size0 && Now() < until) ::usleep(2000);
  c.line->Ring(p, false);
  if (p.LogSize() <= size0) Die("a ring's line did not reach a copy's log");
}

struct KindFigures {
  PhaseCpu watching, post_ring;
  double period_mean_ms = NAN, period_p99_ms = NAN, bytes_per_cycle = NAN;
  double ring_median_ms = NAN, ring_p99_ms = NAN, vmhwm_kib = NAN;
  int rings = 0;
};

// A window is measured in parts too, each judged on its own beside the
// whole: a row whose parts straddle its goal meets it by chance.
constexpr int kWindowParts = 5;

// The program's and both pacers' time on a processor and wake-ups over one
// window.
PhaseCpu MeasureBeside(Program& p, const Companions& others, const Pacers& pacers,
                       Ns window, const Pacers* more_naive = nullptr) {
  const auto naive_ns = [&] {
    std::vector<Ns> each = pacers.NaiveNs();
    if (more_naive != nullptr) {
      for (const Ns ns : more_naive->NaiveNs()) each.push_back(ns);
    }
    return each;
  };
  std::vector<const Program*> programs{&p};
  for (const Companion& c : others) programs.push_back(&c.run->program());
  const auto program_ns = [&programs] {
    std::vector<Ns> each;
    for (const Program* q : programs) each.push_back(q->SchedNs());
    return each;
  };
  std::vector<Ns> pw0;
  for (const Program* q : programs) pw0.push_back(q->WakeUps());
  const long long fw0 = pacers.FloorWakeUps(), nw0 = pacers.NaiveWakeUps();
  const std::vector<Ns> p0 = program_ns(), f0 = pacers.FloorNs(), n0 = naive_ns();
  // Each process's change over a stretch, times scale.
  const auto each = [](const std::vector<Ns>& before, const std::vector<Ns>& after,
                       double scale) {
    std::vector<double> changes;
    for (std::size_t i = 0; i < before.size(); ++i) {
      changes.push_back(scale * static_cast<double>(after[i] - before[i]));
    }
    return changes;
  };
  PhaseCpu c;
  const Ns t0 = Now();
  std::vector<Ns> pa = p0, fa = f0, na = n0;
  for (int part = 0; part < kWindowParts; ++part) {
    p.PumpFor(window / kWindowParts);
    const std::vector<Ns> pb = program_ns(), fb = pacers.FloorNs(), nb = naive_ns();
    const double program = Mean(each(pa, pb, 1.0));
    c.part_ratios.push_back(program / Mean(more_naive != nullptr ? each(na, nb, 1.0)
                                                                 : each(fa, fb, 1.0)));
    pa = pb, fa = fb, na = nb;
  }
  const std::vector<Ns>& p1 = pa;
  const std::vector<Ns>& f1 = fa;
  const std::vector<Ns>& n1 = na;
  std::vector<Ns> pw1;
  for (const Program* q : programs) pw1.push_back(q->WakeUps());
  const long long fw1 = pacers.FloorWakeUps(), nw1 = pacers.NaiveWakeUps();
  const double elapsed = static_cast<double>(Now() - t0);
  const double seconds = elapsed / kSecond;
  c.program_each = each(p0, p1, 100.0 / elapsed);
  c.floor_each = each(f0, f1, 100.0 / elapsed);
  c.program_pct = Mean(c.program_each);
  c.floor_pct = Mean(c.floor_each);
  c.naive_pct = Mean(each(n0, n1, 100.0 / elapsed));
  c.program_wakes = Mean(each(pw0, pw1, 1.0 / seconds));
  c.floor_wakes = static_cast<double>(fw1 - fw0) / seconds;
  c.naive_wakes = static_cast<double>(nw1 - nw0) / seconds;
  // In ms from the first copy's frames; a frame up to 5 ms before them is
  // shown as before, not as most of a cycle after.
  const Ns first = p.LastOutputAt();
  const auto from_first = [first](Ns at) {
    return static_cast<double>(PhaseOf(at - first + 5 * kMs) - 5 * kMs) / kMs;
  };
  for (const Program* q : programs) c.program_at_ms.push_back(from_first(q->LastOutputAt()));
  for (const Ns at : pacers.FloorFrames()) c.floor_at_ms.push_back(from_first(at));
  return c;
}

// Rings the line and waits for each ring's line on the disk; the
// latencies in ms.
std::vector<double> RingAndTime(Program& p, const LineUnderTest& line, int rings) {
  std::mt19937 jitter(12345);
  std::vector<double> latencies;
  for (int r = 0; r < rings; ++r) {
    const off_t size0 = p.LogSize();
    const Ns rise = Now();
    line.Ring(p, true);
    Ns closed_at = 0;
    const Ns until = rise + 2 * kSecond;
    bool on_disk = false;
    while (!on_disk && Now() < until) {
      on_disk = p.Pump(until - Now(), &closed_at) && p.LogSize() > size0;
    }
    line.Ring(p, false);
    if (!on_disk) Die("a ring's line did not reach the log");
    latencies.push_back(static_cast<double>(closed_at - rise) / kMs);
    p.PumpFor((100 + static_cast<Ns>(jitter() % 100)) * kMs);
  }
  return latencies;
}

KindFigures MeasureKind(const Settings& s, LineKind kind) {
  std::fprintf(stderr, "measuring the %s...\n", KindName(kind));
  KindFigures f;
  const LineUnderTest line(s, kind);
  {
    const std::vector<std::string> args{"/WAIT=256", "/LOG=RING.LOG"};
    Program p(line.Argv(args), Seat::kTerminal, CopyCpu(0));
    p.AwaitMonitorScreen();
    const Companions others = StartCompanions(s, kind, args, p);
    const Pacers pacers(s, FramePhase(p));
    p.PumpFor(kSecond);
    const std::size_t first_chunk = p.chunks().size();
    // A sampling line is judged against the naive pacer: as many of those
    // as of the program.
    std::optional<Pacers> more_naive;
    if (kind == LineKind::kSamplingDriver && s.copies > 1) {
      more_naive.emplace(Pacers::NaiveOnly(s, s.copies - 1));
      p.PumpFor(500 * kMs);  // their start-up is not the window's
    }
    f.watching = MeasureBeside(p, others, pacers, s.watch_seconds * kSecond,
                               more_naive ? &*more_naive : nullptr);
    CycleFigures(p, first_chunk, f.period_mean_ms, f.period_p99_ms, f.bytes_per_cycle, nullptr);
    if (line.CanRing()) {
      const std::vector<double> latencies = RingAndTime(p, line, s.rings);
      f.rings = static_cast<int>(latencies.size());
      f.ring_median_ms = Percentile(latencies, 50);
      f.ring_p99_ms = Percentile(latencies, 99);
    }
    f.vmhwm_kib = static_cast<double>(p.VmHwmKib());
    p.Quit();
  }
  if (!line.CanRing()) return f;
  const std::vector<std::string> args{"/WAIT=" + std::to_string(s.wait_seconds + 4),
                                      "/LOG=RING.LOG"};
  Program p(line.Argv(args), Seat::kTerminal, CopyCpu(0));
  p.AwaitMonitorScreen();
  const Companions others = StartCompanions(s, kind, args, p);
  p.PumpFor(500 * kMs);
  const Ns rise = Now();
  RingAndTime(p, line, 1);
  // A post-ring wait keeps a cycle of its own from its ring, a little
  // longer than the watching one's (its passes): each copy is rung so many
  // of the first copy's cycles and its slot after the first copy was. The
  // floors, on 100 ms, pass by them all alike.
  const std::size_t since = p.chunks().size();
  p.PumpFor(kSecond);
  double cadence_ms = NAN, p99_ms = NAN, bytes = NAN;
  CycleFigures(p, since, cadence_ms, p99_ms, bytes, nullptr);
  const auto cadence = static_cast<Ns>(cadence_ms * kMs);
  for (std::size_t i = 0; i < others.size(); ++i) {
    const Ns offset = Slot(s, 2 * static_cast<int>(i + 1));
    Ns at = rise + offset;
    while (at < Now() + kMs) at += cadence;
    SleepUntil(at);
    RingOnce(others[i]);
  }
  const Pacers pacers(s, FramePhase(p));
  p.PumpFor(kSecond);
  f.post_ring = MeasureBeside(p, others, pacers, s.wait_seconds * kSecond);
  p.Quit();
  return f;
}

// Watching on the simulated line with the rings published to a broker that
// is connected all along: its socket and timer are in every wait.
PhaseCpu MeasureWithBroker(const Settings& s) {
  std::fprintf(stderr, "measuring with a broker connected...\n");
  Broker broker;
  const LineUnderTest line(s, LineKind::kSimulated);
  const std::vector<std::string> args{
      "/WAIT=256", "/LOG=RING.LOG",
      "--mqtt=mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/bench"};
  Program p(line.Argv(args), Seat::kTerminal, CopyCpu(0));
  p.AwaitMonitorScreen();
  const Companions others = StartCompanions(s, LineKind::kSimulated, args, p);
  // Each copy connects as a client of its own (its pid is in the name).
  const auto connected = [&] {
    const std::string log = broker.Log();
    int n = 0;
    for (auto at = log.find(" as bellscan-"); at != std::string::npos;
         at = log.find(" as bellscan-", at + 1)) {
      ++n;
    }
    return n >= 1 + static_cast<int>(others.size());
  };
  if (!p.PumpUntil(connected, 5 * kSecond)) Die("the program did not connect to the broker");
  const Pacers pacers(s, FramePhase(p));
  p.PumpFor(kSecond);
  const PhaseCpu cpu = MeasureBeside(p, others, pacers, s.watch_seconds * kSecond);
  p.Quit();
  return cpu;
}

// A service: no screen and no keyboard, on each kind of line, idle beside
// the pacers, then rung.
struct ServiceFigures {
  PhaseCpu idle;
  double ring_median_ms = NAN, ring_p99_ms = NAN, vmhwm_kib = NAN;
  int rings = 0;
  bool ready = false;
  int watchdog_pings = 0;
};

// The service rows: every line kind, the simulated line with a broker, and
// a pseudo-terminal that went away before the idle window (the program
// tries it again once a second).
struct ServiceRow {
  LineKind kind;
  bool broker;
  bool lost = false;
};
constexpr ServiceRow kServiceRows[] = {
    {LineKind::kSimulated, false},      {LineKind::kPseudoTerminal, false},
    {LineKind::kEventDriver, false},    {LineKind::kSamplingDriver, false},
    {LineKind::kRemote, false},         {LineKind::kSimulated, true},
    {LineKind::kPseudoTerminal, false, true}};
constexpr int kServiceRowCount = static_cast<int>(std::size(kServiceRows));

std::string ServiceRowName(const ServiceRow& row) {
  if (row.lost) return std::string(KindName(row.kind)) + ", lost";
  return row.broker ? std::string(KindName(row.kind)) + " + broker" : KindName(row.kind);
}

ServiceFigures MeasureService(const Settings& s, const ServiceRow& row, const Pacers& pacers) {
  std::fprintf(stderr, "measuring the %s as a service...\n", ServiceRowName(row).c_str());
  ServiceFigures f;
  std::unique_ptr<Broker> broker;
  std::vector<std::string> args{"/WAIT=256", "/LOG=RING.LOG"};
  if (row.broker) {
    broker = std::make_unique<Broker>();
    args.push_back("--mqtt=mqtt://127.0.0.1:" + std::to_string(broker->port()) + "/bench");
  }
  LineUnderTest line(s, row.kind, row.lost);
  Program p(line.Argv(args), Seat::kService, CopyCpu(0));
  if (!p.AwaitService(line.RingHandlers())) Die("the service did not come up");
  if (row.lost) {
    line.Unplug();
    if (!p.PumpUntil([&] { return p.output().find(": line lost: ") != std::string::npos; },
                     5 * kSecond)) {
      Die("the service did not tell the line lost");
    }
  }
  if (broker != nullptr &&
      !p.PumpUntil([&] { return broker->Log().find(" as bellscan-") != std::string::npos; },
                   5 * kSecond)) {
    Die("the service did not connect to the broker");
  }
  p.PumpFor(kSecond);
  f.idle = MeasureBeside(p, {}, pacers, s.idle_seconds * kSecond);
  if (line.CanRing()) {
    const std::vector<double> latencies = RingAndTime(p, line, s.rings);
    f.rings = static_cast<int>(latencies.size());
    f.ring_median_ms = Percentile(latencies, 50);
    f.ring_p99_ms = Percentile(latencies, 99);
  }
  f.vmhwm_kib = static_cast<double>(p.VmHwmKib());
  f.ready = p.told_ready();
  f.watchdog_pings = p.watchdog_pings();
  p.Quit();
  return f;
}

// A number as printf formats it.
std::string Formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// One row of a table, each cell padded to its column's width (the first to
// the left, the others to the right), between bars; with no cells, the rule
// under the header.
void PrintRow(const std::vector<int>& widths, const std::vector<std::string>& cells = {}) {
  std::string line = "|";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const auto width = static_cast<std::size_t>(widths[i]);
    if (cells.empty()) {
      line += std::string(width + 2, '-') + "|";
      continue;
    }
    const std::string& cell = cells[i];
    const std::string pad(cell.size() < width ? width - cell.size() : 0, ' ');
    line += " " + (i == 0 ? cell + pad : pad + cell) + " |";
  }
  std::printf("%s\n", line.c_str());
}

// A line's rings to disk in the ring and memory tables: the median and the
// 99th percentile, "-" where there were none.
std::vector<std::string> RingCells(int rings, double median_ms, double p99_ms) {
  if (rings == 0) return {"-", "-"};
  return {Formatted("%.2f ms", median_ms), Formatted("%.2f ms", p99_ms)};
}

void PrintServices(const ServiceFigures (&figures)[kServiceRowCount], int idle_seconds) {
  std::printf("\nAs a service (no terminal: standard input /dev/null, output on a stream "
              "socket as the\njournal's, NOTIFY_SOCKET, WATCHDOG_USEC=%s), idle for %d s "
              "beside the pacers,\nthen rung:\n\n",
              kWatchdogUsec, idle_seconds);
  std::printf("| %-38s | %8s | %8s | %7s | %8s | %7s | %-29s | %4s |\n", "line", "CPU %",
              "floor %", "x floor", "wake/s", "x naive", "goal", "met");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(40, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str(),
              std::string(9, '-').c_str(), std::string(10, '-').c_str(),
              std::string(9, '-').c_str(), std::string(31, '-').c_str(),
              std::string(6, '-').c_str());
  for (int r = 0; r < kServiceRowCount; ++r) {
    const ServiceRow& row = kServiceRows[r];
    const PhaseCpu& c = figures[r].idle;
    const double x_floor = c.program_pct / c.floor_pct, x_naive = c.program_pct / c.naive_pct;
    const char* goal;
    bool met;
    if (row.lost) {
      // An idle service's own, and one try a second.
      goal = "<= 1.2 wake/s, a try a second";
      met = c.program_wakes <= 1.2;
    } else if (row.kind == LineKind::kSamplingDriver) {
      goal = "<= 1.2x naive";
      met = x_naive <= 1.2;
    } else if (row.kind == LineKind::kRemote || row.broker) {
      goal = "<= 0.5 wake/s";
      met = c.program_wakes <= 0.5;
    } else {
      goal = "<= 0.2 wake/s, <= 0.25x floor";
      met = c.program_wakes <= 0.2 && x_floor <= 0.25;
    }
    std::printf("| %-38s | %8.3f | %8.3f | %7.2f | %8.2f | %7.2f | %-29s | %4s |\n",
                ServiceRowName(row).c_str(), c.program_pct, c.floor_pct, x_floor,
                c.program_wakes, x_naive, goal, met ? "yes" : "NO");
  }
  const std::vector<int> widths = {38, 14, 10, 9, 4, 5, 14};
  std::printf("\n");
  PrintRow(widths, {"line", "ring->disk p50", "p99", "VmHWM KiB", "met", "READY",
                    "watchdog pings"});
  PrintRow(widths);
  for (int r = 0; r < kServiceRowCount; ++r) {
    const ServiceFigures& f = figures[r];
    // The resident limit holds without a broker (libmosquitto is loaded
    // with one).
    const bool met = (f.rings == 0 || f.ring_p99_ms <= 5) &&
                     (kServiceRows[r].broker || f.vmhwm_kib <= 4096);
    const std::vector<std::string> ring = RingCells(f.rings, f.ring_median_ms, f.ring_p99_ms);
    PrintRow(widths, {ServiceRowName(kServiceRows[r]), ring[0], ring[1],
                      Formatted("%.0f", f.vmhwm_kib), met ? "yes" : "NO", f.ready ? "yes" : "no",
                      std::to_string(f.watchdog_pings)});
  }
  std::printf("\nfloor pacer: %.2f wake-ups a second. goals: ring to disk p99 <= 5 ms; "
              "VmHWM <= 4096 KiB\nwithout a broker.\n",
              figures[0].idle.floor_wakes);
}

// Each copy's share of a core, as "0.118 0.124 0.131".
std::string EachCopy(const std::vector<double>& values, const char* format = "%.3f") {
  std::string text;
  for (double value : values) text += (text.empty() ? "" : " ") + Formatted(format, value);
  return text;
}

// A row of the copies' table: shares, then where each cycle fell. After a
// ring the copies' cycles are longer than the floors', which pass by them
// through the window: where they were at its end says nothing.
std::vector<std::string> CopiesRow(const char* line, bool post_ring, const PhaseCpu& c) {
  return {line, post_ring ? "post-ring" : "watching", EachCopy(c.program_each),
          EachCopy(c.floor_each), EachCopy(c.program_at_ms, "%.0f"),
          post_ring ? "passing by" : EachCopy(c.floor_at_ms, "%.0f"),
          EachCopy(c.part_ratios, "%.2f")};
}

// The copies behind a table's means, row by row.
void PrintCopies(const std::vector<std::vector<std::string>>& rows) {
  const std::vector<int> widths = {28, 9, 29, 29, 18, 18, 24};
  std::printf("\nEach copy's CPU %%, side by side in the row's window, where in the cycle its\n"
              "frames fell (ms from the first copy's), and the row's ratio (x floor, or x\n"
              "naive where that is its goal) over each fifth of the window in turn:\n\n");
  PrintRow(widths, {"line", "phase", "program", "floor", "program at", "floor at",
                    "ratio by fifths"});
  PrintRow(widths);
  for (const auto& row : rows) PrintRow(widths, row);
}

void PrintWithBroker(const PhaseCpu& c) {
  const double x_floor = c.program_pct / c.floor_pct;
  std::printf("\nWith the rings published to an MQTT broker (mosquitto on loopback, "
              "connected), simulated line:\n\n");
  std::printf("| %-9s | %8s | %8s | %8s | %7s | %7s | %6s | %-14s | %4s |\n", "phase", "CPU %",
              "floor %", "naive %", "x floor", "x naive", "wake/s", "goal", "met");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(11, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(9, '-').c_str(),
              std::string(9, '-').c_str(), std::string(8, '-').c_str(),
              std::string(16, '-').c_str(), std::string(6, '-').c_str());
  std::printf("| %-9s | %8.3f | %8.3f | %8.3f | %7.2f | %7.2f | %6.1f | %-14s | %4s |\n",
              "watching", c.program_pct, c.floor_pct, c.naive_pct, x_floor,
              c.program_pct / c.naive_pct, c.program_wakes, "<= 1.25x floor",
              x_floor <= 1.25 ? "yes" : "NO");
  PrintCopies({CopiesRow("simulated line, broker", false, c)});
}

void PrintKinds(const KindFigures (&figures)[kKindCount], int copies) {
  std::printf("Per line kind and phase: the program's share of a core (schedstat, all its\n"
              "threads) beside the floor and naive pacers measured in the same window; the\n"
              "program's and the floor's are means over %d copies of each, and so is the\n"
              "naive pacer's in the row judged against it.\n\n",
              copies);
  std::printf("| %-28s | %-9s | %8s | %8s | %8s | %7s | %7s | %6s | %-14s | %4s |\n", "line",
              "phase", "CPU %", "floor %", "naive %", "x floor", "x naive", "wake/s", "goal",
              "met");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(),
              std::string(11, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str(),
              std::string(9, '-').c_str(), std::string(9, '-').c_str(),
              std::string(8, '-').c_str(), std::string(16, '-').c_str(),
              std::string(6, '-').c_str());
  std::vector<std::vector<std::string>> copy_rows;
  for (int k = 0; k < kKindCount; ++k) {
    const bool sampled = kLineKinds[k] == LineKind::kSamplingDriver;
    for (int phase = 0; phase < 2; ++phase) {
      const PhaseCpu& c = phase == 0 ? figures[k].watching : figures[k].post_ring;
      if (std::isnan(c.program_pct)) {
        std::printf("| %-28s | %-9s | %8s | %8s | %8s | %7s | %7s | %6s | %-14s | %4s |\n",
                    KindName(kLineKinds[k]), phase == 0 ? "watching" : "post-ring", "-", "-",
                    "-", "-", "-", "-", "no ring", "");
        continue;
      }
      const double x_floor = c.program_pct / c.floor_pct, x_naive = c.program_pct / c.naive_pct;
      // A sampled line is looked at every millisecond while watching; after
      // a ring it is not looked at, and the wait costs what a screen does.
      const bool by_naive = sampled && phase == 0;
      const bool met = by_naive ? x_naive <= 1.2 : x_floor <= 1.25;
      std::printf("| %-28s | %-9s | %8.3f | %8.3f | %8.3f | %7.2f | %7.2f | %6.1f | %-14s | %4s |\n",
                  KindName(kLineKinds[k]), phase == 0 ? "watching" : "post-ring",
                  c.program_pct, c.floor_pct, c.naive_pct, x_floor, x_naive, c.program_wakes,
                  by_naive ? "<= 1.2x naive" : "<= 1.25x floor", met ? "yes" : "NO");
      copy_rows.push_back(CopiesRow(KindName(kLineKinds[k]), phase == 1, c));
    }
  }
  PrintCopies(copy_rows);
  const std::vector<int> widths = {28, 11, 10, 14, 10, 11, 9};
  std::printf("\n");
  PrintRow(widths, {"line", "cycle mean", "cycle p99", "ring->disk p50", "p99", "bytes/cycle",
                    "VmHWM KiB"});
  PrintRow(widths);
  for (int k = 0; k < kKindCount; ++k) {
    const KindFigures& f = figures[k];
    const std::vector<std::string> ring = RingCells(f.rings, f.ring_median_ms, f.ring_p99_ms);
    PrintRow(widths, {KindName(kLineKinds[k]), Formatted("%.2f ms", f.period_mean_ms),
                      Formatted("%.2f ms", f.period_p99_ms), ring[0], ring[1],
                      Formatted("%.1f", f.bytes_per_cycle), Formatted("%.0f", f.vmhwm_kib)});
  }
  std::printf("\ngoals: cycle mean 100-102 ms, ring to disk p99 <= 5 ms, <= 64 bytes a cycle, "
              "VmHWM <= 4096 KiB.\n\n");
  for (int k = 0; k < kKindCount; ++k) {
    const KindFigures& f = figures[k];
    const bool met = f.period_mean_ms >= 99.995 && f.period_mean_ms < 102.005 &&
                     (f.rings == 0 || f.ring_p99_ms <= 5) && f.bytes_per_cycle <= 64 &&
                     f.vmhwm_kib <= 4096;
    if (!met) std::printf("not met on the %s\n", KindName(kLineKinds[k]));
  }
  std::printf("floor pacer: %.1f wake-ups a second, naive: %.1f.\n",
              figures[0].watching.floor_wakes, figures[0].watching.naive_wakes);
}

std::string Machine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname u{};
  ::uname(&u);
  return "nproc " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + ", " + model +
         ", Linux " + u.release;
}

struct Row {
  const char* name;
  double Figures::*field;
  const char* goal;
  const char* baseline;  // which naive run it is set against
  std::function<bool(double)> met;
  const char* format;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && argc <= 5 && std::string_view(argv[1]) == "--pacer") {
    RunPacer(argv[2], argc >= 4 ? std::atoll(argv[3]) : -1, argc == 5 ? std::atoi(argv[4]) : -1);
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf(
        "usage: bellscan_bench --binary PATH [--naive PATH] [--fakedev PATH]\n"
        "                      [--part all|lines|service|program]\n"
        "                      [--watch S] [--rings N] [--wait S] [--idle S]\n"
        "                      [--copies N] [--placement alone|shared]\n"
        "Measures the program at --binary beside the floor and naive pacers and\n"
        "prints the figures beside their goals (bench/README.md).\n");
    return 0;
  }
  // Each option takes a value: one left over is a mistake, not a start.
  if (argc % 2 == 0) Die("option " + std::string(argv[argc - 1]) + " has no value (see --help)");
  // The tables are written as they are made, between the progress lines on
  // standard error, even when both go to one file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view opt = argv[i];
    const char* value = argv[i + 1];
    if (opt == "--binary") s.binary = value;
    else if (opt == "--naive") s.naive_binary = value;
    else if (opt == "--watch") s.watch_seconds = std::atoi(value);
    else if (opt == "--rings") s.rings = std::atoi(value);
    else if (opt == "--wait") s.wait_seconds = std::atoi(value);
    else if (opt == "--idle") s.idle_seconds = std::atoi(value);
    else if (opt == "--fakedev") s.fakedev_binary = value;
    else if (opt == "--part") s.part = value;
    else if (opt == "--copies") s.copies = std::max(1, std::atoi(value));
    else if (opt == "--placement") s.placement = value;
    else Die("unknown option " + std::string(opt));
  }
  const std::string::size_type slash = s.binary.find_last_of('/');
  const std::string beside = slash == std::string::npos ? "" : s.binary.substr(0, slash + 1);
  if (s.naive_binary.empty()) s.naive_binary = beside + "bellscan_naive";
  if (s.fakedev_binary.empty()) s.fakedev_binary = beside + "bellscan_fakedev";
  s.self = "/proc/self/exe";
  if (char* me = ::realpath(s.self.c_str(), nullptr)) {
    s.self = me;
    std::free(me);
  }
  // The programs run in a directory of their own.
  for (std::string* path : {&s.binary, &s.naive_binary, &s.fakedev_binary}) {
    if (::access(path->c_str(), X_OK) != 0) Die("no program at " + *path);
    if (char* full = ::realpath(path->c_str(), nullptr)) {
      *path = full;
      std::free(full);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (s.placement != "shared" && s.placement != "alone") {
    Die("--placement is shared or alone, not " + s.placement);
  }
  // The window judged against the naive pacer runs one for each copy.
  PlanCpus(s.copies, s.placement == "alone");
  std::printf("machine: %s\n", Machine().c_str());
  if (!cpu_plan.own.empty()) {
    std::vector<int> copies, floors;
    for (int i = 0; i < s.copies; ++i) copies.push_back(CopyCpu(i)), floors.push_back(FloorCpu(i));
    std::printf("processors: each copy of the program alone on one of %s, each floor on one "
                "of %s; the naive pacers and all else on %s\n\n",
                CpuList(copies).c_str(), CpuList(floors).c_str(), CpuList(cpu_plan.rest).c_str());
  } else if (cpu_plan.naive.empty()) {
    std::printf("processors: too few to hold the naive pacers apart\n\n");
  } else {
    std::printf("processors: naive pacers on %s, all else on %s\n\n",
                CpuList(cpu_plan.naive).c_str(), CpuList(cpu_plan.rest).c_str());
  }

  if (s.part == "all" || s.part == "lines") {
    KindFigures kinds[kKindCount];
    PhaseCpu with_broker;
    for (int k = 0; k < kKindCount; ++k) kinds[k] = MeasureKind(s, kLineKinds[k]);
    with_broker = MeasureWithBroker(s);
    std::printf("%d s watching, %d rings, %d s inside a post-ring wait per line\n\n",
                s.watch_seconds, s.rings, s.wait_seconds);
    PrintKinds(kinds, s.copies);
    PrintWithBroker(with_broker);
  }
  if (s.part == "all" || s.part == "service") {
    ServiceFigures services[kServiceRowCount];
    {
      // No screen: where the floors' cycles fall is not the rows' concern.
      const Pacers pacers(s, Now());
      for (int r = 0; r < kServiceRowCount; ++r) {
        services[r] = MeasureService(s, kServiceRows[r], pacers);
      }
    }
    PrintServices(services, s.idle_seconds);
    std::fflush(stdout);
  }
  if (s.part != "all" && s.part != "program") return 0;
  std::fflush(stdout);

  const Figures built = Measure(s, "");
  const Figures delay = Measure(s, "delay");
  const Figures redraw = Measure(s, "redraw");

  const Row rows[] = {
      {"CPU while watching (% of a core)", &Figures::cpu_watch_pct, "<= 0.5", "delay",
       [](double v) { return v <= 0.5; }, "%.3f"},
      {"CPU in a post-ring wait (%)", &Figures::cpu_wait_pct, "<= 2", "delay",
       [](double v) { return v <= 2; }, "%.3f"},
      {"poll cycle, mean (ms)", &Figures::period_mean_ms, "100-102", "delay",
       // judged at the precision shown: a period paced to the deadline is
       // 100.00 ms, which may measure a few microseconds either side
       [](double v) { return v >= 99.995 && v < 102.005; }, "%.2f"},
      {"poll cycle, p99 (ms)", &Figures::period_p99_ms, "-", "delay", nullptr, "%.2f"},
      {"ring to disk, median (ms)", &Figures::ring_median_ms, "-", "delay", nullptr, "%.2f"},
      {"ring to disk, p99 (ms)", &Figures::ring_p99_ms, "<= 5", "delay",
       [](double v) { return v <= 5; }, "%.2f"},
      {"terminal bytes per cycle", &Figures::bytes_per_cycle, "<= 64", "redraw",
       [](double v) { return v <= 64; }, "%.1f"},
      {"terminal bytes per ring (median)", &Figures::bytes_per_ring, "-", "redraw", nullptr,
       "%.0f"},
      {"peak resident, VmHWM (KiB)", &Figures::vmhwm_kib, "<= 4096", "redraw",
       [](double v) { return v <= 4096; }, "%.0f"},
      {"start to frame and header (ms)", &Figures::header_ms, "-", "redraw", nullptr, "%.1f"},
      {"start to first full screen (ms)", &Figures::first_screen_ms, "-", "redraw", nullptr,
       "%.1f"},
  };

  std::printf("The program on the simulated line against its own naive builds:\n");
  std::printf("binary: %s; %d cycles watched, %d rings, %d s inside a post-ring wait\n\n",
              s.binary.c_str(), built.periods + 1, built.rings, s.wait_seconds);
  std::printf("| %-34s | %10s | %8s | %4s | %-8s | %10s | %8s |\n", "figure", "measured", "goal",
              "met", "baseline", "naive", "ratio");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(),
              std::string(12, '-').c_str(), std::string(10, '-').c_str(),
              std::string(6, '-').c_str(), std::string(10, '-').c_str(),
              std::string(12, '-').c_str(), std::string(10, '-').c_str());
  for (const Row& r : rows) {
    const double v = built.*r.field;
    const Figures& base = std::string_view(r.baseline) == "delay" ? delay : redraw;
    const double b = base.*r.field;
    char measured[32], naive[32], ratio[32];
    std::snprintf(measured, sizeof measured, r.format, v);
    std::snprintf(naive, sizeof naive, r.format, b);
    std::snprintf(ratio, sizeof ratio, "%.3g", v / b);
    const char* met = r.met ? (r.met(v) ? "yes" : "NO") : "";
    std::printf("| %-34s | %10s | %8s | %4s | %-8s | %10s | %8s |\n", r.name, measured, r.goal,
                met, r.baseline, naive, ratio);
  }
  std::printf("\nCPU as the scheduler counts it (schedstat): watching %.3f%%, in a post-ring "
              "wait %.3f%%\n(naive delay: %.3f%%, %.3f%%).\n",
              built.sched_watch_pct, built.sched_wait_pct, delay.sched_watch_pct,
              delay.sched_wait_pct);
  std::printf("\nratio = measured / naive; naive \"delay\" spins in every wait "
              "(bellscan_naive delay),\nnaive \"redraw\" repaints all 2000 cells each frame "
              "(bellscan_naive redraw).\n");
  return 0;
}
