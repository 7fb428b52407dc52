// DOS text files on any bytes: reading line by line ends, keeps every line
// within 255 characters, and an appended line lands after the Ctrl-Z cut
// where a reader finds it.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/dos/textfile.h"

namespace {

constexpr std::size_t kLineLimit = 255;
constexpr char kCtrlZ = 0x1A;
constexpr std::string_view kRingLine = "Someone called at 09:41:07.23 on Tuesday, 22 December 2026";

const std::string& TextPath() {
  static const std::string path = fuzz::ScratchFile("RING.LOG");
  return path;
}

std::vector<std::string> ReadLines(std::size_t bound) {
  platform::TextFile file;
  TextAssign(file, TextPath());
  TextOpenRead(file);
  FUZZ_CHECK(IoResult() == 0);
  std::vector<std::string> lines;
  while (!TextAtEnd(file)) {
    // Every line takes at least one byte, so the file's size bounds the loop.
    FUZZ_CHECK(lines.size() <= bound);
    lines.push_back(TextReadLine(file));
    FUZZ_CHECK(lines.back().size() <= kLineLimit);
  }
  FUZZ_CHECK(IoResult() == 0);
  TextClose(file);
  FUZZ_CHECK(IoResult() == 0);
  return lines;
}

// What stays of the file when it is opened for appending: all before the
// first Ctrl-Z among its last 128 bytes.
std::string_view AppendCut(std::string_view bytes) {
  const std::size_t tail_start =
      bytes.size() > platform::kTextBufferSize ? bytes.size() - platform::kTextBufferSize : 0;
  const std::size_t z = bytes.find(kCtrlZ, tail_start);
  return z == std::string_view::npos ? bytes : bytes.substr(0, z);
}

// The line an appended text joins: what follows the last carriage return
// (and the line feed that belongs to it) of the kept bytes.
std::string OpenLine(std::string_view kept) {
  const std::size_t cr = kept.rfind('\r');
  if (cr == std::string_view::npos) return std::string(kept);
  std::size_t start = cr + 1;
  if (start < kept.size() && kept[start] == '\n') ++start;
  return std::string(kept.substr(start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::WriteWholeFile(TextPath(), bytes);
  ReadLines(size);

  platform::TextFile file;
  TextAssign(file, TextPath());
  TextOpenAppend(file);
  FUZZ_CHECK(IoResult() == 0);
  TextWriteLine(file, kRingLine);
  TextClose(file);
  FUZZ_CHECK(IoResult() == 0);

  const std::string_view kept = AppendCut(bytes);
  const std::string expected = std::string(kept) + std::string(kRingLine) + "\r\n";
  FUZZ_CHECK(fuzz::ReadWholeFile(TextPath()) == expected);

  const std::vector<std::string> lines = ReadLines(expected.size());
  // A Ctrl-Z before the cut still ends the file for a reader; otherwise the
  // appended text ends the last line, cut to the line limit.
  if (kept.find(kCtrlZ) == std::string_view::npos) {
    FUZZ_CHECK(!lines.empty());
    const std::string joined = OpenLine(kept) + std::string(kRingLine);
    FUZZ_CHECK(lines.back() == joined.substr(0, kLineLimit));
  }
  return 0;
}
