// The kernel's side of the modem-line ioctls for one device, for tests: a
// modem whose inputs the test sets, with TIOCMIWAIT, TIOCGICOUNT and their
// real error codes, that behaves as one kind of driver does and can be
// unplugged. Safe to use from a host line's helper thread and the test at
// once.
#ifndef BELLSCAN_PLATFORM_LINES_FAKE_MODEM_TESTING_H_
#define BELLSCAN_PLATFORM_LINES_FAKE_MODEM_TESTING_H_

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/lines/host_device.h"

namespace platform {

class FakeKernelModem final : public ModemControl {
 public:
  // How the driver reports the inputs.
  enum class Reports {
    kEveryEdge,     // ftdi_sio, pl2303, ch341: each change wakes and counts
    kTrailingEdge,  // the 8250 family: RI wakes and counts only as it ends
    // f81232: as kTrailingEdge, and TIOCMGET never shows RI active
    kTrailingEdgeHidden,
    // cdc_acm: each SetInputs is a status notification. TIOCMGET shows its
    // bits (and CTS always), held until the next; RI counts once per
    // notification that carries it; a wait wakes only when a notification
    // differs from the one before, and ends with 0 when the device is
    // unplugged while the mask holds TIOCM_CD.
    kNotification,
    // option1, sierra: bits held from the last notification, nothing
    // counted, a wait that never wakes
    kNotificationNoCount,
    // cp210x: TIOCMIWAIT is ENOTTY, RI never counted
    kNoWait,
  };

  int Get(int fd, int& bits) override;
  int Raise(int fd, int bits) override;
  int Drop(int fd, int bits) override;
  // Passes the modes to the real terminal (the test's pseudo-terminal).
  int SetModes(int fd, const termios& modes) override;
  // Blocks until an input in mask changes (as the driver reports it), the
  // device is unplugged (EIO) or Interrupt ends it (EINTR); wait_error
  // instead when the driver cannot wait.
  int WaitChange(int fd, int mask) override;
  int Counts(int fd, ModemCounts& counts) override;
  // Ends a wait in progress; one that comes while no wait is in progress
  // is lost, as a signal that comes before the ioctl is. The first
  // lose_interrupts are lost even then, as if each came just before. An
  // uninterruptible wait ignores it.
  int Interrupt(pthread_t thread) override;

  // What the driver is like; set before the device is opened.
  Reports reports = Reports::kEveryEdge;
  bool no_modem_lines = false;  // TIOCMGET answers ENOTTY, as a pty's does
  int wait_error = 0;           // TIOCMIWAIT's answer when not 0
  int lose_interrupts = 0;
  int interrupt_error = 0;  // Interrupt's answer, as pthread_kill's
  // The wait sleeps as a driver resuming a suspended device does: no
  // signal ends it, only ReleaseWait (or an unplug).
  bool uninterruptible_wait = false;

  // Every request that reaches the device (TIOCMGET, TIOCMBIS, TIOCMBIC,
  // tcsetattr) waits, as a control request to a wedged device does, until
  // ReleaseRequests or for request_timeout_ms, and then fails with
  // ETIMEDOUT.
  void BlockRequests();
  void ReleaseRequests(int err = ETIMEDOUT);
  int request_timeout_ms = 5000;
  void ReleaseWait();

  // The modem: the inputs (TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CAR) as
  // levels, each change reported as the driver does; a pulse rises and
  // falls between two looks.
  void SetInputs(int bits);
  void PulseRing();
  void Unplug();
  void Plug();

  int raised() const;  // TIOCM_DTR, TIOCM_RTS as last set
  void ClearRaised();
  long gets() const;        // TIOCMGET calls so far
  long counts_asked() const;
  long waits() const;       // TIOCMIWAIT calls so far
  bool blocked() const;     // a TIOCMIWAIT is waiting now
  long interrupts() const;  // waits ended by Interrupt
  long interrupts_sent() const;  // Interrupt calls, whether or not they ended one
  bool request_blocked() const;  // a request is waiting now
  // Requests that reached the device from this thread.
  long requests_from(std::thread::id thread) const;

 private:
  int Fail() const;  // with the lock held
  int Request();     // with the lock held: counts it, waits while blocked

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int inputs_ = 0;
  int raised_ = 0;
  bool unplugged_ = false;
  ModemCounts counts_;
  long notifications_ = 0;  // that differed from the one before
  long gets_ = 0, counts_asked_ = 0, waits_ = 0, interrupts_ = 0, interrupts_sent_ = 0;
  int waiting_ = 0;
  bool interrupted_ = false;
  bool wait_released_ = false;
  bool requests_blocked_ = false;
  int requests_waiting_ = 0;
  int release_error_ = 0;
  std::multiset<std::thread::id> requesters_;
};

// How the fake reports the inputs for the driver named, as that driver
// does.
FakeKernelModem::Reports ReportsOfDriver(const std::string& driver);

// Lays out under sys (a scratch /sys) what the kernel has for the tty
// named, as a device of the driver's bus: class/tty/NAME links to the tty
// under its device, whose "device" links to the device (a USB serial port,
// a USB interface, a platform or PNP device), whose "driver" links into
// bus/BUS/drivers/DRIVER. The tty class to look in: sys + "/class/tty".
std::string LinkTtyDriver(const std::string& sys, const std::string& tty,
                          const std::string& driver);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_FAKE_MODEM_TESTING_H_
