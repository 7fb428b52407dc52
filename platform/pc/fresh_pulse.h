// A ring that rose and fell between two looks at a line's modem inputs.
// Such a ring still shows as RI active, so a quick rise and fall is one ring
// rather than none; but only just after it went by, so that a ring nobody
// looked at is not found later: the next poll of the ring indicator sees it,
// a post-ring wait (which polls nothing) outlasts it. Every line that can
// miss a short ring (the simulated one, a host device, a network port)
// keeps one of these and ages it at each service of the machine.
#ifndef BELLSCAN_PLATFORM_PC_FRESH_PULSE_H_
#define BELLSCAN_PLATFORM_PC_FRESH_PULSE_H_

#include <cstdint>

namespace platform {

class FreshPulse {
 public:
  // How many services of the machine a short ring stays fresh for.
  static constexpr std::uint32_t kServices = 4;

  // A ring just went by unseen: fresh from now on.
  void Arm() {
    armed_ = true;
    age_ = 0;
  }
  // One service of the machine went by. True for the service at which the
  // ring stops being fresh: the line's RI is seen to fall there.
  bool Age() {
    if (!armed_ || age_ >= kServices) return false;
    return ++age_ == kServices;
  }
  // The ring is still there to be shown.
  bool fresh() const { return armed_ && age_ < kServices; }
  // A ring went by that no look has taken yet, fresh or not.
  bool armed() const { return armed_; }
  // The one look that shows the ring: true when it is still fresh. Either
  // way it is used up.
  bool Take() {
    const bool shown = fresh();
    armed_ = false;
    return shown;
  }

 private:
  bool armed_ = false;
  std::uint32_t age_ = 0;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_FRESH_PULSE_H_
