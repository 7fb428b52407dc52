#include "platform/lines/host_line.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/wake_sources.h"

namespace platform {
namespace {

// Without a register read to sample them, the modem lines are looked at
// this often by the machine's service, for the modem-status interrupt.
constexpr std::int64_t kSampleMs = 10;

constexpr int kDtrRts = TIOCM_DTR | TIOCM_RTS;

bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// The helper thread's stack: its deepest call is an ioctl or a condition
// wait, a few hundred bytes (more under the sanitizers), with room to spare.
constexpr std::size_t kHelperStackBytes = 256 * 1024;

// The inputs the helper thread waits on.
constexpr int kWatchedInputs = TIOCM_RNG | TIOCM_DSR | TIOCM_CD | TIOCM_CTS;

ModemInputs InputsOf(int bits) {
  return ModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                     (bits & TIOCM_CAR) != 0};
}
bool TryLater(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

// What the helper thread found at one look at the device.
struct Look {
  int err = 0;
  int bits = 0;
  bool counted = false;
  ModemCounts counts;
  bool operator==(const Look&) const = default;
};

// The helper thread. It waits in TIOCMIWAIT (kWait), or for a driver that
// holds RI from the last notification waits there only while RI is
// inactive and reads the counts every kLatchedLookMs while it stands
// active (kLatched), or samples the device every kPollMs and makes the
// requests the program asks for (kPoll, for a driver whose every request
// may block for the USB time-out). Each look that differs from the last
// wakes the program's waits. It works on its own duplicate of the
// descriptor, which it closes as it ends, so that it can be let go while
// still inside the driver.
struct HostLine::Waiter {
  enum Mode { kWait, kLatched, kPoll };
  // While RI stands active on a latched driver, neither a notification
  // that repeats it nor its count wakes TIOCMIWAIT: the counts are read
  // this often (TIOCGICOUNT and cdc_acm's TIOCMGET make no USB request).
  static constexpr auto kLatchedLookMs = std::chrono::milliseconds(100);
  // A device sampled by its control requests: often enough for a ring's
  // start to within a hundredth of a second, seldom enough for the bus.
  static constexpr auto kPollMs = std::chrono::milliseconds(10);

  ModemControl* modem = nullptr;
  int fd = -1;  // the thread's own
  int mode = kWait;
  bool poll_when_refused = false;  // the driver's requests block
  pthread_t thread{};
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> changes{0};
  std::atomic<int> result{0};  // why it stopped waiting by itself

  std::mutex lock;
  std::condition_variable wake;  // the thread's pauses end early
  std::condition_variable ended;
  // Under lock: the first look, where the counts stood as the device was
  // opened (no ring went by before), and the last.
  bool looked = false;
  Look first;
  Look last;
  // Requests from the program for kPoll, under lock; their failure comes
  // back as the look's error.
  bool outputs_asked = false;
  int raise = 0, drop = 0;
  bool modes_asked = false;
  termios modes{};
  int request_err = 0;

  // The thread holds its own reference, so that it can be let go; it
  // takes it over from the program's thread here. Nothing is freed: a
  // thread's first free or allocation sets up an allocation arena of its
  // own, 64 MiB of address space and a page or two.
  std::shared_ptr<Waiter> self;
  static void* Run(void* self) {
    const std::shared_ptr<Waiter> waiter = std::move(static_cast<Waiter*>(self)->self);
    waiter->Loop();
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
    if (mode == kPoll) MakeRequests();
    bool ri = LookAtDevice();
    while (!stopping()) {
      if (mode == kPoll) {
        Pause(kPollMs);
        if (stopping()) break;
        MakeRequests();
        LookAtDevice();
        continue;
      }
      if (mode == kLatched && ri) {
        Pause(kLatchedLookMs);
        if (stopping()) break;
        ri = LookAtDevice();
        continue;
      }
      const int err = modem->WaitChange(fd, kWatchedInputs);
      // A cdc_acm device unplugged ends the wait with 0, as if something
      // changed: only this check ends the thread then.
      if (stopping()) break;
      if (err == EINTR) continue;
      if (err != 0) {
        if (poll_when_refused) {
          mode = kPoll;  // sampled here, away from the program's thread
          continue;
        }
        result.store(err, std::memory_order_relaxed);
        break;
      }
      ri = LookAtDevice();
    }
    ::close(fd);
    fd = -1;
    {
      std::lock_guard<std::mutex> hold(lock);
      done.store(true, std::memory_order_release);
    }
    ended.notify_all();
    WakeSleeper();
  }
  bool stopping() const { return stop.load(std::memory_order_acquire); }
  void Pause(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> hold(lock);
    wake.wait_for(hold, ms, [&] { return stopping() || outputs_asked || modes_asked; });
  }
  // TIOCMGET and the counts; true when RI is active.
  bool LookAtDevice() {
    Look look;
    look.err = modem->Get(fd, look.bits);
    if (look.err == 0) look.counted = modem->Counts(fd, look.counts) == 0;
    bool changed = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (look.err == 0 && request_err != 0) look.err = request_err;
      if (!looked) first = look;
      changed = !looked || !(look == last);
      looked = true;
      last = look;
    }
    if (changed) Tell();
    // A failed look is the last: the program takes it from there.
    if (look.err != 0) stop.store(true, std::memory_order_release);
    return look.err == 0 && (look.bits & TIOCM_RNG) != 0;
  }
  void MakeRequests() {
    bool outputs = false, set_modes = false;
    int up = 0, down = 0;
    termios wanted{};
    {
      std::lock_guard<std::mutex> hold(lock);
      std::swap(outputs, outputs_asked);
      std::swap(set_modes, modes_asked);
      up = raise;
      down = drop;
      wanted = modes;
    }
    int err = 0;
    if (set_modes) err = modem->SetModes(fd, wanted);
    if (err == 0 && outputs && up != 0) err = modem->Raise(fd, up);
    if (err == 0 && outputs && down != 0) err = modem->Drop(fd, down);
    if (err != 0) {
      std::lock_guard<std::mutex> hold(lock);
      request_err = err;
    }
  }
  void Tell() {
    changes.fetch_add(1, std::memory_order_release);
    WakeSleeper();
  }
  // The last look, and the first while counts_known is false; false while
  // there is none yet.
  bool TakeLooks(bool counts_known, Look& before, Look& now) {
    std::lock_guard<std::mutex> hold(lock);
    if (!looked) return false;
    if (!counts_known) before = first;
    now = last;
    return true;
  }
  void AskOutputs(int up, int down) {
    {
      std::lock_guard<std::mutex> hold(lock);
      outputs_asked = true;
      raise = up;
      drop = down;
    }
    wake.notify_all();
  }
  void AskModes(const termios& wanted) {
    {
      std::lock_guard<std::mutex> hold(lock);
      modes_asked = true;
      modes = wanted;
    }
    wake.notify_all();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stop.store(true, std::memory_order_release);
    }
    wake.notify_all();
  }
  // Waits up to ms for the thread to end; true once it has.
  bool WaitEnded(std::int64_t ms) {
    std::unique_lock<std::mutex> hold(lock);
    return ended.wait_for(hold, std::chrono::milliseconds(ms),
                          [&] { return done.load(std::memory_order_acquire); });
  }
};

