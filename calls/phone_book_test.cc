/*
 * Checks the phone book at three levels: pairs of numbers given to SameNumber, text given to
 * ParsePhoneBook and LookUp, and real files in a scratch directory given to PhoneBookFile. The
 * file tests pass their own times to Check, so the one-second interval is tested without waiting.
 */
#include "calls/phone_book.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/dos/scratch_dir_testing.h"

namespace calls {
namespace {

struct Match {
  const char* name;
  const char* book;
  const char* caller;
  bool same;
};
// GoogleTest finds this by argument type and prints the case's name on a failure, in place of the
// struct's raw bytes.
void PrintTo(const Match& m, std::ostream* os) { *os << m.name; }

class SameNumberTest : public testing::TestWithParam<Match> {};

TEST_P(SameNumberTest, ComparesByDigits) {
  const Match& m = GetParam();
  EXPECT_EQ(SameNumber(NumberDigits(m.book), NumberDigits(m.caller)), m.same);
  // SameNumber swaps its arguments by length, so the answer must not depend on which side is the
  // book's.
  EXPECT_EQ(SameNumber(NumberDigits(m.caller), NumberDigits(m.book)), m.same) << "either way round";
}

// The names also become part of the test names, so each must be unique and hold only letters and
// digits. "P" has no digits, so that case compares two empty strings and expects false although
// they are equal.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SameNumberTest,
    testing::Values(Match{"Equal", "2025550143", "2025550143", true},
                    Match{"PunctuationIgnored", "+1 (202) 555-0143", "2025550143", true},
                    Match{"CountryCodeOnTheBook", "+1-202-555-0143", "2025550143", true},
                    Match{"CountryCodeAfterInternationalPrefix", "0044 20 7946 0018", "2079460018",
                          true},
                    Match{"TrunkZeroAgainstCountryCode", "+44 20 7946 0018", "020 7946 0018", true},
                    Match{"AnotherNumber", "2025550143", "2025550144", false},
                    Match{"LongerPrefixIsNoCountryCode", "99992025550143", "2025550143", false},
                    Match{"OnlyTheEndAlike", "2025550143", "0143", false},
                    Match{"ShortCodesMatchOnlyThemselves", "112", "112", true},
                    Match{"ShortCodeInsideANumber", "1112", "112", false},
                    Match{"WithheldIsNoNumber", "P", "P", false}),
    [](const testing::TestParamInfo<Match>& param) { return std::string(param.param.name); });

TEST(PhoneBookParse, TakesNumberNameLinesAndPassesOverTheRest) {
  const PhoneBook book = ParsePhoneBook(
      "# family\n"
      "+1-202-555-0143   Ada Lovelace\r\n"
      "\n"
      "   \t\n"
      "6175550199\tGrace  Hopper  \n"
      "5551234\n"           // no name
      "nobody Somebody\n"   // no digit
      "  #  an indented comment\n"
      "4155550100 Last line without a line feed");
  ASSERT_EQ(book.entries.size(), 3u);
  EXPECT_EQ(book.entries[0].digits, "12025550143");
  EXPECT_EQ(book.entries[0].name, "Ada Lovelace");
  EXPECT_EQ(book.entries[1].name, "Grace  Hopper") << "blanks inside a name are kept";
  EXPECT_EQ(book.entries[2].name, "Last line without a line feed");
  // The two are "5551234", which has no name, and "nobody Somebody", whose first word has no
  // digit. Comment and blank lines, indented or not, are not counted.
  EXPECT_EQ(book.bad_lines, 2);
  EXPECT_EQ(LookUp(book, "2025550143"), "Ada Lovelace");
  EXPECT_EQ(LookUp(book, "P"), "");
  EXPECT_EQ(LookUp(book, "9999999999"), "");
}

TEST(PhoneBookParse, ABookBeyondTheLimitIsCut) {
  std::string text;
  while (text.size() <= kPhoneBookLimit) text += "5550100 Someone\n";
  const PhoneBook book = ParsePhoneBook(text);
  EXPECT_TRUE(book.cut);
  // Each line is 16 bytes, so the 1048576 bytes kept hold at most 65536 whole lines; the 1 leaves
  // room for a line cut short.
  EXPECT_LE(book.entries.size(), kPhoneBookLimit / 16 + 1);
}

class PhoneBookFileTest : public testing::Test {
 protected:
  void Write(const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next Check.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  platform::ScratchDir dir_;
  // Initialised from dir_, which therefore has to be declared first.
  const std::string path_ = dir_.File("phonebook");
};

// The book follows the file: read at the first check, again when it was
// edited or replaced, not in between, and empty while it is gone.
TEST_F(PhoneBookFileTest, FollowsTheFile) {
  Write("2025550143 Ada\n");
  PhoneBookFile file(path_);
  EXPECT_TRUE(file.Check(0));
  EXPECT_EQ(LookUp(file.book(), "2025550143"), "Ada");
  EXPECT_EQ(file.problem(), "");

  EXPECT_FALSE(file.Check(5000)) << "unchanged: not read again";
  // The file grows from 15 to 24 bytes, so the size alone shows the edit, even if the time stamp
  // were too coarse to move.
  Write("2025550143 Ada Lovelace\n");
  EXPECT_FALSE(file.Check(5500)) << "checked at most once a second";
  // The interval runs from the last check that reached the file, at 5000; the one refused at 5500
  // did not restart it, so 6000 is just late enough.
  EXPECT_TRUE(file.Check(6000));
  EXPECT_EQ(LookUp(file.book(), "2025550143"), "Ada Lovelace");

  // An editor that writes a new file and renames it over the old one.
  {
    std::ofstream(path_ + ".new") << "6175550199 Grace\nnot a line\n";
  }
  ASSERT_EQ(::rename((path_ + ".new").c_str(), path_.c_str()), 0);
  EXPECT_TRUE(file.Check(7000));
  EXPECT_EQ(LookUp(file.book(), "6175550199"), "Grace");
  EXPECT_EQ(LookUp(file.book(), "2025550143"), "");
  // "not a line" is the bad line, as "not" has no digit; a count of one also takes the singular
  // wording.
  EXPECT_NE(file.problem().find("1 line is not NUMBER NAME"), std::string::npos) << file.problem();

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  // True here means that the book changed: losing the file empties it and sets the problem, though
  // nothing was read.
  EXPECT_TRUE(file.Check(8000));
  EXPECT_TRUE(file.book().entries.empty());
  EXPECT_NE(file.problem().find("No such file"), std::string::npos) << file.problem();
  EXPECT_FALSE(file.Check(9000)) << "still gone: nothing new to tell";

  Write("2025550143 Ada\n");
  EXPECT_TRUE(file.Check(10000));
  EXPECT_EQ(LookUp(file.book(), "2025550143"), "Ada");
}

TEST_F(PhoneBookFileTest, AFifoIsNotReadAndDoesNotBlock) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  PhoneBookFile file(path_);
  // The stat alone settles this. Opening a FIFO for reading in blocking mode would wait here for a
  // writer that never comes.
  EXPECT_TRUE(file.Check(0));
  EXPECT_TRUE(file.book().entries.empty());
  EXPECT_NE(file.problem().find("not a regular file"), std::string::npos) << file.problem();
}

}  // namespace
}  // namespace calls
