/*
 * Turns a text into a single line and writes it, with a priority in front only if the descriptor
 * is the stream JOURNAL_STREAM names. The variable and the descriptor are looked at afresh on
 * every call, so a change to either counts from the next line on.
 */
#include "platform/dos/journal.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/dos/exit.h"

namespace platform {
namespace {

bool ParseNumber(std::string_view text, std::uintmax_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uintmax_t>(c - '0');
    // Asked before multiplying, as unsigned arithmetic would wrap unnoticed. Were the maximum 255,
    // 25 could take a 5 (250 / 10 = 25) but not a 6 (249 / 10 = 24).
    if (value > (std::numeric_limits<std::uintmax_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

std::string JournalLine(Priority priority, std::string_view text, bool prefixed) {
  std::string line;
  line.reserve(text.size() + 4);
  if (prefixed) {
    line += '<';
    line += static_cast<char>('0' + static_cast<int>(priority));
    line += '>';
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes above 0x7f would be negative and fall out as control
    // bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\n' || c == '\r') {
      // A CR LF (a command's DOS output) or a lone break is one space.
      if (line.empty() || line.back() != ' ' || c == '\t') line += ' ';
    } else if (byte >= 0x20 && byte != 0x7f) {
      line += c;
    }
  }
  line += '\n';
  return line;
}

bool ParseJournalStream(std::string_view text, StreamId& id) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uintmax_t device = 0, inode = 0;
  if (!ParseNumber(text.substr(0, colon), device) || !ParseNumber(text.substr(colon + 1), inode)) {
    return false;
  }
  // A cast to a narrower type would cut the number short, and it could then match another stream.
  if (device > std::numeric_limits<dev_t>::max() || inode > std::numeric_limits<ino_t>::max()) {
    return false;
  }
  id.device = static_cast<dev_t>(device);
  id.inode = static_cast<ino_t>(inode);
  return true;
}

bool IsJournalStream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  StreamId id;
  if (named == nullptr || !ParseJournalStream(named, id)) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // An inode number is unique only within its device, so both must match.
  return st.st_dev == id.device && st.st_ino == id.inode;
}

void Journal(Priority priority, std::string_view text, int fd) {
  const std::string line = JournalLine(priority, text, IsJournalStream(fd));
  WriteAll(line.data(), line.size(), fd);
}

}  // namespace platform
