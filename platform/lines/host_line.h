// A host serial device behind a modelled UART: the line format, DTR and RTS
// follow what the driver programs; CTS, DSR, RI and DCD and the received
// bytes come from the device. The device is opened when the program first
// reads the port, held for this program alone, let go when the driver drops
// DTR and RTS, and opened again when a device that stopped answering is
// back.
#ifndef BELLSCAN_PLATFORM_LINES_HOST_LINE_H_
#define BELLSCAN_PLATFORM_LINES_HOST_LINE_H_

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/journal.h"
#include "platform/lines/host_device.h"
#include "platform/loop/event_loop.h"
#include "platform/pc/fresh_pulse.h"
#include "platform/pc/line.h"

namespace platform {

// What a host line stands on; tests put their own in. Its times come from
// the program's clock (platform::TheClock).
struct HostSeams {
  ModemControl* modem = &RealModemControl();
  ConsolePaths consoles;
  std::string sys_class_tty = "/sys/class/tty";  // where a device's driver is named
  // Where a line that the user should know of goes (the journal); none by
  // default.
  std::function<void(Priority priority, std::string_view line)> journal;
};

// How an open device is watched, chosen when it is opened.
enum class DeviceWatch {
  kNoModemLines,  // a pseudo-terminal: its data and its hang-up wake the program
  kEvents,        // a helper thread waits in TIOCMIWAIT and wakes the program
  // A helper thread samples the device and makes every request that
  // reaches it, for a driver whose requests block; the program reads only
  // its last sample.
  kPolled,
  kSampled,       // TIOCMGET about once a millisecond
};

class HostLine final : public Line {
 public:
  using Seams = HostSeams;
  // How long a device that stopped answering is left before it is tried
  // again: a deadline on the program's loop, so that waits which sleep
  // until something happens (a service's) wake for each try and for
  // nothing else while the device is away.
  static constexpr std::int64_t kRetryMs = 1000;

  HostLine();
  explicit HostLine(std::string path, Seams seams = {});
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // Forgets the device, its state and why it failed, and names the device
  // to use from now on.
  void Reset(std::string path, Seams seams = {});
  // Lets go of the device and names another one, keeping what the UART set.
  void SetDevice(std::string path);

  bool Attach() override;
  ModemInputs Inputs() override;
  // A device without modem lines (a pseudo-terminal) wakes the program by
  // its data and its hang-up, one whose driver reports every change by a
  // helper thread as well; any other is sampled.
  Watch HowWatched() const override;
  // Only a device sampled here, whose data wakes the program, can be looked
  // at between samples.
  bool LooksUnchanged() override;
  bool Service() override;
  // The rings the line has learnt of, whether or not a sample showed them
  // (one that a post-ring wait outlasts): each rise of RI its looks saw,
  // and each ring its driver's count or held bit told of.
  bool CountRings(RingTally& tally) const override;
  void SetOutputs(const ModemOutputs& outputs) override;
  void SetSettings(const LineSettings& settings) override;
  void Send(std::uint8_t byte) override;
  bool Receive(std::uint8_t& byte) override;
  // While a device that stopped answering is away: why, as the last try
  // to reach it failed.
  std::string Trouble() const override;

  const std::string& path() const { return path_; }
  bool open() const { return fd_ >= 0; }
  // How the open device is watched now.
  DeviceWatch device_watch() const { return device_watch_; }
  // The kind of driver behind the open device, as its name says.
  DriverKind driver_kind() const { return driver_.kind; }
  // A helper thread is waiting on the device's modem lines.
  bool waiting() const { return waiter_ != nullptr; }
  // A helper thread that did not leave the driver when told to was let go
  // and has not returned yet: the device may stay held until it does.
  bool left_in_driver();
  // A helper thread told to stop is still waited for.
  bool stopping() const { return !stopping_.empty(); }
  // Why the device could not be opened the last time it was tried; empty
  // when it was not tried or did open.
  const std::string& failure() const { return failure_; }

 private:
  enum class State { kIdle, kOpen, kLost, kReleased };
  struct Waiter;
  struct Stopping;
  // Waits shorter than this for a helper thread to stop are waited here;
  // the longer ones on the loop's timers.
  static constexpr std::int64_t kStopHereMs = 16;
  // With the inputs changing only as the helper thread tells, they are read
  // again at the latest this often, in case a change fell between two of
  // its waits; and a sampled device's ring count this often.
  static constexpr std::int64_t kRecheckMs = 100;
  // How long a helper thread that was told to stop is waited for.
  static constexpr std::int64_t kStopWaitMs = 1000;

