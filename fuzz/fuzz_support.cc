/*
 * Provides the failure report, scratch directory and whole-file I/O used by fuzz targets.
 * ScratchDir creates the directory once and registers its removal; ScratchFile notes each path it
 * hands out, and RemoveScratch goes through those notes at exit.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {
namespace {

// Kept on the heap and never destroyed: the clean-up runs at exit, after
// static objects may be gone.
std::vector<std::string>& MadeFiles() {
  static auto* files = new std::vector<std::string>;
  return *files;
}

void RemoveScratch() {
  // The files go first, since rmdir removes only an empty directory. A path never written or noted
  // twice just makes unlink fail, which is ignored.
  for (const std::string& f : MadeFiles()) ::unlink(f.c_str());
  ::rmdir(ScratchDir().c_str());
}

}  // namespace

void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  // abort skips the atexit handlers, so the scratch files stay behind after a failure.
  std::abort();
}

const std::string& ScratchDir() {
  static const std::string* dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/bellscan-fuzz.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return new std::string(pattern);
  }();
  static const bool cleanup_registered = std::atexit(RemoveScratch) == 0;
  (void)cleanup_registered;
  return *dir;
}

std::string ScratchFile(std::string_view name) {
  std::string path = ScratchDir() + "/" + std::string(name);
  MadeFiles().push_back(path);
  return path;
}

void WriteWholeFile(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    FUZZ_CHECK(n > 0);
    // write may take only part of the data; the next round goes on from there.
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  FUZZ_CHECK(::close(fd) == 0);
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  std::string data;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    FUZZ_CHECK(n >= 0);
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace fuzz
