// What the service manager hands the program in its environment
// (JOURNAL_STREAM, NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID), and the
// journal's lines, which carry text from peers (a command's output, a
// server's reasons).
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "notify/service_manager.h"
#include "platform/dos/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::StreamId id;
  platform::ParseJournalStream(text, id);
  const std::string line = platform::JournalLine(platform::Priority::kInfo, text, true);
  FUZZ_CHECK(line.size() >= 4 && line.compare(0, 3, "<6>") == 0);
  FUZZ_CHECK(line.back() == '\n');
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7f);
  }

  sockaddr_un address{};
  socklen_t length = 0;
  if (notify::ParseNotifySocket(text, address, length)) {
    FUZZ_CHECK(address.sun_family == AF_UNIX);
    FUZZ_CHECK(length <= sizeof address);
  }
  // The first line as WATCHDOG_USEC, the rest as WATCHDOG_PID.
  const std::size_t cut = text.find('\n');
  const std::string usec(text.substr(0, cut));
  const std::string pid = cut == std::string_view::npos ? "" : std::string(text.substr(cut + 1));
  std::int64_t value = 0;
  if (notify::ParseWatchdog(usec, cut == std::string_view::npos ? nullptr : pid.c_str(), ::getpid(),
                            value)) {
    FUZZ_CHECK(value > 0);
  }
  return 0;
}
