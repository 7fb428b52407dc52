/*
 * Plays a serial driver's modem lines in memory, so that tests can run a waiting thread and a
 * requesting thread against it. SetInputs and PulseRing move the counts and signal changed_;
 * WaitChange wakes and compares them with the copy it took on entry. The reports setting decides
 * which changes are counted and whether a wait can see them. mutex_ guards the shared state, and
 * results come back as errno values, 0 for success. The two functions at the end choose a setting
 * for a driver name and build a matching sysfs tree.
 */
#include "platform/lines/fake_modem_testing.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace platform {
namespace {

// Compares counts, not levels, so a pulse that has already ended still shows. Lines outside mask
// are ignored.
bool Moved(const ModemCounts& now, const ModemCounts& then, int mask) {
  return ((mask & TIOCM_CTS) && now.cts != then.cts) ||
         ((mask & TIOCM_DSR) && now.dsr != then.dsr) ||
         ((mask & TIOCM_RNG) && now.rng != then.rng) || ((mask & TIOCM_CD) && now.dcd != then.dcd);
}

}  // namespace

// Being unplugged outranks having no modem lines: EIO, not ENOTTY.
int FakeKernelModem::Fail() const {
  if (unplugged_) return EIO;
  return no_modem_lines ? ENOTTY : 0;
}

// Call with mutex_ held. While requests are blocked it sleeps on changed_, giving up the mutex
// meanwhile, until ReleaseRequests supplies the result or request_timeout_ms passes. Unblocked
// requests return 0 whatever error an earlier release left.
int FakeKernelModem::Request() {
  requesters_.insert(std::this_thread::get_id());
  if (!requests_blocked_) return 0;
  // The caller's lock_guard already owns the mutex, so it is adopted here and handed back with
  // release(); otherwise it would be unlocked twice.
  std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
  ++requests_waiting_;
  const bool released = changed_.wait_for(lock, std::chrono::milliseconds(request_timeout_ms),
                                          [&] { return !requests_blocked_; });
  --requests_waiting_;
  lock.release();
  return released ? release_error_ : ETIMEDOUT;
}

int FakeKernelModem::Get(int, int& bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++gets_;
  if (const int err = Request(); err != 0) return err;
  bits = inputs_ | raised_;
  // Ring is hidden from the levels here, though its falling edge is still counted.
  if (reports == Reports::kTrailingEdgeHidden) bits &= ~TIOCM_RNG;
  // CTS always reads as on in this mode, and SetInputs never counts a change of it.
  if (reports == Reports::kNotification) bits |= TIOCM_CTS;
  return Fail();
}

int FakeKernelModem::Raise(int, int bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const int err = Request(); err != 0) return err;
  if (Fail() == 0) raised_ |= bits;
  return Fail();
}

int FakeKernelModem::Drop(int, int bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const int err = Request(); err != 0) return err;
  if (Fail() == 0) raised_ &= ~bits;
  return Fail();
}

int FakeKernelModem::SetModes(int fd, const termios& modes) {
  {
    // The lock ends with this block, so the base class call runs without mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (const int err = Request(); err != 0) return err;
    if (Fail() != 0) return Fail();
  }
  return ModemControl::SetModes(fd, modes);
}

// Sleeps until a line in mask has been counted since entry; earlier changes do not end it. A wait
// does not go through Request, so BlockRequests leaves it alone.
int FakeKernelModem::WaitChange(int, int mask) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waits_;
  if (Fail() != 0) return Fail();
  if (wait_error != 0) return wait_error;
  if (reports == Reports::kNoWait) return ENOTTY;
  const ModemCounts then = counts_;
  const long notified = notifications_;
  ++waiting_;
  changed_.wait(lock, [&] {
    if (interrupted_ || unplugged_ || wait_released_) return true;
    switch (reports) {
      case Reports::kNotification:
        // Needs both a notification and a counted line in mask: a DSR change leaves a wait for
        // TIOCM_CD asleep.
        return notifications_ != notified && Moved(counts_, then, mask);
      case Reports::kNotificationNoCount:
        // Only an interrupt, an unplug or ReleaseWait ends this wait.
        return false;
      default:
        return Moved(counts_, then, mask);
    }
  });
  --waiting_;
  // Cleared so that one release does not end the next wait too.
  wait_released_ = false;
  // Tested before the unplug, so EINTR wins when both have happened.
  if (interrupted_) {
    interrupted_ = false;
    ++interrupts_;
    return EINTR;
  }
  if (unplugged_) {
    // cdc-acm.c, wait_serial_change: a disconnect ends the wait as a
    // change when the mask holds TIOCM_CD.
    if (reports == Reports::kNotification && (mask & TIOCM_CD) != 0) return 0;
    return EIO;
  }
  return 0;
}

int FakeKernelModem::Counts(int, ModemCounts& counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_asked_;
  if (Fail() != 0) return Fail();
  counts = counts_;
  return 0;
}

// Ignores the thread it is given. An interrupt sent while nobody waits is lost, not kept for the
// next wait. With lose_interrupts at 2, two sent during a wait are swallowed and the third ends
// it.
int FakeKernelModem::Interrupt(pthread_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++interrupts_sent_;
  if (interrupt_error != 0) return interrupt_error;
  if (waiting_ == 0 || uninterruptible_wait) return 0;
  if (lose_interrupts > 0) {
    --lose_interrupts;
    return 0;
  }
  interrupted_ = true;
  changed_.notify_all();
  return 0;
}

void FakeKernelModem::BlockRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_blocked_ = true;
}

