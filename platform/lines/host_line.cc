#include "platform/lines/host_line.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <time.h>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/loop/wake_sources.h"

namespace platform {
namespace {

// Without a register read to sample them, the modem lines are looked at
// this often by the machine's service, for the modem-status interrupt.
constexpr std::int64_t kSampleMs = 10;

constexpr int kDtrRts = TIOCM_DTR | TIOCM_RTS;

bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// The inputs the helper thread waits on.
constexpr int kWatchedInputs = TIOCM_RNG | TIOCM_DSR | TIOCM_CD | TIOCM_CTS;

ModemInputs InputsOf(int bits) {
  return ModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                     (bits & TIOCM_CAR) != 0};
}
bool TryLater(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

// The helper thread: waits in TIOCMIWAIT, counts each change and wakes the
// program's waits, until told to stop or until the driver will not wait.
struct HostLine::Waiter {
  ModemControl* modem = nullptr;
  int fd = -1;
  pthread_t thread{};
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> changes{0};
  std::atomic<int> result{0};  // why it stopped waiting by itself
  // The counts as last told; a change between two waits, which neither
  // wait sees, shows in them.
  ModemCounts seen;
  bool counting = false;

  static void* Run(void* self) {
    static_cast<Waiter*>(self)->Loop();
    return nullptr;
  }
  void Loop() {
    // The program's own signals go to its main thread, whose waits they
    // end; only the one that ends this thread's wait comes here.
    sigset_t theirs;
    sigemptyset(&theirs);
    // That includes the stop and continue signals and those that end the
    // program, whose handlers give the terminal back while the main thread
    // may be drawing on it.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGWINCH, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD,
                    SIGTSTP, SIGCONT, SIGQUIT, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                    SIGIO, SIGPWR}) {
      sigaddset(&theirs, sig);
    }
    pthread_sigmask(SIG_BLOCK, &theirs, nullptr);
    while (!stop.load(std::memory_order_acquire)) {
      ModemCounts now;
      if (counting && modem->Counts(fd, now) == 0 && now != seen) {
        seen = now;
        Tell();
        continue;
      }
      const int err = modem->WaitChange(fd, kWatchedInputs);
      if (stop.load(std::memory_order_acquire)) break;
      if (err == EINTR) continue;
      if (err != 0) {
        result.store(err, std::memory_order_relaxed);
        break;
      }
      if (counting) modem->Counts(fd, seen);
      Tell();
    }
    done.store(true, std::memory_order_release);
    WakeSleeper();
  }
  void Tell() {
    changes.fetch_add(1, std::memory_order_release);
    WakeSleeper();
  }
};

HostLine::HostLine() = default;

HostLine::HostLine(std::string path, Seams seams)
    : path_(std::move(path)), seams_(std::move(seams)) {}

HostLine::~HostLine() { CloseDevice(); }

void HostLine::Reset(std::string path, Seams seams) {
  CloseDevice();
  path_ = std::move(path);
  seams_ = std::move(seams);
  state_ = State::kIdle;
  failure_.clear();
  retry_at_ = 0;
  last_sample_ = 0;
  outputs_ = ModemOutputs{};
  applied_outputs_ = ModemOutputs{};
  settings_ = LineSettings{};
  settings_known_ = false;
}

void HostLine::SetDevice(std::string path) {
  CloseDevice();
  path_ = std::move(path);
  state_ = State::kIdle;
  failure_.clear();
}

bool HostLine::Attach() {
  if (state_ != State::kIdle) return true;
  return OpenOr(State::kIdle);
}

bool HostLine::OpenOr(State fallback) {
  if (OpenDevice()) return true;
  CloseDevice();
  state_ = fallback;
  retry_at_ = NowMs() + kRetryMs;
  return false;
}

std::int64_t HostLine::NowMs() const { return TheClock().MonotonicNs() / 1'000'000; }

