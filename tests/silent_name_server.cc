/*
 * Holds a bound UDP socket on port 53 and does not read it, so a query is neither refused nor
 * answered. Start() must succeed before Args(), which mounts the resolver file written there. The
 * object must outlive the program's run, since its destructor closes the socket.
 */
#include "tests/silent_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/session.h"

namespace e2e {

SilentNameServer::~SilentNameServer() {
  if (fd_ >= 0) ::close(fd_);
}

bool SilentNameServer::Start(const std::string& dir, std::string& why) {
  if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
    why = "needs a mount namespace of its own";
    return false;
  }
  // Port 53 at a loopback address of its own: other runs of the tests may
  // hold theirs at the same time.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string server;
  std::mt19937 pick(std::random_device{}());
  // A failed bind leaves the socket unbound, so the same one can try the next address. Each random
  // byte is 1 to 250: a pick of 499 gives 249 + 1.
  for (int tries = 0; tries < 50 && server.empty() && fd_ >= 0; ++tries) {
    const std::string candidate = "127.53." + std::to_string(pick() % 250 + 1) + "." +
                                  std::to_string(pick() % 250 + 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    if (::inet_pton(AF_INET, candidate.c_str(), &address.sin_addr) == 1 &&
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      server = candidate;
    }
  }
  if (server.empty()) {
    why = "no loopback address had port 53 free";
    return false;
  }
  conf_ = dir + "/resolv.conf";
  std::ofstream(conf_) << "nameserver " << server << "\noptions timeout:3 attempts:2\n";
  return true;
}

std::vector<std::string> SilentNameServer::Args(const std::vector<std::string>& program_args) const {
  // The program starts only if the mount worked. Arguments stand in single quotes, so they must
  // hold none themselves.
  std::string command = "mount --bind '" + conf_ + "' /etc/resolv.conf && exec '" +
                        Session::BinaryPath() + "'";
  for (const std::string& arg : program_args) command += " '" + arg + "'";
  return {"-m", "sh", "-c", command};
}

}  // namespace e2e
