#include "platform/lines/remote_line.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/dos/wake_sources.h"

namespace platform {
namespace {

std::int64_t NowMs() { return TheClock().MonotonicNs() / 1'000'000; }

// The program's waits, until done holds: every source of the program is
// served meanwhile (the clock's waits run their handlers).
template <typename Done>
void WaitInTheLoop(Done done) {
  while (!done()) {
    if (!TheClock().WatchesWakeSources()) ServiceWakeSources();
    TheClock().SleepMs(1);
  }
}

}  // namespace

RemoteLine::~RemoteLine() {
  transport_.Close(false);
  CloseTimer();
}

void RemoteLine::Reset(std::string device, std::string name, RemoteJournal journal) {
  CloseTimer();
  connection_.Reset(std::move(device), std::move(name), journal);
}

void RemoteLine::Shut() {
  connection_.Shut();
  CloseTimer();
}

bool RemoteLine::Attach() {
  if (connection_.state() != RemoteConnection::State::kIdle) return true;
  if (!connection_.address_ok()) return false;
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd_ < 0 || !AddWakeSource(timer_fd_, POLLIN, OnTimer, this)) {
    CloseTimer();
    return false;
  }
  connection_.Start(NowMs());
  Rearm();
  WaitInTheLoop([this] { return connection_.StartSettled(NowMs()); });
  const bool reached = connection_.FinishStart();
  if (!reached) {
    CloseTimer();
    return false;
  }
  Rearm();
  return true;
}

void RemoteLine::SetOutputs(const ModemOutputs& outputs) {
  connection_.SetOutputs(outputs, NowMs());
  Rearm();
}

void RemoteLine::SetSettings(const LineSettings& settings) {
  connection_.SetSettings(settings, NowMs());
  Rearm();
}

void RemoteLine::Send(std::uint8_t byte) {
  connection_.Send(byte, NowMs());
  Rearm();
}

void RemoteLine::Looked(const net::Lookup& answer) {
  connection_.Looked(answer, NowMs());
  Rearm();
}

void RemoteLine::ConnectDone(int err) {
  connection_.ConnectDone(err, NowMs());
  Rearm();
}

void RemoteLine::Readable() {
  connection_.Readable(NowMs());
  Rearm();
}

void RemoteLine::Writable() {
  connection_.Writable(NowMs());
  Rearm();
}

void RemoteLine::OnTimer(int fd, short, void* context) {
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &expirations, sizeof expirations);
  auto* self = static_cast<RemoteLine*>(context);
  self->connection_.Tick(NowMs());
  self->Rearm();
}

void RemoteLine::Rearm() {
  if (timer_fd_ < 0) return;
  const std::int64_t at = connection_.Deadline();
  itimerspec when{};
  if (at > 0) {
    when.it_value.tv_sec = static_cast<time_t>(at / 1000);
    when.it_value.tv_nsec = static_cast<long>(at % 1000) * 1'000'000;
  }
  ::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void RemoteLine::CloseTimer() {
  if (timer_fd_ < 0) return;
  RemoveWakeSource(timer_fd_);
  ::close(timer_fd_);
  timer_fd_ = -1;
}

}  // namespace platform
