#include "platform/lines/remote_line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/loop/wake_sources.h"

namespace platform {
namespace {

constexpr std::string_view kScheme = "rfc2217://";
// Bytes from the remote port that nobody has taken yet, and bytes for it
// that the server has not taken yet: past these, more are dropped, as a
// UART's overrun would.
constexpr std::size_t kInMax = 4096;
constexpr std::size_t kOutMax = 65536;
constexpr std::size_t kGreetingMax = 256;
// One wake-up reads at most this many times, so a flood cannot hold the
// program's loop.
constexpr int kReadsPerWake = 16;

std::int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ErrorText(int err) {
  switch (err) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "timed out";
    case EHOSTUNREACH:
      return "no route to host";
    case ENETUNREACH:
      return "network unreachable";
    case ECONNRESET:
    case EPIPE:
      return "connection reset by the server";
    default:
      return std::strerror(err);
  }
}

std::string SecondsText(std::int64_t ms) { return std::to_string(ms / 1000) + " s"; }

// An unquoted "/DEV=rfc2217://..." reads as "rfc2217:", since "/" ends an
// option's value.
bool IsCutScheme(std::string_view value) {
  if (value.size() != kScheme.size() - 2) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (Lower(value[i]) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

bool IsRemoteDevice(std::string_view value) {
  if (IsCutScheme(value)) return true;
  if (value.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (Lower(value[i]) != kScheme[i]) return false;
  }
  return true;
}

bool ParseRemoteAddress(std::string_view value, RemoteAddress& address, std::string& why) {
  if (IsCutScheme(value)) {
    why = "quote the value, as in /DEV=\"rfc2217://host:2217\"";
    return false;
  }
  if (IsRemoteDevice(value)) value.remove_prefix(kScheme.size());
  if (!value.empty() && value.back() == '/') value.remove_suffix(1);
  std::string_view host = value;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) {
      why = "no \"]\" after the IPv6 address";
      return false;
    }
    host = value.substr(1, close - 1);
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        why = "a port follows the address after \":\"";
        return false;
      }
      port = rest.substr(1);
      if (port.empty()) port = "?";
    }
  } else {
    const std::size_t colon = value.rfind(':');
    if (colon != std::string_view::npos) {
      if (value.find(':') != colon) {
        why = "an IPv6 address is written in brackets, as in [::1]:2217";
        return false;
      }
      host = value.substr(0, colon);
      port = value.substr(colon + 1);
      if (port.empty()) port = "?";
    }
  }
  if (host.empty() || host.find('/') != std::string_view::npos) {
    why = "no host: write rfc2217://host:port";
    return false;
  }
  std::uint32_t number = 2217;
  if (!port.empty()) {
    number = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || number > 65535) {
        number = 0;
        break;
      }
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) {
      why = "the port is a number from 1 to 65535";
      return false;
    }
  }
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(number);
  return true;
}

// ---------------------------------------------------------------------------

void ModemView::Connected() {
  Lost();
  first_ = true;
}

void ModemView::Lost() {
  if (levels_ != 0 || pulse_) changed_ = true;
  levels_ = 0;
  known_ = false;
  pulse_ = false;
}

void ModemView::Notify(std::uint8_t state) {
  const std::uint8_t levels = state & 0xF0;
  const bool was_ringing = (levels_ & rfc2217::kStateRi) != 0;
  const bool ringing = (levels & rfc2217::kStateRi) != 0;
  const bool trailing_edge = !first_ && (state & rfc2217::kStateRiTrailingEdge) != 0;
  if ((ringing && !was_ringing) || (trailing_edge && !ringing && !was_ringing)) {
    pulse_ = true;
    pulse_age_ = 0;
    changed_ = true;
  }
  if (levels != levels_) changed_ = true;
  levels_ = levels;
  known_ = true;
  first_ = false;
}

ModemInputs ModemView::Inputs() const {
  ModemInputs in;
  in.cts = (levels_ & rfc2217::kStateCts) != 0;
  in.dsr = (levels_ & rfc2217::kStateDsr) != 0;
  in.dcd = (levels_ & rfc2217::kStateCd) != 0;
  in.ri = (levels_ & rfc2217::kStateRi) != 0 || (pulse_ && pulse_age_ < kFreshServices);
  return in;
}

bool ModemView::TakeChanged() {
  bool changed = changed_;
  changed_ = false;
  if (pulse_) {
    // The sample after a short ring's last fresh service sees it fall.
    if (pulse_age_ < kFreshServices) {
      ++pulse_age_;
      changed = changed || pulse_age_ == kFreshServices;
    } else {
      pulse_ = false;
    }
  }
  return changed;
}