HostLine::HostLine() = default;

HostLine::HostLine(std::string path, Seams seams)
    : path_(std::move(path)), seams_(std::move(seams)) {}

HostLine::~HostLine() {
  CloseDevice();
  LetStoppingGo();
}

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
  CancelRetry();
  if (OpenDevice()) return true;
  CloseDevice();
  state_ = fallback;
  retry_at_ = NowMs() + kRetryMs;
  if (state_ == State::kLost) ArmRetry();
  return false;
}

void HostLine::ArmRetry() {
  CancelRetry();
  retry_timer_ = TheLoop().AddTimer(retry_at_ * kNsPerMs, [this] {
    retry_timer_ = 0;
    if (state_ == State::kLost) OpenOr(State::kLost);
  });
}

void HostLine::CancelRetry() {
  if (retry_timer_ != 0) TheLoop().CancelTimer(retry_timer_);
  retry_timer_ = 0;
}

[[gnu::hot]] std::int64_t HostLine::NowMs() const { return TheClock().MonotonicNs() / 1'000'000; }

bool HostLine::OpenDevice() {
  if (path_.empty()) {
    failure_ = "/DEV names no device: quote a path, as in /DEV=\"/dev/ttyUSB0\"";
    return false;
  }
  const std::string driver = DriverOf(path_, seams_.sys_class_tty);
  driver_ = InfoOfDriver(driver);
  traits_ = TraitsOf(driver_.kind);
  if (traits_.refused) {
    failure_ = path_ + ": its driver, " + driver +
               ", never reports the ring indicator, so no ring could be seen";
    return false;
  }
  std::string why;
  const int fd = OpenModemDevice(path_, seams_.consoles, why);
  if (fd < 0) {
    failure_ = std::move(why);
    if (failure_.ends_with(": device is in use") && left_in_driver()) {
      failure_ += " (perhaps still by this program, whose helper thread the driver has not let go)";
    }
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
  // A pseudo-terminal has no modem lines: its inputs never change. A
  // driver whose TIOCMGET is a control request is not asked here; its
  // helper thread finds out.
  int bits = 0;
  has_modem_lines_ = driver_.requests_block || !NoModemLines(seams_.modem->Get(fd_, bits));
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
  ri_seen_ = false;
  ri_held_ = false;
  inputs_ = ModemInputs{};
  short_ring_ = FreshPulse{};
  recheck_at_ = NowMs() + kRecheckMs;
  count_at_ = recheck_at_;
  if (!has_modem_lines_) {
    device_watch_ = DeviceWatch::kNoModemLines;
    return;
  }
  device_watch_ = DeviceWatch::kSampled;
  // A device whose data would not wake the program is looked at every
  // millisecond anyway.
  if (watched_ && traits_.waits) {
    // Where the inputs and counts stand: no ring went by before the open.
    // A driver whose requests block leaves that to the helper's first look.
    if (!driver_.requests_block) {
      ReadInputs(true);
      if (state_ != State::kOpen || !has_modem_lines_) return;
    }
    const int mode = driver_.kind == DriverKind::kLatched ? Waiter::kLatched : Waiter::kWait;
    if (StartWaiter(mode)) {
      device_watch_ = DeviceWatch::kEvents;
      return;
    }
  }
  if (driver_.requests_block && StartWaiter(Waiter::kPoll)) device_watch_ = DeviceWatch::kPolled;
}

bool HostLine::StartWaiter(int mode) {
  auto waiter = std::make_shared<Waiter>();
  waiter->modem = seams_.modem;
  waiter->mode = mode;
  waiter->poll_when_refused = driver_.requests_block;
  waiter->fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (waiter->fd < 0) return false;
  waiter->self = waiter;
  // The thread waits in ioctls and on a condition with a few words of its
  // own: a small stack, not the 8 MiB of address space a thread gets by
  // default (which it keeps where the size is refused).
  pthread_attr_t attributes;
  const bool attributed = pthread_attr_init(&attributes) == 0;
  if (attributed) (void)pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  const int made =
      pthread_create(&waiter->thread, attributed ? &attributes : nullptr, Waiter::Run, waiter.get());
  if (attributed) pthread_attr_destroy(&attributes);
  if (made != 0) {
    waiter->self.reset();
    ::close(waiter->fd);
    return false;
  }
  waiter_ = std::move(waiter);
  return true;
}

void HostLine::FallBack() {
  StopWaiter();
  device_watch_ = DeviceWatch::kSampled;
  // The driver would not wait (or the device went, which the next look
  // finds): sampled from now on for as long as it stays open, never tried
  // again in between.
  if (driver_.requests_block && StartWaiter(Waiter::kPoll)) device_watch_ = DeviceWatch::kPolled;
}

// A helper thread told to stop, and how long it has been waited for.
struct HostLine::Stopping {
  std::shared_ptr<Waiter> waiter;
  TimerId timer = 0;
  std::int64_t waited_ms = 0;
  std::int64_t pause_ms = 1;
  bool signalling = true;
};

void HostLine::StopWaiter() {
  if (waiter_ == nullptr) return;
  auto stopping = std::make_unique<Stopping>();
  stopping->waiter = std::move(waiter_);
  stopping->waiter->Stop();
  // The signal that ends the wait is lost when it comes just before the
  // thread enters it, so it is sent again, each time after twice as long,
  // until the thread has left: a driver that does not let it go for a
  // while fills no queue of pending signals. The first few tries are made
  // here, for a thread leaves its wait within a millisecond or so; the
  // rest on the loop's timers, so that the program goes on meanwhile.
  while (stopping->pause_ms < kStopHereMs) {
    if (StopStep(*stopping)) return;
    stopping->waiter->WaitEnded(stopping->pause_ms);
    stopping->waited_ms += stopping->pause_ms;
    stopping->pause_ms *= 2;
  }
  if (StopStep(*stopping)) return;
  Stopping* const pending = stopping.get();
  stopping_.push_back(std::move(stopping));
  ArmStopTimer(*pending);
}

bool HostLine::StopStep(Stopping& stopping) {
  Waiter& waiter = *stopping.waiter;
  if (waiter.done.load(std::memory_order_acquire)) {
    pthread_join(waiter.thread, nullptr);
    return true;
  }
  if (stopping.waited_ms >= kStopWaitMs) {
    // A driver that sleeps without regard to signals (a suspended USB
    // device woken at the start of TIOCMIWAIT) or never returns: the
    // thread is let go, and closes its own descriptor when it can.
    pthread_detach(waiter.thread);
    let_go_.push_back(stopping.waiter);
    Journal(path_ + ": the driver did not let this program's helper thread go within " +
            std::to_string(kStopWaitMs / 1000) +
            " s; the device may stay held until the driver returns");
    return true;
  }
  if (stopping.signalling) {
    // Gone already (ESRCH), a full queue of pending signals (EAGAIN) or
    // no signal to send: from now on only the wait is left.
    if (waiter.modem->Interrupt(waiter.thread) != 0) stopping.signalling = false;
  }
  return false;
}

void HostLine::ArmStopTimer(Stopping& stopping) {
  const std::int64_t pause = std::min(stopping.pause_ms, kStopWaitMs - stopping.waited_ms);
  Stopping* const pending = &stopping;
  stopping.timer = TheLoop().AddTimerAfter(std::max<std::int64_t>(pause, 0) * kNsPerMs, [this, pending, pause] {
    pending->timer = 0;
    pending->waited_ms += pause;
    pending->pause_ms *= 2;
    if (!StopStep(*pending)) {
      ArmStopTimer(*pending);
      return;
    }
    std::erase_if(stopping_, [pending](const std::unique_ptr<Stopping>& s) { return s.get() == pending; });
  });
}

void HostLine::LetStoppingGo() {
  for (const std::unique_ptr<Stopping>& stopping : stopping_) {
    if (stopping->timer != 0) TheLoop().CancelTimer(stopping->timer);
    if (stopping->waiter->done.load(std::memory_order_acquire)) {
      pthread_join(stopping->waiter->thread, nullptr);
    } else {
      pthread_detach(stopping->waiter->thread);
      let_go_.push_back(stopping->waiter);
    }
  }
  stopping_.clear();
}

bool HostLine::left_in_driver() {
  std::erase_if(let_go_, [](const std::shared_ptr<Waiter>& waiter) {
    return waiter->done.load(std::memory_order_acquire);
  });
  return !let_go_.empty();
}

void HostLine::Refresh(std::int64_t now) {
  const std::uint32_t changes = waiter_->changes.load(std::memory_order_acquire);
  if (changes == changes_seen_ && now < recheck_at_) return;
  recheck_at_ = now + kRecheckMs;
  if (changes != changes_seen_ || driver_.requests_block) {
    changes_seen_ = changes;
    Look first, look;
    if (!waiter_->TakeLooks(counts_known_, first, look)) return;
    if (first.counted) {
      counts_ = first.counts;
      counts_known_ = true;
    }
    TakeLook(look.err, look.bits, look.counted, look.counts);
    return;
  }
  // A change that fell between two of the thread's waits shows here.
  ReadInputs(true);
}

void HostLine::ReadInputs(bool with_counts) {
  int bits = 0;
  const int err = seams_.modem->Get(fd_, bits);
  ModemCounts counts;
  const bool counted = err == 0 && with_counts && seams_.modem->Counts(fd_, counts) == 0;
  TakeLook(err, bits, counted, counts);
}

void HostLine::TakeLook(int err, int bits, bool counted, const ModemCounts& counts) {
  if (err != 0) {
    inputs_ = ModemInputs{};
    if (NoModemLines(err)) {
      has_modem_lines_ = false;
    } else if (LostError(err)) {
      Lose(err);
    }
    return;
  }
  ModemInputs in = InputsOf(bits);
  const bool rang = counted && counts_known_ && counts.rng != counts_.rng;
  ri_seen_ = ri_seen_ || in.ri;
  bool ring = false;
  if (traits_.ring_per_count) {
    // The count is the ring: each rise is one, whatever RI holds.
    ring = rang;
  } else if (traits_.short_by_count && rang && !ri_seen_) {
    // RI changed and was never seen active: a ring came and went
    // between looks.
    ring = true;
  }
  // A held RI that turns active is a ring; one that stays so is not.
  if (traits_.ring_per_rise && in.ri && !ri_held_) ring = true;
  ri_held_ = in.ri;
  if (!traits_.ri_shown) in.ri = false;
  if (ring) short_ring_.Arm();
  if (ring || (in.ri && !inputs_.ri)) ++rings_known_;
  if (counted) {
    counts_ = counts;
    counts_known_ = true;
    ri_seen_ = in.ri;
  }
  inputs_ = in;
}

[[gnu::hot]] bool HostLine::CountRings(RingTally& tally) const {
  tally.rises = rings_known_;
  tally.up = inputs_.ri || short_ring_.fresh();
  return true;
}

void HostLine::Journal(const std::string& text) const {
  if (seams_.journal != nullptr) seams_.journal(Priority::kWarning, text);
}

void HostLine::WatchDevice() {
  // Without room among the wake sources the device is read at every
  // service, and sampled like a device whose lines change unannounced.
  readable_ = true;
  // Its bytes and a hang-up wait in the kernel for the cycle's end, or end
  // the sleep by a signal; what the modem's lines do comes by the helper's
  // wake-up or by sampling.
  watched_ = AddWakeSource(fd_, POLLIN, OnDeviceReady, this,
                           SignalWhenReady(fd_) ? EventLoop::Seen::kBySignal
                                                : EventLoop::Seen::kByCycleEnd);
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
  CancelRetry();
  StopWaiter();  // it holds a duplicate of the descriptor, which it closes itself
  device_watch_ = DeviceWatch::kSampled;
  if (fd_ >= 0) RemoveWakeSource(fd_);
  watched_ = false;
  readable_ = false;
  CloseModemDevice(fd_);
  fd_ = -1;
  inbox_used_ = inbox_next_ = 0;
  outbox_used_ = 0;
  // Whatever way it went, nothing of the device's is on the line any more:
  // a ring it showed as it went must not hold a call open (the UART reads
  // no RI either), and one it shows when it is back is a new one.
  inputs_ = ModemInputs{};
  short_ring_ = FreshPulse{};
  ri_held_ = false;
}

void HostLine::Lose(int err) {
  CloseDevice();
  state_ = State::kLost;
  failure_ = OpenErrorText(path_, err, "");
  retry_at_ = NowMs() + kRetryMs;
  ArmRetry();
}

[[gnu::hot]] std::string HostLine::Trouble() const {
  return state_ == State::kLost ? failure_ : std::string();
}

// The device went, or its driver gave up on it: ETIMEDOUT, EPROTO and
// ESHUTDOWN are what a USB request to a wedged or departing device ends in.
bool HostLine::LostError(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == ETIMEDOUT || err == EPROTO ||
         err == ESHUTDOWN;
}

void HostLine::ApplySettings() {
  if (state_ != State::kOpen) return;
  // Until the driver sets a format, 8 bits at the speed the device has.
  const LineSettings wanted = settings_known_ ? settings_ : LineSettings{0, 0x03};
  if (settings_applied_ && wanted == applied_settings_) return;
  const termios modes = LineTermios(base_modes_, wanted);
  if (device_watch_ == DeviceWatch::kPolled) {
    waiter_->AskModes(modes);  // its failure comes back with a look
  } else if (const int err = seams_.modem->SetModes(fd_, modes); err != 0) {
    if (LostError(err)) Lose(err);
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
  if (device_watch_ == DeviceWatch::kPolled) {
    waiter_->AskOutputs(up, down);
    applied_outputs_ = outputs_;
    return;
  }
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

[[gnu::hot]] ModemInputs HostLine::Inputs() {
  const std::int64_t now = NowMs();
  last_sample_ = now;
  if (state_ == State::kLost && now >= retry_at_) OpenOr(State::kLost);
  if (state_ != State::kOpen || !has_modem_lines_) return ModemInputs{};
  if (waiter_ != nullptr) {
    // What the thread found last, even as it ended (a device lost).
    const bool done = waiter_->done.load(std::memory_order_acquire);
    Refresh(now);
    if (done && waiter_ != nullptr) FallBack();
  }
  if (waiter_ == nullptr && state_ == State::kOpen && device_watch_ == DeviceWatch::kSampled) {
    if (looked_at_ != now) SampleHere(now);
    looked_at_ = kNoLook;
  }
  if (state_ != State::kOpen || !has_modem_lines_) return ModemInputs{};
  ModemInputs in = inputs_;
  // A ring that went by between looks shows once, while it is fresh.
  if (short_ring_.Take()) in.ri = true;
  return in;
}

[[gnu::hot]] void HostLine::SampleHere(std::int64_t now) {
  // The ring count, where it tells of rings between looks, at most every
  // kRecheckMs.
  const bool counting = (traits_.short_by_count || traits_.ring_per_count) && now >= count_at_;
  if (counting) count_at_ = now + kRecheckMs;
  ReadInputs(counting);
}

[[gnu::hot]] bool HostLine::LooksUnchanged() {
  // Bytes read or to be written, and data the wait found, are for the
  // machine's service, which runs after a wait that ends.
  if (state_ != State::kOpen || !has_modem_lines_ || waiter_ != nullptr ||
      device_watch_ != DeviceWatch::kSampled || !watched_ || readable_ ||
      inbox_next_ < inbox_used_ || outbox_used_ > 0 || short_ring_.armed()) {
    return false;
  }
  const ModemInputs before = inputs_;
  const std::uint32_t rings = rings_known_;
  const std::int64_t now = NowMs();
  SampleHere(now);
  looked_at_ = now;
  return state_ == State::kOpen && has_modem_lines_ && inputs_ == before &&
         rings_known_ == rings && !short_ring_.armed();
}

[[gnu::hot]] Line::Watch HostLine::HowWatched() const {
  // Closed, lost or let go, nothing behind the port changes; a lost device
  // is tried again on the loop's timer, whose end wakes the waits.
  if (state_ != State::kOpen) return Watch::kWakes;
  switch (device_watch_) {
    case DeviceWatch::kEvents:
      return Watch::kWakes;
    case DeviceWatch::kPolled:
    case DeviceWatch::kNoModemLines:
      return watched_ ? Watch::kWakes : Watch::kSampled;
    case DeviceWatch::kSampled:
      break;
  }
  return Watch::kSampled;
}

[[gnu::hot]] bool HostLine::Service() {
  // A lost device is tried again on time.
  if (state_ == State::kLost) return NowMs() >= retry_at_;
  if (state_ != State::kOpen || !has_modem_lines_) return false;
  short_ring_.Age();
  if (waiter_ != nullptr) {
    if (waiter_->done.load(std::memory_order_acquire)) return true;
    const std::uint32_t changes = waiter_->changes.load(std::memory_order_acquire);
    const std::int64_t now = NowMs();
    if (changes == changes_seen_ && now < recheck_at_) return false;
    Refresh(now);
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
      if (!up) {
        CancelRetry();
        state_ = State::kReleased;
      }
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

[[gnu::hot]] void HostLine::FlushOutbox() {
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

[[gnu::hot]] bool HostLine::Receive(std::uint8_t& byte) {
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
