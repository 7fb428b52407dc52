// The time and date texts of every ring record, the decimal text of a
// number, and the two-tone beep.
#ifndef BELLSCAN_CLOCKTEXT_CLOCKTEXT_H_
#define BELLSCAN_CLOCKTEXT_CLOCKTEXT_H_

#include <cstdint>
#include <string>

#include "platform/dos/clock.h"

extern const char* const DayNames[7];     // 0 = Sunday
extern const char* const MonthNames[13];  // 1 = January; entry 0 unused

// "hh:mm:ss a.m." with the hour right-aligned in two places: 13 characters.
// Of the time given, or of the clock read now.
std::string TimeText(const platform::DosTime& time);
std::string TimeText();
// "Weekday Month D, YYYY": 18 to 28 characters. Of the date given, or of
// the clock read now. Texts that must agree (a ring's time and date) are
// made from one reading (platform::Clock::Now), never from two.
std::string DateText(const platform::DosDate& date);
std::string DateText();
std::string LongText(std::int32_t number);
// 800 Hz for 150 ms, then 600 Hz for 100 ms.
void Beep();

#endif  // BELLSCAN_CLOCKTEXT_CLOCKTEXT_H_
