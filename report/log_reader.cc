/*
 * Turns the text of a call log or a ring log into calls, line by line. ReadLogText cuts the text
 * into lines, lets the first one that is not blank settle the kind for the whole log, and hands
 * each line to ParseCallLine or ParseRingLine. Both end in MakeStamp, which refuses impossible
 * dates and adds the day number and second of day that the grouping of rings needs. The Take
 * helpers shorten the view they are given as they succeed, so their calls must stand in the order
 * of the text.
 */
#include "report/log_reader.h"

#include <array>

namespace report {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly n digits from the front of text, taken off it.
bool TakeDigits(std::string_view& text, std::size_t n, int& out) {
  // text and out change only once all n characters have proved to be digits.
  if (text.size() < n) return false;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  text.remove_prefix(n);
  return true;
}

// n digits of a number the program writes as it is, with no leading zero.
bool TakePlainDigits(std::string_view& text, std::size_t n, int& out) {
  return !text.empty() && text[0] != '0' && TakeDigits(text, n, out);
}

bool TakeText(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDaysIn[month - 1];
}

bool MakeStamp(int year, int month, int day, int hour, int minute, int second, Stamp& out) {
  // The month is checked before DaysInMonth, which uses it as an index. The time has no lower
  // bounds here because the callers pass unsigned digits only, and a second of 60 is refused.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  out = Stamp{year, month, day, hour, minute, second, DayNumber(year, month, day),
              hour * 3600 + minute * 60 + second};
  return true;
}

// "YYYY-MM-DDThh:mm:ss", then a zone ("Z" or "+hh:mm") or nothing.
bool ParseIso(std::string_view text, Stamp& out) {
  int y, mo, d, h, mi, s;
  if (!TakeDigits(text, 4, y) || !TakeText(text, "-") || !TakeDigits(text, 2, mo) ||
      !TakeText(text, "-") || !TakeDigits(text, 2, d) || !TakeText(text, "T") ||
      !TakeDigits(text, 2, h) || !TakeText(text, ":") || !TakeDigits(text, 2, mi) ||
      !TakeText(text, ":") || !TakeDigits(text, 2, s)) {
    return false;
  }
  // A zone is checked for its form only and then dropped: "21:05:09+01:00" stays 21:05:09, the
  // local time of the line.
  if (!text.empty() && text != "Z") {
    int zh, zm;
    if ((text[0] != '+' && text[0] != '-') || (text.remove_prefix(1), !TakeDigits(text, 2, zh)) ||
        !TakeText(text, ":") || !TakeDigits(text, 2, zm) || !text.empty()) {
      return false;
    }
  }
  return MakeStamp(y, mo, d, h, mi, s, out);
}

// A small reader for the flat objects the call log holds: string, number,
// true, false and null values; anything nested is no call record.
class JsonObject {
 public:
  explicit JsonObject(std::string_view text) : text_(text) {}

  // Calls field(name, string value, is_number) for every member; false
  // when the text is no flat object.
  template <typename Field>
  bool Read(Field field) {
    Blanks();
    if (!Take('{')) return false;
    Blanks();
    if (Take('}')) return End();
    for (;;) {
      std::string key, value;
      Blanks();
      if (!String(key)) return false;
      Blanks();
      if (!Take(':')) return false;
      Blanks();
      bool number = false;
      if (Peek() == '"') {
        if (!String(value)) return false;
      } else if (!Scalar(value, number)) {
        return false;
      }
      // Members are handed over as they are read, before the rest of the object is known to be
      // good, so the caller must wait for Read's result before it uses them.
      field(key, value, number);
      Blanks();
      if (Take(',')) continue;
      if (Take('}')) return End();
      return false;
    }
  }

