// What the fuzz targets share: a check that stops the run with a message,
// a private scratch directory, and whole-file I/O on it.
#ifndef BELLSCAN_FUZZ_FUZZ_SUPPORT_H_
#define BELLSCAN_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

// A broken invariant is a finding: report it and abort, so libFuzzer keeps
// the input as a crash.
#define FUZZ_CHECK(cond)                                                  \
  do {                                                                    \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, #cond);                 \
  } while (0)

namespace fuzz {

[[noreturn]] void Fail(const char* file, int line, const char* what);

// A directory of this process's own under $TMPDIR (or /tmp), made on the
// first call and removed with its files when the process ends normally.
const std::string& ScratchDir();
// ScratchDir() + "/" + name; the file is removed with the directory.
std::string ScratchFile(std::string_view name);

// Replaces the file's contents with data.
void WriteWholeFile(const std::string& path, std::string_view data);
std::string ReadWholeFile(const std::string& path);

// Takes the input apart front to back; past the end every read is 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz

#endif  // BELLSCAN_FUZZ_FUZZ_SUPPORT_H_
