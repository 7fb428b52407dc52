// A modem's device node that can be unplugged and plugged in again, for
// tests: a link at a path of the test's own to a pseudo-terminal made for
// it. Unplugged, the other side closes (the program's device reads as hung
// up) and the node goes, as a USB modem's does: a pseudo-terminal opened
// under the old name would be another's.
#ifndef BELLSCAN_PLATFORM_LINES_PTY_MODEM_TESTING_H_
#define BELLSCAN_PLATFORM_LINES_PTY_MODEM_TESTING_H_

#include <string>

namespace platform {

class PtyModem {
 public:
  explicit PtyModem(std::string link) : link_(std::move(link)) {}
  ~PtyModem() { Unplug(); }
  PtyModem(const PtyModem&) = delete;
  PtyModem& operator=(const PtyModem&) = delete;

  void PlugIn();
  void Unplug();

  const std::string& link() const { return link_; }
  // The program has the device and has set it up: raw, as a modem line.
  bool Taken() const;

 private:
  std::string link_;
  int master_ = -1;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_PTY_MODEM_TESTING_H_
