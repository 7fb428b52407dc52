/*
 * Passes each moment of a run on to the notifiers one after another, in the caller's own thread,
 * so a slow callback holds up those behind it.
 */
#include "notify/notifiers.h"

namespace notify {

void Notifiers::Ring(const RingEvent& event) const {
  for (const Notifier& n : list_) {
    // Calling an empty std::function throws, so a part left empty is passed over, here and in the
    // loops below.
    if (n.ring) n.ring(event);
  }
}

void Notifiers::Caller(const RingEvent& event) const {
  for (const Notifier& n : list_) {
    if (n.caller) n.caller(event);
  }
}

void Notifiers::CallBegan() const {
  for (const Notifier& n : list_) {
    if (n.call_began) n.call_began();
  }
}

void Notifiers::Call(const RingEvent& event) const {
  for (const Notifier& n : list_) {
    if (n.call) n.call(event);
  }
}

void Notifiers::Watching() const {
  for (const Notifier& n : list_) {
    if (n.watching) n.watching();
  }
}

void Notifiers::Finish() const {
  for (const Notifier& n : list_) {
    if (n.finish) n.finish();
  }
}

std::string Notifiers::Report() const {
  std::string joined;
  for (const Notifier& n : list_) {
    if (!n.report) continue;
    const std::string part = n.report();
    if (part.empty()) continue;
    // Reports "", "a" and "b" give "a; b".
    if (!joined.empty()) joined += "; ";
    joined += part;
  }
  return joined;
}

}  // namespace notify
