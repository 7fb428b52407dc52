// DOS text files on POSIX files: lines end in CR LF, a Ctrl-Z or the physical
// end ends a file, written lines collect in a 128-byte buffer, and every
// failure leaves one pending DOS error code for IoResult to take. Only
// regular files are text files: a directory, FIFO, device or socket is
// refused with "access denied", so no open or read waits for ever.
#ifndef BELLSCAN_PLATFORM_DOS_TEXTFILE_H_
#define BELLSCAN_PLATFORM_DOS_TEXTFILE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kTextBufferSize = 128;

enum class TextMode { kClosed, kInput, kOutput };

struct TextFile {
  std::string name;  // as bound; opened under its first 79 characters
  bool whole_name = false;  // opened under the whole name (a long option's)
  int fd = -1;
  TextMode mode = TextMode::kClosed;
  char buffer[kTextBufferSize] = {};
  std::size_t buffer_pos = 0;  // input: next byte to take; output: bytes held
  std::size_t buffer_end = 0;  // input: bytes held
  bool at_eof = false;         // input: a Ctrl-Z or the physical end was met
};

}  // namespace platform

// Binds a file variable to a name; the file stays closed.
void TextAssign(platform::TextFile& file, std::string_view name);
// Binds it to a name that is used whole, not cut at 79 characters: a name
// given as a long option, which the shell handed over whole.
void TextAssignWhole(platform::TextFile& file, std::string_view name);
// The POSIX path that the file's name is opened under.
std::string TextPosixPath(const platform::TextFile& file);
// Opens an existing file for reading.
void TextOpenRead(platform::TextFile& file);
// Creates the file empty (or empties it) and opens it for writing.
void TextCreate(platform::TextFile& file);
// Opens for appending: cuts the file at the first Ctrl-Z among its last 128
// bytes, then writes from the end.
void TextOpenAppend(platform::TextFile& file);
// Creates the file when it is missing and opens it for appending, in one
// step: a file that someone else made in the meantime is appended to as
// TextOpenAppend would, never emptied.
void TextCreateAppend(platform::TextFile& file);
// True when nothing is left to read or a Ctrl-Z is next.
bool TextAtEnd(platform::TextFile& file);
// Reads one line without its line end; at most 255 characters are kept.
std::string TextReadLine(platform::TextFile& file);
// Reads at most `most` characters of the next line and stops there: the
// rest of a longer line is left unread, for a reader that can use no more.
std::string TextReadLine(platform::TextFile& file, std::size_t most);
// Writes text and CR LF.
void TextWriteLine(platform::TextFile& file, std::string_view text);
// Flushes the buffer, and for a file written to, syncs it to the disk; then
// closes it.
void TextClose(platform::TextFile& file);
// Takes the pending I/O error code (0 when none) and clears it. While a code
// is pending, reads and writes of text files do nothing.
int IoResult();

#endif  // BELLSCAN_PLATFORM_DOS_TEXTFILE_H_
