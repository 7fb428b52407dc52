/*
 * Checks the exact texts of the time, date and number functions and the course of the beep. Except
 * for LongText, each test creates a FakePlatform first, and the functions, which take no clock or
 * console as an argument, then work on its clock and console.
 */
#include "clocktext/clocktext.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/screen/fakes_testing.h"

namespace {

TEST(TimeTextTest, TwelveHourClockWithTheHourRightAligned) {
  struct Case {
    int hour, minute, second;
    const char* text;
  };
  // The rows surround the places where the text changes: midnight stays 0, noon is 12 p.m., 13
  // starts again at 1, and 9 and 10 differ in padding.
  const Case cases[] = {
      {0, 5, 9, " 0:05:09 a.m."},   {9, 5, 9, " 9:05:09 a.m."},
      {11, 59, 59, "11:59:59 a.m."}, {12, 0, 0, "12:00:00 p.m."},
      {13, 45, 0, " 1:45:00 p.m."},  {21, 10, 30, " 9:10:30 p.m."},
      {22, 0, 1, "10:00:01 p.m."},   {23, 59, 59, "11:59:59 p.m."},
  };
  platform::FakePlatform fakes;
  for (const Case& c : cases) {
    fakes.clock.SetTime(c.hour, c.minute, c.second, 99);
    EXPECT_EQ(TimeText(), c.text);
  }
}

TEST(DateTextTest, WeekdayMonthDayAndYear) {
  struct Case {
    int year, month, day, weekday;
    const char* text;
  };
  // The weekday is handed in, not worked out from the date. The September row is the longest text
  // possible with a four-digit year, 28 characters.
  const Case cases[] = {
      {1991, 1, 7, 1, "Monday January 7, 1991"},
      {1991, 3, 1, 5, "Friday March 1, 1991"},
      {2000, 9, 27, 3, "Wednesday September 27, 2000"},
      {2026, 12, 20, 0, "Sunday December 20, 2026"},
      {2026, 5, 2, 6, "Saturday May 2, 2026"},
  };
  platform::FakePlatform fakes;
  for (const Case& c : cases) {
    fakes.clock.SetDate(c.year, c.month, c.day, c.weekday);
    EXPECT_EQ(DateText(), c.text);
  }
}

TEST(LongTextTest, DecimalWithoutPadding) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {3, "3"},
      {-42, "-42"},
      {0, "0"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(LongText(number), text);
}

TEST(BeepTest, TwoTonesWithoutAPauseThenSilence) {
  platform::FakePlatform fakes;
  std::vector<std::vector<unsigned>> tones_at_each_wait;
  std::vector<std::int64_t> waited_by_then;
  // Records the tones so far at each wait, which shows the order of tones and delays that the
  // final list alone cannot.
  fakes.clock.on_sleep = [&] {
    tones_at_each_wait.push_back(fakes.console.tones);
    waited_by_then.push_back(fakes.clock.slept_ms);
  };
  Beep();
  EXPECT_EQ(fakes.console.tones,
            (std::vector<unsigned>{1193180 / 800, 1193180 / 600, 0}));
  // No 0 stands between the two tones at the second wait, so the first was not stopped before the
  // second began.
  EXPECT_EQ(tones_at_each_wait, (std::vector<std::vector<unsigned>>{
                                    {1193180 / 800}, {1193180 / 800, 1193180 / 600}}));
  EXPECT_EQ(waited_by_then, (std::vector<std::int64_t>{150, 250}));
}

}  // namespace
