#include "notify/ring_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/loop/event_loop.h"

extern char** environ;

namespace notify {
namespace {

// A line longer than this goes to the journal in pieces.
constexpr std::size_t kMaxOutputLine = 1024;
// The commands' output read at one wake-up: one that never stops writing
// must not keep the program from its line. The pipe is watched for as long
// as it holds any, so the rest is read at the loop's next turn.
constexpr std::size_t kOutputPerWake = 16 * 1024;
// What the end reads of it: as much as the pipe can hold.
constexpr std::size_t kOutputAtEnd = 64 * 1024;
// Lines beyond this many in a second are not filed, only counted and told.
constexpr int kOutputLinesPerSecond = 100;
// A command without a pidfd is looked at this often while the end waits.
constexpr std::int64_t kReapPollNs = 20 * platform::kNsPerMs;

constexpr std::string_view kPrefix = "ring command: ";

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

}  // namespace

RingCommand::~RingCommand() {
  KillAll();
  CloseOutputPipe();
}

void RingCommand::Journal(const std::string& text, bool info) const {
  if (output_to_ != CommandOutput::kJournal) return;
  platform::Journal(info ? platform::Priority::kInfo : platform::Priority::kWarning, text,
                    journal_);
}

void RingCommand::TellDroppedOutput() {
  if (output_dropped_ == 0) return;
  Journal(std::string(kPrefix) + std::to_string(output_dropped_) +
          " lines of output not filed (more than " + std::to_string(kOutputLinesPerSecond) +
          " a second)");
  output_dropped_ = 0;
}

void RingCommand::OutputLine(std::string_view line) {
  const std::int64_t now = loop_.Now();
  if (now - output_second_ >= platform::kNsPerSecond) {
    TellDroppedOutput();
    output_second_ = now;
    output_lines_ = 0;
  }
  if (output_lines_ >= kOutputLinesPerSecond) {
    ++output_dropped_;
    return;
  }
  ++output_lines_;
  Journal(std::string(kPrefix) + std::string(line), true);
}

void RingCommand::EmitOutputLines(bool all) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = partial_output_.find('\n', start);
    if (end == std::string::npos) break;
    OutputLine(std::string_view(partial_output_).substr(start, end - start));
    start = end + 1;
  }
  partial_output_.erase(0, start);
  while (partial_output_.size() > kMaxOutputLine) {
    OutputLine(std::string_view(partial_output_).substr(0, kMaxOutputLine));
    partial_output_.erase(0, kMaxOutputLine);
  }
  if (all && !partial_output_.empty()) {
    OutputLine(partial_output_);
    partial_output_.clear();
  }
  if (all) TellDroppedOutput();
}

