// How long to wait before the next try to reach a peer that could not be
// reached or was lost: the first wait after a good connection, doubling at
// every failure that follows, up to the last. The remote line and the
// broker client wait by the same rule, each with its own first and last.
#ifndef BELLSCAN_PLATFORM_NET_BACKOFF_H_
#define BELLSCAN_PLATFORM_NET_BACKOFF_H_

#include <algorithm>
#include <cstdint>

namespace platform::net {

class Backoff {
 public:
  constexpr Backoff(std::int64_t first_ms, std::int64_t last_ms)
      : first_ms_(first_ms), last_ms_(last_ms), next_ms_(first_ms) {}

  // The wait after this failure; the next one waits twice as long.
  constexpr std::int64_t Fail() {
    const std::int64_t wait = next_ms_;
    next_ms_ = std::min(next_ms_ * 2, last_ms_);
    return wait;
  }
  // The peer was reached: the next failure waits the first wait again.
  constexpr void Reached() { next_ms_ = first_ms_; }
  // What the next failure will wait.
  constexpr std::int64_t next_ms() const { return next_ms_; }

 private:
  std::int64_t first_ms_;
  std::int64_t last_ms_;
  std::int64_t next_ms_;
};

}  // namespace platform::net

#endif  // BELLSCAN_PLATFORM_NET_BACKOFF_H_
