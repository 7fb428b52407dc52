// The kernel's side of the modem-line ioctls for one device, for tests: a
// modem whose inputs the test sets, with TIOCMIWAIT, TIOCGICOUNT and their
// real error codes, that can be unplugged. Safe to use from a host line's
// helper thread and the test at once.
#ifndef BELLSCAN_PLATFORM_LINES_FAKE_MODEM_TESTING_H_
#define BELLSCAN_PLATFORM_LINES_FAKE_MODEM_TESTING_H_

#include <condition_variable>
#include <mutex>

#include "platform/lines/host_device.h"

namespace platform {

class FakeKernelModem final : public ModemControl {
 public:
  int Get(int fd, int& bits) override;
  int Raise(int fd, int bits) override;
  int Drop(int fd, int bits) override;
  // Blocks until an input in mask changes (as the counts say), the device
  // is unplugged (EIO) or Interrupt ends it (EINTR); wait_error instead
  // when the driver cannot wait.
  int WaitChange(int fd, int mask) override;
  int Counts(int fd, ModemCounts& counts) override;
  // Ends a wait in progress; one that comes while no wait is in progress
  // is lost, as a signal that comes before the ioctl is. The first
  // lose_interrupts are lost even then, as if each came just before.
  void Interrupt(pthread_t thread) override;

  // What the driver is like; set before the device is opened.
  bool no_modem_lines = false;  // TIOCMGET answers ENOTTY, as a pty's does
  int wait_error = 0;           // TIOCMIWAIT's answer when not 0
  int lose_interrupts = 0;

  // The modem: the inputs (TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CAR) as
  // levels, each change counted; a pulse rises and falls between two looks.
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

 private:
  int Fail() const;  // with the lock held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int inputs_ = 0;
  int raised_ = 0;
  bool unplugged_ = false;
  ModemCounts counts_;
  long gets_ = 0, counts_asked_ = 0, waits_ = 0, interrupts_ = 0;
  int waiting_ = 0;
  bool interrupted_ = false;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_FAKE_MODEM_TESTING_H_