  // Chooses how the device just opened is watched.
  void ChooseWatch();
  bool StartWaiter(int mode);
  // The helper thread stopped by itself: watched another way from now on.
  void FallBack();
  // Wakes the helper thread and joins it; it leaves its wait within a
  // millisecond or so. One that has not left after kStopWaitMs is let go.
  void StopWaiter();
  // One try: true when the thread has ended (joined) or was let go.
  bool StopStep(Stopping& stopping);
  void ArmStopTimer(Stopping& stopping);
  // Lets every thread still being stopped go (the line itself goes).
  void LetStoppingGo();
  // Takes what the helper thread last found, or looks again when it is
  // time to, while a helper thread watches.
  void Refresh(std::int64_t now);
  // A sample of a device sampled here: its inputs, and its ring count when
  // that is due.
  void SampleHere(std::int64_t now);
  // The inputs as the device has them now, and the ring count when asked
  // for (TIOCGICOUNT), read on this thread.
  void ReadInputs(bool with_counts);
  // One look at the device, read here or by the helper thread, made into
  // the inputs and the short rings that the driver's kind means.
  void TakeLook(int err, int bits, bool counted, const ModemCounts& counts);
  void Journal(const std::string& text) const;

  bool OpenDevice();
  // Opens the device, or leaves it closed in the state given: kIdle until
  // the next Attach, kLost to be tried again after kRetryMs.
  bool OpenOr(State fallback);
  // The next try of a lost device, at retry_at_, on the loop's timer.
  void ArmRetry();
  void CancelRetry();
  void CloseDevice();
  std::int64_t NowMs() const;
  // The device's readiness (data or a hang-up) ends the program's waits.
  void WatchDevice();
  static void OnDeviceReady(int fd, short revents, void* context);
  // The device stopped answering (err): no modem lines until it is back.
  void Lose(int err);
  static bool LostError(int err);
  void ApplySettings();
  void ApplyOutputs(bool all);
  void FlushOutbox();

  std::string path_;
  Seams seams_;
  State state_ = State::kIdle;
  int fd_ = -1;
  std::string failure_;
  std::int64_t retry_at_ = 0;
  TimerId retry_timer_ = 0;
  std::int64_t last_sample_ = 0;
  // When a look between samples (LooksUnchanged) read the device; the next
  // sample in the same millisecond takes what it found.
  static constexpr std::int64_t kNoLook = INT64_MIN;
  std::int64_t looked_at_ = kNoLook;
  bool has_modem_lines_ = true;
  // The wait found the device ready since the last read that came back
  // empty; while it is, the device is not watched, for its readiness lasts
  // until the data is read.
  bool readable_ = false;
  bool watched_ = false;

  DeviceWatch device_watch_ = DeviceWatch::kSampled;
  DriverInfo driver_;
  DriverTraits traits_;
  std::shared_ptr<Waiter> waiter_;
  std::vector<std::unique_ptr<Stopping>> stopping_;
  std::vector<std::shared_ptr<Waiter>> let_go_;  // until each returns
  std::uint32_t changes_seen_ = 0;
  std::int64_t recheck_at_ = 0;
  std::int64_t count_at_ = 0;  // a sampled device's next count
  ModemInputs inputs_;  // as last read, while the helper thread watches
  ModemCounts counts_;
  bool counts_known_ = false;
  bool ri_seen_ = false;  // RI was seen active since the count was last read
  bool ri_held_ = false;  // the held RI of the last look
  std::uint32_t rings_known_ = 0;
  // A ring that came and went between two looks.
  FreshPulse short_ring_;

  ModemOutputs outputs_;
  ModemOutputs applied_outputs_;
  LineSettings settings_;
  bool settings_known_ = false;
  LineSettings applied_settings_;
  bool settings_applied_ = false;
  termios base_modes_ = {};

  // What the device gave in one read, handed on a byte at a time.
  std::uint8_t inbox_[256] = {};
  std::size_t inbox_used_ = 0;
  std::size_t inbox_next_ = 0;
  // Bytes the device could not take yet, oldest first.
  std::uint8_t outbox_[1024] = {};
  std::size_t outbox_used_ = 0;
};

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_LINES_HOST_LINE_H_
