/*
 * Binds a datagram socket to the given name and hands over what was sent there, without waiting
 * for more. When the constructor fails, fd_ stays -1: Take then returns an empty list and the
 * destructor closes nothing.
 */
#include "notify/notify_socket_testing.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace notify {

TestNotifySocket::TestNotifySocket(std::string name) : name_(std::move(name)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name_.empty() || name_.size() >= sizeof address.sun_path) return;
  socklen_t length = 0;
  if (name_[0] == '@') {
    // An abstract name: a NUL where the "@" stands, and no NUL at the end.
    std::memcpy(address.sun_path + 1, name_.data() + 1, name_.size() - 1);
    // Each byte counted belongs to an abstract name, so "@ab" adds exactly 3.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
  } else {
    std::memcpy(address.sun_path, name_.data(), name_.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + 1);
  }
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TestNotifySocket::~TestNotifySocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> TestNotifySocket::Take() {
  std::vector<std::string> messages;
  if (fd_ < 0) return messages;
  // The zero timeout ends the loop once the queue is empty, before recv could block.
  for (pollfd fd{fd_, POLLIN, 0}; ::poll(&fd, 1, 0) > 0;) {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is an empty datagram, kept as an empty message.
    if (n < 0) break;
    messages.emplace_back(buffer, static_cast<std::size_t>(n));
  }
  return messages;
}

}  // namespace notify
