#include "platform/dos/wake_sources.h"

#include <cerrno>

namespace platform {
namespace {

struct Source {
  int fd = -1;
  short events = 0;
  WakeHandler handler = nullptr;
  void* context = nullptr;
};

Source sources[kMaxWakeSources];

Source* Find(int fd) {
  for (Source& s : sources) {
    if (s.fd == fd && fd >= 0) return &s;
  }
  return nullptr;
}

}  // namespace

bool AddWakeSource(int fd, short events, WakeHandler handler, void* context) {
  if (fd < 0 || handler == nullptr) return false;
  Source* s = Find(fd);
  if (s == nullptr) s = Find(-1);
  if (s == nullptr) {
    for (Source& free : sources) {
      if (free.fd < 0) {
        s = &free;
        break;
      }
    }
  }
  if (s == nullptr) return false;
  *s = Source{fd, events, handler, context};
  return true;
}

void SetWakeSourceEvents(int fd, short events) {
  if (Source* s = Find(fd)) s->events = events;
}

void RemoveWakeSource(int fd) {
  if (Source* s = Find(fd)) *s = Source{};
}

void RemoveAllWakeSources() {
  for (Source& s : sources) s = Source{};
}

int WakeSourcePollFds(pollfd* fds, int max) {
  int n = 0;
  for (const Source& s : sources) {
    if (s.fd < 0 || n >= max) continue;
    fds[n++] = pollfd{s.fd, s.events, 0};
  }
  return n;
}

void DispatchWakeSources(const pollfd* fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    // A handler may have removed or replaced this source meanwhile.
    const Source* s = Find(fds[i].fd);
    if (s == nullptr) continue;
    const Source copy = *s;
    copy.handler(copy.fd, fds[i].revents, copy.context);
  }
}

bool ServiceWakeSources() {
  pollfd fds[kMaxWakeSources];
  const int n = WakeSourcePollFds(fds, kMaxWakeSources);
  if (n == 0) return false;
  int ready = 0;
  do {
    ready = ::poll(fds, static_cast<nfds_t>(n), 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  DispatchWakeSources(fds, n);
  return true;
}

bool HasWakeSources() {
  for (const Source& s : sources) {
    if (s.fd >= 0) return true;
  }
  return false;
}

}  // namespace platform
