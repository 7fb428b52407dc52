// What stands behind a UART's pins: a modem on the simulated line, a host
// serial device, or a test script. The UART model talks to the line
// only through this interface, so the register model stays the same whatever
// is connected.
#ifndef BELLSCAN_PLATFORM_PC_LINE_H_
#define BELLSCAN_PLATFORM_PC_LINE_H_

#include <cstdint>
#include <string>

namespace platform {

// Modem-status inputs as levels: true = active (asserted).
struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const ModemInputs&) const = default;
};

// Modem-control outputs as levels: true = active.
struct ModemOutputs {
  bool dtr = false;
  bool rts = false;
  bool out1 = false;
  bool out2 = false;
  bool operator==(const ModemOutputs&) const = default;
};

// The serial format the UART is programmed for: the baud-rate divisor
// (115200 / rate) and the line control register without its DLAB bit.
struct LineSettings {
  std::uint16_t divisor = 0;
  std::uint8_t lcr = 0;
  bool operator==(const LineSettings&) const = default;
};

// How often RI has risen (a count that only goes up, and may wrap), and
// whether it is up now.
struct RingTally {
  std::uint32_t rises = 0;
  bool up = false;
};

class Line {
 public:
  virtual ~Line() = default;

  // Asked once, when the program first reads one of the UART's registers: a
  // backend that stands for a device takes hold of it here, so that writes
  // alone (start-up drops MCR on every port) open nothing. False: nothing
  // answers at the port, whose registers then read 0xFF.
  virtual bool Attach() { return true; }

  // The modem-status inputs now. Called whenever the UART samples them (every
  // read of its modem status register and every machine service), so it must
  // be cheap.
  virtual ModemInputs Inputs() = 0;
  // How the program can learn that the inputs changed, fixed once the line
  // has taken hold of what stands behind it.
  enum class Watch {
    // Every change wakes the program's waits (platform::WakeSleeper, or a
    // wake source that the line watches), so they may sleep until one.
    kWakes,
    // Changes come unannounced: the inputs must be looked at about once a
    // millisecond.
    kSampled,
  };
  virtual Watch HowWatched() const { return Watch::kSampled; }
  // For a sampled line, between the UART's samples: takes a look at the
  // inputs now, as a sample would, and says whether the UART's next sample
  // would find them as its last did, with nothing else of the line's
  // waiting to be handed on (received bytes, a short ring). What the look
  // found stands for the next sample taken in the same millisecond, so a
  // change is seen once, not lost between the two. False: the line cannot
  // be looked at so, and is sampled after every wait.
  virtual bool LooksUnchanged() { return false; }
  // Called at every service of the machine, after each of the program's
  // waits: the line moves on (ages a short ring, takes in what a helper
  // found) and answers true when its inputs may have changed since the last
  // service, for the UART to sample them for its modem-status interrupt.
  // Saying true too often is harmless but costs a sample.
  virtual bool Service() { return true; }

  virtual void SetOutputs(const ModemOutputs& outputs) = 0;
  virtual void SetSettings(const LineSettings& settings) = 0;
  // One byte leaves the UART's transmitter for the line.
  virtual void Send(std::uint8_t byte) = 0;
  // The next byte that arrived from the line, if any. Polled by the machine's
  // service routine only while the UART's receiver can take a byte.
  virtual bool Receive(std::uint8_t& byte) = 0;

  // Why the line does not work just now, in words for the user ("device:
  // reason"); empty while it works. A device that went away (unplugged, a
  // peer that hung up) says so here until it is back, so the monitor can
  // tell the user instead of watching a dead line as if all were well.
  virtual std::string Trouble() const;

  // For a line that learns of every rise of RI itself, its own count, so
  // that a ring is counted even where no sample of the inputs catches it
  // (one that rises and falls in the post-ring wait, which reads no
  // register); read without touching what the next sample shows. False:
  // the UART counts the rises its samples see.
  virtual bool CountRings(RingTally& tally) const {
    (void)tally;
    return false;
  }
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_PC_LINE_H_
