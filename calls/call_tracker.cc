#include "calls/call_tracker.h"

namespace calls {

CallTracker::CallTracker(int gap_seconds)
    : gap_ms_(static_cast<std::int64_t>(gap_seconds > 0 ? gap_seconds : 0) * 1000) {}

void CallTracker::Start(std::uint32_t rises) {
  seen_rises_ = rises;
  in_call_ = false;
  ringing_ = false;
  call_ = CallSpan{};
}

[[gnu::hot]] std::int64_t CallTracker::EndDueMs() const {
  if (!in_call_ || ringing_) return 0;
  return call_.end_ms + gap_ms_;
}

[[gnu::hot]] TrackStep CallTracker::Observe(const LineSample& sample) {
  TrackStep step;
  // Unsigned difference: the line's count may wrap.
  const auto risen = static_cast<int>(static_cast<std::uint32_t>(sample.rises - seen_rises_));
  seen_rises_ = sample.rises;
  const bool active = risen > 0 || sample.ringing;

  // A call whose gap has run out is over, whatever this sample brings: a
  // rise in it belongs to the next call.
  if (in_call_ && !ringing_ && sample.now_ms - call_.end_ms >= gap_ms_) {
    step.ended = true;
    step.ended_call = call_;
    in_call_ = false;
  }
  // The last ring is over: the gap counts from here.
  if (in_call_ && ringing_ && !sample.ringing) {
    call_.end_ms = sample.now_ms;
    call_.end_wall_s = sample.wall_s;
  }
  ringing_ = sample.ringing;
  if (!active) return step;

  if (!in_call_) {
    in_call_ = true;
    step.began = true;
    call_ = CallSpan{};
    call_.start_ms = sample.now_ms;
    call_.start_wall_s = sample.wall_s;
    // RI found up with no rise counted (it was up when watching began)
    // is a ring all the same.
    step.new_rings = risen > 0 ? risen : 1;
  } else {
    step.new_rings = risen;
  }
  call_.rings += step.new_rings;
  call_.end_ms = sample.now_ms;
  call_.end_wall_s = sample.wall_s;
  return step;
}

}  // namespace calls