void FakeKernelModem::ReleaseRequests(int err) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_blocked_ = false;
  release_error_ = err;
  changed_.notify_all();
}

void FakeKernelModem::ReleaseWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set only for a present waiter; otherwise the flag would end a later wait at once.
  if (waiting_ > 0) wait_released_ = true;
  uninterruptible_wait = false;
  changed_.notify_all();
}

// bits replaces the whole set of inputs, and the XOR finds the lines that differ.
void FakeKernelModem::SetInputs(int bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int moved = bits ^ inputs_;
  switch (reports) {
    case Reports::kNotification:
      if (moved & TIOCM_DSR) ++counts_.dsr;
      if (moved & TIOCM_CAR) ++counts_.dcd;
      // Counted whenever the new bits hold ring, even if it was already on; such a repeat with
      // nothing moved sends no notification.
      if (bits & TIOCM_RNG) ++counts_.rng;
      if (moved != 0) ++notifications_;
      break;
    case Reports::kNotificationNoCount:
    case Reports::kNoWait:
      break;
    default:
      if (moved & TIOCM_CTS) ++counts_.cts;
      if (moved & TIOCM_DSR) ++counts_.dsr;
      if (moved & TIOCM_CAR) ++counts_.dcd;
      if (moved & TIOCM_RNG) {
        const bool trailing = reports != Reports::kEveryEdge;
        // Ring going on and then off adds 2 with kEveryEdge, but 1 with the trailing-edge modes,
        // at the fall.
        if (!trailing || (bits & TIOCM_RNG) == 0) ++counts_.rng;
      }
      break;
  }
  inputs_ = bits;
  changed_.notify_all();
}

// A whole ring, on and off, between two looks at the lines: inputs_ stays as it was and only the
// counts tell.
void FakeKernelModem::PulseRing() {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (reports) {
    case Reports::kEveryEdge:
      counts_.rng += 2;
      break;
    case Reports::kTrailingEdge:
    case Reports::kTrailingEdgeHidden:
      counts_.rng += 1;
      break;
    case Reports::kNotification:
      // RING in one notification, cleared by the next.
      counts_.rng += 1;
      notifications_ += 2;
      break;
    case Reports::kNotificationNoCount:
    case Reports::kNoWait:
      break;
  }
  changed_.notify_all();
}

// Ends waits, but not a blocked request, whose condition looks only at requests_blocked_.
void FakeKernelModem::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  unplugged_ = true;
  changed_.notify_all();
}

void FakeKernelModem::Plug() {
  std::lock_guard<std::mutex> lock(mutex_);
  unplugged_ = false;
}

int FakeKernelModem::raised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return raised_;
}
void FakeKernelModem::ClearRaised() {
  std::lock_guard<std::mutex> lock(mutex_);
  raised_ = 0;
}
long FakeKernelModem::gets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gets_;
}
long FakeKernelModem::counts_asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_asked_;
}
long FakeKernelModem::waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}
// True once a waiter has taken its copy of the counts, so a test that sees this can move a line
// without the wait missing it.
bool FakeKernelModem::blocked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_ > 0;
}
long FakeKernelModem::interrupts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interrupts_;
}
long FakeKernelModem::interrupts_sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interrupts_sent_;
}
bool FakeKernelModem::request_blocked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_waiting_ > 0;
}
// Covers Get, Raise, Drop and SetModes, which pass through Request; WaitChange and Counts do not.
long FakeKernelModem::requests_from(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<long>(requesters_.count(thread));
}

FakeKernelModem::Reports ReportsOfDriver(const std::string& driver) {
  using R = FakeKernelModem::Reports;
  switch (InfoOfDriver(driver).kind) {
    case DriverKind::kTrailingEdge:
      return R::kTrailingEdge;
    case DriverKind::kTrailingEdgeHidden:
      return R::kTrailingEdgeHidden;
    case DriverKind::kLatched:
      return R::kNotification;
    case DriverKind::kLatchedNoCount:
      return R::kNotificationNoCount;
    case DriverKind::kControlRequest:
      return R::kNoWait;
    default:
      return R::kEveryEdge;
  }
}

// Creates, under sys, the directories and links that lead from class/tty to the device and its
// driver, and returns the class/tty path. The device path depends on the driver alone, so a second
// call that reuses it under the same root throws when the driver link already exists.
std::string LinkTtyDriver(const std::string& sys, const std::string& tty,
                          const std::string& driver) {
  namespace fs = std::filesystem;
  std::string bus = "usb-serial";
  std::string device = "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0";
  if (driver == "cdc_acm") {
    bus = "usb";
    device = "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
  } else if (driver == "serial8250") {
    bus = "platform";
    device = "devices/platform/serial8250";
  } else if (driver == "serial") {
    bus = "pnp";
    device = "devices/pnp0/00:04";
  }
  const fs::path root = sys;
  const fs::path drivers = root / "bus" / bus / "drivers" / driver;
  const fs::path dev = root / device;
  const fs::path under = dev / "tty" / tty;
  const fs::path tty_class = root / "class/tty";
  fs::create_directories(drivers);
  fs::create_directories(under);
  fs::create_directories(tty_class);
  // Each target is relative to the directory holding the link, so the tree works under any root;
  // "device" comes out as "../..".
  fs::create_symlink(fs::relative(drivers, dev), dev / "driver");
  fs::create_symlink(fs::relative(dev, under), under / "device");
  fs::create_symlink(fs::relative(under, tty_class), tty_class / tty);
  return tty_class.string();
}

}  // namespace platform
