// The option reader on any command tail and any "/cmdline" file: every query
// the program makes must answer without a crash and within the 255-character
// line.
//
// Input: one flags byte, the command tail up to the first NUL (arguments
// separated by line feeds), then the body of the "/cmdline" file.
//   flags bits 0-1: where "/cmdline" naming the file goes: nowhere, first,
//                   last, or in place of each "@" of the tail
//   bit 2: written with "-" for "/"; bit 3: ":" for "="; bit 4: in capitals
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "options/options.h"
#include "platform/dos/textfile.h"

namespace {

constexpr std::size_t kLineLimit = 255;

const std::string& CmdlineFile() {
  static const std::string path = fuzz::ScratchFile("cmdline.txt");
  return path;
}

std::string CmdlineOption(std::uint8_t flags) {
  std::string option;
  option += (flags & 0x04) ? '-' : '/';
  option += (flags & 0x10) ? "CMDLINE" : "cmdline";
  option += (flags & 0x08) ? ':' : '=';
  option += '"' + CmdlineFile() + '"';
  return option;
}

// The line the reader will build from these arguments, to know before it
// opens anything which file "/cmdline" will name.
std::string JoinedLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    line += ' ';
    line += a;
    if (line.size() > kLineLimit) line.resize(kLineLimit);
  }
  return line;
}

// Only our own file, or a plain name in the working directory, may be
// opened: a name the fuzzer makes up must never reach a device.
bool SafeToOpen(const std::string& name) {
  return name.empty() || name == CmdlineFile() ||
         name.find_first_of("/\\") == std::string::npos;
}

void CheckText(std::string_view name) {
  const std::string value = OptionText(name);
  FUZZ_CHECK(value.size() <= kLineLimit);
  FUZZ_CHECK(value.find_first_of(QuoteChars) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view tail = rest.substr(0, nul);
  const std::string_view body =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  const std::string option = CmdlineOption(flags);
  std::vector<std::string> args;
  if ((flags & 3) == 1) args.push_back(option);
  std::size_t from = 0;
  while (from <= tail.size() && !tail.empty()) {
    std::size_t end = tail.find('\n', from);
    if (end == std::string_view::npos) end = tail.size();
    std::string arg(tail.substr(from, end - from));
    if ((flags & 3) == 3) {
      for (std::size_t at = arg.find('@'); at != std::string::npos;
           at = arg.find('@', at + option.size())) {
        arg.replace(at, 1, option);
      }
    }
    args.push_back(arg);
    from = end + 1;
  }
  if ((flags & 3) == 2) args.push_back(option);

  OptionLine = JoinedLine(args);
  if (!SafeToOpen(OptionText("/cmdline"))) return 0;
  fuzz::WriteWholeFile(CmdlineFile(), body);

  std::vector<const char*> argv{"bellscan"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  OptionsStart(static_cast<int>(argv.size()), argv.data());
  FUZZ_CHECK(OptionLine.size() <= kLineLimit);
  FUZZ_CHECK(IoResult() == 0);

  for (std::string_view flag : {"/?", "/H", "/HELP"}) OptionPresent(flag);
  for (std::string_view name : {"/PORT", "/BAUD", "/WAIT"}) {
    const std::int32_t n = OptionNumber(name);
    // A number needs a value to come from.
    if (OptionText(name).empty()) FUZZ_CHECK(n == 0);
  }
  for (std::string_view name : {"/LOG", "/DEV", "/cmdline"}) CheckText(name);
  FUZZ_CHECK(OptionLine.size() <= kLineLimit);
  return 0;
}
