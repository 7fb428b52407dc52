#include "report/report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "notify/json_text.h"
#include "notify/utf8_text.h"

namespace report {
namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr int kBarWidth = 50;
constexpr int kHourRows = 4;

std::string Number(long long n) { return std::to_string(n); }

std::string Padded(const std::string& text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

// A bar of value out of most, kBarWidth cells at most: whole cells and, on
// a UTF-8 terminal, an eighth block for the rest.
std::string Bar(int value, int most, Style style) {
  if (value <= 0 || most <= 0) return {};
  const int eighths = std::max(1, value * kBarWidth * 8 / most);
  if (style == Style::kAscii) return std::string(static_cast<std::size_t>((eighths + 7) / 8), '#');
  static constexpr const char* kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  std::string bar;
  for (int i = 0; i < eighths / 8; ++i) bar += "█";
  return bar + kEighths[eighths % 8];
}

// Text from a log, as the terminal may be given it: a log is outside
// bytes (a phone book's names, whatever else wrote the file), and a
// control character or an escape in it would be a command to the
// terminal. Those, and bytes that are no UTF-8, become '?'; the rest of a
// name, accents and all, stays as written.
std::string TerminalSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const notify::Utf8Char c = notify::DecodeUtf8(std::string_view(text).substr(i));
    if (c.length == 0) {
      out += '?';
      ++i;
      continue;
    }
    // Whole, but a control character (C0, DEL, or one of the C1 codes from
    // U+0080 to U+009F, CSI among them), an overlong form or a surrogate:
    // one '?' for it.
    const bool refused = !c.valid || c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F);
    if (refused) {
      out += '?';
    } else {
      out.append(text, i, c.length);
    }
    i += c.length;
  }
  return out;
}

// Who a caller is, in words: the name and number as known, or why not.
std::string Who(const CallerCount& c) {
  if (c.number == "P") return "withheld";
  if (c.number == "O") return "out of area";
  const std::string number = TerminalSafe(c.number), name = TerminalSafe(c.name);
  if (c.number.empty()) return c.name.empty() || c.name == "P" || c.name == "O" ? "not known" : name;
  if (c.name.empty() || c.name == "P" || c.name == "O") return number;
  return number + "  " + name;
}

std::string Percent(int part, int whole) {
  if (whole == 0) return "0%";
  return Number((part * 100 + whole / 2) / whole) + "%";
}

int MostOf(const int* values, std::size_t n) { return *std::max_element(values, values + n); }

std::string LongDate(std::int64_t day) {
  return std::string(kDayNames[Weekday(day)]) + " " + DateOf(day);
}

}  // namespace

