// Who is told about the monitor's rings, and when. The composition root
// (ProgramMain) owns one Notifiers and hands it to the monitor; each
// notifier added to it is called in the order it was added.
#ifndef BELLSCAN_NOTIFY_NOTIFIERS_H_
#define BELLSCAN_NOTIFY_NOTIFIERS_H_

#include <functional>
#include <string>
#include <vector>

#include "notify/ring_event.h"

namespace notify {

// What a notifier does at each moment; any part may be left empty.
struct Notifier {
  // A ring's line is on disk (or was tried and lost).
  std::function<void(const RingEvent& event)> ring;
  // A caller-ID report joined a ring told before: the ring's event again,
  // with caller_event set and the caller filled in.
  std::function<void(const RingEvent& event)> caller;
  // A call began: its first ring rose. Told before that ring's record, or
  // with none when the ring came and went in the post-ring wait.
  std::function<void()> call_began;
  // A call ended: call_event set and its facts filled in.
  std::function<void(const RingEvent& event)> call;
  // The post-ring wait is over: the monitor watches again.
  std::function<void()> watching;
  // The program ends: what still runs is given its grace and ended.
  std::function<void()> finish;
  // What went wrong over the run, for the shutdown screen; empty when
  // nothing did.
  std::function<std::string()> report;
};

class Notifiers {
 public:
  void Add(Notifier notifier) { list_.push_back(std::move(notifier)); }
  void Ring(const RingEvent& event) const;
  void Caller(const RingEvent& event) const;
  void CallBegan() const;
  void Call(const RingEvent& event) const;
  void Watching() const;
  void Finish() const;
  // The notifiers' reports joined by "; ", empty when none has one.
  std::string Report() const;
  bool empty() const { return list_.empty(); }

 private:
  std::vector<Notifier> list_;
};

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_NOTIFIERS_H_
