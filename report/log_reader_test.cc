/*
 * Feeds single lines and whole logs to the reader and checks what comes back. Ring lines are built
 * with TimeText and DateText, which holds writer and reader to the same texts, and a table of
 * altered lines must be refused. Whole logs go through ReadLogText for their kind, grouping and
 * unread count, and the date arithmetic is run there and back.
 */
#include "report/log_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "clocktext/clocktext.h"

namespace report {
namespace {

// Every ring line the program can write reads back as the moment it was
// written at: each hour of the day (the a.m./p.m. rules), the longest and
// shortest dates, a leap day and the ends of the year.
TEST(RingLineTest, ReadsBackEveryTimeAndDateTheProgramWrites) {
  struct Day {
    int year, month, day;
  };
  for (const Day d : {Day{1991, 1, 7}, Day{2000, 9, 27}, Day{2024, 2, 29}, Day{2026, 12, 31},
                      Day{2027, 1, 1}}) {
    // The weekday comes from the reader's own arithmetic; DayNumberTest is what checks Weekday
    // against a fixed date.
    platform::DosDate date{d.year, d.month, d.day,
                           Weekday(DayNumber(d.year, d.month, d.day))};
    for (int hour = 0; hour < 24; ++hour) {
      const platform::DosTime time{hour, 5, 9, 0};
      const std::string line = "Someone called at " + TimeText(time) + " on " + DateText(date);
      SCOPED_TRACE(line);
      Stamp stamp;
      ASSERT_TRUE(ParseRingLine(line, stamp));
      EXPECT_EQ(stamp.year, d.year);
      EXPECT_EQ(stamp.month, d.month);
      EXPECT_EQ(stamp.day, d.day);
      EXPECT_EQ(stamp.hour, hour);
      EXPECT_EQ(stamp.minute, 5);
      EXPECT_EQ(stamp.second, 9);
    }
  }
}

struct Refused {
  // Also the last part of the test's name, so it must be unique and hold no blanks.
  const char* name;
  const char* line;
};
// GoogleTest finds this by argument type and prints the name in place of the struct's raw bytes.
void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class RingLineRefusalTest : public testing::TestWithParam<Refused> {};

TEST_P(RingLineRefusalTest, IsNoRingLine) {
  Stamp stamp;
  EXPECT_FALSE(ParseRingLine(GetParam().line, stamp));
}

// LeadingZeroYear has its right weekday, January 3 of 991 being a Monday in the calendar DayNumber
// counts in, so the zero alone refuses it. HourNotAligned lacks the blank that fills the hour's
// first column, and Cut leaves two digits where four are due.
INSTANTIATE_TEST_SUITE_P(
    Lines, RingLineRefusalTest,
    testing::Values(
        Refused{"WrongWeekday", "Someone called at  9:05:09 a.m. on Tuesday January 7, 1991"},
        Refused{"NoSuchDay", "Someone called at  9:05:09 a.m. on Friday February 30, 2026"},
        Refused{"TwelveAm", "Someone called at 12:05:09 a.m. on Monday January 7, 1991"},
        Refused{"ZeroPm", "Someone called at  0:05:09 p.m. on Monday January 7, 1991"},
        Refused{"HourNotAligned", "Someone called at 9:05:09 a.m. on Monday January 7, 1991"},
        Refused{"LeadingZeroDay", "Someone called at  9:05:09 a.m. on Monday January 07, 1991"},
        Refused{"LeadingZeroYear", "Someone called at  3:05:09 a.m. on Monday January 3, 0991"},
        Refused{"TextAfter", "Someone called at  9:05:09 a.m. on Monday January 7, 1991 x"},
        Refused{"Cut", "Someone called at  9:05:09 a.m. on Monday January 7, 19"},
        Refused{"MinuteOutOfRange", "Someone called at  9:65:09 a.m. on Monday January 7, 1991"}),
    [](const testing::TestParamInfo<Refused>& param) { return std::string(param.param.name); });

TEST(CallLineTest, ReadsTheProgramsRecordsAndPassesOverTheRest) {
  ReadCall call;
  ASSERT_TRUE(ParseCallLine(
      R"({"start":"2026-12-24T21:05:09+01:00","end":"2026-12-24T21:05:22+01:00","rings":3,)"
      R"("number":"2025550143","name":"Ada \"A\" Lovelace \u00e9","network_name":"ADA","port":"COM1","line":"SIM"})",
      call));
  // The hour is the one written; the +01:00 is not applied.
  EXPECT_EQ(call.start.hour, 21);
  EXPECT_EQ(call.start.day, 24);
  EXPECT_EQ(call.rings, 3);
  EXPECT_EQ(call.number, "2025550143");
  EXPECT_EQ(call.name, "Ada \"A\" Lovelace \xc3\xa9");
  // Written by another program or by hand: taken when it says when.
  EXPECT_FALSE(ParseCallLine(R"( { "start" : "2026-12-24T00:00:00Z" , "extra": [1] } )", call));
  // call still holds the record read above; the count of 1 shows that a good line replaces the
  // whole of it, with nothing left of the 3 rings.
  ASSERT_TRUE(ParseCallLine(R"({"start":"2026-12-24T00:00:00Z","late":true,"x":null})", call));
  EXPECT_EQ(call.rings, 1) << "a call without a count is one ring";
  // The last entry carries a raw control character inside its string, which JSON allows only as an
  // escape.
  for (const char* bad : {R"({"rings":3})", R"({"start":"2026-13-01T00:00:00Z"})",
                          R"({"start":"2026-12-24T21:05:09+01:00","rings":-1})",
                          R"({"start":"2026-12-24T21:05:09+01:00","rings":1.5})",
                          R"({"start":"2026-12-24T21:05:09+01:00"} trailing)",
                          R"({"start":"2026-12-24T21:05:09+01:00",})", "{", "", "[]",
                          "{\"start\":\"2026-12-24T21:05:09\x01\"}"}) {
    EXPECT_FALSE(ParseCallLine(bad, call)) << bad;
  }
}

