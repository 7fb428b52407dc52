/*
 * Feeds the caller ID parser byte streams as a modem would send them and compares the events and
 * callers that come out. Both forms of Feed push a stream through ParseByte and gather an Outcome;
 * the one that takes a ParserState lets a test stop, look inside and go on with the same parser.
 * The kSamples rows each run on a fresh parser, and the single tests after them check whole Caller
 * fields, state kept between feeds, EndOfReport and DecodeMessage.
 */
#include "callerid/callerid.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace callerid {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in Event's own namespace,
// outside the unnamed one. The value indexes kNames: kBadChecksum is 5 and prints "bad checksum",
// so a new event needs its name at the same place.
void PrintTo(Event event, std::ostream* os) {
  static constexpr const char* kNames[] = {"none",    "report",       "ring",     "ok",
                                           "error",   "bad checksum", "malformed"};
  *os << kNames[static_cast<int>(event)];
}

namespace {

using namespace std::literals;

// What a stream of bytes gave: every event but kNone, and the caller text
// of every report in order.
struct Outcome {
  std::vector<Event> events;
  std::vector<std::string> callers;
  std::vector<Caller> reports;
};

// A line or report received in part stays in state, so a later call goes on where this one
// stopped. The caller is copied at each kReport because state.caller holds only the last completed
// report.
Outcome Feed(std::string_view bytes, ParserState& state) {
  Outcome out;
  for (char c : bytes) {
    const Event e = ParseByte(state, static_cast<std::uint8_t>(c));
    if (e == Event::kNone) continue;
    out.events.push_back(e);
    if (e == Event::kReport) {
      out.callers.push_back(CallerText(state.caller));
      out.reports.push_back(state.caller);
    }
  }
  return out;
}

Outcome Feed(std::string_view bytes) {
  ParserState state;
  return Feed(bytes, state);
}

// A plain literal is measured up to its first NUL when it becomes a view. A row with a zero byte,
// such as EchoOkAndNoiseBetweenLines, needs the sv suffix, or the rest of its stream would go
// untested.
struct Sample {
  const char* name;
  std::string_view bytes;
  std::vector<Event> events;
  std::vector<std::string> callers;
};

constexpr Event R = Event::kReport;

// Failures name the case and the events, not their bytes.
void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.name; }

