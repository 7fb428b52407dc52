// The simulated telephone line: a modem whose Ring Indicator rises when the
// process gets SIGUSR1 and falls on SIGUSR2. Nothing else is connected: CTS,
// DSR and DCD stay inactive, bytes sent are lost and nothing is received.
#ifndef BELLSCAN_PLATFORM_LINES_SIM_LINE_H_
#define BELLSCAN_PLATFORM_LINES_SIM_LINE_H_

#include <cstdint>

#include "platform/pc/line.h"

namespace platform {

class SimLine final : public Line {
 public:
  // A ring that rose and fell between two reads still shows once as active,
  // so a quick SIGUSR1, SIGUSR2 is one ring rather than none; but only just
  // after it fell, so that a ring nobody looked at is not found later.
  ModemInputs Inputs() override;
  // Counts the services since the last fall, which is how the line tells a
  // fresh short ring from a stale one. Always false: RI is there for the
  // reader of the modem status register, and a sample taken by the
  // machine's service would use up the one read that shows a short ring.
  bool Service() override;
  // The ring signals wake the program's waits.
  Watch HowWatched() const override { return Watch::kWakes; }
  void SetOutputs(const ModemOutputs&) override {}
  void SetSettings(const LineSettings&) override {}
  void Send(std::uint8_t) override {}
  bool Receive(std::uint8_t&) override { return false; }

 private:
  // A short ring shows only until the machine has moved on this often since
  // it fell: the next poll sees it, a post-ring wait (which polls nothing)
  // outlasts it.
  static constexpr std::uint32_t kFreshServices = 4;
  std::uint32_t ServicesSinceFall();

  std::uint32_t rings_seen_ = 0;
  std::uint32_t falls_seen_ = 0;
  std::uint32_t services_since_fall_ = 0;
};

// SIGUSR1 raises and SIGUSR2 drops the Ring Indicator of every simulated
// line. Installing twice is harmless.
bool InstallRingSignals();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_SIM_LINE_H_
