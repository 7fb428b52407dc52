// A call, as against a ring: from the first rise of the Ring Indicator until
// no ring has come for the call gap. The monitor hands in what the line has
// counted, as often as it likes; the tracker tells when a call began, when a
// ring of it rose, and when it ended. Every rise is counted once: one during
// the post-ring wait (which looks at no register) as well, and a ring that
// the monitor records again after the wait, being the same rise, not again.
#ifndef BELLSCAN_CALLS_CALL_TRACKER_H_
#define BELLSCAN_CALLS_CALL_TRACKER_H_

#include <cstdint>

namespace calls {

// Longer than the pause between two rings of one call in any country's
// cadence (the longest, about 4 s, in North America).
inline constexpr int kDefaultCallGapSeconds = 8;

// What the line says at one moment: the rises of RI it has counted so far
// (a count that only goes up, wrapping), and whether RI is up now.
struct LineSample {
  std::int64_t now_ms = 0;  // monotonic
  std::int64_t wall_s = 0;  // seconds since the epoch, for the record
  std::uint32_t rises = 0;
  bool ringing = false;
};

// A call's times: when its first ring was seen, and when its last ring was
// over: the first sample that found RI down after it was up (or the one
// that found a ring that rose and fell between two samples). A monitor
// that sleeps while RI is up, woken by its fall, looks just then; and a
// late look puts the end as late as it can have been, so that a call is
// never over before the gap has passed since its last ring.
struct CallSpan {
  std::int64_t start_ms = 0;
  std::int64_t start_wall_s = 0;
  std::int64_t end_ms = 0;
  std::int64_t end_wall_s = 0;
  int rings = 0;
};

// What one sample changed. A sample that comes late (the loop slept past a
// call's end) can end one call and begin the next.
struct TrackStep {
  bool ended = false;
  CallSpan ended_call;
  bool began = false;
  int new_rings = 0;  // of the call now under way
};

class CallTracker {
 public:
  explicit CallTracker(int gap_seconds = kDefaultCallGapSeconds);

  // Where the line's count stands before the first sample: rises before it
  // are nobody's call.
  void Start(std::uint32_t rises);
  TrackStep Observe(const LineSample& sample);

  // True when a sample with this count and RI would change nothing: no
  // call under way, RI down and no rise since the last sample. Such a
  // sample needs no times, and need not be taken.
  bool Settled(std::uint32_t rises, bool ringing) const {
    return !in_call_ && !ringing_ && !ringing && rises == seen_rises_;
  }
  bool InCall() const { return in_call_; }
  // The call under way; meaningful while InCall().
  const CallSpan& current() const { return call_; }
  // The monotonic time at which the call under way ends unless RI rises;
  // 0 when there is none, or RI is up.
  std::int64_t EndDueMs() const;
  int gap_seconds() const { return static_cast<int>(gap_ms_ / 1000); }

 private:
  std::int64_t gap_ms_;
  std::uint32_t seen_rises_ = 0;
  bool in_call_ = false;
  bool ringing_ = false;
  CallSpan call_;
};

}  // namespace calls

#endif  // BELLSCAN_CALLS_CALL_TRACKER_H_
