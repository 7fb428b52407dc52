#include "platform/lines/fake_modem_testing.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace platform {
namespace {

bool Moved(const ModemCounts& now, const ModemCounts& then, int mask) {
  return ((mask & TIOCM_CTS) && now.cts != then.cts) ||
         ((mask & TIOCM_DSR) && now.dsr != then.dsr) ||
         ((mask & TIOCM_RNG) && now.rng != then.rng) || ((mask & TIOCM_CD) && now.dcd != then.dcd);
}

}  // namespace

int FakeKernelModem::Fail() const {
  if (unplugged_) return EIO;
  return no_modem_lines ? ENOTTY : 0;
}

int FakeKernelModem::Get(int, int& bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++gets_;
  bits = inputs_ | raised_;
  return Fail();
}

int FakeKernelModem::Raise(int, int bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Fail() == 0) raised_ |= bits;
  return Fail();
}

int FakeKernelModem::Drop(int, int bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Fail() == 0) raised_ &= ~bits;
  return Fail();
}

int FakeKernelModem::WaitChange(int, int mask) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waits_;
  if (Fail() != 0) return Fail();
  if (wait_error != 0) return wait_error;
  const ModemCounts then = counts_;
  ++waiting_;
  changed_.wait(lock, [&] { return interrupted_ || unplugged_ || Moved(counts_, then, mask); });
  --waiting_;
  if (interrupted_) {
    interrupted_ = false;
    ++interrupts_;
    return EINTR;
  }
  return unplugged_ ? EIO : 0;
}

int FakeKernelModem::Counts(int, ModemCounts& counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_asked_;
  if (Fail() != 0) return Fail();
  counts = counts_;
  return 0;
}

void FakeKernelModem::Interrupt(pthread_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_ == 0) return;
  if (lose_interrupts > 0) {
    --lose_interrupts;
    return;
  }
  interrupted_ = true;
  changed_.notify_all();
}

void FakeKernelModem::SetInputs(int bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int moved = bits ^ inputs_;
  if (moved & TIOCM_CTS) ++counts_.cts;
  if (moved & TIOCM_DSR) ++counts_.dsr;
  if (moved & TIOCM_RNG) ++counts_.rng;
  if (moved & TIOCM_CAR) ++counts_.dcd;
  inputs_ = bits;
  changed_.notify_all();
}

void FakeKernelModem::PulseRing() {
  std::lock_guard<std::mutex> lock(mutex_);
  counts_.rng += 2;
  changed_.notify_all();
}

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
bool FakeKernelModem::blocked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_ > 0;
}
long FakeKernelModem::interrupts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interrupts_;
}

}  // namespace platform
