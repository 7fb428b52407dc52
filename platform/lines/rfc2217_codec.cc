/*
 * Encodes a Telnet client's requests, data and serial port commands, and decodes the server's
 * stream byte by byte. Start has to come first: it marks the three known options as asked for, and
 * Negotiate reads later answers against those marks. Feed steps mode_ through data, commands,
 * options and subnegotiations and appends what it finds to the caller's Decoded. The state of the
 * binary option decides how a CR is read in Feed and written in AppendData.
 */
#include "platform/lines/rfc2217_codec.h"

#include "platform/pc/line_format.h"

namespace platform::rfc2217 {
namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kNul = 0x00;

void Put(std::string& out, std::uint8_t byte) { out.push_back(static_cast<char>(byte)); }

void PutCommand(std::string& out, std::uint8_t verb, std::uint8_t option) {
  Put(out, kIac);
  Put(out, verb);
  Put(out, option);
}

// A reader takes 255 255 as one data byte 255, so a 255 goes out doubled; alone, it would turn the
// byte after it into a command.
void PutEscaped(std::string& out, std::uint8_t byte) {
  if (byte == kIac) Put(out, kIac);
  Put(out, byte);
}

}  // namespace

void Client::Start(std::string& out) {
  // Marked before any answer can arrive, so that Negotiate takes a matching WILL or DO as the
  // answer and stays silent. Just the options are set here; mode_ and after_cr_ keep their values.
  for (OptionState* option : {&binary_, &go_ahead_, &port_}) {
    option->us = Side::kWantYes;
    option->him = Side::kWantYes;
  }
  for (std::uint8_t option : {kBinary, kSuppressGoAhead, kComPortOption}) {
    PutCommand(out, kWill, option);
    PutCommand(out, kDo, option);
  }
}

Client::OptionState* Client::Known(std::uint8_t option) {
  switch (option) {
    case kBinary:
      return &binary_;
    case kSuppressGoAhead:
      return &go_ahead_;
    case kComPortOption:
      return &port_;
    default:
      return nullptr;
  }
}

// The rules that keep two Telnet peers from answering each other forever:
// a request to enter the state a side is already in is not answered, a
// request we asked for is taken as the answer, and an option we do not
// know is refused.
void Client::Negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply) {
  OptionState* known = Known(option);
  // DO and DONT speak of what we perform and are answered with WILL or WONT; WILL and WONT speak
  // of the server and are answered with DO or DONT.
  const bool about_us = verb == kDo || verb == kDont;
  const bool yes = verb == kWill || verb == kDo;
  const std::uint8_t agree = about_us ? kWill : kDo;
  const std::uint8_t refuse = about_us ? kWont : kDont;
  if (known == nullptr) {
    if (yes) PutCommand(reply, refuse, option);
    return;
  }
  Side& side = about_us ? known->us : known->him;
  if (yes) {
    if (side == Side::kNo) PutCommand(reply, agree, option);
    side = Side::kYes;
    return;
  }
  // Giving up an agreed option is acknowledged; a refusal of one still in kWantYes is itself the
  // answer and gets none.
  if (side == Side::kYes) PutCommand(reply, refuse, option);
  side = Side::kNo;
}

void Client::EndSubnegotiation(Decoded& out) {
  if (sub_used_ < 2 || sub_[0] != kComPortOption) return;
  PortNotice notice;
  // 107 becomes 7, while a plain 7 stays 7.
  notice.command = sub_[1] >= kServerOffset ? static_cast<std::uint8_t>(sub_[1] - kServerOffset)
                                            : sub_[1];
  // The length check above keeps this subtraction from wrapping. Value bytes 00 00 4B 00 build up
  // to 0x4B00, which is 19200.
  const std::size_t value_bytes = sub_used_ - 2 < 4 ? sub_used_ - 2 : 4;
  for (std::size_t i = 0; i < value_bytes; ++i) notice.value = (notice.value << 8) | sub_[2 + i];
  // Only the rate is a 4-byte value; the others are one byte.
  if (notice.command != kSetBaudRate && value_bytes > 0) notice.value = sub_[2];
  out.notices.push_back(notice);
}

