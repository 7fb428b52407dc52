/*
 * Makes a uniquely named directory under a base chosen by backing, keeps its path as the only
 * state, and deletes the tree on destruction; a separate helper reads files back as raw bytes.
 */
#include "platform/dos/scratch_dir_testing.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

std::filesystem::path BaseFor(ScratchDir::Backing backing) {
  std::error_code ec;
  if (backing == ScratchDir::Backing::kMemory && std::filesystem::is_directory("/dev/shm", ec) &&
      ::access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

}  // namespace

ScratchDir::ScratchDir(Backing backing) {
  std::string pattern = (BaseFor(backing) / "bellscanXXXXXX").string();
  // mkdtemp fills in the six X's in the buffer itself, so pattern is the real name only after
  // success.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // A test may have taken the write bit off a directory to provoke a failure.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
    if (entry.is_directory(ec)) {
      // The iterator opens this directory only when it steps on, so the bits added here also let
      // it descend.
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // An unopened or empty file inserts nothing and merely sets out's failbit; str() is then empty.
  out << in.rdbuf();
  return out.str();
}

}  // namespace platform
