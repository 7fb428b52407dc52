// The DOS error numbers a failed file operation leaves pending, and the one
// translation from a POSIX errno to them.
#ifndef BELLSCAN_PLATFORM_DOS_DOS_ERROR_H_
#define BELLSCAN_PLATFORM_DOS_DOS_ERROR_H_

#include <string>

namespace platform::dos_error {

inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kDiskWriteFault = 101;  // the disk did not take a write in full
inline constexpr int kFileNotOpen = 103;
inline constexpr int kNotOpenForInput = 104;
inline constexpr int kNotOpenForOutput = 105;
inline constexpr int kWriteProtected = 150;  // 150 + critical error 0
inline constexpr int kDriveNotReady = 152;   // 150 + critical error 2

// What the failed call was doing. It decides only the code of an errno that
// names no cause DOS knows: an open then was refused, a read found the
// drive not ready, a write did not reach the disk.
enum class FileCall { kOpen, kRead, kWrite };

// The DOS code for errno err. ENOENT is "file not found" when the directory
// part of path exists and "path not found" when it does not.
int FromErrno(int err, FileCall call, const std::string& path = {});

}  // namespace platform::dos_error

#endif  // BELLSCAN_PLATFORM_DOS_DOS_ERROR_H_
