#include "platform/dos/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/dos/dos_error.h"

using platform::kTextBufferSize;
using platform::TextFile;
using platform::TextMode;
using namespace platform::dos_error;

namespace {

constexpr std::size_t kNameLimit = 79;
constexpr char kCtrlZ = 0x1A;
constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr std::size_t kLineLimit = 255;

int pending_code = 0;

// One code is pending at a time: the first failure is the one the caller
// hears about, later ones in its wake add nothing.
void Fail(int code) {
  if (pending_code == 0) pending_code = code;
}

// The DOS name as a POSIX path: its first 79 characters, "\" as the
// directory separator. A whole name (a long option's) is a POSIX path
// already, taken as given, backslashes and all. A NUL ends the name, as it
// ends an ASCIIZ name.
std::string PosixPath(const TextFile& file) {
  const std::string& name = file.name;
  const std::size_t limit = file.whole_name ? name.size() : kNameLimit;
  std::string path;
  for (std::size_t i = 0; i < name.size() && i < limit; ++i) {
    const char c = name[i];
    if (c == '\0') break;
    path += c == '\\' && !file.whole_name ? '/' : c;
  }
  return path;
}

void ResetBuffer(TextFile& file) {
  file.buffer_pos = 0;
  file.buffer_end = 0;
  file.at_eof = false;
}

// Writes the held output; the disk taking less than all of it is error 101.
bool FlushBuffer(TextFile& file) {
  // A full disk or a file-size limit can take part of the buffer and refuse
  // the rest; what it took is cut off again, so a line is on the disk whole
  // or not at all.
  struct stat before;
  const bool regular = ::fstat(file.fd, &before) == 0 && S_ISREG(before.st_mode);
  std::size_t done = 0;
  while (done < file.buffer_pos) {
    const ssize_t n = ::write(file.fd, file.buffer + done, file.buffer_pos - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(FromErrno(errno, FileCall::kWrite));
      break;
    }
    if (n == 0) {
      Fail(kDiskWriteFault);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == file.buffer_pos;
  if (!ok && done > 0 && regular) {
    while (::ftruncate(file.fd, before.st_size) != 0 && errno == EINTR) {
    }
  }
  file.buffer_pos = 0;
  return ok;
}

// Makes sure a byte is ready to take, unless the physical end is reached or
// the read fails (then at_eof is set, and the failure left pending).
bool FillBuffer(TextFile& file) {
  if (file.buffer_pos < file.buffer_end) return true;
  if (file.at_eof) return false;
  for (;;) {
    const ssize_t n = ::read(file.fd, file.buffer, kTextBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(FromErrno(errno, FileCall::kRead));
    if (n <= 0) {
      file.at_eof = true;
      file.buffer_pos = file.buffer_end = 0;
      return false;
    }
    file.buffer_pos = 0;
    file.buffer_end = static_cast<std::size_t>(n);
    return true;
  }
}

// True when a byte other than the end-of-file mark is next.
bool ByteAhead(TextFile& file) {
  if (!FillBuffer(file)) return false;
  if (file.buffer[file.buffer_pos] == kCtrlZ) {
    file.at_eof = true;
    return false;
  }
  return true;
}

// Closes the descriptor; for a file written to, the held lines go to the
// disk first and are synced, so a ring on record survives a power cut.
void CloseOpen(TextFile& file) {
  if (file.mode == TextMode::kOutput && pending_code == 0 && FlushBuffer(file)) {
    while (::fsync(file.fd) != 0) {
      if (errno == EINTR) continue;
      // Pipes and character devices cannot be synced; that is no failure.
      if (errno != EINVAL && errno != EROFS) Fail(FromErrno(errno, FileCall::kWrite));
      break;
    }
  }
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(file.fd) != 0 && errno != EINTR) {
    if (file.mode == TextMode::kOutput) Fail(FromErrno(errno, FileCall::kWrite));
  }
  file.fd = -1;
  file.mode = TextMode::kClosed;
  ResetBuffer(file);
}

// Only a regular file is a text file here. A FIFO, a device or a socket
// could block the open or a read for ever (a FIFO nobody writes), never
// end (/dev/zero), or do something on being opened (a serial port raises
// its lines), so such a name is refused with "access denied" before it is
// opened, and whatever was opened is looked at again, since the name can
// change in between; opening without blocking keeps even that look safe.
// A directory is refused the same way: it is no file to DOS.
bool NotRegular(const struct stat& st) { return !S_ISREG(st.st_mode); }

// Opening a file that is still open closes it first, as DOS programs expect.
bool OpenAs(TextFile& file, int flags, TextMode mode) {
  if (file.mode != TextMode::kClosed) CloseOpen(file);
  const std::string path = PosixPath(file);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && NotRegular(st)) {
    Fail(kAccessDenied);
    return false;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(FromErrno(errno, FileCall::kOpen, path));
    return false;
  }
  if (::fstat(fd, &st) == 0 && NotRegular(st)) {
    ::close(fd);
    Fail(kAccessDenied);
    return false;
  }
  file.fd = fd;
  file.mode = mode;
  ResetBuffer(file);
  return true;
}

void Discard(TextFile& file) {
  ::close(file.fd);
  file.fd = -1;
  file.mode = TextMode::kClosed;
  ResetBuffer(file);
}

// Reads up to size bytes at offset; false when the read fails.
bool ReadAt(int fd, char* data, std::size_t size, off_t offset, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(FromErrno(errno, FileCall::kRead));
      return false;
    }
    if (n == 0) break;  // shorter than it was a moment ago
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void TextAssign(TextFile& file, std::string_view name) {
  if (file.mode != TextMode::kClosed) CloseOpen(file);
  file.name.assign(name);
  file.whole_name = false;
  file.fd = -1;
  file.mode = TextMode::kClosed;
  ResetBuffer(file);
}

std::string TextPosixPath(const TextFile& file) { return PosixPath(file); }

void TextAssignWhole(TextFile& file, std::string_view name) {
  TextAssign(file, name);
  file.whole_name = true;
}

void TextOpenRead(TextFile& file) { OpenAs(file, O_RDONLY, TextMode::kInput); }

void TextCreate(TextFile& file) { OpenAs(file, O_WRONLY | O_CREAT | O_TRUNC, TextMode::kOutput); }

namespace {

// Opens with flags for appending; cuts the file at the first Ctrl-Z among
// its last 128 bytes.
void OpenForAppend(TextFile& file, int flags) {
  // Looking for the Ctrl-Z reads the file's end. A file this program may
  // append to but not read (mode 0220, say: a log only others read) is
  // appended to all the same, as a shell's >> would, its end unread.
  const std::string path = PosixPath(file);
  const bool readable =
      ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 || errno != EACCES;
  // O_APPEND keeps every line whole at the end even when another program
  // writes the same log.
  if (!OpenAs(file, flags | (readable ? O_RDWR : O_WRONLY) | O_APPEND, TextMode::kOutput)) return;
  if (!readable) return;
  struct stat st;
  if (::fstat(file.fd, &st) != 0) {
    Fail(FromErrno(errno, FileCall::kRead));
    Discard(file);
    return;
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return;
  const off_t tail = st.st_size < static_cast<off_t>(kTextBufferSize)
                         ? st.st_size
                         : static_cast<off_t>(kTextBufferSize);
  const off_t tail_start = st.st_size - tail;
  char bytes[kTextBufferSize];
  std::size_t got = 0;
  if (!ReadAt(file.fd, bytes, static_cast<std::size_t>(tail), tail_start, got)) {
    Discard(file);
    return;
  }
  for (std::size_t i = 0; i < got; ++i) {
    if (bytes[i] != kCtrlZ) continue;
    if (::ftruncate(file.fd, tail_start + static_cast<off_t>(i)) != 0) {
      Fail(FromErrno(errno, FileCall::kWrite));
      Discard(file);
    }
    return;
  }
}

}  // namespace

void TextOpenAppend(TextFile& file) { OpenForAppend(file, 0); }

void TextCreateAppend(TextFile& file) { OpenForAppend(file, O_CREAT); }

bool TextAtEnd(TextFile& file) {
  if (pending_code != 0) return true;
  if (file.mode != TextMode::kInput) {
    Fail(kNotOpenForInput);
    return true;
  }
  return !ByteAhead(file);
}

std::string TextReadLine(TextFile& file) {
  return TextReadLine(file, std::numeric_limits<std::size_t>::max());
}

std::string TextReadLine(TextFile& file, std::size_t most) {
  std::string line;
  if (pending_code != 0) return line;
  if (file.mode != TextMode::kInput) {
    Fail(kNotOpenForInput);
    return line;
  }
  std::size_t taken = 0;
  while (taken < most && ByteAhead(file)) {
    const char c = file.buffer[file.buffer_pos++];
    if (c == kCr) {
      if (FillBuffer(file) && file.buffer[file.buffer_pos] == kLf) ++file.buffer_pos;
      break;
    }
    if (line.size() < kLineLimit) line += c;
    ++taken;
  }
  return line;
}

void TextWriteLine(TextFile& file, std::string_view text) {
  if (pending_code != 0) return;
  if (file.mode != TextMode::kOutput) {
    Fail(kNotOpenForOutput);
    return;
  }
  auto put = [&file](char c) {
    if (pending_code != 0) return;
    file.buffer[file.buffer_pos++] = c;
    if (file.buffer_pos == kTextBufferSize) FlushBuffer(file);
  };
  for (char c : text) put(c);
  put(kCr);
  put(kLf);
}

void TextClose(TextFile& file) {
  if (file.mode == TextMode::kClosed) {
    Fail(kFileNotOpen);
    return;
  }
  CloseOpen(file);
}

int IoResult() {
  const int code = pending_code;
  pending_code = 0;
  return code;
}
