// Real RFC 2217 servers for the remote line's tests, on loopback only, each
// with a configuration of the test's own in the test's scratch directory
// and ended by its pid: a pseudo-terminal pair made by socat, ser2net in
// the foreground on one end of it or in front of another server, and the
// scriptable ring server (pyserial's PortManager over a port whose modem
// lines the test sets).
#ifndef BELLSCAN_TESTS_RFC2217_PEERS_H_
#define BELLSCAN_TESTS_RFC2217_PEERS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/loopback_port.h"
#include "tests/session.h"

namespace e2e {

// True while something listens on 127.0.0.1 (or any address) at port, seen
// in /proc/net without connecting to it.
bool Listening(int port);

// A child process with standard output and error in a log file.
class Peer {
 public:
  Peer() = default;
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // with_input: its standard input is a pipe that Say writes to.
  bool Start(const std::vector<std::string>& argv, const std::string& log, bool with_input);
  // SIGTERM, then SIGKILL if it is still there after 3 s; waits for it.
  void Stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // One line to its standard input.
  bool Say(std::string_view line);
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string log_;
};

// Two pseudo-terminals joined by socat: the server's device and the far
// end, where the test plays the modem.
class PtyPair {
 public:
  bool Start(const std::string& dir);
  void Stop() { socat_.Stop(); }
  const std::string& device() const { return device_; }
  const std::string& far_end() const { return far_; }

 private:
  Peer socat_;
  std::string device_;
  std::string far_;
};

// ser2net in the foreground with one connection: accepter
// telnet(rfc2217),tcp,HOST,port (a loopback address) and the connector
// given.
class Ser2net {
 public:
  bool Start(const std::string& dir, int port, const std::string& connector,
             const std::string& host = "127.0.0.1");
  void Stop() { server_.Stop(); }
  int port() const { return port_; }
  const std::string& error() const { return error_; }
  std::string Log() const { return server_.Log(); }

 private:
  Peer server_;
  int port_ = 0;
  std::string error_;
};

// tests/rfc2217_ring_server.py; see there for what it is told and says.
// Bytes as hex digits, two a byte, upper case: the ring server's "send"
// takes them so, and a modem sends an MDMF data message so.
std::string HexText(std::string_view bytes);

class RingServer {
 public:
  // port 0: a free one.
  bool Start(const std::string& dir, int port = 0);
  void Stop() { server_.Stop(); }
  int port() const { return port_; }
  pid_t pid() const { return server_.pid(); }
  bool Say(std::string_view line) { return server_.Say(line); }
  // Says the line and waits until the server has done it.
  bool Do(std::string_view line, int timeout_ms = 15000);
  // How often the server has logged this whole line.
  int Count(std::string_view line) const;
  bool WaitFor(std::string_view line, int times = 1, int timeout_ms = 15000) const;
  std::string Log() const { return server_.Log(); }
  // The modem sends these bytes to the program.
  bool ModemSends(std::string_view bytes) { return Do("send " + HexText(bytes)); }
  // What the program sent the modem as data, in order.
  std::string DataSent() const;
  // RI up until rung holds, as the program's session sees it (false after
  // timeout_ms), then down again.
  bool RingUntil(Session& session, const std::function<bool()>& rung, int timeout_ms = 15000);

 private:
  Peer server_;
  int port_ = 0;
};

// Sleeps in small steps until pred holds; false after timeout_ms.
bool Eventually(const std::function<bool()>& pred, int timeout_ms = 15000);

}  // namespace e2e

#endif  // BELLSCAN_TESTS_RFC2217_PEERS_H_
