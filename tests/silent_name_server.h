// A name server on loopback that takes every question and answers none,
// and the program run with the machine's resolver pointed at it, in a
// mount namespace of the program's own: a look-up of any name not in
// /etc/hosts then hangs as long as the resolver's own time-outs (12 s).
// Needs root (port 53, the bind mount).
#ifndef BELLSCAN_TESTS_SILENT_NAME_SERVER_H_
#define BELLSCAN_TESTS_SILENT_NAME_SERVER_H_

#include <string>
#include <vector>

namespace e2e {

class SilentNameServer {
 public:
  SilentNameServer() = default;
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // False, with why, when this machine gives the program no namespace of
  // its own, or no loopback address had port 53 free.
  bool Start(const std::string& dir, std::string& why);
  // What runs the program with these arguments under the silent server:
  // the arguments of kProgram.
  std::vector<std::string> Args(const std::vector<std::string>& program_args) const;
  static constexpr const char* kProgram = "/usr/bin/unshare";

 private:
  int fd_ = -1;
  std::string conf_;
};

}  // namespace e2e

#endif  // BELLSCAN_TESTS_SILENT_NAME_SERVER_H_
