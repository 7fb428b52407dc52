// The byte stream of a serial port shared over Telnet with the COM port
// control option (RFC 2217): what the client says to start, how data and
// port commands are written, and a reader for the server's bytes that keeps
// its place across any split of them into reads. No I/O: whoever holds the
// socket feeds bytes in and sends what comes out.
#ifndef BELLSCAN_PLATFORM_LINES_RFC2217_CODEC_H_
#define BELLSCAN_PLATFORM_LINES_RFC2217_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/line.h"

namespace platform::rfc2217 {

// Telnet.
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers
// with the same number plus kServerOffset.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLineState = 6;
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kSetModemStateMask = 11;
inline constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values for the two outputs a ring logger drives.
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;

// NOTIFY-MODEMSTATE bits: levels in the high nibble, changes in the low.
inline constexpr std::uint8_t kStateCd = 0x80;
inline constexpr std::uint8_t kStateRi = 0x40;
inline constexpr std::uint8_t kStateDsr = 0x20;
inline constexpr std::uint8_t kStateCts = 0x10;
inline constexpr std::uint8_t kStateRiTrailingEdge = 0x04;

// One COM-PORT-OPTION subnegotiation from the server: the command with the
// server's offset taken off (a server that answers with the client's own
// numbers reads the same), and its value, big-endian for the 4-byte rate;
// 0 when the value was missing.
struct PortNotice {
  std::uint8_t command = 0;
  std::uint32_t value = 0;
  bool operator==(const PortNotice&) const = default;
};

// What one Feed found: data bytes for the port's receiver (unescaped),
// bytes the Telnet rules make us answer with, and the port notices.
struct Decoded {
  std::string data;
  std::string reply;
  std::vector<PortNotice> notices;
  void Clear() {
    data.clear();
    reply.clear();
    notices.clear();
  }
};

// One connection's Telnet state, from the client's side.
class Client {
 public:
  // A fresh connection: asks for BINARY and SUPPRESS-GO-AHEAD both ways and
  // offers COM-PORT-OPTION both ways (servers answer it either way round).
  // Appends the requests to out.
  void Start(std::string& out);

  // Reads the server's bytes; a command, option or subnegotiation cut off
  // at the end is finished by the next call.
  void Feed(const std::uint8_t* bytes, std::size_t count, Decoded& out);

  // Data for the server, escaped (and, while the server has not agreed to
  // binary, with CR made CR NUL).
  void AppendData(std::uint8_t byte, std::string& out) const;

  // The server agreed to the port option in one direction or the other.
  bool port_agreed() const;
  // The server refused the port option in both directions: it is a plain
  // Telnet server, not a serial port.
  bool port_refused() const;

 private:
  // Each side of an option: asked for and not yet answered, agreed, or off.
  enum class Side : std::uint8_t { kNo, kYes, kWantYes };
  struct OptionState {
    Side us = Side::kNo;   // we perform it (WILL / WONT from us)
    Side him = Side::kNo;  // the server performs it (WILL / WONT from it)
  };
  enum class Mode : std::uint8_t { kData, kCommand, kOption, kSub, kSubIac };

  OptionState* Known(std::uint8_t option);
  void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply);
  void EndSubnegotiation(Decoded& out);

  OptionState binary_;
  OptionState go_ahead_;
  OptionState port_;
  Mode mode_ = Mode::kData;
  std::uint8_t verb_ = 0;
  bool after_cr_ = false;
  // A subnegotiation is short (option, command, at most four value bytes);
  // the rest of a longer one is read and dropped.
  static constexpr std::size_t kSubMax = 16;
  std::uint8_t sub_[kSubMax] = {};
  std::size_t sub_used_ = 0;
  bool sub_overflow_ = false;
};

// IAC SB COM-PORT-OPTION command value IAC SE, the value escaped.
void AppendPortCommand(std::uint8_t command, const std::uint8_t* value, std::size_t count,
                       std::string& out);
void AppendPortCommand(std::uint8_t command, std::uint8_t value, std::string& out);

// The COM-PORT-OPTION values for what the UART is programmed for.
struct PortSettings {
  std::uint32_t baud = 0;      // 0 when the divisor is 0 (not set)
  std::uint8_t data_size = 8;  // 5 to 8
  std::uint8_t parity = 1;     // 1 none, 2 odd, 3 even, 4 mark, 5 space
  std::uint8_t stop_size = 1;  // 1 one, 2 two, 3 one and a half
  bool operator==(const PortSettings&) const = default;
};
PortSettings PortSettingsOf(const LineSettings& settings);

// SET-BAUDRATE (when the rate is known), SET-DATASIZE, SET-PARITY and
// SET-STOPSIZE for the settings.
void AppendSettings(const PortSettings& settings, std::string& out);

}  // namespace platform::rfc2217

#endif  // BELLSCAN_PLATFORM_LINES_RFC2217_CODEC_H_