 private:
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c || pos_ >= text_.size()) return false;
    ++pos_;
    return true;
  }
  void Blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  bool End() {
    Blanks();
    return pos_ == text_.size();
  }
  static void Utf8(std::uint32_t cp, std::string& out) {
    // Each branch writes one byte more than the one before; 0xE9 gives 0xC3 0xA9, from 0xC0 | 3
    // and 0x80 | 0x29.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool Hex4(std::uint32_t& out) {
    // pos_ never passes the end of the text, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          // A character above 0xFFFF comes as two escapes: D83D DE00 gives 0x10000 + (0x3D << 10)
          // + 0x200 = 0x1F600. Half a pair on its own is refused, since UTF-8 has no form for it.
          if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          Utf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool Scalar(std::string& out, bool& number) {
    // A word is matched by its start only; "trueish" is refused later, when Read finds no comma or
    // brace after it. number stays false for words.
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_).starts_with(word)) {
        pos_ += word.size();
        out = word;
        return true;
      }
    }
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    const std::size_t digits = pos_;
    while (IsDigit(Peek())) ++pos_;
    if (pos_ == digits) return false;
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') return false;  // counts are whole
    out = std::string(text_.substr(start, pos_ - start));
    number = true;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

int DayIndex(std::string_view name) {
  for (std::size_t i = 0; i < kDays.size(); ++i) {
    if (kDays[i] == name) return static_cast<int>(i);
  }
  return -1;
}

int MonthNumber(std::string_view name) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

}  // namespace

// Counts in years that begin on March 1, so a leap day is the last day of its year, and in eras of
// 400 years, 146097 days each. 1970-01-01 falls in year 1969: era 4, year of era 369, day 306.
// That is day 135080 of the era, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DayNumber(int year, int month, int day) {
  // Days from civil, proleptic Gregorian.
  const int y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // March becomes month 0 and February month 11; for such a month m, (153 * m + 2) / 5 is the
  // number of days before it.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

int Weekday(std::int64_t day_number) {
  // The remainder of a negative number can be negative: day -5 gives -1, which becomes 6, a
  // Saturday.
  const std::int64_t w = (day_number + 4) % 7;  // 1970-01-01 was a Thursday
  return static_cast<int>(w < 0 ? w + 7 : w);
}

void CivilDate(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<int>(z - era * 146097);
  // Takes the leap days out so that dividing by 365 gives the year of the era: day 135080 loses
  // 92, gains 3, and 134991 / 365 is 369.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 10 and 11 are January and February of the next civil year.
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400) + (month <= 2 ? 1 : 0);
}

LogKind KindOf(std::string_view first_line) {
  if (first_line.empty()) return LogKind::kEmpty;
  if (first_line.front() == '{') return LogKind::kCallLog;
  if (first_line.starts_with("Someone called at ")) return LogKind::kRingLog;
  return LogKind::kUnknown;
}

bool ParseCallLine(std::string_view line, ReadCall& call) {
  // The record is built here and moved to call only on success, so a refused line leaves call as
  // it was. Unknown names are passed over. A name given twice keeps its last value, but a bad
  // start or count anywhere refuses the line.
  ReadCall read;
  bool has_start = false;
  bool good = true;
  JsonObject object(line);
  const bool parsed = object.Read([&](const std::string& key, const std::string& value, bool number) {
    if (key == "start") {
      has_start = !number && ParseIso(value, read.start);
      good = good && has_start;
    } else if (key == "rings") {
      // Six characters at most keep stoi within int; a number holds at least one digit, so front()
      // has something to read.
      if (!number || value.size() > 6 || value.front() == '-') {
        good = false;
      } else {
        read.rings = std::stoi(value);
      }
    } else if (key == "number") {
      read.number = value;
    } else if (key == "name") {
      read.name = value;
    }
  });
  if (!parsed || !good || !has_start) return false;
  call = std::move(read);
  return true;
}

