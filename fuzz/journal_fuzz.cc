// JOURNAL_STREAM comes from whoever started the program, and the journal's
// lines carry text from peers (a command's output, a server's reasons).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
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
  return 0;
}
