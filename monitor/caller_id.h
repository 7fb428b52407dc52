// Caller ID: the modem's report read through the driver's receive buffer,
// joined to the ring it belongs to. One object holds what a run of the
// monitor knows of it (the parser, the latest ring, a report held for the
// ring still to come); the composition root builds it and hands it in
// through ProgramParts. Whether it is on and what switches the modem on
// are the program's options (CallerIdOn, CallerIdInit).
#ifndef BELLSCAN_MONITOR_CALLER_ID_H_
#define BELLSCAN_MONITOR_CALLER_ID_H_

#include <cstdint>
#include <string>

#include "callerid/callerid.h"
#include "notify/notifiers.h"
#include "notify/ring_event.h"
#include "platform/dos/journal.h"
#include "platform/loop/event_loop.h"

class CallerId {
 public:
  // Callers are told to notifiers, as caller events of their rings.
  explicit CallerId(const notify::Notifiers& notifiers) : notifiers_(notifiers) {}
  ~CallerId();
  CallerId(const CallerId&) = delete;
  CallerId& operator=(const CallerId&) = delete;

  // Sends the switch-on once the port is open (only with CallerIdOn), and
  // forgets what an earlier run knew.
  void Start();
  // Reads what the modem sent, after every poll of the Ring Indicator and
  // every pass of the post-ring wait.
  void Poll();
  // Once a cycle and every post-ring pass: takes a report the modem has
  // stopped sending as it is, and notes a modem that never reports. Timers
  // of the loop end a wait for both, so that one that sleeps until woken
  // is woken for them.
  void Tick();
  // True while Tick has a time-out to watch: a ring seen, and no report or
  // word of none yet.
  bool AwaitsReport() const;
  // After each ring's record: a new ring is there for a caller to join.
  void RingRecorded();

 private:
  void Tell(platform::Priority priority, const std::string& text) const;
  void SayUnavailable(const std::string& why);
  void JoinRing(std::int64_t ring, const callerid::Caller& report);
  void Report(const callerid::Caller& report);
  void Take(callerid::Event event);
  void WatchQuiet();
  void StopQuietWatch();

  const notify::Notifiers& notifiers_;
  callerid::ParserState parser_;
  bool switch_on_answered_ = false;
  bool ever_reported_ = false;
  bool unavailable_said_ = false;
  // The latest ring recorded: its number among all rings (RingCount before
  // it was shown), when (monotonic), and whether a caller has joined it yet.
  bool ring_seen_ = false;
  std::int64_t latest_ring_ = 0;
  notify::RingEvent latest_ring_event_;
  std::int64_t latest_ring_ns_ = 0;
  bool latest_ring_has_caller_ = false;
  // When a modem that has not reported by then never will (monotonic),
  // and the loop's timer for that moment.
  std::int64_t give_up_ns_ = 0;
  platform::TimerId give_up_timer_ = 0;
  // A report that came with no ring to join yet, and when (monotonic).
  bool held_valid_ = false;
  callerid::Caller held_caller_;
  std::int64_t held_ns_ = 0;
  // When a report still missing lines is taken as it is (monotonic; 0:
  // none is), and the loop's timer for that moment.
  std::int64_t quiet_due_ns_ = 0;
  platform::TimerId quiet_timer_ = 0;
};

#endif  // BELLSCAN_MONITOR_CALLER_ID_H_
