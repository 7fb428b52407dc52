#include "platform/lines/remote_line.h"

#include <utility>

#include "platform/dos/signals.h"
#include "platform/loop/event_loop.h"

namespace platform {
namespace {

std::int64_t NowMs() { return TheLoop().Now() / kNsPerMs; }

}  // namespace

RemoteLine::~RemoteLine() {
  transport_.Close(false);
  CancelTimer();
}

void RemoteLine::Reset(std::string device, std::string name, RemoteJournal journal) {
  CancelTimer();
  active_ = false;
  connection_.Reset(std::move(device), std::move(name), std::move(journal));
}

void RemoteLine::Shut() {
  connection_.Shut();
  active_ = false;
  CancelTimer();
}

bool RemoteLine::Attach() {
  if (connection_.state() != RemoteConnection::State::kIdle) return true;
  if (!connection_.address_ok()) return false;
  active_ = true;
  connection_.Start(NowMs());
  Rearm();
  // The loop runs, and with it everything else the program watches, until
  // the first try has come to something: every state before that has a
  // deadline of its own.
  // A stop asked for meanwhile (SIGTERM, SIGINT, SIGHUP) ends the wait: the
  // program goes on to the end it asks for.
  TheLoop().RunUntil([this] { return StopRequested() || connection_.StartSettled(NowMs()); },
                     kNever);
  const bool reached = connection_.FinishStart(!connection_.StartSettled(NowMs()));
  if (!reached) {
    active_ = false;
    CancelTimer();
    return false;
  }
  Rearm();
  return true;
}
// What every cycle asks of the line, out of line so that it sits with the
// rest of the code every cycle runs.
[[gnu::hot]] ModemInputs RemoteLine::Inputs() { return connection_.Inputs(); }
[[gnu::hot]] Line::Watch RemoteLine::HowWatched() const { return Watch::kWakes; }
[[gnu::hot]] bool RemoteLine::Service() { return connection_.Service(); }
[[gnu::hot]] bool RemoteLine::Receive(std::uint8_t& byte) { return connection_.Receive(byte); }
[[gnu::hot]] std::string RemoteLine::Trouble() const { return connection_.Trouble(); }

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

void RemoteLine::Rearm() {
  const std::int64_t at = active_ ? connection_.Deadline() : 0;
  if (at == timer_at_ && (timer_ != 0 || at == 0)) return;
  CancelTimer();
  if (at == 0) return;
  timer_at_ = at;
  timer_ = TheLoop().AddTimer(at * kNsPerMs, [this] {
    timer_ = 0;
    timer_at_ = 0;
    connection_.Tick(NowMs());
    Rearm();
  });
}

void RemoteLine::CancelTimer() {
  if (timer_ != 0) TheLoop().CancelTimer(timer_);
  timer_ = 0;
  timer_at_ = 0;
}

}  // namespace platform
