#include "platform/lines/host_line.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/dos/wake_sources.h"

namespace platform {
namespace {

// Without a register read to sample them, the modem lines are looked at
// this often by the machine's service, for the modem-status interrupt.
constexpr std::int64_t kSampleMs = 10;

constexpr int kDtrRts = TIOCM_DTR | TIOCM_RTS;

bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }
bool TryLater(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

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
  // The line comes up as the driver left it: its format, DTR and RTS.
  settings_applied_ = false;
  ApplySettings();
  ApplyOutputs(true);
  return state_ == State::kOpen;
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
  int bits = 0;
  const int err = seams_.modem->Get(fd_, bits);
  if (err != 0) {
    if (NoModemLines(err)) has_modem_lines_ = false;
    if (LostError(err)) Lose(err);
    return ModemInputs{};
  }
  return ModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                     (bits & TIOCM_CAR) != 0};
}

Line::Watch HostLine::HowWatched() const {
  // Closed, lost or let go, nothing behind the port changes; a lost device
  // is tried again at the polls, which come at least once a poll cycle.
  if (state_ != State::kOpen) return Watch::kWakes;
  return has_modem_lines_ || !watched_ ? Watch::kSampled : Watch::kWakes;
}

bool HostLine::Service() {
  // Without a register read to sample them, the modem lines are looked at
  // this often, for the modem-status interrupt; a lost device is tried
  // again on time.
  if (state_ == State::kLost) return NowMs() >= retry_at_;
  if (state_ != State::kOpen || !has_modem_lines_) return false;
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