TEST(ReadLogTest, TellsTheKindByTheFirstLineAndGroupsRingRecordsIntoCalls) {
  const std::string rings =
      "\r\n"
      "Someone called at  9:05:09 a.m. on Monday January 7, 1991\r\n"
      "Someone called at  9:05:20 a.m. on Monday January 7, 1991\r\n"  // the same call
      "garbage\r\n"
      "Someone called at  9:06:00 a.m. on Monday January 7, 1991\r\n"  // 40 s later: another
      "Someone called at 11:59:59 p.m. on Monday January 7, 1991\r\n"
      "Someone called at  0:00:10 a.m. on Tuesday January 8, 1991\r\n"  // across midnight
      "\x1A after the end";
  // With 18 s the steps of 11 s join a call and the one of 40 s parts it; the step over midnight
  // is 11 s too, as the day number enters the sum.
  const ReadLog log = ReadLogText(rings, 18);
  EXPECT_EQ(log.kind, LogKind::kRingLog);
  ASSERT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(log.calls[0].rings, 2);
  EXPECT_EQ(log.calls[1].rings, 1);
  EXPECT_EQ(log.calls[2].rings, 2);
  // Only "garbage" counts: blank lines do not, and the text after the Ctrl-Z is not read.
  EXPECT_EQ(log.unread_lines, 1);

  const ReadLog calls = ReadLogText(
      "{\"start\":\"2026-12-24T21:05:09+01:00\",\"rings\":2}\n"
      "Someone called at  9:05:09 a.m. on Monday January 7, 1991\n",
      18);
  EXPECT_EQ(calls.kind, LogKind::kCallLog);
  EXPECT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(calls.unread_lines, 1) << "a ring line in a call log is no call";

  EXPECT_EQ(ReadLogText("\n\n", 18).kind, LogKind::kEmpty);
  EXPECT_EQ(ReadLogText("hello\n", 18).kind, LogKind::kUnknown);
}

TEST(DayNumberTest, CountsCivilDaysBothWays) {
  EXPECT_EQ(DayNumber(1970, 1, 1), 0);
  EXPECT_EQ(Weekday(DayNumber(2026, 12, 24)), 4);
  // The range runs from before year 0 to past 4000, so both signs of the era are met; a step of
  // 997 days keeps changing the weekday and the place in the year.
  for (std::int64_t day = -800000; day < 800000; day += 997) {
    int y, m, d;
    CivilDate(day, y, m, d);
    ASSERT_EQ(DayNumber(y, m, d), day);
  }
}

}  // namespace
}  // namespace report
