#include "report/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/dos/scratch_dir_testing.h"
#include "report/report_main.h"

namespace report {
namespace {

std::string Call(const std::string& when, int rings, const std::string& number,
                 const std::string& name) {
  return "{\"start\":\"" + when + "+01:00\",\"rings\":" + std::to_string(rings) +
         ",\"number\":\"" + number + "\",\"name\":\"" + name + "\"}\n";
}

// Four weeks end at the log's last call; what came before counts in the
// log's total only. Callers are counted by number (withheld and out of area
// as numbers of their own), most calls first, ties as they came.
TEST(SummaryTest, CountsTheFourWeeksThatEndAtTheLastCall) {
  const std::string text = Call("2026-11-01T10:00:00", 1, "5550100", "Too Early") +
                           Call("2026-11-28T08:15:00", 2, "P", "P") +
                           Call("2026-12-01T08:59:59", 3, "2025550143", "ADA LOVELACE") +
                           Call("2026-12-24T21:05:09", 3, "2025550143", "Ada Lovelace") +
                           Call("2026-12-24T21:30:00", 1, "O", "O") +
                           Call("2026-12-25T09:00:00", 4, "", "") +
                           Call("2026-12-25T09:10:00", 2, "2025550143", "Ada Lovelace");
  const Summary s = Summarize(ReadLogText(text, 18));
  EXPECT_EQ(DateOf(s.first_day), "2026-11-28");
  EXPECT_EQ(DateOf(s.last_day), "2026-12-25");
  EXPECT_EQ(s.calls, 6);
  EXPECT_EQ(s.file_calls, 7);
  EXPECT_EQ(DateOf(s.file_first_day), "2026-11-01");
  EXPECT_EQ(s.rings, 15);
  EXPECT_EQ(s.callers_known, 5);
  EXPECT_EQ(s.per_day[0], 1);
  EXPECT_EQ(s.per_day[26], 2);
  EXPECT_EQ(s.per_day[27], 2);
  EXPECT_EQ(s.per_hour[8], 2);
  EXPECT_EQ(s.per_hour[9], 2);
  EXPECT_EQ(s.per_hour[21], 2);
  ASSERT_EQ(s.top.size(), 4u);
  EXPECT_EQ(s.top[0].number, "2025550143");
  EXPECT_EQ(s.top[0].calls, 3);
  EXPECT_EQ(s.top[0].name, "Ada Lovelace") << "the latest name";
  EXPECT_EQ(s.top[1].number, "P");
  EXPECT_EQ(s.top[2].number, "O");
  EXPECT_EQ(s.top[3].number, "");
}

TEST(SummaryTest, AnEmptyLogSaysSo) {
  const Summary s = Summarize(ReadLogText("", 18));
  EXPECT_EQ(RenderText(s, Style::kPlain), "No calls in the log.\n");
  EXPECT_EQ(RenderJson(s),
            "{\"log\":\"empty\",\"days\":[],\"hours\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
            "0,0,0],\"top_callers\":[],\"totals\":{\"calls\":0,\"rings\":0,\"callers_known\":0,"
            "\"log_calls\":0,\"unread_lines\":0}}\n");
}

// A bar is as long as its share of the busiest day, in whole cells and an
// eighth on a UTF-8 terminal; the busiest day's bar is the full width.
TEST(RenderTest, BarsFollowTheBusiestDay) {
  const Summary s =
      Summarize(ReadLogText(Call("2026-12-24T10:00:00", 1, "1", "") +
                                Call("2026-12-25T10:00:00", 1, "1", "") +
                                Call("2026-12-25T11:00:00", 1, "1", "") +
                                Call("2026-12-25T12:00:00", 1, "1", "") +
                                Call("2026-12-25T13:00:00", 1, "1", ""),
                            18));
  const std::string unicode = RenderText(s, Style::kUnicode);
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "█";
  EXPECT_NE(unicode.find("Fri 2026-12-25    4 " + fifty + "\n"), std::string::npos) << unicode;
  EXPECT_NE(unicode.find("Thu 2026-12-24    1 ████████████▌\n"), std::string::npos) << unicode;
  const std::string ascii = RenderText(s, Style::kAscii);
  EXPECT_NE(ascii.find("Thu 2026-12-24    1 #############\n"), std::string::npos) << ascii;
  const std::string plain = RenderText(s, Style::kPlain);
  EXPECT_NE(plain.find("Thu 2026-12-24    1\n"), std::string::npos) << plain;
  for (unsigned char c : plain + ascii) EXPECT_LT(c, 0x80) << "ASCII only";
}

// A log is outside bytes: what it names reaches the terminal with every
// control character, escape and byte that is no UTF-8 as '?', and a name
// in any script as written.
TEST(RenderTest, NamesReachTheTerminalWithoutItsControls) {
  struct Case {
    const char* in;  // the name as JSON has it
    const char* shown;
  };
  const Case cases[] = {
      {R"(\u001b]2;OWNED\u0007\u001b[2JEVIL)", "?]2;OWNED??[2JEVIL"},
      {R"(Line\r\nBreak\u007f)", "Line??Break?"},
      {R"(C1 \u0085\u009b31m)", "C1 ??31m"},
      {"raw \x9b" "31m \xc0\xaf \xed\xa0\x80 \xe2\x82", "raw ?31m ?? ? ??"},
      {"Zo\xc3\xab \xe5\xb1\xb1\xe7\x94\xb0 \xf0\x9f\x93\x9e", "Zo\xc3\xab \xe5\xb1\xb1\xe7\x94\xb0 \xf0\x9f\x93\x9e"},
  };
  for (const Case& c : cases) {
    const Summary s = Summarize(ReadLogText(Call("2026-12-24T10:00:00", 1, "5551212", c.in), 18));
    ASSERT_EQ(s.top.size(), 1u) << c.in;
    for (Style style : {Style::kUnicode, Style::kAscii, Style::kPlain}) {
      const std::string text = RenderText(s, style);
      EXPECT_NE(text.find("    1  5551212  " + std::string(c.shown) + "\n"), std::string::npos)
          << c.in << "\n" << text;
      for (unsigned char byte : text) EXPECT_TRUE(byte >= 0x20 || byte == '\n') << c.in;
    }
  }
}

// The reader takes up to 999999 rings a line: a log of them still sums.
TEST(SummaryTest, RingsSumPastTheRangeOfAnInt) {
  std::string text;
  for (int i = 0; i < 2200; ++i) text += Call("2026-12-24T10:00:00", 999999, "1", "");
  const Summary s = Summarize(ReadLogText(text, 18));
  EXPECT_EQ(s.rings, 2'199'997'800);
  EXPECT_NE(RenderText(s, Style::kPlain).find("rings        2199997800, 999999.0 a call\n"),
            std::string::npos);
  EXPECT_NE(RenderJson(s).find("\"rings\":2199997800,"), std::string::npos);
}

// A report that cannot be written is no report: it says so and ends 74.
TEST(RunReportTest, AReportThatCannotBeWrittenIsAFailure) {
  platform::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.File("calls.jsonl")) << Call("2026-12-24T10:00:00", 2, "5551212", "");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
  for (const bool json : {false, true}) {
    EXPECT_EQ(RunReport({.path = dir.File("calls.jsonl"), .json = json}, full, err[1]), 74);
    char said[256] = {};
    const ssize_t n = ::read(err[0], said, sizeof said - 1);
    EXPECT_EQ(std::string(said, n > 0 ? static_cast<std::size_t>(n) : 0),
              "bellscan: cannot write the report: No space left on device\n");
  }
  ::close(full);
  ::close(err[0]);
  ::close(err[1]);
}

}  // namespace
}  // namespace report
