#include "platform/lines/host_device.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/pc/line_format.h"

namespace platform {
namespace {

// Sent to the thread waiting in TIOCMIWAIT to end its wait: a handler that
// does nothing, installed without SA_RESTART, makes the ioctl give EINTR.
int WakeSignal() { return SIGRTMIN + 3; }
extern "C" void OnWakeSignal(int) {}

bool InstallWakeSignal() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnWakeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  return sigaction(WakeSignal(), &action, nullptr) == 0;
}

// Installed once, before the first wait that it may have to end.
bool WakeSignalReady() {
  static const bool ready = InstallWakeSignal();
  return ready;
}

class IoctlModemControl final : public ModemControl {
 public:
  int Get(int fd, int& bits) override { return ::ioctl(fd, TIOCMGET, &bits) == 0 ? 0 : errno; }
  int Raise(int fd, int bits) override { return ::ioctl(fd, TIOCMBIS, &bits) == 0 ? 0 : errno; }
  int Drop(int fd, int bits) override { return ::ioctl(fd, TIOCMBIC, &bits) == 0 ? 0 : errno; }
  int WaitChange(int fd, int mask) override {
    // Without the signal that ends it, a wait could not be ended: sampled.
    if (!WakeSignalReady()) return ENOTTY;
    return ::ioctl(fd, TIOCMIWAIT, static_cast<unsigned long>(mask)) == 0 ? 0 : errno;
  }
  int Counts(int fd, ModemCounts& counts) override {
    serial_icounter_struct icount{};
    if (::ioctl(fd, TIOCGICOUNT, &icount) != 0) return errno;
    counts = ModemCounts{icount.cts, icount.dsr, icount.rng, icount.dcd};
    return 0;
  }
};

struct KnownDriver {
  std::string_view name;
  DriverInfo info;
};

// Each driver as its source in the kernel (6.x) has it.
constexpr KnownDriver kDrivers[] = {
    // drivers/usb/serial/ftdi_sio.c, ftdi_process_packet: the status in every
    // bulk-in packet counts each change of each input; ftdi_tiocmget asks the
    // device by a control request (ftdi_get_modem_status).
    {"ftdi_sio", {DriverKind::kBothEdges, true}},
    // pl2303.c, pl2303_update_line_status: changes from the interrupt
    // endpoint counted both ways; TIOCMGET from the cached line status.
    {"pl2303", {DriverKind::kBothEdges, false}},
    // ch341.c, ch341_update_status: the same, the chip's bits inverted.
    {"ch341-uart", {DriverKind::kBothEdges, false}},
    // drivers/tty/serial/8250/8250_port.c, serial8250_modem_status: RI counts
    // on UART_MSR_TERI, its trailing edge; serial_core.c,
    // uart_wait_modem_status. "serial" is the 8250's PNP and PCI drivers,
    // dw-apb-uart its DesignWare one (8250_dw.c). TIOCMGET reads MSR.
    {"serial8250", {DriverKind::kTrailingEdge, false}},
    {"serial", {DriverKind::kTrailingEdge, false}},
    {"dw-apb-uart", {DriverKind::kTrailingEdge, false}},
    // f81534.c, f81534_msr_changed (TERI); f81534_tiocmget reads the
    // register by a control request.
    {"f81534", {DriverKind::kTrailingEdge, true}},
    // ark3116.c, ark3116_update_msr (TERI); TIOCMGET cached.
    {"ark3116", {DriverKind::kTrailingEdge, false}},
    // ssu100.c, ssu100_update_msr (TERI); ssu100_tiocmget asks the device.
    {"ssu100", {DriverKind::kTrailingEdge, true}},
    // ti_usb_3410_5052.c, ti_handle_new_msr: TI_MSR_DELTA_RI, the trailing
    // edge; TIOCMGET cached from the interrupt messages.
    {"ti_usb_3410_5052_1", {DriverKind::kTrailingEdge, false}},
    {"ti_usb_3410_5052_2", {DriverKind::kTrailingEdge, false}},
    // io_ti.c, handle_new_msr (EDGEPORT_MSR_DELTA_RI); TIOCMGET cached.
    {"edgeport_ti_1", {DriverKind::kTrailingEdge, false}},
    {"edgeport_ti_2", {DriverKind::kTrailingEdge, false}},
    // mos7840.c: the 8250's TERI; mos7840_tiocmget reads the register by a
    // control request.
    {"mos7840", {DriverKind::kTrailingEdge, true}},
    // mct_u232.c, mct_u232_msr_to_icount (MCT_U232_MSR_DRI); TIOCMGET cached.
    {"mct_u232", {DriverKind::kTrailingEdge, false}},
    // f81232.c, f81232_read_msr: the register is read again only when a
    // change bit is set, and a ring's start sets none, so f81232_tiocmget
    // never shows RI active; its trailing edge counts.
    {"f81232", {DriverKind::kTrailingEdgeHidden, false}},
    // drivers/usb/class/cdc-acm.c: acm_process_notification keeps the ring
    // bit of the last SERIAL_STATE notification until the next one and
    // counts each notification that carries it; acm_tty_tiocmget answers
    // from it; wait_serial_change wakes only when a notification differs
    // from the one before. RING_DETECT notifications are ignored.
    {"cdc_acm", {DriverKind::kLatched, false}},
    // option.c, option_instat_callback: ri_state from the last status
    // notification, nothing counted, no wake-up; sierra.c, the same.
    {"option1", {DriverKind::kLatchedNoCount, false}},
    {"sierra", {DriverKind::kLatchedNoCount, false}},
    // cp210x.c: no tiocmiwait; RI never counted (cp210x_process_char leaves
    // the modem-status event unimplemented); cp210x_tiocmget is a control
    // request that waits up to the USB time-out on a wedged device.
    {"cp210x", {DriverKind::kControlRequest, true}},
    // mxuport.c, mxuport_msr_event: CTS, DSR and DCD only; RI never stored.
    {"mxuport", {DriverKind::kNoRing, false}},
};

constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kVirtualConsoleCount = 64;  // minors 0-63; ttyS0 is 4:64
constexpr unsigned kTtyAuxMajor = 5;           // 5:0 /dev/tty, 5:1 /dev/console

struct Speed {
  double rate;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},     {75, B75},     {110, B110},     {134.5, B134},   {150, B150},
    {200, B200},   {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400}, {4800, B4800}, {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

bool NamesConsole(std::string_view name, dev_t rdev, const ConsolePaths& paths) {
  if (name.empty()) return false;
  if (name == "tty0") {
    return major(rdev) == kVirtualConsoleMajor && minor(rdev) < kVirtualConsoleCount;
  }
  struct stat st;
  const std::string node = paths.dev_dir + "/" + std::string(name);
  return ::stat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

// A small file of the system's, read whole with plain calls: the streams
// would bring in their locale machinery, a good part of the program's
// memory, for two short lines.
std::string SmallFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The next word of text from at, blanks and line ends between words.
std::string_view NextWord(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
  const std::size_t start = at;
  while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n') ++at;
  return text.substr(start, at - start);
}

bool ActiveTextNames(std::string_view text, dev_t rdev, const ConsolePaths& paths) {
  std::size_t at = 0;
  for (std::string_view name; !(name = NextWord(text, at)).empty();) {
    if (NamesConsole(name, rdev, paths)) return true;
  }
  return false;
}

// Lines such as "ttyS0                -W- (EC  p a)    4:64".
bool ConsolesTextNames(std::string_view text, dev_t rdev, const ConsolePaths& paths) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t at = 0;
    const std::string_view name = NextWord(line, at);
    std::string_view last;
    for (std::string_view word; !(word = NextWord(line, at)).empty();) last = word;
    if (name == "tty0" && NamesConsole(name, rdev, paths)) return true;
    const std::size_t colon = last.find(':');
    if (colon == std::string_view::npos) continue;
    unsigned maj = 0, min = 0;
    const char* const first = last.data();
    const auto a = std::from_chars(first, first + colon, maj);
    const auto b = std::from_chars(first + colon + 1, first + last.size(), min);
    if (a.ec == std::errc() && a.ptr == first + colon && b.ec == std::errc() &&
        b.ptr == first + last.size() && makedev(maj, min) == rdev) {
      return true;
    }
  }
  return false;
}

// The terminal the program is shown on must not turn into its modem.
bool IsOwnTerminal(dev_t rdev) {
  if (rdev == makedev(kTtyAuxMajor, 0)) return true;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (::isatty(fd) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
      return true;
    }
  }
  return false;
}

