#include "platform/lines/remote_connection.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {
namespace {

std::string SecondsText(std::int64_t ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

void RemoteConnection::Reset(std::string device, std::string name, RemoteJournal journal) {
  transport_.Close(false);
  device_ = std::move(device);
  name_ = std::move(name);
  journal_ = std::move(journal);
  std::string why;
  address_ = RemoteAddress{};
  address_ok_ = ParseRemoteAddress(device_, address_, why);
  failure_ = address_ok_ ? "" : device_ + ": " + why;
  trouble_.clear();
  peers_.clear();
  peer_ = 0;
  state_ = State::kIdle;
  attaching_ = ever_up_ = session_up_ = false;
  backoff_.Reached();
  modem_ = ModemView{};
  in_.clear();
  out_.clear();
  greeting_.clear();
  outputs_ = sent_outputs_ = ModemOutputs{};
  settings_ = LineSettings{};
  settings_known_ = settings_sent_ = false;
}

void RemoteConnection::Start(std::int64_t now) {
  if (state_ != State::kIdle || !address_ok_) return;
  attaching_ = true;
  BeginTry(now);
}

bool RemoteConnection::StartSettled(std::int64_t now) const {
  switch (state_) {
    case State::kLooking:
    case State::kConnecting:
      return false;
    case State::kUp:
      // A quiet server: it may speak later.
      return session_up_ || now >= up_since_ + kGreetingMs;
    default:
      return true;
  }
}

bool RemoteConnection::FinishStart(bool cut_short) {
  attaching_ = false;
  if (cut_short) return true;
  if (state_ != State::kUp) {
    failure_ = device_ + ": " + (trouble_.empty() ? "not reached" : trouble_);
    Shut();
    state_ = State::kIdle;
    backoff_.Reached();
    return false;
  }
  failure_.clear();
  if (!session_up_) Note(Priority::kInfo, "connected to " + PeerText() + "; the server has not spoken yet");
  return true;
}

void RemoteConnection::BeginTry(std::int64_t now) {
  // The name is looked up at every try, off the program's thread: an
  // address that moved is found again, and a name server that does not
  // answer costs a try, never the monitor's time.
  state_ = State::kLooking;
  deadline_ = now + kLookupTimeoutMs;
  peers_.clear();
  peer_ = 0;
  transport_.SetKeepalive(kKeepalive);
  transport_.Lookup(address_.host, address_.port);
}

void RemoteConnection::Looked(const net::Lookup& answer, std::int64_t now) {
  if (state_ != State::kLooking) return;
  if (!answer.why.empty() || answer.endpoints.empty()) {
    Lose(answer.why.empty() ? "no such host" : answer.why, now);
    return;
  }
  peers_ = answer.endpoints;
  peer_ = 0;
  ConnectNext(0, now);
}

// Tries the addresses from peer_ on until one connects or is on its way.
void RemoteConnection::ConnectNext(int last_err, std::int64_t now) {
  while (peer_ < peers_.size()) {
    const int err = transport_.Connect(peers_[peer_]);
    if (err == 0) {
      Opened(now);
      return;
    }
    if (err == EINPROGRESS) {
      state_ = State::kConnecting;
      deadline_ = now + kConnectTimeoutMs;
      return;
    }
    last_err = err;
    ++peer_;
  }
  peer_ = peers_.empty() ? 0 : peers_.size() - 1;
  Lose(net::ErrorText(last_err == 0 ? ECONNREFUSED : last_err), now);
}

void RemoteConnection::ConnectDone(int err, std::int64_t now) {
  if (state_ != State::kConnecting) return;
  if (err == 0) {
    Opened(now);
    return;
  }
  ++peer_;
  ConnectNext(err, now);
}

void RemoteConnection::Opened(std::int64_t now) {
  // The trouble stays until the server has spoken: a port that accepts and
  // then turns us away, or says nothing, is not back yet.
  state_ = State::kUp;
  up_since_ = now;
  greeting_over_ = false;
  telnet_ = rfc2217::Client{};
  modem_.Connected();
  session_up_ = false;
  greeting_.clear();
  in_.clear();
  out_.clear();
  last_heard_ = now;
  answer_due_ = 0;
  // Everything goes out at once, without waiting for the server to agree
  // to the port option: servers read commands as they come, and the line
  // comes up as the driver left it. The mask asks for every line and
  // change; servers that notify only about masked bits need it.
  telnet_.Start(out_);
  rfc2217::AppendPortCommand(rfc2217::kSetModemStateMask, 0xFF, out_);
  settings_sent_ = false;
  QueueSettings();
  QueueOutputs(true);
  Flush(now);
}

void RemoteConnection::Readable(std::int64_t now) {
  if (state_ != State::kUp) return;
  std::uint8_t buffer[4096];
  for (int reads = 0; reads < kReadsPerEvent; ++reads) {
    const long n = transport_.Receive(buffer, sizeof buffer);
    if (n > 0) {
      last_heard_ = now;
      answer_due_ = 0;
      decoded_.Clear();
      telnet_.Feed(buffer, static_cast<std::size_t>(n), decoded_);
      Take(decoded_);
      if (telnet_.port_refused()) {
        Lose("the server does not share a serial port (RFC 2217)", now);
        return;
      }
      // The answers a server asks for count against what it must read.
      if (out_.size() > kOutMax) {
        Lose("the server does not read what it is sent", now);
        return;
      }
      continue;
    }
    if (n == -EAGAIN) break;
    // A server that turns us away says why first, and its close may come
    // as a reset, for the commands it did not read.
    const std::string text = GreetingText();
    if (!text.empty()) {
      Lose(text, now);
    } else {
      Lose(n == 0 ? "connection closed by the server" : net::ErrorText(static_cast<int>(-n)), now);
    }
    return;
  }
  Flush(now);
}

void RemoteConnection::Writable(std::int64_t now) {
  if (state_ == State::kUp) Flush(now);
}

void RemoteConnection::Take(const rfc2217::Decoded& decoded) {
  out_ += decoded.reply;
  for (const rfc2217::PortNotice& notice : decoded.notices) {
    if (!session_up_) {
      // The server serves the port: what it sent before is the modem's.
      session_up_ = true;
      trouble_.clear();
      backoff_.Reached();
      for (char c : greeting_) {
        if (in_.size() < kInMax) in_.push_back(static_cast<std::uint8_t>(c));
      }
      greeting_.clear();
      Note(Priority::kInfo, std::string(ever_up_ ? "connected again to " : "connected to ") + PeerText());
      ever_up_ = true;
    }
    if (notice.command == rfc2217::kNotifyModemState) {
      modem_.Notify(static_cast<std::uint8_t>(notice.value));
    }
  }
  for (char c : decoded.data) {
    if (session_up_) {
      if (in_.size() < kInMax) in_.push_back(static_cast<std::uint8_t>(c));
    } else if (greeting_.size() < kGreetingMax) {
      greeting_.push_back(c);
    }
  }
}

bool RemoteConnection::Flush(std::int64_t now) {
  while (state_ == State::kUp && !out_.empty()) {
    const long n = transport_.Send(out_.data(), out_.size());
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n == -EAGAIN || n == 0) break;
    Lose(net::ErrorText(static_cast<int>(-n)), now);
    return false;
  }
  if (state_ != State::kUp) return false;
  if (out_.size() > kOutMax) {
    Lose("the server does not read what it is sent", now);
    return false;
  }
  transport_.WantWrite(!out_.empty());
  return true;
}

void RemoteConnection::Lose(const std::string& reason, std::int64_t now) {
  const bool was_serving = state_ == State::kUp && session_up_;
  const std::string peer = peers_.empty() ? address_.host : PeerText();
  transport_.Close(false);
  modem_.Lost();
  in_.clear();
  out_.clear();
  session_up_ = false;
  // Lost as the port was let go: let go all the same, nothing to try again.
  if (releasing_) {
    state_ = State::kReleased;
    return;
  }
  trouble_ = reason;
  state_ = State::kWaiting;
  const std::int64_t wait = backoff_.Fail();
  deadline_ = now + wait;
  if (!attaching_) {
    Note(Priority::kWarning, (was_serving ? "connection to " + peer + " lost: " : peer + ": ") + reason +
         "; trying again in " + SecondsText(wait));
  }
}

void RemoteConnection::Release() {
  transport_.Close(true);
  modem_.Lost();
  in_.clear();
  out_.clear();
  state_ = State::kReleased;
}

void RemoteConnection::Shut() {
  if (state_ == State::kUp) Flush(0);
  if (state_ == State::kUp) {
    transport_.Close(true);
  } else {
    transport_.Close(false);
  }
  if (state_ != State::kIdle) state_ = State::kReleased;
  modem_.Lost();
  in_.clear();
  out_.clear();
}

void RemoteConnection::Tick(std::int64_t now) {
  switch (state_) {
    case State::kLooking:
      if (now >= deadline_) {
        transport_.Close(false);
        Lose("name lookup timed out", now);
      }
      return;
    case State::kConnecting:
      if (now < deadline_) return;
      ++peer_;
      if (peer_ < peers_.size()) {
        ConnectNext(ETIMEDOUT, now);
      } else {
        peer_ = peers_.size() - 1;
        Lose("timed out", now);
      }
      return;
    case State::kWaiting:
      if (now >= deadline_) BeginTry(now);
      return;
    case State::kUp:
      if (now >= up_since_ + kGreetingMs) greeting_over_ = true;
      if (answer_due_ != 0 && now >= answer_due_) {
        Lose("the server stopped answering", now);
        return;
      }
      if (answer_due_ == 0 && now - last_heard_ >= kQuietMs) {
        // ser2net answers the rate query but not the modem-state poll;
        // pyserial answers both.
        const std::uint8_t query[4] = {0, 0, 0, 0};
        rfc2217::AppendPortCommand(rfc2217::kSetBaudRate, query, 4, out_);
        rfc2217::AppendPortCommand(rfc2217::kNotifyModemState, nullptr, 0, out_);
        answer_due_ = now + kAnswerMs;
        Flush(now);
      }
      return;
    case State::kIdle:
    case State::kReleased:
      return;
  }
}

std::int64_t RemoteConnection::Deadline() const {
  switch (state_) {
    case State::kLooking:
    case State::kConnecting:
    case State::kWaiting:
      return deadline_;
    case State::kUp: {
      const std::int64_t at = answer_due_ != 0 ? answer_due_ : last_heard_ + kQuietMs;
      if (attaching_ && !session_up_ && !greeting_over_) return std::min(at, up_since_ + kGreetingMs);
      return at;
    }
    case State::kIdle:
    case State::kReleased:
      return 0;
  }
  return 0;
}

void RemoteConnection::QueueSettings() {
  // Until the driver sets a rate, the port keeps the server's format: the
  // UART's power-on registers (divisor 0) say nothing of what is wanted.
  if (!settings_known_ || settings_.divisor == 0) return;
  const rfc2217::PortSettings wanted = rfc2217::PortSettingsOf(settings_);
  if (settings_sent_ && wanted == sent_settings_) return;
  rfc2217::AppendSettings(wanted, out_);
  sent_settings_ = wanted;
  settings_sent_ = true;
}

void RemoteConnection::QueueOutputs(bool all) {
  // Servers need not acknowledge these, and some never do: nothing waits.
  if (all || outputs_.dtr != sent_outputs_.dtr) {
    rfc2217::AppendPortCommand(rfc2217::kSetControl,
                               outputs_.dtr ? rfc2217::kDtrOn : rfc2217::kDtrOff, out_);
  }
  if (all || outputs_.rts != sent_outputs_.rts) {
    rfc2217::AppendPortCommand(rfc2217::kSetControl,
                               outputs_.rts ? rfc2217::kRtsOn : rfc2217::kRtsOff, out_);
  }
  sent_outputs_ = outputs_;
}

[[gnu::hot]] ModemInputs RemoteConnection::Inputs() const {
  if (state_ != State::kUp) return ModemInputs{};
  return modem_.Inputs();
}

[[gnu::hot]] std::string RemoteConnection::Trouble() const {
  if (state_ == State::kIdle || state_ == State::kReleased || trouble_.empty()) return {};
  if (state_ == State::kUp && session_up_) return {};
  return device_ + ": " + trouble_;
}

void RemoteConnection::SetOutputs(const ModemOutputs& outputs, std::int64_t now) {
  const bool was_up = outputs_.dtr || outputs_.rts;
  const bool up = outputs.dtr || outputs.rts;
  outputs_ = outputs;
  switch (state_) {
    case State::kUp:
      QueueOutputs(false);
      // The driver has let the port go: so does the program, and the
      // server's port is free for someone else. A connection that fails
      // as the last words go out is let go all the same, not tried again.
      releasing_ = was_up && !up;
      if (Flush(now) && releasing_) Release();
      releasing_ = false;
      return;
    case State::kLooking:
    case State::kConnecting:
    case State::kWaiting:
      if (!up) {
        transport_.Close(false);
        state_ = State::kReleased;
      }
      return;
    case State::kReleased:
      if (up) BeginTry(now);
      return;
    case State::kIdle:
      return;  // the outputs go out once connected
  }
}

void RemoteConnection::SetSettings(const LineSettings& settings, std::int64_t now) {
  settings_ = settings;
  settings_known_ = true;
  if (state_ != State::kUp) return;
  QueueSettings();
  Flush(now);
}

void RemoteConnection::Send(std::uint8_t byte, std::int64_t now) {
  if (state_ != State::kUp) return;  // nothing on the line to hear it
  telnet_.AppendData(byte, out_);
  Flush(now);
}

[[gnu::hot]] bool RemoteConnection::Receive(std::uint8_t& byte) {
  if (in_.empty()) return false;
  byte = in_.front();
  in_.pop_front();
  return true;
}

void RemoteConnection::Note(Priority priority, const std::string& text) const {
  if (journal_ == nullptr) return;
  journal_(priority, name_ + " " + device_ + ": " + text);
}

std::string RemoteConnection::PeerText() const {
  if (peers_.empty()) return address_.host;
  return peers_[std::min(peer_, peers_.size() - 1)].Text();
}

std::string RemoteConnection::GreetingText() const {
  // The server's own words when it turns us away ("Port already in use"):
  // the first line of printable text.
  std::string text;
  for (char c : greeting_) {
    if (c == '\r' || c == '\n') {
      if (!text.empty()) break;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) text.push_back(c);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > 70) text.resize(70);
  return text;
}

}  // namespace platform