void RingCommand::ReadOutput(std::size_t most) {
  if (output_read_ < 0) return;
  char buffer[4096];
  for (std::size_t taken = 0; taken < most;) {
    const ssize_t n = ::read(output_read_, buffer, sizeof buffer);
    if (n > 0) {
      partial_output_.append(buffer, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      // Lines go out as they come: what is kept of a line stays short.
      EmitOutputLines(false);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

void RingCommand::Failed(const std::string& reason) {
  ++tally_.failed;
  tally_.last_reason = reason;
  Journal("ring command failed: " + reason);
}

void RingCommand::Forget(Slot& slot) {
  if (slot.pidfd >= 0) {
    loop_.Unwatch(slot.pidfd);
    ::close(slot.pidfd);
  }
  slot = Slot{};
}

// Reaps the slot's command if it has ended (or waits for it); true when it
// was reaped.
bool RingCommand::Reap(Slot& slot, bool wait) {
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
  ReadOutput(kOutputPerWake);
  if (!ending_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) Failed(StatusReason(status));
  return true;
}

void RingCommand::ReapEnded() {
  for (Slot& slot : running_) Reap(slot, false);
}

void RingCommand::OpenOutputPipe() {
  if (output_to_ != CommandOutput::kJournal || output_read_ >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Only the program's end waits for nothing; the commands write as usual.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // The output waits in the pipe for the cycle's end, the ended command too.
  if (!loop_.Watch(fds[0], EPOLLIN, [this](std::uint32_t) { ReadOutput(kOutputPerWake); },
                   platform::EventLoop::Seen::kByCycleEnd)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  output_read_ = fds[0];
  output_write_ = fds[1];
}

void RingCommand::CloseOutputPipe() {
  if (output_read_ < 0) return;
  ReadOutput(kOutputAtEnd);
  EmitOutputLines(true);
  loop_.Unwatch(output_read_);
  ::close(output_read_);
  ::close(output_write_);
  output_read_ = output_write_ = -1;
}

// Runs the event loop up to ms for the running commands to end: their
// pidfds and the output pipe are watched there, and their handlers reap
// and read.
void RingCommand::WaitForEnds(int ms) {
  const std::int64_t deadline = loop_.Now() + ms * platform::kNsPerMs;
  platform::TimerId look = 0;
  std::function<void()> reap = [&] {
    ReapEnded();
    look = 0;
    for (const Slot& slot : running_) {
      if (slot.pid >= 0 && slot.pidfd < 0) {
        look = loop_.AddTimerAfter(kReapPollNs, reap);
        break;
      }
    }
  };
  reap();
  loop_.RunUntil([this] { return Running() == 0; }, deadline);
  loop_.CancelTimer(look);
}

void RingCommand::SetUp(const std::string& command, CommandOutput output, int journal_fd) {
  command_ = command;
  output_to_ = output;
  journal_ = journal_fd;
}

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
        std::string("BELLSCAN_ENDED_BY=") + (event.call_ended_by_stop ? "stop" : "gap"),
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
  // command has it, and so has every later ring of the same call; before
  // the report only the ring's own facts are there. All three are there,
  // empty when the report left one out.
  if (event.caller_event || !event.caller_number.empty() || !event.caller_name.empty()) {
    vars.push_back("BELLSCAN_NETWORK_NAME=" + event.caller_network_name);
    vars.push_back("BELLSCAN_NMBR=" + event.caller_number);
    vars.push_back("BELLSCAN_NAME=" + event.caller_name);
  }
  return vars;
}

void RingCommand::Run(const RingEvent& event) {
  if (command_.empty()) return;
  const bool wanted = event.call_event     ? events_.call
                      : event.caller_event ? events_.caller
                                           : events_.ring;
  if (!wanted) return;
  ++tally_.rings;
  ReapEnded();
  Slot* slot = nullptr;
  for (Slot& r : running_) {
    if (r.pid < 0) {
      slot = &r;
      break;
    }
  }
  if (slot == nullptr) {
    ++tally_.skipped;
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
  if (output_to_ == CommandOutput::kJournal && output_write_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_write_, 1);
    posix_spawn_file_actions_adddup2(&actions, output_write_, 2);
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
  char* argv[] = {sh, dash_c, command_.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    Failed(std::string("cannot start: ") + std::strerror(rc));
    return;
  }
  ++tally_.started;
  slot->pid = pid;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0 && loop_.Watch(pidfd, EPOLLIN, [this, slot](std::uint32_t) { Reap(*slot, false); },
                                platform::EventLoop::Seen::kByCycleEnd)) {
    slot->pidfd = pidfd;
  } else if (pidfd >= 0) {
    ::close(pidfd);
  }
}

int RingCommand::Running() const {
  int n = 0;
  for (const Slot& slot : running_) n += slot.pid >= 0 ? 1 : 0;
  return n;
}

void RingCommand::Finish(int grace_ms) {
  WaitForEnds(grace_ms);
  if (Running() > 0) {
    const std::string grace = grace_ms % 1000 == 0 ? std::to_string(grace_ms / 1000) + " s"
                                                   : std::to_string(grace_ms) + " ms";
    ending_ = true;
    for (const Slot& slot : running_) {
      if (slot.pid < 0) continue;
      Journal("ring command ended at exit: still running after " + grace);
      if (::kill(-slot.pid, SIGTERM) != 0) ::kill(slot.pid, SIGTERM);
    }
    WaitForEnds(1000);
    for (Slot& slot : running_) {
      if (slot.pid < 0) continue;
      if (::kill(-slot.pid, SIGKILL) != 0) ::kill(slot.pid, SIGKILL);
      Reap(slot, true);
    }
    ending_ = false;
  }
  CloseOutputPipe();
}

std::string RingCommand::Report() const {
  std::string text;
  if (tally_.failed > 0) {
    text = "ring command: " + std::to_string(tally_.failed) + " of " +
           std::to_string(tally_.rings) + " failed, last: " + tally_.last_reason;
  }
  if (tally_.skipped > 0) {
    text += text.empty() ? "ring command: " : "; ";
    text += std::to_string(tally_.skipped) + (tally_.skipped == 1 ? " ring" : " rings") + " skipped";
  }
  return text;
}

Notifier RingCommand::AsNotifier() {
  Notifier n;
  n.ring = [this](const RingEvent& event) { Run(event); };
  n.caller = [this](const RingEvent& event) { Run(event); };
  n.call = [this](const RingEvent& event) { Run(event); };
  n.finish = [this] { Finish(); };
  n.report = [this] { return Report(); };
  return n;
}

void RingCommand::KillAll() {
  for (Slot& slot : running_) {
    if (slot.pid < 0) continue;
    ::kill(-slot.pid, SIGKILL);
    ::kill(slot.pid, SIGKILL);
    int status = 0;
    ::waitpid(slot.pid, &status, 0);
    Forget(slot);
  }
}

}  // namespace notify
