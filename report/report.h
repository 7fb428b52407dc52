// The report ("--report"): what a call log or a ring log says of the four
// weeks that end at its last call: calls per day as a bar chart, calls by
// hour of the day, the top callers and the totals, for a person at a
// terminal (Unicode blocks on a UTF-8 one, ASCII otherwise), plain text
// for a pipe, or JSON for programs.
#ifndef BELLSCAN_REPORT_REPORT_H_
#define BELLSCAN_REPORT_REPORT_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "report/log_reader.h"

namespace report {

inline constexpr int kReportDays = 28;
inline constexpr std::size_t kTopCallers = 10;

struct CallerCount {
  std::string number;  // "P" withheld, "O" out of area, empty: not known
  std::string name;    // the latest name the log gave the number
  int calls = 0;
};

struct Summary {
  LogKind kind = LogKind::kEmpty;
  // The four weeks: their first and last day (day numbers).
  std::int64_t first_day = 0;
  std::int64_t last_day = 0;
  std::array<int, kReportDays> per_day{};
  std::array<int, 24> per_hour{};
  std::vector<CallerCount> top;  // most calls first, at most kTopCallers
  int calls = 0;                 // in the four weeks
  // A log may claim any number of rings a call: summed as wide as a
  // file of them could ever need.
  std::int64_t rings = 0;
  int callers_known = 0;         // calls with a number or a reason for none
  int file_calls = 0;            // in the whole file
  std::int64_t file_first_day = 0;
  int unread_lines = 0;
};

Summary Summarize(const ReadLog& log);

enum class Style {
  kUnicode,  // a UTF-8 terminal: block bars
  kAscii,    // another terminal: '#' bars
  kPlain,    // a pipe or a file: the numbers only, one item a line
};

std::string RenderText(const Summary& summary, Style style);
std::string RenderJson(const Summary& summary);

// "2026-12-24".
std::string DateOf(std::int64_t day_number);

}  // namespace report

#endif  // BELLSCAN_REPORT_REPORT_H_