void Client::Feed(const std::uint8_t* bytes, std::size_t count, Decoded& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    switch (mode_) {
      case Mode::kData:
        if (b == kIac) {
          mode_ = Mode::kCommand;
        } else {
          // Without binary from the server, CR NUL stands for a lone CR.
          const bool padding = b == kNul && after_cr_ && binary_.him != Side::kYes;
          // Updated after padding is worked out, because that test needs the previous byte. In CR
          // NUL NUL the first NUL is dropped and the second is data.
          after_cr_ = b == kCr;
          if (!padding) Put(out.data, b);
        }
        break;
      case Mode::kCommand:
        after_cr_ = false;
        if (b == kIac) {
          Put(out.data, kIac);
          mode_ = Mode::kData;
        } else if (b >= kWill && b <= kDont) {
          // The verbs are the consecutive codes 251 to 254. The verb is kept in a member because
          // its option byte may come in the next Feed.
          verb_ = b;
          mode_ = Mode::kOption;
        } else if (b == kSb) {
          sub_used_ = 0;
          sub_overflow_ = false;
          mode_ = Mode::kSub;
        } else {
          mode_ = Mode::kData;  // NOP, GA, AYT, a stray SE...: nothing to do
        }
        break;
      case Mode::kOption:
        Negotiate(verb_, b, out.reply);
        mode_ = Mode::kData;
        break;
      case Mode::kSub:
        if (b == kIac) {
          mode_ = Mode::kSubIac;
          break;
        }
        if (sub_used_ < kSubMax) {
          sub_[sub_used_++] = b;
        } else {
          sub_overflow_ = true;
        }
        break;
      case Mode::kSubIac:
        if (b == kIac) {
          if (sub_used_ < kSubMax) sub_[sub_used_++] = kIac;
          mode_ = Mode::kSub;
        } else if (b == kSe) {
          if (!sub_overflow_) EndSubnegotiation(out);
          mode_ = Mode::kData;
        } else {
          // A command inside a subnegotiation: the server lost its place.
          // The subnegotiation is dropped and the command read as one, so
          // that a broken one cannot swallow the rest of the stream.
          mode_ = Mode::kCommand;
          // Undoes the loop's step so that the same byte is read again as a command. At i == 0 the
          // unsigned index wraps and the loop's ++i brings it back to 0.
          --i;
        }
        break;
    }
  }
}

// Looks at binary_.us, our sending direction, where Feed looks at binary_.him. The doubling of 255
// does not depend on binary.
void Client::AppendData(std::uint8_t byte, std::string& out) const {
  PutEscaped(out, byte);
  if (byte == kCr && binary_.us != Side::kYes) Put(out, kNul);
}

bool Client::port_agreed() const { return port_.us == Side::kYes || port_.him == Side::kYes; }

// False while either direction is still kWantYes. Both start as kNo, so before Start this returns
// true.
bool Client::port_refused() const { return port_.us == Side::kNo && port_.him == Side::kNo; }

// The command byte is written unescaped, so it must not be 255.
void AppendPortCommand(std::uint8_t command, const std::uint8_t* value, std::size_t count,
                       std::string& out) {
  Put(out, kIac);
  Put(out, kSb);
  Put(out, kComPortOption);
  Put(out, command);
  for (std::size_t i = 0; i < count; ++i) PutEscaped(out, value[i]);
  Put(out, kIac);
  Put(out, kSe);
}

void AppendPortCommand(std::uint8_t command, std::uint8_t value, std::string& out) {
  AppendPortCommand(command, &value, 1, out);
}

PortSettings PortSettingsOf(const LineSettings& settings) {
  const LineFormat format = LineFormatOf(settings);
  PortSettings port;
  port.baud = format.whole_rate();
  port.data_size = static_cast<std::uint8_t>(format.data_bits);
  switch (format.parity) {
    case Parity::kNone:
      port.parity = 1;
      break;
    case Parity::kOdd:
      port.parity = 2;
      break;
    case Parity::kEven:
      port.parity = 3;
      break;
    case Parity::kMark:
      port.parity = 4;
      break;
    case Parity::kSpace:
      port.parity = 5;
      break;
  }
  switch (format.stop_bits) {
    case StopBits::kOne:
      port.stop_size = 1;
      break;
    case StopBits::kTwo:
      port.stop_size = 2;
      break;
    case StopBits::kOneAndHalf:
      port.stop_size = 3;
      break;
  }
  return port;
}

void AppendSettings(const PortSettings& settings, std::string& out) {
  if (settings.baud != 0) {
    // Shifts give big-endian order on any host: 9600 is 0x2580 and goes out as 00 00 25 80.
    const std::uint8_t rate[4] = {
        static_cast<std::uint8_t>(settings.baud >> 24), static_cast<std::uint8_t>(settings.baud >> 16),
        static_cast<std::uint8_t>(settings.baud >> 8), static_cast<std::uint8_t>(settings.baud)};
    AppendPortCommand(kSetBaudRate, rate, 4, out);
  }
  AppendPortCommand(kSetDataSize, settings.data_size, out);
  AppendPortCommand(kSetParity, settings.parity, out);
  AppendPortCommand(kSetStopSize, settings.stop_size, out);
}

}  // namespace platform::rfc2217
