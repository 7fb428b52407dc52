#include "calls/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "notify/json_text.h"
#include "notify/ring_event.h"
#include "platform/dos/clock.h"

namespace calls {

std::string IsoLocal(std::int64_t wall_s) {
  const std::optional<platform::LocalTime> at = platform::TheClock().LocalAt(wall_s);
  return at ? notify::IsoText(*at) : std::string();
}

std::string CallJson(const CallRecord& r) {
  using notify::JsonString;
  return "{\"start\":" + JsonString(IsoLocal(r.start_wall_s)) +
         ",\"end\":" + JsonString(IsoLocal(r.end_wall_s)) +
         ",\"rings\":" + std::to_string(r.rings) + ",\"number\":" + JsonString(r.number) +
         ",\"name\":" + JsonString(r.name) + ",\"network_name\":" + JsonString(r.network_name) +
         ",\"port\":" + JsonString(r.port) + ",\"line\":" + JsonString(r.line) + "}";
}

std::string AppendCallLog(const std::string& path, const CallRecord& record) {
  const std::string line = CallJson(record) + "\n";
  // O_NONBLOCK: a FIFO put where the log should be must not hold up the
  // monitor; only a regular file takes calls.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                        0666);
  // A FIFO nobody reads answers the non-blocking open with ENXIO.
  if (fd < 0) return errno == ENXIO ? "not a regular file" : std::strerror(errno);
  std::string failure;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    failure = "not a regular file";
  } else {
    std::size_t done = 0;
    while (done < line.size() && failure.empty()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        failure = std::strerror(errno);
      } else if (n == 0) {
        failure = "the disk took nothing";
      }
    }
    // A line written in part is cut off again, so the file holds whole
    // lines only.
    if (!failure.empty() && done > 0 && done < line.size()) {
      if (::ftruncate(fd, st.st_size) != 0) failure += " (and a part line stays)";
    }
    if (failure.empty() && ::fsync(fd) != 0) failure = std::strerror(errno);
  }
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  return failure;
}

}  // namespace calls
