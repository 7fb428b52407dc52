// What the program tells the service manager that started it (systemd's
// notification protocol: one datagram of NAME=value lines to the socket
// NOTIFY_SOCKET names): READY=1 once it watches the port, STATUS= with the
// last ring, WATCHDOG=1 while its waits run, STOPPING=1 at the end. Under
// no service manager (no NOTIFY_SOCKET) all of it is nothing.
#ifndef BELLSCAN_NOTIFY_SERVICE_MANAGER_H_
#define BELLSCAN_NOTIFY_SERVICE_MANAGER_H_

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "notify/notifiers.h"

namespace notify {

struct ServiceManagerSettings {
  // NOTIFY_SOCKET: a path, or "@name" for the abstract namespace; empty
  // for none.
  std::string socket;
  // WATCHDOG_USEC when it is meant for this process; 0 for no watchdog.
  std::int64_t watchdog_usec = 0;
};

// Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID, and takes them out
// of the environment, so that a ring command started later cannot speak
// for the program.
ServiceManagerSettings ServiceManagerFromEnvironment();

// The socket address of a NOTIFY_SOCKET value; false for one that is no
// AF_UNIX path or abstract name (or too long for one).
bool ParseNotifySocket(std::string_view text, sockaddr_un& address, socklen_t& length);
// WATCHDOG_USEC (a positive decimal number) for this process: false when
// WATCHDOG_PID (null when it is not set) names another process.
bool ParseWatchdog(std::string_view usec, const char* pid, pid_t self, std::int64_t& value);

// Opens the notification socket. False (and nothing is ever sent) when the
// settings name none, or one that cannot be used; the reason is in the
// journal then.
bool ServiceManagerStart(const ServiceManagerSettings& settings);
// Whether a service manager listens (the socket is open).
bool ServiceManagerListening();
// How often the watchdog wants WATCHDOG=1: half its time-out; 0 for none.
std::int64_t ServiceWatchdogIntervalMs();
// READY=1 with a first STATUS=.
void ServiceReady(std::string_view status);
void ServiceStatus(std::string_view status);
void ServiceWatchdogPing();
// Sends WATCHDOG=1 from the program's event loop every
// ServiceWatchdogIntervalMs() from now on: a monitor whose loop hangs stops
// the pings, and the service manager restarts it. Nothing without a
// watchdog.
void ServiceWatchdogStart();
// The ring's line (and its caller) as STATUS=; STOPPING=1 at the end.
Notifier ServiceManagerNotifier();
// Closes the socket and forgets the settings (the end, and tests).
void ServiceManagerStop();

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_SERVICE_MANAGER_H_
