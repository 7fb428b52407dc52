// Reading back what the program wrote: a call log (one JSON object a line)
// or a ring log (one "Someone called at ..." line per ring record, in the
// texts the program writes), for the report. Lines that are not what the
// program writes are counted and passed over, never guessed at.
#ifndef BELLSCAN_REPORT_LOG_READER_H_
#define BELLSCAN_REPORT_LOG_READER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// A moment as the log wrote it, in the local time of the line.
struct Stamp {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  // Days since 1970-01-01 of the date, and seconds since its midnight.
  std::int64_t day_number = 0;
  int second_of_day = 0;
};

struct ReadCall {
  Stamp start;
  int rings = 1;
  std::string number;  // as reported: "P" withheld, "O" out of area
  std::string name;
};

enum class LogKind { kEmpty, kCallLog, kRingLog, kUnknown };

// Told by the first line that is not blank.
LogKind KindOf(std::string_view first_line);

// Days since 1970-01-01 of a civil date; its weekday, 0 = Sunday.
std::int64_t DayNumber(int year, int month, int day);
int Weekday(std::int64_t day_number);
void CivilDate(std::int64_t day_number, int& year, int& month, int& day);

// One line of a call log: false when it is no call record.
bool ParseCallLine(std::string_view line, ReadCall& call);
// One line of a ring log, its CR taken off: false when it is no ring line.
bool ParseRingLine(std::string_view line, Stamp& stamp);

struct ReadLog {
  LogKind kind = LogKind::kEmpty;
  std::vector<ReadCall> calls;  // in the order of the file
  int unread_lines = 0;         // neither blank nor a record of the kind
};

// The whole text of a log. A ring log's records become calls: each one
// that follows the one before within group_seconds (the call gap and the
// post-ring wait, after which a still ringing line is recorded again)
// belongs to the same call.
ReadLog ReadLogText(std::string_view text, int group_seconds);

}  // namespace report

#endif  // BELLSCAN_REPORT_LOG_READER_H_
