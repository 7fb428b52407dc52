// The report's readers on any bytes: a call log's line or a ring log's,
// grouped or not, then summed up and drawn. A ring line that is taken is
// exactly what the program would write for the moment it was read as, and
// every count stays within the log, and what is drawn holds no control
// character.
//
// Input: a log file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clocktext/clocktext.h"
#include "fuzz/fuzz_support.h"
#include "report/log_reader.h"
#include "report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  report::Stamp stamp;
  const std::string_view first = text.substr(0, text.find('\n'));
  if (report::ParseRingLine(first, stamp)) {
    const platform::DosDate date{stamp.year, stamp.month, stamp.day,
                                 report::Weekday(stamp.day_number)};
    const platform::DosTime time{stamp.hour, stamp.minute, stamp.second, 0};
    FUZZ_CHECK("Someone called at " + TimeText(time) + " on " + DateText(date) == first);
  }
  report::ReadCall call;
  if (report::ParseCallLine(first, call)) {
    FUZZ_CHECK(call.rings >= 0 && call.start.hour < 24 && call.start.month >= 1);
  }

  const report::ReadLog log = report::ReadLogText(text, 18);
  FUZZ_CHECK(log.calls.size() + static_cast<std::size_t>(log.unread_lines) <= size);
  const report::Summary s = report::Summarize(log);
  int days = 0;
  for (int n : s.per_day) days += n;
  int hours = 0;
  for (int n : s.per_hour) hours += n;
  FUZZ_CHECK(days == s.calls && hours == s.calls && s.calls <= s.file_calls);
  for (report::Style style : {report::Style::kUnicode, report::Style::kAscii, report::Style::kPlain}) {
    const std::string shown = report::RenderText(s, style);
    FUZZ_CHECK(!shown.empty());
    // Nothing of the log's is a command to the terminal.
    for (unsigned char byte : shown) FUZZ_CHECK((byte >= 0x20 && byte != 0x7F) || byte == '\n');
    FUZZ_CHECK(shown.find("\xc2\x9b") == std::string::npos);
  }
  const std::string json = report::RenderJson(s);
  FUZZ_CHECK(json.front() == '{' && json.back() == '\n');
  return 0;
}
