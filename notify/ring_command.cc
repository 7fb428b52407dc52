#include "notify/ring_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/wake_sources.h"

extern char** environ;

namespace notify {
namespace {

struct Running {
  pid_t pid = -1;
  int pidfd = -1;  // -1 without pidfds: then reaped at the next ring or at the end
};

std::string command_text;
CommandEvents chosen_events;
CommandOutput output_to = CommandOutput::kDiscard;
int journal = 2;
Running running[kMaxRingCommands];
RingCommandTally tally;
// Set while the end of the program ends what still runs: that end is not
// the command's failure.
bool ending = false;
// One pipe takes the output of every command in journal mode; the program
// keeps its write end to hand to the next command.
int output_read = -1;
int output_write = -1;
std::string partial_output;
// A line longer than this goes to the journal in pieces.
constexpr std::size_t kMaxOutputLine = 1024;

constexpr std::string_view kPrefix = "ring command: ";

void Journal(const std::string& text, platform::Priority priority = platform::Priority::kWarning) {
  if (output_to == CommandOutput::kJournal) platform::Journal(priority, text, journal);
}

void EmitOutputLines(bool all) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = partial_output.find('\n', start);
    if (end == std::string::npos) break;
    Journal(std::string(kPrefix) + partial_output.substr(start, end - start), platform::Priority::kInfo);
    start = end + 1;
  }
  partial_output.erase(0, start);
  while (partial_output.size() > kMaxOutputLine) {
    Journal(std::string(kPrefix) + partial_output.substr(0, kMaxOutputLine), platform::Priority::kInfo);
    partial_output.erase(0, kMaxOutputLine);
  }
  if (all && !partial_output.empty()) {
    Journal(std::string(kPrefix) + partial_output, platform::Priority::kInfo);
    partial_output.clear();
  }
}

