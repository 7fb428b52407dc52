/*
 * Tells systemd how the service fares, by datagrams to the socket named in NOTIFY_SOCKET. The
 * settings are read from the environment, ServiceManagerStart opens the socket from them, and from
 * then on every message passes through Send, which does nothing while no socket is open. Ring
 * events arrive through the notifier and become status lines; a timer on the event loop sends the
 * watchdog pings. The state is one set of variables for the process, which ServiceManagerStop puts
 * back to its beginning.
 */
#include "notify/service_manager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/dos/journal.h"
#include "platform/loop/event_loop.h"

namespace notify {
namespace {

int socket_fd = -1;
sockaddr_un address{};
socklen_t address_length = 0;
std::int64_t watchdog_usec = 0;
// A send that failed is told once: the service manager will say the rest
// (a missed READY=1 or watchdog ends the service).
bool told_failure = false;
// 0 while no ping is due.
platform::TimerId watchdog_timer = 0;
// The end is told once, however many ways lead there.
bool stopping_told = false;

bool ParseDecimal(std::string_view text, std::int64_t& value) {
  // Eighteen digits always fit in 64 bits, so the sum below needs no overflow check. On failure
  // the value may hold the digits read so far.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

void Send(const std::string& message) {
  if (socket_fd < 0) return;
  // MSG_DONTWAIT keeps a full receiver from holding up the event loop; the message is then lost.
  const ssize_t sent =
      ::sendto(socket_fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), address_length);
  if (sent >= 0 || told_failure) return;
  told_failure = true;
  platform::Journal(platform::Priority::kWarning,
                    std::string("cannot tell the service manager: ") + std::strerror(errno));
}

// A status is one line of the datagram.
std::string StatusLine(std::string_view status) {
  std::string line = "STATUS=";
  // A newline would begin a new field of the message, so "a\nb" goes out as "a b".
  for (const char c : status) line += c == '\n' ? ' ' : c;
  return line;
}

void OnRing(const RingEvent& event) {
  ServiceStatus("Last ring: " + event.line + " (" + std::to_string(event.rings) +
                (event.rings == 1 ? " ring" : " rings") + " logged)");
}

void OnCaller(const RingEvent& event) {
  std::string caller = event.caller_name;
  if (!event.caller_number.empty()) {
    // The blank goes in only after a name: "ADA LOVELACE 2025550143", or the number alone.
    caller += (caller.empty() ? "" : " ") + event.caller_number;
  }
  ServiceStatus("Last ring: " + event.line + ", caller " + caller + " (" +
                std::to_string(event.rings) + (event.rings == 1 ? " ring" : " rings") +
                " logged)");
}

void OnFinish() {
  if (stopping_told) return;
  stopping_told = true;
  Send("STOPPING=1");
}

void ArmWatchdog() {
  watchdog_timer = platform::TheLoop().AddTimerAfter(
      ServiceWatchdogIntervalMs() * platform::kNsPerMs, [] {
        // The timer that fired is spent, so its id is cleared before ArmWatchdog stores the next
        // one.
        watchdog_timer = 0;
        ServiceWatchdogPing();
        ArmWatchdog();
      });
}

}  // namespace

bool ParseNotifySocket(std::string_view text, sockaddr_un& where, socklen_t& length) {
  where = sockaddr_un{};
  where.sun_family = AF_UNIX;
  const bool abstract = !text.empty() && text[0] == '@';
  if (text.size() < 2 || (!abstract && text[0] != '/')) return false;
  // A path needs its terminating zero; an abstract name is counted by the
  // length alone, its leading '@' standing for the zero byte.
  if (text.size() > sizeof where.sun_path - (abstract ? 0 : 1)) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  std::memcpy(where.sun_path, text.data(), text.size());
  if (abstract) where.sun_path[0] = '\0';
  // The length must be exact, as each byte counts in an abstract name: "@ab" adds 3 to the offset,
  // "/ab" adds 4.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + (abstract ? 0 : 1));
  return true;
}

bool ParseWatchdog(std::string_view usec, const char* pid, pid_t self, std::int64_t& value) {
  // With a pid given, the watchdog applies only to that process; without one it applies to whoever
  // reads it.
  if (pid != nullptr) {
    std::int64_t owner = 0;
    if (!ParseDecimal(pid, owner) || owner != self) return false;
  }
  return ParseDecimal(usec, value) && value > 0;
}

ServiceManagerSettings ServiceManagerFromEnvironment() {
  // The three variables are removed once read, so commands started later do not inherit them, and
  // a second call finds nothing.
  ServiceManagerSettings settings;
  if (const char* socket = std::getenv("NOTIFY_SOCKET")) settings.socket = socket;
  const char* usec = std::getenv("WATCHDOG_USEC");
  std::int64_t value = 0;
  if (usec != nullptr && ParseWatchdog(usec, std::getenv("WATCHDOG_PID"), ::getpid(), value)) {
    settings.watchdog_usec = value;
  }
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
  return settings;
}

bool ServiceManagerStart(const ServiceManagerSettings& settings) {
  // A second start closes the earlier socket and forgets its timer and flags first.
  ServiceManagerStop();
  if (settings.socket.empty()) return false;
  if (!ParseNotifySocket(settings.socket, address, address_length)) {
    platform::Journal(platform::Priority::kWarning,
                      "NOTIFY_SOCKET names no socket this program can use: " + settings.socket);
    return false;
  }
  socket_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_fd < 0) {
    platform::Journal(platform::Priority::kWarning,
                      std::string("cannot tell the service manager: ") + std::strerror(errno));
    return false;
  }
  watchdog_usec = settings.watchdog_usec;
  return true;
}

bool ServiceManagerListening() { return socket_fd >= 0; }

std::int64_t ServiceWatchdogIntervalMs() {
  if (socket_fd < 0 || watchdog_usec <= 0) return 0;
  // Half the limit, from microseconds to milliseconds: 30000000 gives a ping every 15000 ms. Under
  // 2000 the division gives 0, which would mean no watchdog, so 1 is returned.
  const std::int64_t half = watchdog_usec / 2000;
  return half > 0 ? half : 1;
}

void ServiceReady(std::string_view status) { Send("READY=1\n" + StatusLine(status)); }

void ServiceStatus(std::string_view status) { Send(StatusLine(status)); }

void ServiceWatchdogPing() { Send("WATCHDOG=1"); }

void ServiceWatchdogStart() {
  // Needs a successful ServiceManagerStart before it; a call while the timer is armed changes
  // nothing.
  if (ServiceWatchdogIntervalMs() <= 0 || watchdog_timer != 0) return;
  ArmWatchdog();
}

Notifier ServiceManagerNotifier() {
  Notifier notifier;
  notifier.ring = OnRing;
  notifier.caller = OnCaller;
  notifier.finish = OnFinish;
  return notifier;
}

void ServiceManagerStop() {
  // Cancelled first, since a ping after this would find the interval 0 and arm itself again
  // without delay.
  if (watchdog_timer != 0) platform::TheLoop().CancelTimer(watchdog_timer);
  watchdog_timer = 0;
  if (socket_fd >= 0) ::close(socket_fd);
  socket_fd = -1;
  address = sockaddr_un{};
  address_length = 0;
  watchdog_usec = 0;
  told_failure = false;
  stopping_told = false;
}

}  // namespace notify
