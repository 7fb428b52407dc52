#include "platform/net/socket_transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/clock.h"
#include "platform/loop/event_loop.h"

namespace platform::net {
namespace {

// Closing gently reads at most this much of what the peer still sends.
constexpr int kDrainReads = 16;

}  // namespace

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

SocketTransport::~SocketTransport() { Close(false); }

void SocketTransport::Lookup(const std::string& host, std::uint16_t port) {
  CloseSocket();
  looking_ = true;
  resolver_.Start(host, port);
  if (resolver_.fd() >= 0) TheLoop().Watch(resolver_.fd(), EPOLLIN, [this](std::uint32_t) { OnResolver(); });
}

int SocketTransport::Connect(const Endpoint& to) {
  CloseSocket();
  const int fd = ::socket(to.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // The peer's bytes may carry a ring: they end the loop's sleep by the
  // socket's signal where it raises one.
  signals_ = SignalWhenReady(fd);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Best effort, as TCP_NODELAY: a kernel that refuses one of these still
  // connects, and the connection's own questions still find a silent peer.
  if (keepalive_.idle_s > 0) {
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_.idle_s, sizeof keepalive_.idle_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_.interval_s, sizeof keepalive_.interval_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_.count, sizeof keepalive_.count);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  }
  if (keepalive_.unacknowledged_ms > 0) {
    const unsigned int ms = static_cast<unsigned int>(keepalive_.unacknowledged_ms);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.address), to.size) == 0) {
    fd_ = fd;
    Watch();
    return 0;
  }
  const int err = errno;
  if (err != EINPROGRESS) {
    ::close(fd);
    return err;
  }
  fd_ = fd;
  connecting_ = true;
  Watch();
  return EINPROGRESS;
}

long SocketTransport::Send(const char* data, std::size_t size) {
  if (fd_ < 0) return -ENOTCONN;
  while (true) {
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

long SocketTransport::Receive(std::uint8_t* into, std::size_t size) {
  if (fd_ < 0) return -ENOTCONN;
  while (true) {
    const ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

void SocketTransport::WantWrite(bool want) {
  if (want == want_write_) return;
  want_write_ = want;
  Watch();
}

void SocketTransport::Close(bool gently) {
  if (looking_) {
    resolver_.Cancel();
    if (resolver_.fd() >= 0) TheLoop().Unwatch(resolver_.fd());
    looking_ = false;
  }
  if (gently && fd_ >= 0 && !connecting_) {
    ::shutdown(fd_, SHUT_WR);
    std::uint8_t sink[512];
    for (int i = 0; i < kDrainReads && ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
  }
  CloseSocket();
}

void SocketTransport::CloseSocket() {
  connecting_ = false;
  want_write_ = false;
  if (fd_ < 0) return;
  TheLoop().Unwatch(fd_);
  ::close(fd_);
  fd_ = -1;
  signals_ = false;
}

void SocketTransport::Watch() {
  if (fd_ < 0) return;
  const std::uint32_t events = connecting_ ? EPOLLOUT : EPOLLIN | (want_write_ ? EPOLLOUT : 0u);
  // Seen at once: by the socket's signal where it raises one, and a
  // connection under way and output that waits for room by the wait itself.
  const EventLoop::Seen seen =
      signals_ && events == EPOLLIN ? EventLoop::Seen::kBySignal : EventLoop::Seen::kAtOnce;
  TheLoop().Watch(fd_, events, [this](std::uint32_t ready) { OnSocket(ready); }, seen);
}

void SocketTransport::OnSocket(std::uint32_t events) {
  if (connecting_) {
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) return;
    int err = 0;
    socklen_t size = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    connecting_ = false;
    if (err == 0) {
      Watch();
    } else {
      CloseSocket();
    }
    events_.ConnectDone(err);
    return;
  }
  const int fd = fd_;
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) events_.Readable();
  // The handler may have closed or replaced the socket.
  if (fd_ == fd && fd >= 0 && (events & EPOLLOUT) != 0) events_.Writable();
}

void SocketTransport::OnResolver() {
  net::Lookup answer;
  if (!resolver_.Take(answer)) return;
  looking_ = false;
  TheLoop().Unwatch(resolver_.fd());
  events_.Looked(answer);
}

}  // namespace platform::net
