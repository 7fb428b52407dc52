// The phone book on any bytes: every entry has a number of digits and a
// name without blanks at either end or a line end in it, the limit holds,
// and a number the book holds is found again under its own digits.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calls/phone_book.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const calls::PhoneBook book = calls::ParsePhoneBook(text);
  FUZZ_CHECK(book.cut == (size > calls::kPhoneBookLimit));
  FUZZ_CHECK(book.entries.size() <= size / 3 + 1);
  for (const calls::PhoneBookEntry& entry : book.entries) {
    FUZZ_CHECK(!entry.digits.empty() && !entry.name.empty());
    for (char c : entry.digits) FUZZ_CHECK(c >= '0' && c <= '9');
    FUZZ_CHECK(entry.name.find('\n') == std::string_view::npos);
    FUZZ_CHECK(entry.name.front() != ' ' && entry.name.back() != ' ');
    FUZZ_CHECK(entry.name.front() != '\t' && entry.name.back() != '\t');
    FUZZ_CHECK(calls::SameNumber(entry.digits, entry.digits));
    // The first entry for a number wins: whatever is found for it is some
    // entry's name.
    FUZZ_CHECK(!calls::LookUp(book, entry.digits).empty());
  }
  return 0;
}