void ReadOutput() {
  if (output_read < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(output_read, buffer, sizeof buffer);
    if (n > 0) {
      partial_output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  EmitOutputLines(false);
}

void OnOutput(int, short, void*) { ReadOutput(); }

void Failed(const std::string& reason) {
  ++tally.failed;
  tally.last_reason = reason;
  Journal("ring command failed: " + reason);
}

std::string StatusReason(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return std::string("killed by signal ") +
           (name != nullptr ? std::string("SIG") + name : std::to_string(WTERMSIG(status)));
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The shell's own words for a command it could not run.
  if (code == 127) return "not found (exit status 127)";
  if (code == 126) return "cannot be run (exit status 126)";
  return "exit status " + std::to_string(code);
}

void Forget(Running& slot) {
  if (slot.pidfd >= 0) {
    platform::RemoveWakeSource(slot.pidfd);
    ::close(slot.pidfd);
  }
  slot = Running{};
}

// Reaps the slot's command if it has ended (or waits for it); true when it
// was reaped.
bool Reap(Running& slot, bool wait) {
  if (slot.pid < 0) return false;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(slot.pid, &status, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  Forget(slot);
  if (got < 0) return true;  // somebody else reaped it; nothing to tell
  // Its last output belongs before what is said about its end.
  ReadOutput();
  if (!ending && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) Failed(StatusReason(status));
  return true;
}

void OnEnded(int, short, void* context) { Reap(*static_cast<Running*>(context), false); }

void ReapEnded() {
  for (Running& slot : running) Reap(slot, false);
}

void OpenOutputPipe() {
  if (output_to != CommandOutput::kJournal || output_read >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Only the program's end waits for nothing; the commands write as usual.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  if (!platform::AddWakeSource(fds[0], POLLIN, OnOutput, nullptr)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  output_read = fds[0];
  output_write = fds[1];
}

void CloseOutputPipe() {
  if (output_read < 0) return;
  ReadOutput();
  EmitOutputLines(true);
  platform::RemoveWakeSource(output_read);
  ::close(output_read);
  ::close(output_write);
  output_read = output_write = -1;
}

// A command without a pidfd is looked at this often while the end waits.
constexpr std::int64_t kReapPollNs = 20 * platform::kNsPerMs;

// Runs the event loop up to ms for the running commands to end: their
// pidfds and the output pipe are watched there, and their handlers reap
// and read.
void WaitForEnds(int ms) {
  platform::EventLoop& loop = platform::TheLoop();
  const std::int64_t deadline = loop.Now() + ms * platform::kNsPerMs;
  platform::TimerId look = 0;
  std::function<void()> reap = [&] {
    ReapEnded();
    look = 0;
    for (const Running& slot : running) {
      if (slot.pid >= 0 && slot.pidfd < 0) {
        look = loop.AddTimerAfter(kReapPollNs, reap);
        break;
      }
    }
  };
  reap();
  loop.RunUntil([] { return RingCommandsRunning() == 0; }, deadline);
  loop.CancelTimer(look);
}

}  // namespace

void RingCommandSetUp(const std::string& command, CommandOutput output, int journal_fd) {
  command_text = command;
  output_to = output;
  journal = journal_fd;
}

void RingCommandSetEvents(const CommandEvents& events) { chosen_events = events; }

std::string ParseCommandEvents(const std::string& list, CommandEvents& events) {
  CommandEvents chosen{false, false, false};
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string word = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (word == "ring") {
      chosen.ring = true;
    } else if (word == "caller") {
      chosen.caller = true;
    } else if (word == "call") {
      chosen.call = true;
    } else {
      return "'" + word + "' is no event: ring, caller or call";
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  events = chosen;
  return {};
}

std::vector<std::string> RingCommandVariables(const RingEvent& event) {
  if (event.call_event) {
    return {
        "BELLSCAN_EVENT=call",
        "BELLSCAN_START=" + event.call_start,
        "BELLSCAN_END=" + event.call_end,
        "BELLSCAN_ISO=" + event.call_start,
        "BELLSCAN_CALL_RINGS=" + std::to_string(event.call_rings),
        "BELLSCAN_RINGS=" + std::to_string(event.rings),
        "BELLSCAN_NMBR=" + event.caller_number,
        "BELLSCAN_NAME=" + event.caller_name,
        "BELLSCAN_NETWORK_NAME=" + event.caller_network_name,
        "BELLSCAN_PORT=" + event.port,
        "BELLSCAN_DEVICE=" + event.device,
        "BELLSCAN_LOG=" + event.log_path,
    };
  }
  std::vector<std::string> vars = {
      "BELLSCAN_EVENT=" + std::string(event.caller_event ? "caller" : "ring"),
      "BELLSCAN_TIME=" + event.time_text, "BELLSCAN_DATE=" + event.date_text,
      "BELLSCAN_LINE=" + event.line,      "BELLSCAN_ISO=" + event.iso,
      "BELLSCAN_RINGS=" + std::to_string(event.rings),
      "BELLSCAN_PORT=" + event.port,      "BELLSCAN_DEVICE=" + event.device,
      "BELLSCAN_LOG=" + event.log_path,
  };
  // The caller comes seconds after the first ring, so its own run of the
  // command has it, and so has every later ring of the same call. Before
  // the report only the ring's own facts are there.
  // command has it; both are there, empty when the report left one out.
  if (event.caller_event || !event.caller_number.empty() || !event.caller_name.empty()) {
    vars.push_back("BELLSCAN_NMBR=" + event.caller_number);
    vars.push_back("BELLSCAN_NAME=" + event.caller_name);
    vars.push_back("BELLSCAN_NETWORK_NAME=" + event.caller_network_name);
  }
  return vars;
}

void RingCommandRun(const RingEvent& event) {
  if (command_text.empty()) return;
  const bool wanted = event.call_event     ? chosen_events.call
                      : event.caller_event ? chosen_events.caller
                                           : chosen_events.ring;
  if (!wanted) return;
  ++tally.rings;
  ReapEnded();
  Running* slot = nullptr;
  for (Running& r : running) {
    if (r.pid < 0) {
      slot = &r;
      break;
    }
  }
  if (slot == nullptr) {
    ++tally.skipped;
    Journal("ring command skipped: " + std::to_string(kMaxRingCommands) + " still running");
    return;
  }
  OpenOutputPipe();

  // The program's own environment goes on (PATH, DISPLAY, the session bus),
  // but nothing of its name that did not come from this ring.
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "BELLSCAN_", 9) != 0) env.emplace_back(*e);
  }
  for (std::string& v : RingCommandVariables(event)) env.push_back(std::move(v));
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output_to == CommandOutput::kJournal && output_write >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_write, 1);
    posix_spawn_file_actions_adddup2(&actions, output_write, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // Nothing else of the program's (the serial device, a socket) reaches it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // What the program ignores or catches is back to its default for the
  // command: a pipeline must die of a closed pipe.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGWINCH, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so that the end reaches a whole pipeline.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETPGROUP);

  char sh[] = "sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, command_text.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Failed(std::string("cannot start: ") + std::strerror(rc));
    return;
  }
  ++tally.started;
  slot->pid = pid;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0 && platform::AddWakeSource(pidfd, POLLIN, OnEnded, slot)) {
    slot->pidfd = pidfd;
  } else if (pidfd >= 0) {
    ::close(pidfd);
  }
}

