/*
 * Looks names up without holding up the caller. Start leaves the name in Shared for a detached
 * helper thread, which runs the blocking look-up with the mutex released, stores the answer and
 * signals an eventfd; Take then collects it. The number in wanted ties an answer to its request,
 * so one that was cancelled or replaced meanwhile is dropped. A resolver has at most one helper at
 * a time, started by the first name that is not numeric and kept for later ones.
 */
#include "platform/net/resolver.h"

#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform::net {

// What the program's thread and the helper share; the helper holds it too,
// so that a resolver gone while a look-up hangs leaves nothing dangling.
struct Resolver::Shared {
  std::mutex mutex;
  std::condition_variable asked;
  int event_fd = -1;
  bool helper_running = false;
  bool quit = false;
  // The look-up asked for: its number counts up with every Start and
  // Cancel, and an answer counts only for the number it was asked under.
  std::uint64_t wanted = 0;
  bool pending = false;  // asked for and not yet taken up by the helper
  std::string host;
  std::uint16_t port = 0;
  std::uint64_t answered = 0;
  bool has_answer = false;
  Lookup answer;

  // Runs when the resolver and the helper have both let go, so the helper cannot signal a
  // descriptor number already closed and reused.
  ~Shared() {
    if (event_fd >= 0) ::close(event_fd);
  }
};

namespace {

void Signal(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// One read sets the eventfd's counter back to zero, however many signals had added to it.
void Drain(int fd) {
  if (fd < 0) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace

Lookup LookUpNow(const std::string& host, std::uint16_t port) {
  Lookup found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int err = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (err != 0) {
    if (err == EAI_NONAME || err == EAI_NODATA || err == EAI_FAIL || err == EAI_ADDRFAMILY) {
      found.why = "no such host";
    } else if (err == EAI_AGAIN) {
      found.why = "no such host (the name server did not answer)";
    } else if (err == EAI_SYSTEM) {
      found.why = std::strerror(errno);
    } else {
      found.why = ::gai_strerror(err);
    }
    return found;
  }
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint e;
    std::memcpy(&e.address, a->ai_addr, a->ai_addrlen);
    e.size = a->ai_addrlen;
    found.endpoints.push_back(e);
  }
  ::freeaddrinfo(list);
  if (found.endpoints.empty()) found.why = "no such host";
  return found;
}

Resolver::Resolver() : shared_(std::make_shared<Shared>()) {}

Resolver::~Resolver() {
  // Does not wait for the helper: the mutex is free during a look-up, and the helper sees quit
  // once that returns.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->quit = true;
  ++shared_->wanted;
  shared_->asked.notify_all();
}

// This is -1 until the first Start has made the eventfd.
int Resolver::fd() const { return shared_->event_fd; }

void Resolver::Cancel() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Makes the answer of a look-up already running stale; the look-up itself goes on to its end.
  ++shared_->wanted;
  shared_->pending = false;
  shared_->has_answer = false;
  Drain(shared_->event_fd);
}

void Resolver::Start(const std::string& host, std::uint16_t port) {
  // Made at the first look-up: a program that looks nothing up holds no
  // descriptor for it.
  if (shared_->event_fd < 0) shared_->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Must come before the lock below: Cancel takes the same mutex, which is not recursive.
  Cancel();
  Endpoint numeric;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // A numeric address is answered on the spot, but still through the eventfd and Take, so callers
  // have one path for both.
  if (NumericEndpoint(host, port, numeric)) {
    shared_->answered = shared_->wanted;
    shared_->answer = Lookup{{numeric}, ""};
    shared_->has_answer = true;
    Signal(shared_->event_fd);
    return;
  }
  shared_->host = host;
  shared_->port = port;
  shared_->pending = true;
  shared_->asked.notify_all();
  if (shared_->helper_running) return;
  shared_->helper_running = true;
  std::thread([shared = shared_] {
    std::unique_lock<std::mutex> held(shared->mutex);
    while (!shared->quit) {
      // Checked before each wait, since a request made during a look-up sends its notification
      // while nobody is waiting.
      if (!shared->pending) {
        shared->asked.wait(held);
        continue;
      }
      shared->pending = false;
      const std::uint64_t number = shared->wanted;
      const std::string host_now = shared->host;
      const std::uint16_t port_now = shared->port;
      held.unlock();
      Lookup found = LookUpNow(host_now, port_now);
      held.lock();
      // If Start asks for a second name (number 2) while the first (number 1) is looked up, 1 no
      // longer matches wanted; the answer is dropped and the loop finds the second name pending.
      if (number == shared->wanted && !shared->quit) {
        shared->answered = number;
        shared->answer = std::move(found);
        shared->has_answer = true;
        Signal(shared->event_fd);
      }
    }
    shared->helper_running = false;
  }).detach();
}

bool Resolver::Take(Lookup& answer) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->has_answer || shared_->answered != shared_->wanted) return false;
  shared_->has_answer = false;
  // Otherwise the descriptor would stay readable and wake its watcher again for an answer already
  // taken.
  Drain(shared_->event_fd);
  answer = std::move(shared_->answer);
  return true;
}

}  // namespace platform::net