bool HostLine::OpenDevice() {
  if (path_.empty()) {
    failure_ = "/DEV names no device: quote a path, as in /DEV=\"/dev/ttyUSB0\"";
    return false;
  }
  std::string why;
  const int fd = OpenModemDevice(path_, seams_.consoles, why);
  if (fd < 0) {
    failure_ = std::move(why);
    return false;
  }
  termios modes;
  if (tcgetattr(fd, &modes) != 0) {
    failure_ = OpenErrorText(path_, errno, "");
    CloseModemDevice(fd);
    return false;
  }
  fd_ = fd;
  base_modes_ = modes;
  state_ = State::kOpen;
  failure_.clear();
  // A pseudo-terminal has no modem lines: its inputs never change.
  int bits = 0;
  has_modem_lines_ = !NoModemLines(seams_.modem->Get(fd_, bits));
  WatchDevice();
  ChooseWatch();
  // The line comes up as the driver left it: its format, DTR and RTS.
  settings_applied_ = false;
  ApplySettings();
  ApplyOutputs(true);
  return state_ == State::kOpen;
}

void HostLine::ChooseWatch() {
  changes_seen_ = 0;
  counts_known_ = false;
  short_ring_ = FreshPulse{};
  recheck_at_ = NowMs() + kRecheckMs;
  if (!has_modem_lines_) {
    device_watch_ = DeviceWatch::kNoModemLines;
    return;
  }
  device_watch_ = DeviceWatch::kSampled;
  // A device whose data would not wake the program is looked at every
  // millisecond anyway.
  if (!watched_ || WatchOfDriver(DriverOf(path_, seams_.sys_class_tty)) != DriverWatch::kEvents) {
    return;
  }
  ReadInputs();  // where the counts stand: no ring went by before the open
  if (state_ != State::kOpen || !StartWaiter()) return;
  device_watch_ = DeviceWatch::kEvents;
}

bool HostLine::StartWaiter() {
  auto waiter = std::make_unique<Waiter>();
  waiter->modem = seams_.modem;
  waiter->fd = fd_;
  waiter->seen = counts_;
  waiter->counting = counts_known_;
  if (pthread_create(&waiter->thread, nullptr, Waiter::Run, waiter.get()) != 0) return false;
  waiter_ = std::move(waiter);
  return true;
}

void HostLine::StopWaiter() {
  if (waiter_ == nullptr) return;
  waiter_->stop.store(true, std::memory_order_release);
  // The signal that ends the wait is lost when it comes just before the
  // thread enters it, so it is sent again until the thread has left.
  constexpr timespec kPause{0, 20'000};
  while (!waiter_->done.load(std::memory_order_acquire)) {
    seams_.modem->Interrupt(waiter_->thread);
    for (int i = 0; i < 5 && !waiter_->done.load(std::memory_order_acquire); ++i) {
      nanosleep(&kPause, nullptr);
    }
  }
  pthread_join(waiter_->thread, nullptr);
  waiter_.reset();
}

void HostLine::ReadInputs() {
  int bits = 0;
  const int err = seams_.modem->Get(fd_, bits);
  if (err != 0) {
    inputs_ = ModemInputs{};
    if (NoModemLines(err)) has_modem_lines_ = false;
    if (LostError(err)) Lose(err);
    return;
  }
  inputs_ = InputsOf(bits);
  ModemCounts counts;
  if (seams_.modem->Counts(fd_, counts) != 0) return;
  // RI changed and is not active now: a ring came and went between looks.
  if (counts_known_ && counts.rng != counts_.rng && !inputs_.ri) {
    short_ring_.Arm();
  }
  counts_ = counts;
  counts_known_ = true;
}

void HostLine::WatchDevice() {
  // Without room among the wake sources the device is read at every
  // service, and sampled like a device whose lines change unannounced.
  readable_ = true;
  watched_ = AddWakeSource(fd_, POLLIN, OnDeviceReady, this);
}

void HostLine::OnDeviceReady(int fd, short revents, void* context) {
  auto* line = static_cast<HostLine*>(context);
  line->readable_ = true;
  // A hang-up stays ready for ever, whatever is watched for.
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    RemoveWakeSource(fd);
    line->watched_ = false;
  } else {
    SetWakeSourceEvents(fd, 0);
  }
}