// ---------------------------------------------------------------------------

RemoteLine::~RemoteLine() {
  CloseSocket();
  if (timer_fd_ >= 0) {
    RemoveWakeSource(timer_fd_);
    ::close(timer_fd_);
    timer_fd_ = -1;
  }
}

void RemoteLine::Reset(std::string device, std::string name, RemoteJournal journal) {
  Shut();
  device_ = std::move(device);
  name_ = std::move(name);
  journal_ = journal;
  std::string why;
  address_ok_ = ParseRemoteAddress(device_, address_, why);
  failure_ = address_ok_ ? "" : device_ + ": " + why;
  trouble_.clear();
  peers_.clear();
  peer_sizes_.clear();
  peer_ = peers_tried_ = 0;
  state_ = State::kIdle;
  ever_up_ = session_up_ = false;
  retry_ms_ = kFirstRetryMs;
  modem_ = ModemView{};
  in_.clear();
  out_.clear();
  greeting_.clear();
  outputs_ = sent_outputs_ = ModemOutputs{};
  settings_ = LineSettings{};
  settings_known_ = settings_sent_ = false;
}

void RemoteLine::Shut() {
  if (state_ == State::kUp && !out_.empty()) {
    FlushOut();
    // What the driver said last (DTR and RTS dropped) is worth a moment.
    const std::int64_t until = NowMs() + 200;
    while (state_ == State::kUp && !out_.empty() && NowMs() < until) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 50) > 0) FlushOut();
    }
  }
  CloseGently();
  if (timer_fd_ >= 0) {
    RemoveWakeSource(timer_fd_);
    ::close(timer_fd_);
    timer_fd_ = -1;
  }
  if (state_ != State::kIdle) state_ = State::kReleased;
  modem_.Lost();
}

bool RemoteLine::Resolve(std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address_.port);
  const int err = ::getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found);
  if (err != 0) {
    if (err == EAI_NONAME || err == EAI_NODATA || err == EAI_FAIL || err == EAI_ADDRFAMILY) {
      why = "no such host";
    } else if (err == EAI_AGAIN) {
      why = "no such host (the name server did not answer)";
    } else if (err == EAI_SYSTEM) {
      why = std::strerror(errno);
    } else {
      why = ::gai_strerror(err);
    }
    return false;
  }
  peers_.clear();
  peer_sizes_.clear();
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    peers_.push_back(s);
    peer_sizes_.push_back(a->ai_addrlen);
  }
  ::freeaddrinfo(found);
  if (peers_.empty()) {
    why = "no such host";
    return false;
  }
  return true;
}

bool RemoteLine::Attach() {
  if (state_ != State::kIdle) return true;
  if (!address_ok_) return false;
  std::string why;
  // Names are looked up once, here: a look-up later, while the monitor
  // runs, could hold it for as long as a name server takes.
  if (!Resolve(why)) {
    failure_ = device_ + ": " + why;
    return false;
  }
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd_ < 0 || !AddWakeSource(timer_fd_, POLLIN, OnTimer, this)) {
    failure_ = device_ + ": " + std::strerror(timer_fd_ < 0 ? errno : EMFILE);
    Shut();
    state_ = State::kIdle;
    return false;
  }
  attaching_ = true;
  std::int64_t now = NowMs();
  peer_ = peers_tried_ = 0;
  StartConnect(now);
  std::int64_t greeting_end = 0;
  // At start the program waits for the answer, so that a port that cannot
  // be reached fails the open with the reason why.
  while (true) {
    now = NowMs();
    std::int64_t until = deadline_;
    if (state_ == State::kUp) {
      if (session_up_) break;
      if (greeting_end == 0) greeting_end = now + kGreetingMs;
      if (now >= greeting_end) break;  // a quiet server: it may speak later
      until = greeting_end;
    } else if (state_ != State::kConnecting) {
      break;
    }
    pollfd p{fd_, static_cast<short>(state_ == State::kConnecting ? POLLOUT : POLLIN), 0};
    const int wait = static_cast<int>(std::clamp<std::int64_t>(until - now, 0, 1000));
    const int n = ::poll(&p, 1, wait);
    if (n > 0) {
      OnSocket(fd_, p.revents, this);
    } else if (n == 0 || errno != EINTR) {
      Tick(NowMs());
    }
  }
  attaching_ = false;
  if (state_ != State::kUp) {
    failure_ = device_ + ": " + trouble_;
    Shut();
    state_ = State::kIdle;
    return false;
  }
  failure_.clear();
  if (!session_up_) Note(Priority::kInfo, "connected to " + PeerText() + "; the server has not spoken yet");
  return true;
}

