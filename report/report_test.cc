#include "report/report.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace report
