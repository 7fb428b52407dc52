// The real socket's options, on a loopback connection: what the kernel is
// asked to watch is what the socket carries.
#include "platform/net/socket_transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace platform::net {
namespace {

// The test reads the options straight after Connect and never runs the loop, so these only have to
// exist.
class NoEvents final : public TransportEvents {
 public:
  void Looked(const Lookup&) override {}
  void ConnectDone(int) override {}
  void Readable() override {}
  void Writable() override {}
};

// A listening socket on a free loopback port, closed at the end.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // The port is left 0, so bind has the kernel pick a free one, and getsockname writes that port
    // back into at for the endpoint.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      return;
    }
    std::memcpy(&endpoint_.address, &at, sizeof at);
    endpoint_.size = sizeof at;
    ok_ = true;
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  Endpoint endpoint_{};
};

// The option's value, or a number below -1000 when it cannot be read: an errno of 9 gives -1009,
// which no value expected here can match.
int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, level, name, &value, &size) != 0) return -errno - 1000;
  return value;
}

TEST(SocketTransportTest, TheKernelWatchesTheConnectionAsAskedAndOnlyWhenAsked) {
  Listener listener;
  ASSERT_TRUE(listener.ok()) << std::strerror(errno);
  NoEvents events;
  {
    SocketTransport transport(events);
    // Four different numbers, so that options set in each other's place would show.
    transport.SetKeepalive({.idle_s = 7, .interval_s = 3, .count = 4, .unacknowledged_ms = 19000});
    const int err = transport.Connect(listener.endpoint());
    // Either result leaves the descriptor open, and Connect sets the options before it calls
    // connect, so they can be read while the handshake is still under way.
    ASSERT_TRUE(err == 0 || err == EINPROGRESS) << std::strerror(err);
    const int fd = transport.fd();
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 7);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 19000);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  }
  {
    // Not asked: no watch.
    SocketTransport transport(events);
    // Without SetKeepalive the transport's Keepalive is all zero, so Connect skips both groups of
    // options and the socket keeps the kernel's defaults.
    const int err = transport.Connect(listener.endpoint());
    ASSERT_TRUE(err == 0 || err == EINPROGRESS) << std::strerror(err);
    EXPECT_EQ(IntOption(transport.fd(), SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(IntOption(transport.fd(), IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
  }
}

}  // namespace
}  // namespace platform::net
