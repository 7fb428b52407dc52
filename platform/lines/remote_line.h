// A serial port on another machine, shared over the network with RFC 2217
// (ser2net, pyserial and serial servers speak it): the line format, DTR and
// RTS go to the remote port as the driver programs them; CTS, DSR, RI and
// DCD come from the server's modem-state notifications; data goes both
// ways. The Line over a RemoteConnection (the state machine), a socket
// transport and one timer of the program's event loop, so nothing polls
// the network and nothing waits for it.
#ifndef BELLSCAN_PLATFORM_LINES_REMOTE_LINE_H_
#define BELLSCAN_PLATFORM_LINES_REMOTE_LINE_H_

#include <cstdint>
#include <string>

#include "platform/lines/modem_view.h"
#include "platform/lines/remote_address.h"
#include "platform/lines/remote_connection.h"
#include "platform/net/socket_transport.h"
#include "platform/pc/line.h"

namespace platform {

class RemoteLine final : public Line, private net::TransportEvents {
 public:
  RemoteLine() = default;
  ~RemoteLine() override;
  RemoteLine(const RemoteLine&) = delete;
  RemoteLine& operator=(const RemoteLine&) = delete;

  // Forgets any connection and names the port ("rfc2217://..."), and the
  // name the journal gives the line.
  void Reset(std::string device, std::string name, RemoteJournal journal);
  // Closes the connection at the end of the program, after what the
  // driver said last, as far as the server takes it at once.
  void Shut();

  // Connects, and while the program's waits go on, waits for the server's
  // first notification (or its reason for refusing), so that a port that
  // cannot be reached fails the open with the reason why.
  bool Attach() override;
  ModemInputs Inputs() override;
  // The socket and the timer wake the loop: nothing need be sampled.
  Watch HowWatched() const override;
  bool Service() override;
  void SetOutputs(const ModemOutputs& outputs) override;
  void SetSettings(const LineSettings& settings) override;
  void Send(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte) override;
  std::string Trouble() const override;

  const std::string& device() const { return connection_.device(); }
  const std::string& failure() const { return connection_.failure(); }

 private:
  void Looked(const net::Lookup& answer) override;
  void ConnectDone(int err) override;
  void Readable() override;
  void Writable() override;
  void Rearm();
  void CancelTimer();

  net::SocketTransport transport_{*this};
  RemoteConnection connection_{transport_};
  bool active_ = false;  // attached: the timer follows the connection
  std::uint64_t timer_ = 0;
  std::int64_t timer_at_ = 0;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_REMOTE_LINE_H_
