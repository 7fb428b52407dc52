/*
 * Keeps a fixed table of watched descriptors and offers it in two forms: copied into a pollfd
 * array, or mirrored into an epoll set created on first request. Readiness found by poll goes
 * through DispatchWakeSources, which looks each descriptor up in the table again before calling
 * its handler. The table and the epoll descriptor are shared without a lock, so callers must keep
 * to one thread.
 */
#include "platform/dos/wake_sources.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

struct Source {
  int fd = -1;
  short events = 0;
  WakeHandler handler = nullptr;
  void* context = nullptr;
};

Source sources[kMaxWakeSources];
int epoll_fd = -1;

// Mirrors a source into the epoll set (op EPOLL_CTL_ADD, _MOD or _DEL).
void Mirror(int op, int fd, short events) {
  if (epoll_fd < 0) return;
  epoll_event ev{};
  ev.events = static_cast<std::uint32_t>(static_cast<unsigned short>(events));
  ev.data.fd = fd;
  // The kernel forgets a descriptor once its last duplicate is closed. If the number is reused
  // while still in the table, the change fails with ENOENT and has to become an add.
  if (::epoll_ctl(epoll_fd, op, fd, &ev) != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  }
}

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
  const bool known = s->fd == fd;
  *s = Source{fd, events, handler, context};
  Mirror(known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, events);
  return true;
}

void SetWakeSourceEvents(int fd, short events) {
  if (Source* s = Find(fd)) {
    s->events = events;
    Mirror(EPOLL_CTL_MOD, fd, events);
  }
}

void RemoveWakeSource(int fd) {
  if (Source* s = Find(fd)) {
    *s = Source{};
    Mirror(EPOLL_CTL_DEL, fd, 0);
  }
}

void RemoveAllWakeSources() {
  for (Source& s : sources) {
    // Mirrored before the slot is reset, since the reset loses the descriptor.
    if (s.fd >= 0) Mirror(EPOLL_CTL_DEL, s.fd, 0);
    s = Source{};
  }
}

int WakeSourcesEpoll() {
  if (epoll_fd < 0) {
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    // Mirror did nothing for sources added before the set existed, so they are entered now.
    for (const Source& s : sources) {
      if (s.fd >= 0) Mirror(EPOLL_CTL_ADD, s.fd, s.events);
    }
  }
  return epoll_fd;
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
    // poll reports POLLERR and POLLHUP unasked, so even a source with events 0 can get past this.
    if (fds[i].revents == 0) continue;
    // A handler may have removed or replaced this source meanwhile.
    const Source* s = Find(fds[i].fd);
    if (s == nullptr) continue;
    // A handler that removes its own source resets the slot, so the call uses a copy.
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