std::string GroupName(gid_t gid) {
  const struct group* g = ::getgrgid(gid);
  return g != nullptr && g->gr_name != nullptr ? g->gr_name : "";
}

int Refuse(int fd, std::string& why, std::string text) {
  if (fd >= 0) ::close(fd);
  why = std::move(text);
  return -1;
}

}  // namespace

int ModemControl::Interrupt(pthread_t thread) {
  return WakeSignalReady() ? ::pthread_kill(thread, WakeSignal()) : ENOTSUP;
}

int ModemControl::SetModes(int fd, const termios& modes) {
  return ::tcsetattr(fd, TCSANOW, &modes) == 0 ? 0 : errno;
}

DriverTraits TraitsOf(DriverKind kind) {
  DriverTraits t;
  switch (kind) {
    case DriverKind::kBothEdges:
      t.waits = true;
      t.short_by_count = true;
      break;
    case DriverKind::kTrailingEdge:
    case DriverKind::kControlRequest:
    case DriverKind::kUnknown:
      t.short_by_count = kind == DriverKind::kTrailingEdge;
      break;
    case DriverKind::kTrailingEdgeHidden:
      t.waits = true;
      t.ri_shown = false;
      t.ring_per_count = true;  // known only as each ring ends
      break;
    case DriverKind::kLatched:
      t.waits = true;
      t.ri_shown = false;
      t.ring_per_count = true;
      break;
    case DriverKind::kLatchedNoCount:
      t.ri_shown = false;
      t.ring_per_rise = true;
      break;
    case DriverKind::kNoRing:
      t.ri_shown = false;
      t.refused = true;
      break;
  }
  return t;
}

