// A service manager of a test's own: the datagram socket systemd listens
// on for a service's notifications, at a path or with an abstract name,
// and the messages that arrived on it.
#ifndef BELLSCAN_NOTIFY_NOTIFY_SOCKET_TESTING_H_
#define BELLSCAN_NOTIFY_NOTIFY_SOCKET_TESTING_H_

#include <string>
#include <vector>

namespace notify {

class TestNotifySocket {
 public:
  // name is a path, or "@" and an abstract name, as NOTIFY_SOCKET names
  // either; see ok() for whether it could be bound.
  explicit TestNotifySocket(std::string name);
  ~TestNotifySocket();
  TestNotifySocket(const TestNotifySocket&) = delete;
  TestNotifySocket& operator=(const TestNotifySocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  // What NOTIFY_SOCKET says to reach it.
  const std::string& name() const { return name_; }
  // The messages that arrived since the last call, each datagram one (a
  // datagram to a local socket is there once sendto returns).
  std::vector<std::string> Take();

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_NOTIFY_SOCKET_TESTING_H_