// Reports as modems put them on the line between a call's first and second
// ring. The unformatted ones carry the data message as hex digits, checksum
// last.
const Sample kSamples[] = {
    {"FormattedWithName",
     "\r\nRING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 5551212\r\nNAME = JOHN DOE\r\n\r\nRING\r\n",
     {Event::kRing, R, Event::kRing},
     {"5551212 JOHN DOE"}},
    {"FormattedNumberOnlyEndsAtTheNextRing",
     "RING\r\n\r\nDATE = 1224\r\nTIME = 0915\r\nNMBR = 6175550199\r\n\r\nRING\r\n",
     {Event::kRing, R},
     {"6175550199"}},
    {"FormattedWithheld",
     "DATE = 1224\r\nTIME = 0915\r\nNMBR = P\r\nNAME = P\r\n",
     {R},
     {"withheld"}},
    {"FormattedOutOfArea",
     "DATE = 1224\r\nTIME = 0915\r\nNMBR = O\r\nNAME = O\r\n",
     {R},
     {"out of area"}},
    {"FormattedWithheldNumberKnownName",
     "DATE=1224\rTIME=0915\rNMBR=P\rNAME=GRACE HOPPER\r",
     {R},
     {"GRACE HOPPER"}},
    {"NoSpacesLowerCaseAndBareLineFeeds",
     "date=0101\ntime=0001\nnmbr=2025550143\nname=Ada Lovelace\n",
     {R},
     {"2025550143 Ada Lovelace"}},
    {"WideSpacingTabsAndLfCr",
     "  DATE   =   0321  \n\r\tTIME\t=\t1405\n\r NMBR =  5551212 \n\r NAME = JOHN  DOE \n\r",
     {R},
     {"5551212 JOHN  DOE"}},
    {"LongNames",
     "CALLER NUMBER: 3125550111\r\nCALLER NAME: PAT SMITH\r\n",
     {R},
     {"3125550111 PAT SMITH"}},
    {"DialableNumberAndMessage",
     "DATE = 0321\r\nTIME = 1405\r\nDDN_NMBR = 13125550111\r\nMESG = 060101\r\nRING\r\n",
     {R},
     {"13125550111"}},
    {"EchoOkAndNoiseBetweenLines",
     "AT+VCID=1\r\r\nOK\r\n\x00\xff~~\x07\r\nDATE = 0321\r\n+++\r\nTIME = 1405\r\nCONNECT garbage\r\n"
     "NMBR = 5551212\r\n\x1b[0m\r\nNAME = JOHN DOE\r\n"sv,
     {Event::kOk, R},
     {"5551212 JOHN DOE"}},
    {"RingBetweenDateAndNumber",
     "DATE = 0321\r\nTIME = 1405\r\nRING\r\nNMBR = 5551212\r\nNAME = JOHN DOE\r\n",
     {Event::kRing, R},
     {"5551212 JOHN DOE"}},
    {"SwitchOnRefused", "AT#CID=1\r\r\nERROR\r\n", {Event::kError}, {}},
    {"SecondReportAfterFirstEndsIt",
     "NMBR = 5551212\r\nDATE = 0322\r\nNMBR = 5550000\r\nNAME = B\r\n",
     {R, R},
     {"5551212", "5550000 B"}},
    {"SdmfNumber", "041230333232313430353631373535353132333452\r\n", {R}, {"6175551234"}},
    {"SdmfWithheld", "040930333232313430355012\r\n", {R}, {"withheld"}},
    {"SdmfWithBlanksBetweenBytes", "04 12 30 33 32 32 31 34 30 35 36 31 37 35 35 35 31 32 33 34 52\r\n",
     {R}, {"6175551234"}},
    {"MdmfWithName",
     "\r\n802401083132323430393135020A32303235353530313433070C414441204C4F56454C41434570\r\n",
     {R},
     {"2025550143 ADA LOVELACE"}},
    {"MdmfWithheld", "80100108313232343039313504015008015021\r\n", {R}, {"withheld"}},
    {"MdmfOutOfArea", "80100108313232343039313504014F08014F23\r\n", {R}, {"out of area"}},
    {"SdmfBadChecksum", "041230333232313430353631373535353132333453\r\n", {Event::kBadChecksum}, {}},
    {"MdmfBadChecksum",
     "802401083132323430393135020A32303235353530313433070C414441204C4F56454C41434571\r\n",
     {Event::kBadChecksum},
     {}},
    {"MdmfParameterRunsPastTheMessage", "800F01083132323430393135021431323324\r\n",
     {Event::kMalformed}, {}},
    {"MdmfCutShort", "802401083132323430393135020A323032\r\n", {Event::kMalformed}, {}},
    {"OddHexDigits", "0412303\r\n", {Event::kMalformed}, {}},
    {"HexLookingWordsAreNoise", "ADD\r\nBEEF\r\n06030102033A\r\nCAFE\r\n", {}, {}},
};

class SampleTest : public ::testing::TestWithParam<Sample> {};

// Both lists must match in length and order, so an extra event fails too. In
// FormattedNumberOnlyEndsAtTheNextRing the second RING completes the report and gives kReport in
// place of kRing; in FormattedWithName the name has completed it already, so that RING gives
// kRing.
TEST_P(SampleTest, GivesItsEventsAndCallers) {
  const Sample& s = GetParam();
  const Outcome out = Feed(s.bytes);
  EXPECT_EQ(out.events, s.events);
  EXPECT_EQ(out.callers, s.callers);
}

INSTANTIATE_TEST_SUITE_P(Reports, SampleTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& sample) { return std::string(sample.param.name); });

// MESG stands before NAME, since the report is complete once number and name are both in.
// Comparing whole Callers also checks that both absences stay kNone.
TEST(CallerIdTest, AFormattedReportKeepsEveryField) {
  const Outcome out =
      Feed("DATE = 0321\r\nTIME = 1405\r\nNMBR = 5551212\r\nMESG = hello\r\nNAME = JOHN DOE\r\n");
  ASSERT_EQ(out.reports.size(), 1u);
  Caller want;
  want.date = "0321";
  want.time = "1405";
  want.number = "5551212";
  want.name = "JOHN DOE";
  want.message = "hello";
  EXPECT_EQ(out.reports[0], want);
}

