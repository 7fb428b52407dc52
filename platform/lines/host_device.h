// A host serial device as the modem's end of a COM port: finding out whether
// it may be used at all, holding it for this program alone, and the termios
// line format that stands for what the UART was programmed with.
#ifndef BELLSCAN_PLATFORM_LINES_HOST_DEVICE_H_
#define BELLSCAN_PLATFORM_LINES_HOST_DEVICE_H_

#include <pthread.h>
#include <sys/types.h>
#include <termios.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/pc/line.h"

namespace platform {

// TIOCGICOUNT: how often each input has changed since the driver began
// counting (for RI, the edges the driver reports).
struct ModemCounts {
  int cts = 0;
  int dsr = 0;
  int rng = 0;
  int dcd = 0;
  bool operator==(const ModemCounts&) const = default;
};

// The modem-line ioctls. Each answers 0 or the errno of the failure. Tests
// put a modem in their place that can be unplugged.
class ModemControl {
 public:
  virtual ~ModemControl() = default;
  // TIOCMGET: the TIOCM_* bits of the lines now.
  virtual int Get(int fd, int& bits) = 0;
  // TIOCMBIS and TIOCMBIC: raise or drop the TIOCM_* lines in bits.
  virtual int Raise(int fd, int bits) = 0;
  virtual int Drop(int fd, int bits) = 0;
  // TIOCMIWAIT: blocks until one of the TIOCM_* inputs in mask changes.
  // EINTR once Interrupt ended it, EIO when the device went away, EINVAL
  // or ENOTTY when the driver cannot wait at all.
  virtual int WaitChange(int fd, int mask) {
    (void)fd, (void)mask;
    return ENOTTY;
  }
  virtual int Counts(int fd, ModemCounts& counts) {
    (void)fd, (void)counts;
    return ENOTTY;
  }
  // Ends the WaitChange that thread is in, as a signal to that thread
  // does: one that comes before the thread is inside the wait is lost, so
  // the caller repeats it until the thread has left.
  virtual void Interrupt(pthread_t thread);
};
ModemControl& RealModemControl();

// How a device's modem inputs can be watched, by the name of its driver:
// kEvents for drivers that report every change of every input, RI's both
// edges among them, to TIOCMIWAIT and count them in TIOCGICOUNT (the USB
// modems and adapters: cdc_acm, ftdi_sio, pl2303 and their kind); kSampled
// for the rest: the 8250 family reports RI only as it ends (serial8250),
// cp210x not at all, and a driver not known is not trusted.
enum class DriverWatch { kEvents, kSampled };
DriverWatch WatchOfDriver(std::string_view driver);
// The driver behind the terminal device at path, as sys_class_tty (the
// system's /sys/class/tty) names it in <name>/device/driver; empty when
// it says nothing, as for a pseudo-terminal.
std::string DriverOf(const std::string& path, const std::string& sys_class_tty);

// Where the system names its consoles.
struct ConsolePaths {
  std::string active = "/sys/class/tty/console/active";  // names, e.g. "tty0 ttyS0"
  std::string consoles = "/proc/consoles";                // one line each, ending in major:minor
  std::string dev_dir = "/dev";                           // where those names are device nodes
};

// True when the character device rdev is a console the system writes to:
// /dev/console itself, a device named in either file, and every virtual
// console when "tty0" (the one in the foreground, whichever it is) is named.
bool IsSystemConsole(dev_t rdev, const ConsolePaths& paths);
// The same over the two files' texts as read: the names in active ("tty0
// ttyS0") and the lines of consoles, each ending in major:minor.
bool ConsoleTextsName(std::string_view active, std::string_view consoles, dev_t rdev,
                      const ConsolePaths& paths);

// The standard speed nearest to rate bit/s, never B0 (which hangs up).
speed_t NearestSpeed(double rate);

// Raw line, receiver on, no flow control and no modem-line supervision, in
// the character format of the UART's line control register and at the speed
// its divisor gives (a divisor of 0 keeps the speed of base).
termios LineTermios(const termios& base, const LineSettings& settings);

// What a user can do about an open that failed with errno err; group is the
// device's group, for the hint on a permission that is missing.
std::string OpenErrorText(std::string_view path, int err, std::string_view group);

// Opens path for the modem, non-blocking, not as controlling terminal, and
// held against every other opener (TIOCEXCL and an exclusive flock). A
// console, this program's own terminal and anything that is not a terminal
// are refused, the consoles before they are opened. The descriptor, or -1
// with the reason in why.
int OpenModemDevice(const std::string& path, const ConsolePaths& paths, std::string& why);
// Lets the device go: open to others again, then closed.
void CloseModemDevice(int fd);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_HOST_DEVICE_H_