int RingCommandsRunning() {
  int n = 0;
  for (const Running& slot : running) n += slot.pid >= 0 ? 1 : 0;
  return n;
}

void RingCommandFinish(int grace_ms) {
  WaitForEnds(grace_ms);
  if (RingCommandsRunning() > 0) {
    const std::string grace = grace_ms % 1000 == 0 ? std::to_string(grace_ms / 1000) + " s"
                                                   : std::to_string(grace_ms) + " ms";
    ending = true;
    for (const Running& slot : running) {
      if (slot.pid < 0) continue;
      Journal("ring command ended at exit: still running after " + grace);
      if (::kill(-slot.pid, SIGTERM) != 0) ::kill(slot.pid, SIGTERM);
    }
    WaitForEnds(1000);
    for (Running& slot : running) {
      if (slot.pid < 0) continue;
      if (::kill(-slot.pid, SIGKILL) != 0) ::kill(slot.pid, SIGKILL);
      Reap(slot, true);
    }
    ending = false;
  }
  CloseOutputPipe();
}

RingCommandTally RingCommandCounts() { return tally; }

std::string RingCommandReport() {
  std::string text;
  if (tally.failed > 0) {
    text = "ring command: " + std::to_string(tally.failed) + " of " +
           std::to_string(tally.rings) + " failed, last: " + tally.last_reason;
  }
  if (tally.skipped > 0) {
    text += text.empty() ? "ring command: " : "; ";
    text += std::to_string(tally.skipped) + (tally.skipped == 1 ? " ring" : " rings") + " skipped";
  }
  return text;
}

Notifier RingCommandNotifier() {
  Notifier n;
  n.ring = RingCommandRun;
  n.caller = RingCommandRun;
  n.call = RingCommandRun;
  n.finish = [] { RingCommandFinish(); };
  n.report = RingCommandReport;
  return n;
}

void RingCommandReset() {
  for (Running& slot : running) {
    if (slot.pid < 0) continue;
    ::kill(-slot.pid, SIGKILL);
    ::kill(slot.pid, SIGKILL);
    int status = 0;
    ::waitpid(slot.pid, &status, 0);
    Forget(slot);
  }
  CloseOutputPipe();
  partial_output.clear();
  tally = RingCommandTally{};
  ending = false;
  command_text.clear();
  chosen_events = CommandEvents{};
  output_to = CommandOutput::kDiscard;
  journal = 2;
}

}  // namespace notify
