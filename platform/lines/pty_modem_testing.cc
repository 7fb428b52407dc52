#include "platform/lines/pty_modem_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

void PtyModem::PlugIn() {
  int slave = -1;
  ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  const std::string path = ::ttyname(slave);
  ::close(slave);
  // Made beside the link and renamed over it: the program never sees a
  // half-made node.
  const std::string fresh = link_ + ".new";
  ASSERT_EQ(::symlink(path.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(std::rename(fresh.c_str(), link_.c_str()), 0);
}

void PtyModem::Unplug() {
  if (master_ < 0) return;
  ::close(master_);
  master_ = -1;
  ::unlink(link_.c_str());
}

bool PtyModem::Taken() const {
  termios modes{};
  return master_ >= 0 && ::tcgetattr(master_, &modes) == 0 && (modes.c_lflag & ICANON) == 0;
}

}  // namespace platform
