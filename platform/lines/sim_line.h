// The simulated telephone line: a modem whose Ring Indicator rises when the
// process gets SIGUSR1 and falls on SIGUSR2. CTS, DSR and DCD stay
// inactive. The modem speaks only when spoken to: it echoes what it is sent
// and answers an AT command line, and once its caller-ID report is switched
// on (AT+VCID=1 or AT#CID=1 formatted, =2 as a data message in hex, =0 off)
// it says RING at every ring and reports a caller when the first ring of a
// call ends, as a modem does between the first and the second ring. Left
// alone it sends nothing.
#ifndef BELLSCAN_PLATFORM_LINES_SIM_LINE_H_
#define BELLSCAN_PLATFORM_LINES_SIM_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/fresh_pulse.h"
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
  Watch HowWatched() const override;
  void SetOutputs(const ModemOutputs&) override {}
  void SetSettings(const LineSettings&) override {}
  void Send(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte) override;
  // Every SIGUSR1 is a rise: the signals count them, whoever looks.
  bool CountRings(RingTally& tally) const override;

  // Back to a modem just switched on: no caller-ID report, nothing to send,
  // no call under way.
  void ResetModem();

  // A ring that ends this long after the last one begins a new call.
  static constexpr double kCallGapSeconds = 8.0;

 private:
  enum class CallerIdMode : std::uint8_t { kOff, kFormatted, kDataMessage };

  // What the modem makes of a ring's rise and fall, once per change.
  void FollowRings();
  void Queue(std::string_view text);
  void Command(std::string_view line);
  void ReportCaller();

  // A short ring shows only while it is fresh, timed from its fall.
  void TakeFalls();

  std::uint32_t rings_seen_ = 0;
  std::uint32_t falls_seen_ = 0;
  FreshPulse pulse_;

  // The modem's side: rings and falls it has answered, the command line
  // being typed, what it has to send.
  std::uint32_t modem_rises_ = 0;
  std::uint32_t modem_falls_ = 0;
  bool ringing_ = false;
  double last_fall_ = -1;  // seconds since midnight; -1: no ring yet
  std::uint32_t calls_ = 0;
  CallerIdMode caller_id_ = CallerIdMode::kOff;
  std::string command_;
  std::string outgoing_;
  std::size_t sent_ = 0;  // of outgoing_
};

// SIGUSR1 raises and SIGUSR2 drops the Ring Indicator of every simulated
// line. Installing twice is harmless.
bool InstallRingSignals();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_SIM_LINE_H_
