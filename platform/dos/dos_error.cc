/*
 * Turns an errno into a DOS error number in up to three steps. ENOENT is settled first, by looking
 * on disk for the path's directory; then a table gives the code for causes DOS can name; what is
 * left takes a code from the kind of call that failed.
 */
#include "platform/dos/dos_error.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform::dos_error {
namespace {

struct Translation {
  int err;
  int code;
};

constexpr Translation kTranslations[] = {
    {ENOTDIR, kPathNotFound},   {ELOOP, kPathNotFound},      {ENAMETOOLONG, kPathNotFound},
    {EMFILE, kTooManyOpenFiles}, {ENFILE, kTooManyOpenFiles}, {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},     {EISDIR, kAccessDenied},     {ENOSPC, kDiskWriteFault},
    {EDQUOT, kDiskWriteFault},  {EFBIG, kDiskWriteFault},    {EROFS, kWriteProtected},
    {EIO, kDriveNotReady},      {ENXIO, kDriveNotReady},     {ENODEV, kDriveNotReady},
};

int MissingCode(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return kFileNotFound;
  // For "/x" the slash is at 0 and substr would give an empty name, which stat refuses, so the
  // root is named outright.
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kFileNotFound;
  return kPathNotFound;
}

}  // namespace

int FromErrno(int err, FileCall call, const std::string& path) {
  if (err == ENOENT) return MissingCode(path);
  for (const Translation& t : kTranslations) {
    if (t.err == err) return t.code;
  }
  // Reached only when the table has no entry, so a listed errno gets the same code for every kind
  // of call.
  switch (call) {
    case FileCall::kOpen:
      return kAccessDenied;  // ETXTBSY and the like
    case FileCall::kRead:
      return kDriveNotReady;
    case FileCall::kWrite:
      return kDiskWriteFault;  // a pipe with no reader and the like
  }
  return kAccessDenied;
}

}  // namespace platform::dos_error
