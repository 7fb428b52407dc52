// The option reader on any command tail and any "/cmdline" file: every query
// the program makes must answer without a crash and within the 255-character
// line; a long value comes whole or is refused, never cut; a device word
// stands for "/DEV" and for nothing else.
//
// Input: one flags byte, the command tail up to the first NUL (arguments
// separated by line feeds), then the body of the "/cmdline" file.
//   flags bits 0-1: where "/cmdline" naming the file goes: nowhere, first,
//                   last, or in place of each "@" of the tail
//   bit 2: written with "-" for "/"; bit 3: ":" for "="; bit 4: in capitals
//   bit 5: as the long option "--cmdline=FILE" instead (with bit 3 and
//          first or last: "--cmdline" and the name as two arguments)
// An argument that begins with "#" and one more byte b begins instead with
// the name of long option b (modulo their number), so that the long and the
// DOS forms mix: "#\x00=/x" is "--log=/x", and "#\x00" alone takes the
// next argument as its value. An argument "%" followed by a length in one
// byte is that many "a"s behind "/dev/" (a device word), or behind the
// long option of the next byte: values past the DOS limits. Names under
// /dev that begin with "tty" are devices here; nothing is looked up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "options/long_options.h"
#include "options/options.h"
#include "platform/dos/textfile.h"

namespace {

constexpr std::size_t kLineLimit = 255;

const std::string& CmdlineFile() {
  static const std::string path = fuzz::ScratchFile("cmdline.txt");
  return path;
}

std::string CmdlineOption(std::uint8_t flags) {
  if (flags & 0x20) return ((flags & 0x10) ? "--CMDLINE=" : "--cmdline=") + CmdlineFile();
  std::string option;
  option += (flags & 0x04) ? '-' : '/';
  option += (flags & 0x10) ? "CMDLINE" : "cmdline";
  option += (flags & 0x08) ? ':' : '=';
  option += '"' + CmdlineFile() + '"';
  return option;
}

std::string JoinedWords(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    line += ' ';
    line += a;
    if (line.size() > kLineLimit) line.resize(kLineLimit);
  }
  return line;
}

// The line the reader will build from these arguments, to know before it
// opens anything which file "/cmdline" will name.
std::string JoinedLine(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"bellscan"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return JoinedWords(TakeLongOptions(static_cast<int>(argv.size()), argv.data()).dos_words);
}

// Only our own file, or a plain name in the working directory, may be
// opened: a name the fuzzer makes up must never reach a device.
bool SafeToOpen(const std::string& name) {
  return name.empty() || name == CmdlineFile() ||
         name.find_first_of("/\\") == std::string::npos;
}

// A long option's value is answered as it was given; a DOS value has its
// quotes taken out.
void CheckText(std::string_view name) {
  const std::string value = OptionText(name);
  if (const GivenLongOption* given = GivenLongFor(name, true)) {
    FUZZ_CHECK(value == given->value);
    FUZZ_CHECK(OptionFind(name, true) == kLongOptionPosition);
  } else {
    FUZZ_CHECK(value.size() <= kLineLimit);
    FUZZ_CHECK(value.find_first_of(QuoteChars) == std::string::npos);
  }
}

bool FuzzDeviceLook(const std::string& path) { return path.rfind("/dev/tty", 0) == 0; }

bool FoldedPrefix(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && UpperCopy(text.substr(0, head.size())) == UpperCopy(head);
}

