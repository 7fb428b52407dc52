// The one way the program writes a line for the journal (service mode, no
// screen). systemd hands a service's standard output and standard error to
// the journal as streams and names them in JOURNAL_STREAM ("device:inode");
// a line written to such a stream may start with "<N>", the priority the
// journal files it under (journalctl -p). Written anywhere else (a pipe, a
// terminal, a file), the line goes as it is, so a reader sees plain text.
#ifndef BELLSCAN_PLATFORM_DOS_JOURNAL_H_
#define BELLSCAN_PLATFORM_DOS_JOURNAL_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// syslog's levels, as the journal reads them.
enum class Priority : int {
  kError = 3,    // a ring not logged, a port that cannot be opened
  kWarning = 4,  // a peer lost or refused
  kNotice = 5,   // a ring, a caller
  kInfo = 6,     // start-up, connections made
};

// Writes text as one line to fd (standard error unless told): "<N>" first
// when fd is a stream JOURNAL_STREAM names, every control byte of the text
// left out (a tab or a line break becomes a space, so one call is one
// journal entry), then a line feed, in one write as far as fd takes it.
void Journal(Priority priority, std::string_view text, int fd = 2);

// The bytes Journal writes for text: with the "<N>" prefix or without.
std::string JournalLine(Priority priority, std::string_view text, bool prefixed);

// A stream as JOURNAL_STREAM names it.
struct StreamId {
  dev_t device = 0;
  ino_t inode = 0;
};
// Reads "DEVICE:INODE" (two decimal numbers); false for anything else.
bool ParseJournalStream(std::string_view text, StreamId& id);
// Whether fd is the stream JOURNAL_STREAM names (false without it).
bool IsJournalStream(int fd);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_JOURNAL_H_
