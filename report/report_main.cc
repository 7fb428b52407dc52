/*
 * Turns one log file into a report on a file descriptor. RunReport opens and checks the file,
 * loads it whole into memory, and passes it through ReadLogText and Summarize to one of the two
 * renderers. Only the text renderer needs StyleFor, which picks a style from the output
 * descriptor. Failures go to the error descriptor and set the exit status.
 */
#include "report/report_main.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace report {
namespace {

// Writes all of text, or says why it could not (0 when it did).
int WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that takes nothing and sets no error counts as EIO; retrying it could loop for
      // ever.
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

int Refuse(int fd, const std::string& why) {
  WriteAll(fd, "bellscan: " + why + "\n");
  return 1;
}

}  // namespace

Style StyleFor(int fd) {
  if (::isatty(fd) == 0) return Style::kPlain;
  // A C program starts in the "C" locale, so without this call nl_langinfo would not report the
  // user's character set.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0 ? Style::kUnicode : Style::kAscii;
}

int RunReport(const ReportRequest& request, int out_fd, int err_fd) {
  const std::string& path = request.path;
  // O_NONBLOCK keeps the open of a FIFO with no writer from hanging before fstat can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Refuse(err_fd, "cannot read " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Refuse(err_fd, path + " is no log: not a regular file");
  }
  if (st.st_size > kLargestLog) {
    ::close(fd);
    return Refuse(err_fd, path + " is too big for a report (" + std::to_string(st.st_size) +
                              " bytes; at most " + std::to_string(kLargestLog) + ")");
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      // The file may grow after fstat, so the limit is checked again; what was read by then is
      // still reported.
      if (static_cast<long long>(text.size()) > kLargestLog) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may change errno.
      const int err = errno;
      ::close(fd);
      return Refuse(err_fd, "cannot read " + path + ": " + std::strerror(err));
    }
    break;
  }
  ::close(fd);
  const ReadLog log = ReadLogText(text, request.group_seconds);
  if (log.kind == LogKind::kUnknown) {
    return Refuse(err_fd, path + " is neither a call log nor a ring log");
  }
  const Summary summary = Summarize(log);
  const int err =
      WriteAll(out_fd, request.json ? RenderJson(summary) : RenderText(summary, StyleFor(out_fd)));
  if (err == 0) return 0;
  // A report that did not reach its reader is no report: said, and the
  // exit status is sysexits' EX_IOERR, as a shell's test can see.
  WriteAll(err_fd, std::string("bellscan: cannot write the report: ") + std::strerror(err) + "\n");
  return EX_IOERR;
}

}  // namespace report