TEST(CallerIdTest, AnMdmfMessageGivesDateTimeNumberAndName) {
  const Outcome out =
      Feed("802401083132323430393135020A32303235353530313433070C414441204C4F56454C41434570\r\n");
  ASSERT_EQ(out.reports.size(), 1u);
  EXPECT_EQ(out.reports[0].date, "1224");
  EXPECT_EQ(out.reports[0].time, "0915");
  EXPECT_EQ(out.reports[0].number, "2025550143");
  EXPECT_EQ(out.reports[0].name, "ADA LOVELACE");
}

TEST(CallerIdTest, ABadMessageLeavesTheLastReportAlone) {
  ParserState state;
  // Leaves a finished report in state.caller for the bad message to spoil. That message differs
  // from a valid one in its last digit alone.
  Feed("NMBR = 5551212\r\nNAME = JOHN DOE\r\n", state);
  const Caller before = state.caller;
  const Outcome out = Feed("802401083132323430393135020A32303235353530313433070C414441204C4F56454C41434571\r\n", state);
  EXPECT_EQ(out.events, std::vector<Event>{Event::kBadChecksum});
  EXPECT_EQ(state.caller, before);
}

// The report is 59 bytes, which makes 60 cuts; the first and the last leave one half empty. At cut
// 58 the second half is a lone line feed, which must not give another report.
TEST(CallerIdTest, AReportSplitAtEveryByteGivesTheSameCaller) {
  constexpr std::string_view report = "DATE = 0321\r\nTIME = 1405\r\nNMBR = 5551212\r\nNAME = JOHN DOE\r\n";
  for (std::size_t cut = 0; cut <= report.size(); ++cut) {
    ParserState state;
    Outcome first = Feed(report.substr(0, cut), state);
    const Outcome second = Feed(report.substr(cut), state);
    // Which half yields the report depends on the cut, so the lists are joined and must hold it
    // exactly once.
    first.callers.insert(first.callers.end(), second.callers.begin(), second.callers.end());
    EXPECT_EQ(first.callers, std::vector<std::string>{"5551212 JOHN DOE"}) << "cut at " << cut;
  }
}

TEST(CallerIdTest, TheCallsNextRingEndsAReportWithoutAName) {
  ParserState state;
  EXPECT_TRUE(Feed("DATE = 0321\r\nTIME = 1405\r\nNMBR = 5551212\r\n", state).events.empty());
  ASSERT_EQ(EndOfReport(state), Event::kReport);
  EXPECT_EQ(CallerText(state.caller), "5551212");
  // Nothing is left to end again, and a date alone tells nobody.
  EXPECT_EQ(EndOfReport(state), Event::kNone);
  Feed("DATE = 0321\r\n", state);
  EXPECT_EQ(EndOfReport(state), Event::kNone);
}

// The first line is 7 + 160 = 167 characters, over the limit of 160. If its start were kept, NAME
// would complete a report with a number of nines; dropped whole, it leaves JOHN waiting for the
// second number.
TEST(CallerIdTest, AnOverlongLineIsDroppedUpToItsEnd) {
  const std::string noise = "NMBR = " + std::string(kLineLimit, '9');
  const Outcome out = Feed(noise + "\r\nNAME = JOHN\r\nNMBR = 5551212\r\n");
  EXPECT_EQ(out.callers, std::vector<std::string>{"5551212 JOHN"});
}

TEST(CallerIdTest, UnprintableBytesInAMessageShowAsQuestionMarks) {
  // SDMF whose number holds a control code: the checksum is right, so the
  // message counts, but nothing unprintable reaches a screen.
  std::string bytes = "\x04\x0A" "03221405" "5\x07";
  // The literal above is split because a hex escape takes in every hex digit after it: unsplit,
  // \x0A would run on into the date.
  std::uint8_t sum = 0;
  for (char c : bytes) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  // Brings the sum of all bytes to 0 modulo 256. The bytes so far add up to 475, which sum holds
  // as 219; -219 & 0xFF is 37, and 475 + 37 = 512.
  bytes += static_cast<char>(-sum & 0xFF);
  Caller caller;
  ASSERT_EQ(DecodeMessage(bytes, caller), Event::kReport);
  EXPECT_EQ(caller.number, "5?");
}

}  // namespace
}  // namespace callerid