bool RemoteLine::StartConnect(std::int64_t now) {
  int last_err = ECONNREFUSED;
  while (peers_tried_ < peers_.size()) {
    const sockaddr_storage& peer = peers_[peer_];
    const int fd = ::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), peer_sizes_[peer_]) == 0) {
        fd_ = fd;
        Opened(now);
        return true;
      }
      if (errno == EINPROGRESS) {
        fd_ = fd;
        state_ = State::kConnecting;
        deadline_ = now + kConnectTimeoutMs;
        WatchSocket();
        Rearm();
        return true;
      }
      last_err = errno;
      ::close(fd);
    } else {
      last_err = errno;
    }
    ++peers_tried_;
    if (peers_tried_ < peers_.size()) peer_ = (peer_ + 1) % peers_.size();
  }
  Lose(ErrorText(last_err), now);
  return false;
}

void RemoteLine::ConnectDone(int err, std::int64_t now) {
  if (err == 0) {
    Opened(now);
    return;
  }
  CloseSocket();
  ++peers_tried_;
  if (peers_tried_ < peers_.size()) {
    peer_ = (peer_ + 1) % peers_.size();
    StartConnect(now);
    return;
  }
  Lose(ErrorText(err), now);
}

void RemoteLine::Opened(std::int64_t now) {
  // The trouble stays until the server has spoken: a port that accepts and
  // then turns us away, or says nothing, is not back yet.
  state_ = State::kUp;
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
  WatchSocket();
  FlushOut();
  Rearm();
}

void RemoteLine::OnSocket(int, short revents, void* context) {
  auto* self = static_cast<RemoteLine*>(context);
  const std::int64_t now = NowMs();
  if (self->state_ == State::kConnecting) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(self->fd_, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    self->ConnectDone(err, now);
    return;
  }
  if (self->state_ != State::kUp) return;
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) self->ReadSocket(now);
  if (self->state_ == State::kUp && (revents & POLLOUT) != 0) self->FlushOut();
}

void RemoteLine::OnTimer(int fd, short, void* context) {
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &expirations, sizeof expirations);
  static_cast<RemoteLine*>(context)->Tick(NowMs());
}

void RemoteLine::ReadSocket(std::int64_t now) {
  std::uint8_t buffer[4096];
  for (int reads = 0; reads < kReadsPerWake && state_ == State::kUp; ++reads) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      last_heard_ = now;
      answer_due_ = 0;
      decoded_.Clear();
      telnet_.Feed(buffer, static_cast<std::size_t>(n), decoded_);
      Take(decoded_, now);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A server that turns us away says why first, and its close may come
    // as a reset, for the commands it did not read.
    const std::string text = GreetingText();
    if (!text.empty()) {
      Lose(text, now);
    } else {
      Lose(n == 0 ? "connection closed by the server" : ErrorText(errno), now);
    }
    return;
  }
  if (state_ == State::kUp) {
    FlushOut();
    Rearm();
  }
}

void RemoteLine::Take(const rfc2217::Decoded& decoded, std::int64_t now) {
  out_ += decoded.reply;
  for (const rfc2217::PortNotice& notice : decoded.notices) {
    if (!session_up_) {
      // The server serves the port: what it sent before is the modem's.
      session_up_ = true;
      trouble_.clear();
      retry_ms_ = kFirstRetryMs;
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
  if (telnet_.port_refused()) Lose("the server does not share a serial port (RFC 2217)", now);
}

void RemoteLine::FlushOut() {
  while (state_ == State::kUp && !out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Lose(ErrorText(errno), NowMs());
      return;
    }
    break;
  }
  if (state_ == State::kUp) WatchSocket();
}

void RemoteLine::Lose(const std::string& reason, std::int64_t now) {
  const bool was_serving = state_ == State::kUp && session_up_;
  const std::string peer = peers_.empty() ? address_.host : PeerText();
  CloseSocket();
  modem_.Lost();
  in_.clear();
  out_.clear();
  trouble_ = reason;
  state_ = State::kWaiting;
  deadline_ = now + retry_ms_;
  if (!attaching_) {
    Note(Priority::kWarning, (was_serving ? "connection to " + peer + " lost: " : peer + ": ") + reason +
         "; trying again in " + SecondsText(retry_ms_));
  }
  retry_ms_ = std::min(retry_ms_ * 2, kMaxRetryMs);
  session_up_ = false;
  Rearm();
}

void RemoteLine::CloseGently() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  std::uint8_t sink[512];
  for (int i = 0; i < kReadsPerWake && ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  CloseSocket();
}

void RemoteLine::CloseSocket() {
  if (fd_ < 0) return;
  RemoveWakeSource(fd_);
  ::close(fd_);
  fd_ = -1;
}

void RemoteLine::Tick(std::int64_t now) {
  switch (state_) {
    case State::kConnecting:
      if (now < deadline_) break;
      CloseSocket();
      ++peers_tried_;
      if (peers_tried_ < peers_.size()) {
        peer_ = (peer_ + 1) % peers_.size();
        StartConnect(now);
      } else {
        Lose("timed out", now);
      }
      return;
    case State::kWaiting:
      if (now < deadline_) break;
      peers_tried_ = 0;
      StartConnect(now);
      return;
    case State::kUp:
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
        FlushOut();
      }
      break;
    case State::kIdle:
    case State::kReleased:
      break;
  }
  Rearm();
}

