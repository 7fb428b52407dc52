// The connection behind a remote line, as a state machine over the time now
// and a transport: the name looked up, each of its addresses tried, the
// server greeted with the line as the driver left it, its notifications
// read into the modem view, the kernel asked to watch for a dead peer, a
// quiet server asked now and then, a lost or silent one let go and tried
// again after a back-off of 1 s doubling to 30 s. It never
// waits: every step is an event (the transport's, the driver's, or a tick
// at Deadline()) with the time it came at, so tests drive it on a fake
// clock through a fake transport.
#ifndef BELLSCAN_PLATFORM_LINES_REMOTE_CONNECTION_H_
#define BELLSCAN_PLATFORM_LINES_REMOTE_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/journal.h"
#include "platform/lines/modem_view.h"
#include "platform/lines/remote_address.h"
#include "platform/lines/rfc2217_codec.h"
#include "platform/net/backoff.h"
#include "platform/net/transport.h"
#include "platform/pc/line.h"

namespace platform {

// A line of the journal (standard error in service mode) at its priority;
// none by default.
using RemoteJournal = std::function<void(Priority priority, std::string_view line)>;

class RemoteConnection {
 public:
  // A look-up, and then a connection, that takes longer is a failed try.
  static constexpr std::int64_t kLookupTimeoutMs = 5000;
  static constexpr std::int64_t kConnectTimeoutMs = 5000;
  // At start, how long the server has to show whether it serves the port
  // (its first notification) or turns us away with a text.
  static constexpr std::int64_t kGreetingMs = 1000;
  static constexpr std::int64_t kFirstRetryMs = 1000;
  static constexpr std::int64_t kMaxRetryMs = 30000;
  // A server gone without a word (its machine off, a cable pulled, the
  // network cut) is the kernel's to find, so that an idle line costs no
  // wake-up: a connection that has carried nothing for 5 s is probed every
  // 2 s, and one whose probes, or sent bytes, stay unacknowledged for 11 s
  // fails as "timed out".
  static constexpr net::Keepalive kKeepalive{
      .idle_s = 5, .interval_s = 2, .count = 3, .unacknowledged_ms = 11000};
  // What the kernel cannot see: a server whose TCP answers but whose port
  // side has hung. One quiet this long is asked something every server
  // answers, and one that does not answer within kAnswerMs is taken as gone.
  static constexpr std::int64_t kQuietMs = 60000;
  static constexpr std::int64_t kAnswerMs = 5000;
  // Bytes from the remote port that nobody has taken yet: past these, more
  // are dropped, as a UART's overrun would.
  static constexpr std::size_t kInMax = 4096;
  // Bytes for the server that it has not taken yet, its Telnet answers
  // included: a server that lets more pile up does not read what it is
  // sent, and is let go.
  static constexpr std::size_t kOutMax = 65536;
  static constexpr std::size_t kGreetingMax = 256;
  // One event reads at most this many times, so a flood cannot hold the
  // program's loop.
  static constexpr int kReadsPerEvent = 16;

  enum class State { kIdle, kLooking, kConnecting, kUp, kWaiting, kReleased };

  explicit RemoteConnection(net::Transport& transport) : transport_(transport) {}
  RemoteConnection(const RemoteConnection&) = delete;
  RemoteConnection& operator=(const RemoteConnection&) = delete;

  // Forgets any connection and names the port ("rfc2217://..."), and the
  // name the journal gives the line ("COM1").
  void Reset(std::string device, std::string name, RemoteJournal journal);

  // The first try, at start: the failure of this try is the start's to
  // report (failure()), not the journal's.
  void Start(std::int64_t now);
  // While starting: true once the first try has come to something: the
  // server serves the port, the try failed, or the server, connected, has
  // kept quiet for kGreetingMs.
  bool StartSettled(std::int64_t now) const;
  // Ends the start: true when the port is reached; otherwise failure()
  // says why and the connection is idle again. Cut short (the program was
  // asked to stop before the first try came to anything): true, and the
  // try goes on as any later one would, told in the journal.
  bool FinishStart(bool cut_short = false);

  // The transport's events.
  void Looked(const net::Lookup& answer, std::int64_t now);
  void ConnectDone(int err, std::int64_t now);
  void Readable(std::int64_t now);
  void Writable(std::int64_t now);
  // The time has come for what Deadline() named.
  void Tick(std::int64_t now);
  // When the next Tick is due (a time-out, the next try, the quiet
  // server's question); 0 when nothing is.
  std::int64_t Deadline() const;

  // The driver's side.
  void SetOutputs(const ModemOutputs& outputs, std::int64_t now);
  void SetSettings(const LineSettings& settings, std::int64_t now);
  void Send(std::uint8_t byte, std::int64_t now);
  bool Receive(std::uint8_t& byte);
  ModemInputs Inputs() const;
  // A machine service: true when the inputs may have changed.
  bool Service() { return modem_.TakeChanged(); }
  // At the end of the program: what the driver said goes out if the
  // server takes it now, and the connection closes cleanly.
  void Shut();

  // While the connection is lost, and the port is being reached again:
  // "device: reason".
  std::string Trouble() const;
  const std::string& device() const { return device_; }
  bool address_ok() const { return address_ok_; }
  // Why the port could not be reached at start, as "device: reason"; empty
  // when it was not tried or was reached.
  const std::string& failure() const { return failure_; }
  State state() const { return state_; }
  bool serving() const { return state_ == State::kUp && session_up_; }

 private:
  // A try: the name looked up, then each address in turn.
  void BeginTry(std::int64_t now);
  void ConnectNext(int last_err, std::int64_t now);
  void Opened(std::int64_t now);
  void Take(const rfc2217::Decoded& decoded);
  // Sends what the server takes now; false when the connection was lost.
  bool Flush(std::int64_t now);
  void Lose(const std::string& reason, std::int64_t now);
  void Release();
  void QueueSettings();
  void QueueOutputs(bool all);
  void Note(Priority priority, const std::string& text) const;
  std::string PeerText() const;
  std::string GreetingText() const;

  net::Transport& transport_;
  std::string device_;
  std::string name_;
  RemoteJournal journal_ = nullptr;
  RemoteAddress address_;
  bool address_ok_ = false;
  std::vector<net::Endpoint> peers_;
  std::size_t peer_ = 0;  // the address tried now or last reached

  State state_ = State::kIdle;
  std::string failure_;
  std::string trouble_;
  bool attaching_ = false;  // the start reports the failure itself
  bool releasing_ = false;  // the port is being let go: a failure ends it, untold
  bool ever_up_ = false;
  bool session_up_ = false;  // the server has spoken the port protocol
  std::int64_t deadline_ = 0;  // of the look-up, the connect, or the next try
  std::int64_t up_since_ = 0;
  bool greeting_over_ = false;  // the start's wait for the first word is over
  net::Backoff backoff_{kFirstRetryMs, kMaxRetryMs};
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

#endif  // BELLSCAN_PLATFORM_LINES_REMOTE_CONNECTION_H_
