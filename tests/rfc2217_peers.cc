/*
 * Runs socat, ser2net and a Python ring server as child processes and tells a test when they can
 * be used. One process wrapper does the spawning, logging and ending, and the servers are built on
 * it. A successful spawn does not mean ready, so readiness is polled for, as device links,
 * listening sockets in /proc or lines in a log. The ring server takes commands on its standard
 * input and answers in its log.
 */
#include "tests/rfc2217_peers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dos/scratch_dir_testing.h"

extern char** environ;

namespace e2e {
namespace {

#ifndef BELLSCAN_SOURCE_DIR
#define BELLSCAN_SOURCE_DIR "."
#endif

// The local address ends in a colon and the port in four hex digits, so port 2217 is looked for as
// ":08A9". Comparing only the last five characters fits IPv4 and the longer IPv6 addresses alike.
// A table that cannot be opened gives false.
bool ListedIn(const char* table, int port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // 0A is LISTEN.
    if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool Eventually(const std::function<bool()>& pred, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Listening(int port) {
  return ListedIn("/proc/net/tcp", port) || ListedIn("/proc/net/tcp6", port);
}

Peer::~Peer() { Stop(); }

bool Peer::Start(const std::vector<std::string>& argv, const std::string& log, bool with_input) {
  log_ = log;
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the child from holding the write end of its own input, which would hide
  // the end of file when Stop closes ours.
  if (with_input && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_input) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int err = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (with_input) {
    ::close(pipe_fds[0]);
    input_ = pipe_fds[1];
  }
  if (err != 0) {
    // After a failed spawn the value of pid_ is unspecified, and Stop must not signal it.
    pid_ = -1;
    return false;
  }
  return true;
}

void Peer::Stop() {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  // Given -1 or 0, kill would reach a whole set of processes, so nothing is sent without a child.
  // A second Stop ends here.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 150; ++i) {
    // Until it is waited for, the child keeps its pid, so the SIGKILL below cannot hit another
    // process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool Peer::Say(std::string_view line) {
  if (input_ < 0) return false;
  std::string text(line);
  text += '\n';
  return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string Peer::Log() const { return platform::ReadFile(log_); }

bool PtyPair::Start(const std::string& dir) {
  device_ = dir + "/modem-port";
  far_ = dir + "/modem";
  if (!socat_.Start({"socat", "pty,raw,echo=0,link=" + device_, "pty,raw,echo=0,link=" + far_},
                    dir + "/socat.log", false)) {
    return false;
  }
  return Eventually([&] { return ::access(device_.c_str(), F_OK) == 0 && ::access(far_.c_str(), F_OK) == 0; });
}

bool Ser2net::Start(const std::string& dir, int port, const std::string& connector,
                    const std::string& host) {
  port_ = port;
  const std::string config = dir + "/ser2net-" + std::to_string(port) + ".yaml";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ser2net reads it.
  std::ofstream(config) << "connection: &line\n"
                        << "  accepter: telnet(rfc2217),tcp," << host << "," << port << "\n"
                        << "  connector: " << connector << "\n";
  const std::string log = dir + "/ser2net-" + std::to_string(port) + ".log";
  // -n: in the foreground; -u: no UUCP locks, which would need /var/lock.
  if (!server_.Start({"ser2net", "-n", "-u", "-c", config, "-P",
                      dir + "/ser2net-" + std::to_string(port) + ".pid"},
                     log, false)) {
    error_ = "ser2net did not start";
    return false;
  }
  // A configuration it cannot use leaves it running with nothing listening.
  if (!Eventually([&] { return Listening(port); })) {
    error_ = "ser2net does not listen on " + std::to_string(port) + ": " + server_.Log();
    Stop();
    return false;
  }
  return true;
}

bool RingServer::Start(const std::string& dir, int port) {
  // Peer appends to its log, so an old one would offer the port of an earlier run.
  const std::string log = dir + "/ring-server-" + std::to_string(port) + ".log";
  ::unlink(log.c_str());
  if (!server_.Start({"/usr/bin/python3", "-I", BELLSCAN_SOURCE_DIR "/tests/rfc2217_ring_server.py",
                      std::to_string(port)},
                     log, true)) {
    return false;
  }
  return Eventually([&] {
    const std::string text = Log();
    const std::size_t at = text.find("listening ");
    // The number is taken only once its newline is there: "listening 40" may be the start of
    // "listening 40123".
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
    port_ = std::stoi(text.substr(at + 10));
    return Listening(port_);
  });
}

int RingServer::Count(std::string_view line) const {
  const std::string text = "\n" + Log();
  const std::string wanted = "\n" + std::string(line) + "\n";
  int count = 0;
  // Neighbouring equal lines share a newline, so the search goes on one character after the
  // match's start, not after its end.
  for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) {
    ++count;
  }
  return count;
}

bool RingServer::WaitFor(std::string_view line, int times, int timeout_ms) const {
  return Eventually([&] { return Count(line) >= times; }, timeout_ms);
}

std::string RingServer::DataSent() const {
  std::string sent;
  const std::string log = Log();
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at);
    if (end == std::string::npos) break;
    const std::string_view line(log.data() + at, end - at);
    if (line.starts_with("data ")) {
      // Two digits make a byte: "data 4142" gives "41" at 5 and "42" at 7, so "AB". An odd last
      // digit is left out.
      for (std::size_t i = 5; i + 1 < line.size(); i += 2) {
        sent += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
      }
    }
    at = end + 1;
  }
  return sent;
}

bool RingServer::RingUntil(Session& session, const std::function<bool()>& rung,
                           int timeout_ms) {
  return Do("lines 1 1 1 0") && session.WaitUntil(rung, timeout_ms) && Do("lines 1 1 0 0");
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index before the table.
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

bool RingServer::Do(std::string_view line, int timeout_ms) {
  const std::string word(line.substr(0, line.find(' ')));
  // Counted before the line is said, so an answer to an earlier command of the same word is not
  // taken for this one. "send 4142" waits for one more "ok send".
  const int before = Count("ok " + word);
  return Say(line) && WaitFor("ok " + word, before + 1, timeout_ms);
}

}  // namespace e2e
