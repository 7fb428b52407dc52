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

// The modem-line ioctls and the one termios call that reaches the device.
// Each answers 0 or the errno of the failure. Tests put a modem in their
// place that behaves as a given driver does and can be unplugged.
class ModemControl {
 public:
  virtual ~ModemControl() = default;
  // TIOCMGET: the TIOCM_* bits of the lines now.
  virtual int Get(int fd, int& bits) = 0;
  // TIOCMBIS and TIOCMBIC: raise or drop the TIOCM_* lines in bits.
  virtual int Raise(int fd, int bits) = 0;
  virtual int Drop(int fd, int bits) = 0;
  // tcsetattr(TCSANOW): the line format, which a USB adapter sends to the
  // device as a control request.
  virtual int SetModes(int fd, const termios& modes);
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
  // the caller repeats it until the thread has left. 0, or pthread_kill's
  // error (EAGAIN once the user's queue of pending signals is full).
  virtual int Interrupt(pthread_t thread);
};
ModemControl& RealModemControl();

// How a driver reports the modem inputs, the Ring Indicator above all, as
// the kernel's source of each driver has it. The driver's name is the one
// under /sys/class/tty/NAME/device/driver.
enum class DriverKind {
  // Both edges of every input wake TIOCMIWAIT and count in TIOCGICOUNT;
  // TIOCMGET shows RI live. A helper thread waits; a ring shows at its
  // start.
  kBothEdges,
  // RI's trailing edge only (the UART's TERI) wakes and counts; TIOCMGET
  // shows RI live. Sampled, the count catching a ring shorter than a look;
  // a ring shows at its start.
  kTrailingEdge,
  // As kTrailingEdge, but TIOCMGET never shows RI high: each rise of the
  // count is one ring, shown as it ends.
  kTrailingEdgeHidden,
  // RI is the ring bit of the device's last status notification, held
  // until the next one; the count rises once per notification that
  // carries it. Each rise of the count is one ring, shown as a short
  // pulse; the held level is never shown.
  kLatched,
  // RI held from the last status notification, with no count and no
  // wait: sampled from TIOCMGET's cached bits, a ring being a change from
  // inactive to active.
  kLatchedNoCount,
  // No TIOCMIWAIT (ENOTTY) and TIOCMGET by a USB control request that
  // blocks up to the USB time-out: a helper thread samples the device and
  // makes every request after the open; a ring shows at its start.
  kControlRequest,
  // The driver never reports RI at all: no ring could ever be seen.
  kNoRing,
  // A driver not known here is not trusted: TIOCMGET once a millisecond.
  kUnknown,
};

// What a kind means for the host line.
struct DriverTraits {
  bool waits = false;           // TIOCMIWAIT reports the inputs' changes
  bool ri_shown = true;         // TIOCMGET's RI is the line's live level
  bool ring_per_count = false;  // each rise of icount.rng is one ring
  bool ring_per_rise = false;   // each rise of TIOCMGET's held RI is one ring
  bool short_by_count = false;  // a count rise RI was never seen for is a short ring
  bool refused = false;         // no ring can be seen: the device is not used
};
DriverTraits TraitsOf(DriverKind kind);

// One driver: its kind, and whether its TIOCMGET (and so TIOCMBIS, TIOCMBIC
// and tcsetattr, which every USB driver sends to its device) is a control
// request that can block the caller for the USB time-out.
struct DriverInfo {
  DriverKind kind = DriverKind::kUnknown;
  bool requests_block = false;
};
DriverInfo InfoOfDriver(std::string_view driver);
// The kind's name for the journal and the reason texts ("latched").
std::string_view DriverKindName(DriverKind kind);

// The driver behind the terminal device at path, as sys_class_tty (the
// system's /sys/class/tty) names it in <name>/device/driver, a link into
// the bus's drivers (bus/usb-serial/drivers/ch341-uart,
// bus/usb/drivers/cdc_acm); empty when it says nothing, as for a
// pseudo-terminal.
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
