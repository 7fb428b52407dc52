// The one scratch directory of every test, unit and end to end: a fresh
// directory of the test's own, removed with everything in it at the end.
#ifndef BELLSCAN_PLATFORM_DOS_SCRATCH_DIR_TESTING_H_
#define BELLSCAN_PLATFORM_DOS_SCRATCH_DIR_TESTING_H_

#include <string>

namespace platform {

class ScratchDir {
 public:
  enum class Backing {
    kDisk,  // under the system's temporary directory
    // In memory (/dev/shm) where the machine has it, else on disk: for a
    // test whose many small synced writes would otherwise wait on the disk.
    kMemory,
  };

  explicit ScratchDir(Backing backing = Backing::kDisk);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when no directory could be made.
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_SCRATCH_DIR_TESTING_H_