// Use stamp only when the result is true: it is already filled when the weekday check refuses a
// line.
bool ParseRingLine(std::string_view line, Stamp& stamp) {
  // "Someone called at " hh ":" mm ":" ss " a.m." " on " Weekday " " Month " " D ", " YYYY
  if (!TakeText(line, "Someone called at ") || line.size() < 13) return false;
  int hour = 0, minute = 0, second = 0;
  // The hour fills two columns: " 9" or "12", but not "09" or "9".
  if (line[0] == ' ') {
    line.remove_prefix(1);
    if (!TakeDigits(line, 1, hour)) return false;
  } else if (!TakeDigits(line, 2, hour) || hour < 10) {
    return false;
  }
  if (!TakeText(line, ":") || !TakeDigits(line, 2, minute) || !TakeText(line, ":") ||
      !TakeDigits(line, 2, second)) {
    return false;
  }
  // The program writes 0 to 11 a.m. and 12, 1 to 11 p.m.
  if (TakeText(line, " a.m.")) {
    if (hour > 11) return false;
  } else if (TakeText(line, " p.m.")) {
    if (hour < 1 || hour > 12) return false;
    // 3 p.m. becomes 15, while 12 p.m. is noon and stays 12.
    if (hour != 12) hour += 12;
  } else {
    return false;
  }
  if (!TakeText(line, " on ")) return false;
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  const int weekday = DayIndex(line.substr(0, blank));
  line.remove_prefix(blank + 1);
  const std::size_t blank2 = line.find(' ');
  if (weekday < 0 || blank2 == std::string_view::npos) return false;
  const int month = MonthNumber(line.substr(0, blank2));
  line.remove_prefix(blank2 + 1);
  int day = 0, year = 0;
  // The second character tells the width: "7," takes one digit, "27" two.
  if (month == 0 || !TakePlainDigits(line, line.size() > 1 && IsDigit(line[1]) ? 2 : 1, day)) {
    return false;
  }
  if (!TakeText(line, ", ") || !TakePlainDigits(line, 4, year) || !line.empty()) return false;
  if (!MakeStamp(year, month, day, hour, minute, second, stamp)) return false;
  // The weekday the program wrote is the date's own.
  return Weekday(stamp.day_number) == weekday;
}

ReadLog ReadLogText(std::string_view text, int group_seconds) {
  ReadLog log;
  bool have_previous = false;
  Stamp previous;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A Ctrl-Z ends a DOS text file.
    const std::size_t eof = line.find('\x1A');
    const bool last = eof != std::string_view::npos;
    if (last) line = line.substr(0, eof);
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      if (last) break;
      continue;
    }
    // kEmpty means that no line with text has come yet. KindOf does not give it for such a line,
    // so the kind is settled once.
    if (log.kind == LogKind::kEmpty) log.kind = KindOf(line);
    if (log.kind == LogKind::kCallLog) {
      ReadCall call;
      if (ParseCallLine(line, call)) {
        log.calls.push_back(std::move(call));
      } else {
        ++log.unread_lines;
      }
    } else if (log.kind == LogKind::kRingLog) {
      Stamp stamp;
      if (!ParseRingLine(line, stamp)) {
        ++log.unread_lines;
      } else {
        // Measured from the last ring record, not from the start of the call, so a long call goes
        // on while its rings keep close. From 11:59:59 p.m. to 0:00:10 a.m. the next day is 86400
        // + 10 - 86399 = 11 s. A record earlier than the one before it starts a new call.
        const std::int64_t apart =
            (stamp.day_number - previous.day_number) * 86400 +
            (stamp.second_of_day - previous.second_of_day);
        if (have_previous && !log.calls.empty() && apart >= 0 && apart <= group_seconds) {
          ++log.calls.back().rings;
        } else {
          ReadCall call;
          call.start = stamp;
          log.calls.push_back(std::move(call));
        }
        // An unread line does not get here, so garbage between two rings does not part them.
        previous = stamp;
        have_previous = true;
      }
    } else {
      ++log.unread_lines;
    }
    if (last) break;
  }
  return log;
}

}  // namespace report