DriverInfo InfoOfDriver(std::string_view driver) {
  for (const KnownDriver& known : kDrivers) {
    if (driver == known.name) return known.info;
  }
  return DriverInfo{};
}

std::string_view DriverKindName(DriverKind kind) {
  switch (kind) {
    case DriverKind::kBothEdges:
      return "both edges";
    case DriverKind::kTrailingEdge:
      return "trailing edge";
    case DriverKind::kTrailingEdgeHidden:
      return "trailing edge, never shown";
    case DriverKind::kLatched:
      return "latched";
    case DriverKind::kLatchedNoCount:
      return "latched, not counted";
    case DriverKind::kControlRequest:
      return "control request";
    case DriverKind::kNoRing:
      return "no ring indicator";
    case DriverKind::kUnknown:
      break;
  }
  return "unknown";
}

std::string DriverOf(const std::string& path, const std::string& sys_class_tty) {
  // The name the system knows the device by, whatever link the user gave.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string name(real);
  std::free(real);
  name = name.substr(name.rfind('/') + 1);
  char target[512];
  const std::string link = sys_class_tty + "/" + name + "/device/driver";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  const std::string driver(target, static_cast<std::size_t>(n));
  return driver.substr(driver.rfind('/') + 1);
}

ModemControl& RealModemControl() {
  static IoctlModemControl real;
  return real;
}

