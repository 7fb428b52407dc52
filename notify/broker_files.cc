#include "notify/broker_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace notify {
namespace {

// The file open for reading, or -1 with why set. A name that is no
// regular file is refused after it is opened (the name may change in
// between), and opening without blocking keeps even that safe: a FIFO
// with no writer opens at once, and a device opened for nothing more than
// a look cannot take the controlling terminal.
int OpenRegular(const std::string& path, const std::string& what, std::string& why) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = "cannot read the " + what + " " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "the " + what + " " + path + " is not a regular file";
    return -1;
  }
  return fd;
}

}  // namespace

std::string ReadPasswordFile(const std::string& path, std::string& password) {
  std::string why;
  const int fd = OpenRegular(path, "password file", why);
  if (fd < 0) return why;
  // The first line is all that is wanted: at most kLongestPassword bytes,
  // read with room for its end (CR LF). A longer one is no password, and is
  // refused rather than cut (the broker would refuse what is left, with
  // nothing to say why).
  char buffer[kLongestPassword + 2];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return "cannot read the password file " + path + ": " + std::strerror(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::string text(buffer, got);
  explicit_bzero(buffer, sizeof buffer);
  const std::size_t end = text.find('\n');
  const bool cut = end == std::string::npos && got == sizeof buffer;
  text.resize(std::min(end, text.size()));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (cut || text.size() > kLongestPassword) {
    explicit_bzero(text.data(), text.size());
    return "the first line of the password file " + path + " is longer than " +
           std::to_string(kLongestPassword) + " bytes: no password";
  }
  password = text;
  explicit_bzero(text.data(), text.size());
  return "";
}

std::string CheckCaFile(const std::string& path) {
  std::string why;
  const int fd = OpenRegular(path, "CA file", why);
  if (fd < 0) return why;
  ::close(fd);
  return "";
}

}  // namespace notify
