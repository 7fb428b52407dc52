/*
 * Checks the codec against literal byte sequences. Stream cases run through FeedInPieces, which
 * starts a new client, feeds it the bytes in pieces and joins what each Feed returned, so one
 * expected result must hold for every split tried. Separate tests cover the opening requests,
 * refusal and withdrawal of the port option, and the escaping of outgoing data and commands. The
 * last table checks how line settings turn into port values.
 */
#include "platform/lines/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace platform::rfc2217 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Built from iterators, so zero bytes are kept; a conversion from a C string would stop at the
// first one.
std::string Str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Everything a fresh client makes of the stream, fed in the pieces that
// start at the given offsets.
struct Outcome {
  Decoded decoded;
  bool agreed = false;
  bool refused = false;
};

// The cuts must be in ascending order and no larger than the stream, since end - from is unsigned
// and would wrap otherwise.
Outcome FeedInPieces(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  Client client;
  std::string start;
  // The requests themselves are thrown away, but the call matters: without it the options would be
  // kNo, and a server's WILL or DO for them would draw a reply that the cases don't expect.
  client.Start(start);
  Outcome outcome;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  // The end of the stream closes the last piece, so an empty list of cuts still gives one Feed of
  // the whole.
  ends.push_back(stream.size());
  for (std::size_t end : ends) {
    // Feed appends to what it is given, so each piece gets an empty Decoded; reusing one would add
    // the earlier output again.
    Decoded piece;
    client.Feed(stream.data() + from, end - from, piece);
    outcome.decoded.data += piece.data;
    outcome.decoded.reply += piece.reply;
    outcome.decoded.notices.insert(outcome.decoded.notices.end(), piece.notices.begin(),
                                   piece.notices.end());
    from = end;
  }
  // Read after the last piece, so these show where the negotiation ended and not what it passed
  // through.
  outcome.agreed = client.port_agreed();
  outcome.refused = client.port_refused();
  return outcome;
}

// The reply holds only what Feed answers, without the opening requests. For a server that sends
// WILL ECHO and otherwise answers those requests, that is just DONT ECHO.
struct StreamCase {
  const char* name;
  Bytes stream;
  Bytes data;
  Bytes reply;
  std::vector<PortNotice> notices;
  bool agreed;
};

// Named in test listings, not dumped as bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// The openings are what the servers sent here, byte for byte, to the
// requests of Client::Start.
const StreamCase kStreams[] = {
    {"Ser2netOpensWithDoComPortAndRefusesOurDo",
     {0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01, 0xFF, 0xFE, 0x01, 0xFF, 0xFD, 0x00,
      0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C, 0xFF, 0xFD, 0x03, 0xFF, 0xFA, 0x2C, 0x6B, 0x00, 0xFF,
      0xF0, 0xFF, 0xFC, 0x2C, 0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0x4B, 0x00, 0xFF, 0xF0},
     {},
     {0xFF, 0xFE, 0x01},  // DONT ECHO; everything else was asked for
     {{kNotifyModemState, 0x00}, {kSetBaudRate, 19200}},
     true},
    {"PyserialOpensWithWillComPort",
     {0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x2C, 0xFF, 0xFB, 0x00,
      0xFF, 0xFD, 0x03, 0xFF, 0xFD, 0x2C, 0xFF, 0xFA, 0x2C, 0x6B, 0x00, 0xFF, 0xF0, 0xFF, 0xFA,
      0x2C, 0x6B, 0x00, 0xFF, 0xF0},
     {},
     {0xFF, 0xFE, 0x01},
     {{kNotifyModemState, 0x00}, {kNotifyModemState, 0x00}},
     true},
    {"DoubledIacIsDataInsideAndOutsideASubnegotiation",
     {'A', 0xFF, 0xFF, 'B', 0xFF, 0xFA, 0x2C, 0x6B, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF},
     {'A', 0xFF, 'B', 0xFF},
     {},
     {{kNotifyModemState, 0xFF}},
     false},
    {"UnknownOptionsAreRefusedAndTheirRefusalsNotAnswered",
     {0xFF, 0xFB, 0x18, 0xFF, 0xFD, 0x1F, 0xFF, 0xFC, 0x18, 0xFF, 0xFE, 0x1F, 'x'},
     {'x'},
     {0xFF, 0xFE, 0x18, 0xFF, 0xFC, 0x1F},
     {},
     false},
    {"OtherCommandsAndStraySeAreSkipped",
     {0xFF, 0xF1, 'a', 0xFF, 0xF6, 0xFF, 0xF0, 0xFF, 0xF9, 'b'},
     {'a', 'b'},
     {},
     {},
     false},
    {"ACommandInsideASubnegotiationEndsIt",
     {0xFF, 0xFA, 0x2C, 0x6B, 0x40, 0xFF, 0xFB, 0x05, 'z'},
     {'z'},
     {0xFF, 0xFE, 0x05},
     {},
     false},
    {"AnOverlongSubnegotiationIsDroppedWhole",
     {0xFF, 0xFA, 0x2C, 0x6B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xFF, 0xF0,
      'k'},
     {'k'},
     {},
     {},
     false},
    {"OtherOptionsSubnegotiationsAndEmptyOnesAreIgnored",
     {0xFF, 0xFA, 0x18, 0x00, 'V', 'T', 0xFF, 0xF0, 0xFF, 0xFA, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C,
      0xFF, 0xF0, 'q'},
     {'q'},
     {},
     {},
     false},
    {"ServerTextBeforeClosingIsData",
     {0xFF, 0xFD, 0x2C, 'P', 'o', 'r', 't', ' ', 'a', 'l', 'r', 'e', 'a', 'd', 'y', ' ', 'i', 'n',
      ' ', 'u', 's', 'e', '\r', '\n'},
     {'P', 'o', 'r', 't', ' ', 'a', 'l', 'r', 'e', 'a', 'd', 'y', ' ', 'i', 'n', ' ', 'u', 's',
      'e', '\r', '\n'},
     {},
     {},
     true},
    {"ClientCodesFromAServerReadAsItsAnswers",
     {0xFF, 0xFA, 0x2C, 0x07, 0xC4, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80,
      0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x69, 0xFF, 0xF0},
     {},
     {},
     {{kNotifyModemState, 0xC4}, {kSetBaudRate, 9600}, {kSetControl, 0}},
     false},
    {"CrNulIsACrUntilTheServerSendsBinary",
     {'a', '\r', 0x00, 'b', 0xFF, 0xFB, 0x00, '\r', 0x00},
     {'a', '\r', 'b', '\r', 0x00},
     {},
     {},
     false},
};

class StreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, ReadsTheSameHoweverTheBytesAreSplit) {
  const StreamCase& c = GetParam();
  // Holds one empty list of cuts, not zero lists, so the uncut stream is the first run.
  std::vector<std::vector<std::size_t>> splits = {{}};
  std::vector<std::size_t> every;
  // Starts at 1 because a cut at 0 would only add an empty piece. A stream of 9 bytes gives 10
  // runs: one whole, 8 with a single cut and one byte by byte.
  for (std::size_t k = 1; k < c.stream.size(); ++k) {
    splits.push_back({k});
    every.push_back(k);
  }
  // With one byte per Feed, whatever the reader needs later has to survive in its members. This
  // also makes it reread a command byte at index 0 when a subnegotiation breaks off.
  splits.push_back(every);
  for (const auto& cuts : splits) {
    const Outcome got = FeedInPieces(c.stream, cuts);
    const std::string where = cuts.size() == 1 ? "cut at " + std::to_string(cuts[0])
                              : cuts.empty()   ? "whole"
                                               : "byte by byte";
    EXPECT_EQ(got.decoded.data, Str(c.data)) << where;
    EXPECT_EQ(got.decoded.reply, Str(c.reply)) << where;
    EXPECT_EQ(got.decoded.notices, c.notices) << where;
    EXPECT_EQ(got.agreed, c.agreed) << where;
  }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, testing::ValuesIn(kStreams),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ClientTest, StartsByAskingForBinaryGoAheadAndThePortBothWays) {
  Client client;
  std::string out;
  client.Start(out);
  // For each option WILL comes before DO, and the options go in the order 0, 3, 44.
  EXPECT_EQ(out, Str({0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03,
                      0xFF, 0xFB, 0x2C, 0xFF, 0xFD, 0x2C}));
  EXPECT_FALSE(client.port_agreed());
  // Asked for but unanswered counts as neither agreed nor refused, so both checks are false here.
  EXPECT_FALSE(client.port_refused());
}

TEST(ClientTest, APlainTelnetServerRefusesThePortBothWays) {
  // WONT turns off the server's direction and DONT ours; port_refused needs both. Neither had been
  // agreed, so nothing is sent back.
  const Outcome got = FeedInPieces({0xFF, 0xFC, 0x2C, 0xFF, 0xFE, 0x2C}, {});
  EXPECT_TRUE(got.refused);
  EXPECT_FALSE(got.agreed);
  EXPECT_EQ(got.decoded.reply, "");
}

