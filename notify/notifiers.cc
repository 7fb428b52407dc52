#include "notify/notifiers.h"

namespace notify {
namespace {

// A ring command, a broker, the service manager; room for a few more.
constexpr int kMaxNotifiers = 8;
Notifier notifiers[kMaxNotifiers];
int notifier_count = 0;

}  // namespace

void AddNotifier(const Notifier& notifier) {
  if (notifier_count < kMaxNotifiers) notifiers[notifier_count++] = notifier;
}

void NotifyRing(const RingEvent& event) {
  for (int i = 0; i < notifier_count; ++i) {
    if (notifiers[i].ring != nullptr) notifiers[i].ring(event);
  }
}

void NotifyCaller(const RingEvent& event) {
  for (int i = 0; i < notifier_count; ++i) {
    if (notifiers[i].caller != nullptr) notifiers[i].caller(event);
  }
}

void NotifyCall(const RingEvent& event) {
  for (int i = 0; i < notifier_count; ++i) {
    if (notifiers[i].call != nullptr) notifiers[i].call(event);
  }
}

void NotifyWatching() {
  for (int i = 0; i < notifier_count; ++i) {
    if (notifiers[i].watching != nullptr) notifiers[i].watching();
  }
}

void NotifyFinish() {
  for (int i = 0; i < notifier_count; ++i) {
    if (notifiers[i].finish != nullptr) notifiers[i].finish();
  }
}

std::string NotifyReport() {
  std::string joined;
  for (int i = 0; i < notifier_count; ++i) {
    if (notifiers[i].report == nullptr) continue;
    const std::string part = notifiers[i].report();
    if (part.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += part;
  }
  return joined;
}

void RemoveAllNotifiers() { notifier_count = 0; }

}  // namespace notify
