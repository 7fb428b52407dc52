// A fresh directory under the system's temporary directory for one test,
// removed with everything in it at the end.
#ifndef BELLSCAN_PLATFORM_DOS_TEMP_DIR_TESTING_H_
#define BELLSCAN_PLATFORM_DOS_TEMP_DIR_TESTING_H_

#include <string>

namespace platform {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_TEMP_DIR_TESTING_H_
