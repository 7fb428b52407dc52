// Names looked up off the program's thread, so that a name server that
// does not answer never holds the monitor up: one helper thread per
// resolver does the blocking look-up and says it is done through a
// descriptor the program's waits watch. A numeric address is answered at
// once, without the thread.
#ifndef BELLSCAN_PLATFORM_NET_RESOLVER_H_
#define BELLSCAN_PLATFORM_NET_RESOLVER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/endpoint.h"

namespace platform::net {

class Resolver {
 public:
  Resolver();
  // A look-up still on its way is left to finish on its own.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Starts looking host up for port, forgetting any look-up before. When
  // the helper is still held by an earlier look-up that was given up, this
  // one starts once that one is over.
  void Start(const std::string& host, std::uint16_t port);
  // Forgets the look-up on its way: its answer is never taken.
  void Cancel();
  // The answer to the last Start, once; false while there is none yet.
  bool Take(Lookup& answer);
  // Readable while an answer waits to be taken; -1 before the first Start,
  // or when none could be made.
  int fd() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The look-up itself, blocking, with the reasons in words.
Lookup LookUpNow(const std::string& host, std::uint16_t port);

}  // namespace platform::net

#endif  // BELLSCAN_PLATFORM_NET_RESOLVER_H_