bool IsSystemConsole(dev_t rdev, const ConsolePaths& paths) {
  if (rdev == makedev(kTtyAuxMajor, 1)) return true;
  return ConsoleTextsName(SmallFile(paths.active), SmallFile(paths.consoles), rdev, paths);
}

bool ConsoleTextsName(std::string_view active, std::string_view consoles, dev_t rdev,
                      const ConsolePaths& paths) {
  return ActiveTextNames(active, rdev, paths) || ConsolesTextNames(consoles, rdev, paths);
}

speed_t NearestSpeed(double rate) {
  const Speed* best = &kSpeeds[0];
  if (!(rate > 0)) return best->code;
  // Nearest as a ratio: 23040 bit/s is nearer 19200 than 38400.
  double best_distance = HUGE_VAL;
  for (const Speed& s : kSpeeds) {
    // max(a/b, b/a) grows as |log(a/b)| does, without the maths library.
    const double distance = rate > s.rate ? rate / s.rate : s.rate / rate;
    if (distance < best_distance) {
      best_distance = distance;
      best = &s;
    }
  }
  return best->code;
}

termios LineTermios(const termios& base, const LineSettings& settings) {
  termios t = base;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON |
                                      ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // HUPCL: a program that dies without closing the port still drops DTR.
  t.c_cflag |= CLOCAL | CREAD | HUPCL;
  const LineFormat format = LineFormatOf(settings);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[format.data_bits - 5];
  // termios has no half stop bit: 1.5 is asked for as 2, as the UART does.
  if (format.stop_bits != StopBits::kOne) t.c_cflag |= CSTOPB;
  switch (format.parity) {
    case Parity::kNone:
      break;
    case Parity::kOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::kEven:
      t.c_cflag |= PARENB;
      break;
    // Stick parity: with PARODD a parity bit that is always 1, without it
    // always 0.
    case Parity::kMark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::kSpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  // One byte or more per read; with O_NONBLOCK an empty line gives EAGAIN,
  // so a read of 0 bytes means the device hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (format.rate != 0) {
    const speed_t speed = NearestSpeed(format.rate);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  return t;
}

std::string OpenErrorText(std::string_view path, int err, std::string_view group) {
  std::string text(path);
  switch (err) {
    case EACCES:
    case EPERM:
      text += ": Permission denied";
      if (!group.empty() && group != "root") {
        text += " (add yourself to the " + std::string(group) + " group)";
      }
      return text;
    case EBUSY:
    case EWOULDBLOCK:
      return text + ": device is in use";
    case ENOTTY:
      return text + ": not a terminal device";
    default:
      return text + ": " + std::strerror(err);
  }
}

int OpenModemDevice(const std::string& path, const ConsolePaths& paths, std::string& why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Refuse(-1, why, OpenErrorText(path, errno, ""));
  if (!S_ISCHR(st.st_mode)) return Refuse(-1, why, path + ": not a terminal device");
  if (IsSystemConsole(st.st_rdev, paths)) {
    return Refuse(-1, why, path + ": device is the system console");
  }
  if (IsOwnTerminal(st.st_rdev)) {
    return Refuse(-1, why, path + ": device is the terminal this program runs on");
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse(-1, why, OpenErrorText(path, errno, GroupName(st.st_gid)));
  // The node may have been replaced between the look and the open.
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != st.st_rdev) {
    return Refuse(fd, why, path + ": device changed while it was opened");
  }
  if (!::isatty(fd)) return Refuse(fd, why, path + ": not a terminal device");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Refuse(fd, why, OpenErrorText(path, errno, ""));
  ::ioctl(fd, TIOCEXCL);
  why.clear();
  return fd;
}

void CloseModemDevice(int fd) {
  if (fd < 0) return;
  // The exclusive mark stays on the terminal while anyone else holds it
  // open; the flock goes with the descriptor.
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace platform