std::string WithLongName(std::string arg) {
  if (arg.size() >= 2 && arg[0] == '%') {
    const std::size_t length = static_cast<std::uint8_t>(arg[1]) * 20u;
    if (arg.size() >= 3) {
      const std::size_t row = static_cast<std::uint8_t>(arg[2]) % kLongOptionCount;
      return std::string(kLongOptions[row].name) + "=" + std::string(length, 'a');
    }
    return "/dev/" + std::string(length, 'a');
  }
  if (arg.size() >= 2 && arg[0] == '#') {
    const std::size_t row = static_cast<std::uint8_t>(arg[1]) % kLongOptionCount;
    arg.replace(0, 2, kLongOptions[row].name);
  }
  return arg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  SetDeviceLook(FuzzDeviceLook);
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view tail = rest.substr(0, nul);
  const std::string_view body =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  const std::string option = CmdlineOption(flags);
  // "--cmdline" and the file's name as two arguments.
  const bool split_option = (flags & 0x28) == 0x28 && (flags & 3) != 3;
  const auto add_option = [&](std::vector<std::string>& to) {
    if (split_option) {
      to.push_back(option.substr(0, option.find('=')));
      to.push_back(CmdlineFile());
    } else {
      to.push_back(option);
    }
  };
  std::vector<std::string> args;
  if ((flags & 3) == 1) add_option(args);
  std::size_t from = 0;
  while (from <= tail.size() && !tail.empty()) {
    std::size_t end = tail.find('\n', from);
    if (end == std::string_view::npos) end = tail.size();
    std::string arg = WithLongName(std::string(tail.substr(from, end - from)));
    if ((flags & 3) == 3) {
      for (std::size_t at = arg.find('@'); at != std::string::npos;
           at = arg.find('@', at + option.size())) {
        arg.replace(at, 1, option);
      }
    }
    args.push_back(arg);
    from = end + 1;
  }
  if ((flags & 3) == 2) add_option(args);

  const std::string joined = JoinedLine(args);
  OptionLine = joined;
  if (!SafeToOpen(OptionText("/cmdline"))) return 0;
  fuzz::WriteWholeFile(CmdlineFile(), body);

  std::vector<const char*> argv{"bellscan"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  OptionsStart(static_cast<int>(argv.size()), argv.data());
  FUZZ_CHECK(OptionLine.size() <= kLineLimit);
  FUZZ_CHECK(IoResult() == 0);
  // The long options stay out of the line, which is built from the rest.
  FUZZ_CHECK(OptionLine.compare(0, joined.size(), joined) == 0);
  const ArgumentSplit split = TakeLongOptions(static_cast<int>(argv.size()), argv.data());
  const std::string& complaint = split.complaint;
  FUZZ_CHECK(complaint.empty() || complaint.rfind("unknown option '--", 0) == 0 ||
             complaint.rfind("option '--", 0) == 0);
  const std::string problem = DeviceArgumentProblem(split);
  FUZZ_CHECK(problem.empty() || problem.rfind("two devices given: '", 0) == 0 ||
             problem.ends_with(" is no option and no device under /dev") ||
             problem == "an empty argument is no option and no device");

  // Each long value that was taken is whole and within its check.
  for (std::size_t row = 0; row < kLongOptionCount; ++row) {
    const LongOption& row_option = kLongOptions[row];
    const GivenLongOption& given = LongOptionsGiven[row];
    if (!given.given || !row_option.takes_value) continue;
    if (row_option.check == LongValue::kPath) FUZZ_CHECK(given.value.size() < 4096);
    if (row_option.most != 0) FUZZ_CHECK(given.value.size() <= row_option.most);
    if (row_option.check != LongValue::kNumber) continue;
    // A number is taken only as decimal digits within the row's range; one
    // that stands for a DOS option is answered as that option's number too
    // (a long-only one, "--call-gap", is read from its value).
    FUZZ_CHECK(!given.value.empty() && given.value.size() <= 10 &&
               given.value.find_first_not_of("0123456789") == std::string::npos);
    const long long value = std::stoll(given.value);
    FUZZ_CHECK(value >= row_option.low && value <= row_option.high);
    if (row_option.dos_name.empty()) continue;
    std::int32_t n = -1;
    FUZZ_CHECK(LongNumberGiven(row_option.dos_name, n));
    FUZZ_CHECK(n == value);
    FUZZ_CHECK(OptionNumber(row_option.dos_name) == n);
  }
  // A device word is "/DEV" unless "--dev" says otherwise, in one of the
  // forms that name a device.
  if (DeviceArgument().given) {
    const std::string& device = DeviceArgument().value;
    FUZZ_CHECK(device.rfind("/dev/", 0) == 0 || FoldedPrefix(device, "rfc2217://") ||
               UpperCopy(device) == "SIM");
    FUZZ_CHECK(OptionFind("/DEV", true) == kLongOptionPosition);
    if (!LongOptionGiven("--dev")) FUZZ_CHECK(OptionText("/DEV") == device);
  }

  for (std::string_view flag : {"/?", "/H"}) {
    if (GivenLongFor(flag, false) != nullptr) FUZZ_CHECK(OptionPresent(flag));
  }
  for (std::string_view name : {"/PORT", "/BAUD", "/WAIT"}) {
    const std::int32_t n = OptionNumber(name);
    // A number needs a value to come from.
    if (OptionText(name).empty()) FUZZ_CHECK(n == 0);
  }
  for (std::string_view name : {"/LOG", "/DEV", "/cmdline"}) CheckText(name);
  FUZZ_CHECK(OptionLine.size() <= kLineLimit);
  return 0;
}
