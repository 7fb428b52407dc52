// The modem lines of a port shared over the network, as the server's
// NOTIFY-MODEMSTATE words tell them.
#ifndef BELLSCAN_PLATFORM_LINES_MODEM_VIEW_H_
#define BELLSCAN_PLATFORM_LINES_MODEM_VIEW_H_

#include <cstdint>

#include "platform/pc/fresh_pulse.h"
#include "platform/pc/line.h"

namespace platform {

// The modem lines as the server's notifications tell them. A ring is RI
// seen rising, or the server's trailing-edge bit while RI was not seen
// active: a ring that came and went between two notifications, or a
// server that passes on only the change bits. Such a ring shows as RI
// active for the next few services of the machine, so that the next poll
// of the ring indicator finds it once and the post-ring wait outlasts it.
class ModemView {
 public:
  // A new connection: nothing is known until the server says. Its first
  // notification may be left over from an earlier connection: its levels
  // count, its change bits do not.
  void Connected();
  // No server: no line is active.
  void Lost();
  void Notify(std::uint8_t state);

  ModemInputs Inputs() const;
  // True once after the levels changed; counts the machine's services for
  // a short ring's freshness.
  bool TakeChanged();
  bool known() const { return known_; }

 private:
  std::uint8_t levels_ = 0;
  bool known_ = false;
  bool first_ = true;
  bool changed_ = false;
  FreshPulse pulse_;  // a short ring the notifications told of
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_MODEM_VIEW_H_
