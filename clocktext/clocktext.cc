#include "clocktext/clocktext.h"

#include "platform/dos/clock.h"
#include "platform/screen/screen_kit.h"

const char* const DayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const MonthNames[13] = {"",        "January",  "February", "March",  "April",
                                    "May",     "June",     "July",     "August", "September",
                                    "October", "November", "December"};

namespace {

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + LongText(n); }

// The system clock keeps its numbers in range; a stray one gives an empty
// name rather than a read past the table.
const char* NameAt(const char* const* table, int first, int last, int index) {
  return index >= first && index <= last ? table[index] : "";
}

}  // namespace

std::string TimeText() { return TimeText(platform::TheClock().TimeOfDay()); }

std::string TimeText(const platform::DosTime& now) {
  const int h = now.hour;
  // Hours after midnight stay 0, not 12: the logs already on disk, and what
  // reads them, expect " 0:05:09 a.m.".
  std::string hour = LongText(h > 12 ? h - 12 : h);
  const char* suffix = h >= 12 ? " p.m." : " a.m.";
  if (hour.size() == 1) hour.insert(0, 1, ' ');
  return hour + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second) + suffix;
}

std::string DateText() { return DateText(platform::TheClock().Date()); }

std::string DateText(const platform::DosDate& today) {
  return std::string(NameAt(DayNames, 0, 6, today.weekday)) + " " +
         NameAt(MonthNames, 1, 12, today.month) + " " + LongText(today.day) + ", " +
         LongText(today.year);
}

std::string LongText(std::int32_t number) { return std::to_string(number); }

void Beep() {
  ToneStart(800);
  DelayMs(150);
  ToneStart(600);  // straight on, no pause between the tones
  DelayMs(100);
  ToneStop();
}
