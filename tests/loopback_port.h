// Loopback TCP ports for the peers the tests start (ser2net, mosquitto)
// that cannot be handed a socket or tell the port they chose.
#ifndef BELLSCAN_TESTS_LOOPBACK_PORT_H_
#define BELLSCAN_TESTS_LOOPBACK_PORT_H_

namespace e2e {

// A port on 127.0.0.1 that nothing listens on, held for this test process
// until it ends: a socket stays bound to it with SO_REUSEADDR and never
// listens. No other socket can take the port meanwhile (neither a test
// beside this one asking for a port nor the local end of a connection),
// while a peer that binds with SO_REUSEADDR itself, as ser2net and
// mosquitto do, can listen on it, also again after a restart. Nothing
// listening, a connection to it is refused.
int FreeLoopbackPort();

}  // namespace e2e

#endif  // BELLSCAN_TESTS_LOOPBACK_PORT_H_
