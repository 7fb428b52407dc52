// The console check over any text in the system's two console files: it
// never reads outside the text, and a device number that a line ends in
// is found whatever the rest of the text holds.
//
// Input: the text of /sys/class/tty/console/active, a NUL, the text of
// /proc/consoles.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/lines/host_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view active = input.substr(0, nul);
  const std::string_view consoles =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  platform::ConsolePaths paths;
  paths.dev_dir = "/nonexistent/bellscan-fuzz";  // names lead nowhere
  const dev_t modem = makedev(188, 0);
  const bool before = platform::ConsoleTextsName(active, consoles, modem, paths);
  // A line naming the device by its number is always found.
  const std::string named = std::string(consoles) + "\nttyUSB0 -W- (EC p a) 188:0\n";
  FUZZ_CHECK(platform::ConsoleTextsName(active, named, modem, paths));
  (void)before;
  return 0;
}
