// A serial port on another machine, shared over the network with RFC 2217
// (ser2net, pyserial and serial servers speak it): the line format, DTR and
// RTS go to the remote port as the driver programs them; CTS, DSR, RI and
// DCD come from the server's modem-state notifications; data goes both
// ways. The socket and one timer are wake sources of the program's waits,
// so nothing polls the network. A connection that is refused, lost or goes
// silent reads as no modem lines active, and is made again after 1 s,
// doubling to 30 s, with the line as the driver left it.
#ifndef BELLSCAN_PLATFORM_LINES_REMOTE_LINE_H_
#define BELLSCAN_PLATFORM_LINES_REMOTE_LINE_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/journal.h"
#include "platform/lines/rfc2217_codec.h"
#include "platform/pc/line.h"

namespace platform {

// "rfc2217://" in any case; also "rfc2217:" alone, what is left of an
// unquoted value, so that the port can say how to write it.
bool IsRemoteDevice(std::string_view value);

// What follows "rfc2217://": "host:port", "[v6 address]:port", or a host
// alone for port 2217; a "/" at the end is allowed. False with why set when
// it is none of these.
struct RemoteAddress {
  std::string host;
  std::uint16_t port = 2217;
};
bool ParseRemoteAddress(std::string_view value, RemoteAddress& address, std::string& why);

// The modem lines as the server's notifications tell them. A ring is RI
// seen rising, or the server's trailing-edge bit while RI was not seen
// active: a ring that came and went between two notifications, or a
// server that passes on only the change bits. Such a ring shows as RI
// active for the next few services of the machine, so that the next poll
// of the ring indicator finds it once and the post-ring wait outlasts it.
class ModemView {
 public:
  // A new connection: nothing is known until the server says. Its first
  // notification may be left over from an earlier connection: its levels
  // count, its change bits do not.
  void Connected();
  // No server: no line is active.
  void Lost();
  void Notify(std::uint8_t state);

  ModemInputs Inputs() const;
  // True once after the levels changed; counts the machine's services for
  // a short ring's freshness.
  bool TakeChanged();
  bool known() const { return known_; }

 private:
  static constexpr std::uint32_t kFreshServices = 4;
  std::uint8_t levels_ = 0;
  bool known_ = false;
  bool first_ = true;
  bool changed_ = false;
  bool pulse_ = false;
  std::uint32_t pulse_age_ = 0;
};

// A line of the journal (standard error in service mode) at its priority;
// none by default.
using RemoteJournal = void (*)(Priority priority, std::string_view line);

class RemoteLine final : public Line {
 public:
  static constexpr std::int64_t kConnectTimeoutMs = 5000;
  // At start, how long the server has to show whether it serves the port
  // (its first notification) or turns us away with a text.
  static constexpr std::int64_t kGreetingMs = 1000;
  static constexpr std::int64_t kFirstRetryMs = 1000;
  static constexpr std::int64_t kMaxRetryMs = 30000;
  // A server quiet this long is asked something every server answers, and
  // one that does not answer within kAnswerMs is taken as gone.
  static constexpr std::int64_t kQuietMs = 5000;
  static constexpr std::int64_t kAnswerMs = 5000;

  RemoteLine() = default;
  ~RemoteLine() override;
  RemoteLine(const RemoteLine&) = delete;
  RemoteLine& operator=(const RemoteLine&) = delete;

  // Forgets any connection and names the port ("rfc2217://..."), and the
  // name the journal gives the line.
  void Reset(std::string device, std::string name, RemoteJournal journal);
  // Closes the connection at the end of the program, after the last of
  // what the driver said has gone out.
  void Shut();

  bool Attach() override;
  ModemInputs Inputs() override;
  // The socket and the timer are wake sources: nothing need be sampled.
  Watch HowWatched() const override { return Watch::kWakes; }
  bool Service() override;
  void SetOutputs(const ModemOutputs& outputs) override;
  void SetSettings(const LineSettings& settings) override;
  void Send(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte) override;
  // While the connection is lost, and the port is being reached again:
  // "device: reason".
  std::string Trouble() const override;

  const std::string& device() const { return device_; }
  // Why the port could not be reached at start, as "device: reason"; empty
  // when it was not tried or was reached.
  const std::string& failure() const { return failure_; }
  bool connected() const { return state_ == State::kUp; }

 private:
  enum class State { kIdle, kConnecting, kUp, kWaiting, kReleased };

  static void OnSocket(int fd, short revents, void* context);
  static void OnTimer(int fd, short revents, void* context);

  bool Resolve(std::string& why);
  // Starts a connection to the next address; false when none could start.
  bool StartConnect(std::int64_t now);
  void ConnectDone(int err, std::int64_t now);
  void Opened(std::int64_t now);
  void ReadSocket(std::int64_t now);
  void Take(const rfc2217::Decoded& decoded, std::int64_t now);
  void FlushOut();
  void Lose(const std::string& reason, std::int64_t now);
  void CloseSocket();
  // Reads what is left, so that closing sends the server a clean end
  // rather than a reset that could cost it the last commands.
  void CloseGently();
  void Tick(std::int64_t now);
  void Rearm();
  void WatchSocket();
  void QueueSettings();
  void QueueOutputs(bool all);
  void Note(Priority priority, const std::string& text) const;
  std::string PeerText() const;
  std::string GreetingText() const;

  std::string device_;
  std::string name_;
  RemoteJournal journal_ = nullptr;
  RemoteAddress address_;
  bool address_ok_ = false;
  std::vector<sockaddr_storage> peers_;
  std::vector<socklen_t> peer_sizes_;
  std::size_t peer_ = 0;         // the address tried now or last reached
  std::size_t peers_tried_ = 0;  // in this attempt

  State state_ = State::kIdle;
  int fd_ = -1;
  int timer_fd_ = -1;
  std::string failure_;
  std::string trouble_;
  bool attaching_ = false;  // Attach reports the failure itself
  bool ever_up_ = false;
  bool session_up_ = false;  // the server has spoken the port protocol
  std::int64_t deadline_ = 0;  // of the connect, or of the next try
  std::int64_t retry_ms_ = kFirstRetryMs;
  std::int64_t last_heard_ = 0;
  std::int64_t answer_due_ = 0;  // 0: no question out

  rfc2217::Client telnet_;
  rfc2217::Decoded decoded_;
  ModemView modem_;
  std::string out_;
  std::string greeting_;
  std::deque<std::uint8_t> in_;

  ModemOutputs outputs_;
  ModemOutputs sent_outputs_;
  LineSettings settings_;
  bool settings_known_ = false;
  rfc2217::PortSettings sent_settings_;
  bool settings_sent_ = false;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_REMOTE_LINE_H_