TEST(ClientTest, AnAgreedOptionWithdrawnIsAcknowledgedOnce) {
  const Outcome got =
      FeedInPieces({0xFF, 0xFB, 0x2C, 0xFF, 0xFC, 0x2C, 0xFF, 0xFC, 0x2C, 0xFF, 0xFB, 0x2C}, {});
  // WILL answers our DO; WONT is acknowledged with DONT; the repeat is not;
  // the server's new WILL is agreed to with DO.
  EXPECT_EQ(got.decoded.reply, Str({0xFF, 0xFE, 0x2C, 0xFF, 0xFD, 0x2C}));
  // Our own direction was never answered here; the server's last WILL is enough for port_agreed.
  EXPECT_TRUE(got.agreed);
}

TEST(ClientTest, DataIsEscapedAndCrPaddedUntilBinaryIsAgreed) {
  Client client;
  std::string start;
  client.Start(start);
  std::string out;
  for (std::uint8_t b : {std::uint8_t{'\r'}, std::uint8_t{0xFF}}) client.AppendData(b, out);
  EXPECT_EQ(out, Str({'\r', 0x00, 0xFF, 0xFF}));
  Decoded decoded;
  // DO from the server is what permits us to send binary, so this sets binary_.us, the side that
  // AppendData checks.
  const std::uint8_t do_binary[] = {0xFF, 0xFD, 0x00};
  client.Feed(do_binary, sizeof do_binary, decoded);
  // AppendData appends, so the first result has to go before the second is compared.
  out.clear();
  for (std::uint8_t b : {std::uint8_t{'\r'}, std::uint8_t{0xFF}}) client.AppendData(b, out);
  // The NUL after CR is gone, but 255 is still doubled, because a lone one would start a command
  // even in binary.
  EXPECT_EQ(out, Str({'\r', 0xFF, 0xFF}));
}

TEST(PortCommandTest, ValuesAreEscaped) {
  std::string out;
  AppendPortCommand(kSetModemStateMask, 0xFF, out);
  // Of the three 0xFF in a row, the first two are the escaped value and the third opens the
  // closing IAC SE.
  EXPECT_EQ(out, Str({0xFF, 0xFA, 0x2C, 0x0B, 0xFF, 0xFF, 0xFF, 0xF0}));
}

TEST(PortCommandTest, SettingsGoOutRateFirst) {
  std::string out;
  AppendSettings(PortSettings{115200, 7, 3, 2}, out);
  // 115200 is 0x0001C200, hence 00 01 C2 00. Each of the other three values takes one byte.
  EXPECT_EQ(out, Str({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0,  //
                      0xFF, 0xFA, 0x2C, 0x02, 0x07, 0xFF, 0xF0,                    //
                      0xFF, 0xFA, 0x2C, 0x03, 0x03, 0xFF, 0xF0,                    //
                      0xFF, 0xFA, 0x2C, 0x04, 0x02, 0xFF, 0xF0}));
  out.clear();
  AppendSettings(PortSettings{0, 8, 1, 1}, out);
  // Four bytes reach as far as the command code: 2, the data size, shows that the rate command was
  // left out.
  EXPECT_EQ(out.substr(0, 4), Str({0xFF, 0xFA, 0x2C, 0x02})) << "no rate before one is set";
}

struct SettingsCase {
  const char* name;
  // The divisor comes first: 115200 / 384 is 300, and 115200 / 1047 is about 110.03, expected as
  // 110. In the second number, 0x1E has 2 in its low two bits for 7 data bits, 0x04 for the long
  // stop, and 0x18 for even parity.
  LineSettings line;
  PortSettings port;
};

// Named in test listings, not dumped as bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

const SettingsCase kSettings[] = {
    {"Rate300EightNoneOne", {384, 0x03}, {300, 8, 1, 1}},
    {"Rate9600SevenEvenTwo", {12, 0x1E}, {9600, 7, 3, 2}},
    {"Rate115200EightOddOne", {1, 0x0B}, {115200, 8, 2, 1}},
    {"MarkParity", {12, 0x2B}, {9600, 8, 4, 1}},
    {"SpaceParity", {12, 0x3B}, {9600, 8, 5, 1}},
    {"FiveBitsWithTheLongStopAreOneAndAHalf", {1047, 0x04}, {110, 5, 1, 3}},
    {"NoDivisorYet", {0, 0x03}, {0, 8, 1, 1}},
};

class SettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, FollowTheUart) {
  // PortSettings has a defaulted ==, so rate, data size, parity and stop size must all match.
  EXPECT_EQ(PortSettingsOf(GetParam().line), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsTest, testing::ValuesIn(kSettings),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace platform::rfc2217