std::string DateOf(std::int64_t day_number) {
  int y, m, d;
  CivilDate(day_number, y, m, d);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

Summary Summarize(const ReadLog& log) {
  Summary s;
  s.kind = log.kind;
  s.unread_lines = log.unread_lines;
  s.file_calls = static_cast<int>(log.calls.size());
  if (log.calls.empty()) return s;
  s.last_day = log.calls.front().start.day_number;
  s.file_first_day = s.last_day;
  for (const ReadCall& call : log.calls) {
    s.last_day = std::max(s.last_day, call.start.day_number);
    s.file_first_day = std::min(s.file_first_day, call.start.day_number);
  }
  s.first_day = s.last_day - (kReportDays - 1);
  // Callers by number (the reasons for none count as numbers of their
  // own), the latest name kept; in the order first seen, so that ties
  // stand as they came.
  std::map<std::string, std::size_t> index;
  std::vector<CallerCount> callers;
  for (const ReadCall& call : log.calls) {
    if (call.start.day_number < s.first_day) continue;
    ++s.calls;
    s.rings += call.rings;
    ++s.per_day[static_cast<std::size_t>(call.start.day_number - s.first_day)];
    ++s.per_hour[static_cast<std::size_t>(call.start.hour)];
    if (log.kind != LogKind::kCallLog) continue;
    const std::string key = call.number.empty() ? "name:" + call.name : "number:" + call.number;
    if (!call.number.empty() || !call.name.empty()) ++s.callers_known;
    auto [it, fresh] = index.emplace(key, callers.size());
    if (fresh) callers.push_back({call.number, call.name, 0});
    CallerCount& c = callers[it->second];
    ++c.calls;
    if (!call.name.empty()) c.name = call.name;
  }
  std::stable_sort(callers.begin(), callers.end(),
                   [](const CallerCount& a, const CallerCount& b) { return a.calls > b.calls; });
  if (callers.size() > kTopCallers) callers.resize(kTopCallers);
  s.top = std::move(callers);
  return s;
}

std::string RenderText(const Summary& s, Style style) {
  std::string out;
  const bool plain = style == Style::kPlain;
  if (s.file_calls == 0) {
    out = "No calls in the log.\n";
    if (s.unread_lines > 0) out += Number(s.unread_lines) + " lines were no record and were passed over.\n";
    return out;
  }
  out += "Calls from " + LongDate(s.first_day) + " to " + LongDate(s.last_day) + "\n\n";

  out += "Calls per day\n";
  const int most_day = MostOf(s.per_day.data(), s.per_day.size());
  for (int i = 0; i < kReportDays; ++i) {
    const int n = s.per_day[static_cast<std::size_t>(i)];
    std::string row = LongDate(s.first_day + i) + "  " + Padded(Number(n), 3, true);
    if (!plain && n > 0) row += " " + Bar(n, most_day, style);
    out += row + "\n";
  }

  out += "\nCalls by hour of the day\n";
  const int most_hour = MostOf(s.per_hour.data(), s.per_hour.size());
  if (plain) {
    for (int h = 0; h < 24; ++h) {
      char hour[8];
      std::snprintf(hour, sizeof hour, "%02d", h);
      out += std::string(hour) + "  " + Padded(Number(s.per_hour[static_cast<std::size_t>(h)]), 3, true) + "\n";
    }
  } else {
    // Columns of kHourRows cells, three columns an hour; each cell an
    // eighth block on a UTF-8 terminal, a '#' for a full one otherwise.
    static constexpr const char* kLevels[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    for (int row = kHourRows - 1; row >= 0; --row) {
      std::string line = "  ";
      for (int h = 0; h < 24; ++h) {
        const int n = s.per_hour[static_cast<std::size_t>(h)];
        const int eighths = most_hour == 0 ? 0 : (n * kHourRows * 8 + most_hour - 1) / most_hour;
        const int here = std::clamp(eighths - row * 8, 0, 8);
        std::string cell;
        if (style == Style::kUnicode) {
          cell = kLevels[here];
        } else {
          cell = here >= 4 ? "#" : " ";
        }
        line += cell + cell + " ";
      }
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
    }
    std::string axis = "  ";
    for (int h = 0; h < 24; ++h) {
      char hour[8];
      std::snprintf(hour, sizeof hour, "%02d ", h);
      axis += hour;
    }
    axis.erase(axis.find_last_not_of(' ') + 1);
    out += axis + "\n";
  }

  if (s.kind == LogKind::kCallLog) {
    out += "\nTop callers\n";
    if (s.top.empty()) out += "  none\n";
    for (const CallerCount& c : s.top) {
      out += Padded(Number(c.calls), 5, true) + "  " + Who(c) + "\n";
    }
  }

  out += "\nTotals\n";
  out += "  calls        " + Number(s.calls) + " in the four weeks, " + Number(s.file_calls) +
         " in the log since " + LongDate(s.file_first_day) + "\n";
  char per_call[32];
  std::snprintf(per_call, sizeof per_call, "%.1f", s.calls == 0 ? 0.0 : double(s.rings) / s.calls);
  out += "  rings        " + Number(s.rings) + ", " + per_call + " a call\n";
  if (s.kind == LogKind::kCallLog) {
    out += "  caller told  " + Number(s.callers_known) + " of " + Number(s.calls) + " calls (" +
           Percent(s.callers_known, s.calls) + ")\n";
  } else {
    out += "  from         a ring log: ring records close together counted as one call\n";
  }
  int busiest = 0;
  for (int i = 1; i < kReportDays; ++i) {
    if (s.per_day[static_cast<std::size_t>(i)] >= s.per_day[static_cast<std::size_t>(busiest)]) busiest = i;
  }
  const int most = s.per_day[static_cast<std::size_t>(busiest)];
  out += "  busiest day  " + LongDate(s.first_day + busiest) + ", " + Number(most) +
         (most == 1 ? " call\n" : " calls\n");
  if (s.unread_lines > 0) {
    out += "  passed over  " + Number(s.unread_lines) + " lines that were no record\n";
  }
  return out;
}

std::string RenderJson(const Summary& s) {
  using notify::JsonString;
  std::string json = "{\"log\":";
  json += JsonString(s.kind == LogKind::kCallLog ? "calls" : s.kind == LogKind::kRingLog ? "rings" : "empty");
  if (s.file_calls > 0) {
    json += ",\"from\":" + JsonString(DateOf(s.first_day)) + ",\"to\":" + JsonString(DateOf(s.last_day));
  }
  json += ",\"days\":[";
  for (int i = 0; s.file_calls > 0 && i < kReportDays; ++i) {
    if (i > 0) json += ",";
    json += "{\"date\":" + JsonString(DateOf(s.first_day + i)) +
            ",\"calls\":" + Number(s.per_day[static_cast<std::size_t>(i)]) + "}";
  }
  json += "],\"hours\":[";
  for (int h = 0; h < 24; ++h) {
    if (h > 0) json += ",";
    json += Number(s.per_hour[static_cast<std::size_t>(h)]);
  }
  json += "],\"top_callers\":[";
  for (std::size_t i = 0; i < s.top.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"number\":" + JsonString(s.top[i].number) + ",\"name\":" + JsonString(s.top[i].name) +
            ",\"calls\":" + Number(s.top[i].calls) + "}";
  }
  json += "],\"totals\":{\"calls\":" + Number(s.calls) + ",\"rings\":" + Number(s.rings) +
          ",\"callers_known\":" + Number(s.callers_known) + ",\"log_calls\":" + Number(s.file_calls);
  if (s.file_calls > 0) json += ",\"log_since\":" + JsonString(DateOf(s.file_first_day));
  json += ",\"unread_lines\":" + Number(s.unread_lines) + "}}\n";
  return json;
}

}  // namespace report