void RemoteLine::Rearm() {
  if (timer_fd_ < 0) return;
  std::int64_t at = 0;
  switch (state_) {
    case State::kConnecting:
    case State::kWaiting:
      at = deadline_;
      break;
    case State::kUp:
      at = answer_due_ != 0 ? answer_due_ : last_heard_ + kQuietMs;
      break;
    case State::kIdle:
    case State::kReleased:
      break;
  }
  itimerspec when{};
  if (at > 0) {
    when.it_value.tv_sec = static_cast<time_t>(at / 1000);
    when.it_value.tv_nsec = static_cast<long>(at % 1000) * 1'000'000;
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr);
}

void RemoteLine::WatchSocket() {
  if (fd_ < 0) return;
  short events = POLLOUT;
  if (state_ == State::kUp) events = static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
  AddWakeSource(fd_, events, OnSocket, this);
}

void RemoteLine::QueueSettings() {
  // Until the driver sets a rate, the port keeps the server's format: the
  // UART's power-on registers (divisor 0) say nothing of what is wanted.
  if (!settings_known_ || settings_.divisor == 0) return;
  const rfc2217::PortSettings wanted = rfc2217::PortSettingsOf(settings_);
  if (settings_sent_ && wanted == sent_settings_) return;
  rfc2217::AppendSettings(wanted, out_);
  sent_settings_ = wanted;
  settings_sent_ = true;
}

void RemoteLine::QueueOutputs(bool all) {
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

ModemInputs RemoteLine::Inputs() {
  if (state_ != State::kUp) return ModemInputs{};
  return modem_.Inputs();
}

bool RemoteLine::Service() { return modem_.TakeChanged(); }

std::string RemoteLine::Trouble() const {
  if (state_ == State::kIdle || state_ == State::kReleased || trouble_.empty()) return {};
  if (state_ == State::kUp && session_up_) return {};
  return device_ + ": " + trouble_;
}

void RemoteLine::SetOutputs(const ModemOutputs& outputs) {
  const bool was_up = outputs_.dtr || outputs_.rts;
  const bool up = outputs.dtr || outputs.rts;
  outputs_ = outputs;
  switch (state_) {
    case State::kUp:
      QueueOutputs(false);
      FlushOut();
      if (was_up && !up) {
        // The driver has let the port go: so does the program, and the
        // server's port is free for someone else.
        CloseGently();
        modem_.Lost();
        state_ = State::kReleased;
        Rearm();
      }
      return;
    case State::kConnecting:
    case State::kWaiting:
      if (!up) {
        CloseSocket();
        state_ = State::kReleased;
        Rearm();
      }
      return;
    case State::kReleased:
      if (up) {
        peers_tried_ = 0;
        StartConnect(NowMs());
      }
      return;
    case State::kIdle:
      return;  // the outputs go out once connected
  }
}

void RemoteLine::SetSettings(const LineSettings& settings) {
  settings_ = settings;
  settings_known_ = true;
  if (state_ != State::kUp) return;
  QueueSettings();
  FlushOut();
}

void RemoteLine::Send(std::uint8_t byte) {
  if (state_ != State::kUp) return;  // nothing on the line to hear it
  if (out_.size() >= kOutMax) return;
  telnet_.AppendData(byte, out_);
  FlushOut();
}

bool RemoteLine::Receive(std::uint8_t& byte) {
  if (in_.empty()) return false;
  byte = in_.front();
  in_.pop_front();
  return true;
}

void RemoteLine::Note(Priority priority, const std::string& text) const {
  if (journal_ == nullptr) return;
  journal_(priority, name_ + " " + device_ + ": " + text);
}

std::string RemoteLine::PeerText() const {
  if (peers_.empty()) return address_.host;
  const sockaddr_storage& peer = peers_[peer_];
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(six->sin6_port));
  }
  const auto* four = reinterpret_cast<const sockaddr_in*>(&peer);
  ::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(four->sin_port));
}

std::string RemoteLine::GreetingText() const {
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
