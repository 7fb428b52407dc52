// Who is told about the monitor's rings, and when: each notifier the
// program sets up is called in the order it was added.
#ifndef BELLSCAN_NOTIFY_NOTIFIERS_H_
#define BELLSCAN_NOTIFY_NOTIFIERS_H_

#include <string>

#include "notify/ring_event.h"

namespace notify {

struct Notifier {
  // A ring's line is on disk (or was tried and lost).
  void (*ring)(const RingEvent& event) = nullptr;
  // A caller-ID report joined a ring told before: the ring's event again,
  // with caller_event set and the caller filled in.
  void (*caller)(const RingEvent& event) = nullptr;
  // A call ended: call_event set and its facts filled in.
  void (*call)(const RingEvent& event) = nullptr;
  // The post-ring wait is over: the monitor watches again.
  void (*watching)() = nullptr;
  // The program ends: what still runs is given its grace and ended.
  void (*finish)() = nullptr;
  // What went wrong over the run, for the shutdown screen; empty when
  // nothing did.
  std::string (*report)() = nullptr;
};

void AddNotifier(const Notifier& notifier);
void NotifyRing(const RingEvent& event);
void NotifyCaller(const RingEvent& event);
void NotifyCall(const RingEvent& event);
void NotifyWatching();
void NotifyFinish();
// The notifiers' reports joined by "; ", empty when none has one.
std::string NotifyReport();
void RemoveAllNotifiers();  // for tests

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_NOTIFIERS_H_