void HostLine::CloseDevice() {
  StopWaiter();  // before the descriptor it waits on goes
  device_watch_ = DeviceWatch::kSampled;
  if (fd_ >= 0) RemoveWakeSource(fd_);
  watched_ = false;
  readable_ = false;
  CloseModemDevice(fd_);
  fd_ = -1;
  inbox_used_ = inbox_next_ = 0;
  outbox_used_ = 0;
}

void HostLine::Lose(int err) {
  CloseDevice();
  state_ = State::kLost;
  failure_ = OpenErrorText(path_, err, "");
  retry_at_ = NowMs() + kRetryMs;
}

std::string HostLine::Trouble() const {
  return state_ == State::kLost ? failure_ : std::string();
}

bool HostLine::LostError(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

void HostLine::ApplySettings() {
  if (state_ != State::kOpen) return;
  // Until the driver sets a format, 8 bits at the speed the device has.
  const LineSettings wanted = settings_known_ ? settings_ : LineSettings{0, 0x03};
  if (settings_applied_ && wanted == applied_settings_) return;
  const termios modes = LineTermios(base_modes_, wanted);
  if (tcsetattr(fd_, TCSANOW, &modes) != 0) {
    if (LostError(errno)) Lose(errno);
    return;
  }
  base_modes_ = modes;
  applied_settings_ = wanted;
  settings_applied_ = true;
}

void HostLine::ApplyOutputs(bool all) {
  if (state_ != State::kOpen || !has_modem_lines_) return;
  if (!all && outputs_.dtr == applied_outputs_.dtr && outputs_.rts == applied_outputs_.rts) return;
  const int up = (outputs_.dtr ? TIOCM_DTR : 0) | (outputs_.rts ? TIOCM_RTS : 0);
  const int down = kDtrRts & ~up;
  int err = up != 0 ? seams_.modem->Raise(fd_, up) : 0;
  if (err == 0 && down != 0) err = seams_.modem->Drop(fd_, down);
  if (NoModemLines(err)) {
    has_modem_lines_ = false;
  } else if (LostError(err)) {
    Lose(err);
    return;
  }
  applied_outputs_ = outputs_;
}

ModemInputs HostLine::Inputs() {
  const std::int64_t now = NowMs();
  last_sample_ = now;
  if (state_ == State::kLost && now >= retry_at_) OpenOr(State::kLost);
  if (state_ != State::kOpen || !has_modem_lines_) return ModemInputs{};
  if (device_watch_ == DeviceWatch::kEvents && waiter_->done.load(std::memory_order_acquire)) {
    // The driver would not wait (or the device went): sampled from now on
    // for as long as it stays open, never tried again in between.
    StopWaiter();
    device_watch_ = DeviceWatch::kSampled;
  }
  if (device_watch_ == DeviceWatch::kEvents) {
    const std::uint32_t changes = waiter_->changes.load(std::memory_order_acquire);
    if (changes != changes_seen_ || now >= recheck_at_) {
      changes_seen_ = changes;
      recheck_at_ = now + kRecheckMs;
      ReadInputs();
    }
    ModemInputs in = inputs_;
    // A ring that went by between looks shows once, while it is fresh.
    if (short_ring_.Take()) in.ri = true;
    return in;
  }
  int bits = 0;
  const int err = seams_.modem->Get(fd_, bits);
  if (err != 0) {
    if (NoModemLines(err)) has_modem_lines_ = false;
    if (LostError(err)) Lose(err);
    return ModemInputs{};
  }
  return InputsOf(bits);
}

Line::Watch HostLine::HowWatched() const {
  // Closed, lost or let go, nothing behind the port changes; a lost device
  // is tried again at the polls, which come at least once a poll cycle.
  if (state_ != State::kOpen) return Watch::kWakes;
  switch (device_watch_) {
    case DeviceWatch::kEvents:
      return Watch::kWakes;
    case DeviceWatch::kNoModemLines:
      return watched_ ? Watch::kWakes : Watch::kSampled;
    case DeviceWatch::kSampled:
      break;
  }
  return Watch::kSampled;
}

bool HostLine::Service() {
  // A lost device is tried again on time.
  if (state_ == State::kLost) return NowMs() >= retry_at_;
  if (state_ != State::kOpen || !has_modem_lines_) return false;
  if (device_watch_ == DeviceWatch::kEvents) {
    short_ring_.Age();
    if (waiter_->done.load(std::memory_order_acquire)) return true;
    const std::uint32_t changes = waiter_->changes.load(std::memory_order_acquire);
    const std::int64_t now = NowMs();
    if (changes == changes_seen_ && now < recheck_at_) return false;
    changes_seen_ = changes;
    recheck_at_ = now + kRecheckMs;
    ReadInputs();
    // A sample now would use up the one look that shows a short ring: the
    // next read of the modem status register takes it.
    return !short_ring_.armed();
  }
  // Without a register read to sample them, the modem lines are looked at
  // this often, for the modem-status interrupt.
  return NowMs() - last_sample_ >= kSampleMs;
}

void HostLine::SetOutputs(const ModemOutputs& outputs) {
  const bool was_up = outputs_.dtr || outputs_.rts;
  const bool up = outputs.dtr || outputs.rts;
  outputs_ = outputs;
  switch (state_) {
    case State::kOpen:
      ApplyOutputs(false);
      // The driver has let the port go: so does the program.
      if (was_up && !up) {
        CloseDevice();
        state_ = State::kReleased;
      }
      return;
    case State::kLost:
      if (!up) state_ = State::kReleased;
      return;
    case State::kReleased:
      if (up) OpenOr(State::kLost);
      return;
    case State::kIdle:
      return;  // the outputs go out once the device is opened
  }
}

void HostLine::SetSettings(const LineSettings& settings) {
  settings_ = settings;
  settings_known_ = true;
  ApplySettings();
}

void HostLine::FlushOutbox() {
  if (state_ != State::kOpen || outbox_used_ == 0) return;
  const ssize_t n = ::write(fd_, outbox_, outbox_used_);
  if (n > 0) {
    const auto sent = static_cast<std::size_t>(n);
    std::memmove(outbox_, outbox_ + sent, outbox_used_ - sent);
    outbox_used_ -= sent;
  } else if (n < 0 && LostError(errno)) {
    Lose(errno);
  }
}

void HostLine::Send(std::uint8_t byte) {
  if (state_ != State::kOpen) return;  // nothing on the line to hear it
  FlushOutbox();
  if (state_ != State::kOpen) return;
  if (outbox_used_ == 0) {
    const ssize_t n = ::write(fd_, &byte, 1);
    if (n == 1) return;
    if (n < 0 && !TryLater(errno)) {
      if (LostError(errno)) Lose(errno);
      return;
    }
  }
  // The device's own buffer is full: the byte waits its turn, unless even
  // this one is, when the device has stopped taking anything.
  if (outbox_used_ < sizeof outbox_) outbox_[outbox_used_++] = byte;
}

bool HostLine::Receive(std::uint8_t& byte) {
  if (state_ != State::kOpen) return false;
  FlushOutbox();
  if (inbox_next_ < inbox_used_) {
    byte = inbox_[inbox_next_++];
    return true;
  }
  // Only what the wait found ready is read.
  if (state_ != State::kOpen || !readable_) return false;
  const ssize_t n = ::read(fd_, inbox_, sizeof inbox_);
  if (n > 0) {
    inbox_used_ = static_cast<std::size_t>(n);
    inbox_next_ = 1;
    byte = inbox_[0];
    return true;
  }
  if (n == 0) {
    Lose(EIO);  // hung up
  } else if (LostError(errno)) {
    Lose(errno);
  } else if (watched_) {
    readable_ = false;  // all read: watched again
    SetWakeSourceEvents(fd_, POLLIN);
  }
  return false;
}

}  // namespace platform
