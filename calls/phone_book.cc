/*
 * Reduces written numbers to digits and finds the name that goes with one. ParsePhoneBook stores
 * the digits of each entry, LookUp reduces the number asked for in the same way, and SameNumber
 * compares the two. PhoneBookFile holds the parsed copy of one file: Check sets a fresh stat
 * against the values it recorded earlier and, when they differ, replaces the book and the problem
 * text together.
 */
#include "calls/phone_book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace calls {
namespace {

// The carriage return counts as blank, so Trim also removes what a "\r\n" line end leaves behind.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A prefix of the longer number that may stand before the shorter: a
// country code, after an international prefix or without one.
bool IsCountryPrefix(std::string_view extra) {
  // One international prefix at most comes off: "0044" leaves "44", which passes, while "00" alone
  // leaves nothing and fails.
  for (std::string_view intl : {"011", "00"}) {
    if (extra.starts_with(intl)) {
      extra.remove_prefix(intl.size());
      break;
    }
  }
  return !extra.empty() && extra.size() <= 3 && extra.front() != '0';
}

constexpr std::size_t kShortestMatched = 4;

}  // namespace

std::string NumberDigits(std::string_view number) {
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

bool SameNumber(std::string_view a, std::string_view b) {
  // Withheld numbers have no digits; without this test two of them would be equal below.
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  if (a.size() < b.size()) std::swap(a, b);
  // b is the shorter. Its trunk 0 is what the country code replaces.
  if (b.size() > kShortestMatched && b.front() == '0') b.remove_prefix(1);
  // For 442079460018 and 02079460018 the 0 is gone by now, the longer ends with 2079460018, and
  // the 44 left over is tested as a country code.
  if (b.size() < kShortestMatched || !a.ends_with(b)) return false;
  return IsCountryPrefix(a.substr(0, a.size() - b.size()));
}

PhoneBook ParsePhoneBook(std::string_view text) {
  PhoneBook book;
  if (text.size() > kPhoneBookLimit) {
    text = text.substr(0, kPhoneBookLimit);
    book.cut = true;
  }
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be parsed forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t blank = 0;
    while (blank < line.size() && !IsBlank(line[blank])) ++blank;
    PhoneBookEntry entry;
    entry.digits = NumberDigits(line.substr(0, blank));
    entry.name = std::string(Trim(line.substr(blank)));
    if (entry.digits.empty() || entry.name.empty()) {
      ++book.bad_lines;
      continue;
    }
    book.entries.push_back(std::move(entry));
  }
  return book;
}

std::string LookUp(const PhoneBook& book, std::string_view number) {
  const std::string digits = NumberDigits(number);
  for (const PhoneBookEntry& entry : book.entries) {
    if (SameNumber(entry.digits, digits)) return entry.name;
  }
  return {};
}

bool PhoneBookFile::Check(std::int64_t now_ms) {
  if (path_.empty()) return false;
  if (checked_ && now_ms - last_check_ms_ < kCheckIntervalMs) return false;
  checked_ = true;
  last_check_ms_ = now_ms;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    // Missing at the last check too: nothing changed.
    if (missing_) return false;
    missing_ = true;
    // Makes the next successful stat lead to a read, even if the file returns with the same
    // identity, size and stamp.
    present_ = false;
    book_ = PhoneBook{};
    problem_ = std::string("cannot read ") + path_ + ": " + std::strerror(errno);
    return true;
  }
  const std::int64_t mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (present_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ &&
      mtime_ns == mtime_ns_) {
    return false;
  }
  present_ = true;
  missing_ = false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = mtime_ns;
  book_ = PhoneBook{};
  problem_.clear();
  if (!S_ISREG(st.st_mode)) {
    problem_ = path_ + " is not a regular file";
    return true;
  }
  // The path may name something else since the stat; O_NONBLOCK keeps open from waiting for a
  // writer if that is a FIFO.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    problem_ = std::string("cannot read ") + path_ + ": " + std::strerror(errno);
    return true;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      // Reading must go past the limit before it stops, because ParsePhoneBook sets cut only for
      // more than kPhoneBookLimit bytes.
      if (text.size() > kPhoneBookLimit) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) problem_ = std::string("cannot read ") + path_ + ": " + std::strerror(errno);
    break;
  }
  ::close(fd);
  book_ = ParsePhoneBook(text);
  // Only one problem is kept: a read error goes before a cut, and a cut before bad lines.
  if (problem_.empty() && book_.cut) {
    problem_ = path_ + ": only the first " + std::to_string(kPhoneBookLimit) + " bytes are read";
  } else if (problem_.empty() && book_.bad_lines > 0) {
    problem_ = path_ + ": " + std::to_string(book_.bad_lines) +
               (book_.bad_lines == 1 ? " line is" : " lines are") + " not NUMBER NAME";
  }
  return true;
}

}  // namespace calls
