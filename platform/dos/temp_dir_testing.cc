/*
 * Gives a test a private directory and reads whole files back as bytes. When the directory cannot
 * be made, the path stays empty and the destructor leaves the disk alone.
 */
#include "platform/dos/temp_dir_testing.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bellscanXXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // A test may have taken the write bit off a directory to provoke a failure.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
    if (entry.is_directory(ec)) {
      // The iterator steps into a directory only after this body has run, so the owner's bits are
      // back before it is walked.
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace platform
