// The files the broker option names: the password file and the CA file.
// They are read as the /cmdline file is: only a regular file, opened
// without blocking, so that a FIFO nobody writes, a device, or a directory
// is refused at start with the reason, never waited on.
#ifndef BELLSCAN_NOTIFY_BROKER_FILES_H_
#define BELLSCAN_NOTIFY_BROKER_FILES_H_

#include <string>

namespace notify {

// The longest password a file may give.
inline constexpr std::size_t kLongestPassword = 1024;

// The first line of the file, without its line end. Empty when it could be
// read; otherwise why not (the file's content is never in it): a first
// line longer than kLongestPassword is refused.
std::string ReadPasswordFile(const std::string& path, std::string& password);

// Empty when the CA file is a regular file that can be read; otherwise why
// not.
std::string CheckCaFile(const std::string& path);

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_BROKER_FILES_H_
