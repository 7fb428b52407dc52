// The phone book ("--phonebook"): the user's names for numbers, one a line,
// "NUMBER NAME" (the number up to the first blank or tab, the name the rest
// of the line). "#" starts a comment line; blank lines are passed over.
// Numbers are compared by their digits alone, so "+1 (202) 555-0143" needs
// no blanks inside: written "+1-202-555-0143" it matches "2025550143", and
// a country code in front of either side is optional.
#ifndef BELLSCAN_CALLS_PHONE_BOOK_H_
#define BELLSCAN_CALLS_PHONE_BOOK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calls {

// The longest file read; the rest of a bigger one is left unread (and said
// so). A phone book of ten thousand entries is a few hundred kilobytes.
inline constexpr std::size_t kPhoneBookLimit = 1 << 20;

struct PhoneBookEntry {
  std::string digits;  // the number's digits
  std::string name;
};

struct PhoneBook {
  std::vector<PhoneBookEntry> entries;
  // Lines that were not "NUMBER NAME" (no digit in the number, no name).
  int bad_lines = 0;
  bool cut = false;  // the file was longer than kPhoneBookLimit
};

PhoneBook ParsePhoneBook(std::string_view text);

// The digits of a number as written.
std::string NumberDigits(std::string_view number);

// Whether two numbers (their digits) are the same number: equal, or equal
// but for a country code of one to three digits (or an international
// prefix, 00 or 011, and one) in front of the longer, or a trunk 0 in front
// of the shorter. Numbers of fewer than four digits match only themselves.
bool SameNumber(std::string_view a_digits, std::string_view b_digits);

// The book's name for the number; empty when it has none. The first entry
// that matches wins.
std::string LookUp(const PhoneBook& book, std::string_view number);

// The phone book file, read again when it changes. Check() looks at the
// file's identity and time stamp (one stat, local and quick) and reads it
// only when they changed, at most once per interval; a file that went away
// leaves the book empty.
class PhoneBookFile {
 public:
  explicit PhoneBookFile(std::string path = {}) : path_(std::move(path)) {}

  // True when the book was read (again) at this check. What went wrong,
  // if anything, is in problem() until the next read.
  bool Check(std::int64_t now_ms);
  const PhoneBook& book() const { return book_; }
  const std::string& problem() const { return problem_; }
  const std::string& path() const { return path_; }

  static constexpr std::int64_t kCheckIntervalMs = 1000;

 private:
  std::string path_;
  PhoneBook book_;
  std::string problem_;
  bool checked_ = false;
  std::int64_t last_check_ms_ = 0;
  // What the file was when last read: identity, size and time stamp.
  bool present_ = false;
  bool missing_ = false;
  std::uint64_t dev_ = 0, ino_ = 0;
  std::int64_t size_ = -1, mtime_ns_ = -1;
};

}  // namespace calls

#endif  // BELLSCAN_CALLS_PHONE_BOOK_H_
