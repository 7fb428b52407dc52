// The remote line's connection on the fake clock, through a fake transport
// that does what each test says the network does.
#include "platform/lines/remote_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/fake_clock_testing.h"
#include "platform/net/fake_transport_testing.h"

namespace platform {
namespace {

using net::Found;
using State = RemoteConnection::State;

// File-wide because Journal is handed to Reset as a plain function and has no fixture to write
// into. It outlives a single test, so SetUp empties it before each one.
std::vector<std::string> journal;
void Journal(Priority, std::string_view line) { journal.emplace_back(line); }

constexpr char kDevice[] = "rfc2217://modem.example:7000";

// Takes ints so that 255 can be written as it stands in a brace list, where a char would be a
// narrowing error. Bytes are pushed one at a time, so zeros inside a command are kept, where a C
// string would end at the first.
std::string Iac(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
// NOTIFY-MODEMSTATE from the server.
std::string ModemState(int state) { return Iac({255, 250, 44, 107, state, 255, 240}); }

// Plays the event loop by hand: the tests move the clock, fill the transport's fields and call the
// connection's event methods themselves. Serve and Reach hold fatal assertions, which leave just
// the helper, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop the test too.
class RemoteConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    journal.clear();
    connection_.Reset(kDevice, "COM1", Journal);
  }
  // The connection counts in milliseconds while the fake clock gives nanoseconds. The quotient is
  // rounded down.
  std::int64_t Now() { return clock_.MonotonicNs() / 1'000'000; }
  // Time passes as the program's loop lets it: each deadline the
  // connection names is met by its tick.
  void Run(std::int64_t ms) {
    // Fixed before the loop, since Now() moves as deadlines are met.
    const std::int64_t end = Now() + ms;
    // The deadline is read anew after each tick, because a tick may set the next one: a single Run
    // can carry a retry into its lookup and on to the lookup's time-out. A deadline of 0 means
    // none is set, and one falling exactly at the end is still ticked.
    for (std::int64_t at = connection_.Deadline(); at != 0 && at <= end;
         at = connection_.Deadline()) {
      // A deadline already reached is ticked at once, without moving the clock.
      if (at > Now()) clock_.Advance(at - Now());
      connection_.Tick(Now());
    }
    // Uses up what remains after the last deadline, so that Run(ms) takes its full time even when
    // nothing was due.
    if (end > Now()) clock_.Advance(end - Now());
  }
  // The server's bytes arrive.
  void Hear(const std::string& bytes) {
    // Appended, not assigned: bytes a test left unread are heard before these.
    transport_.incoming += bytes;
    connection_.Readable(Now());
  }
  // Started and served: looked up, connected, the first notification in.
  void Serve() {
    // Needs a connection still idle after Reset. Settings and outputs given before this call go
    // out as part of the set-up.
    connection_.Start(Now());
    Reach();
    ASSERT_TRUE(connection_.StartSettled(Now()));
    ASSERT_TRUE(connection_.FinishStart()) << connection_.failure();
  }
  // A try (started or due) looked up and connected, and the server speaks.
  void Reach(int state = 0x30) {
    // The default 0x30 reports CTS and DSR up, with no change bits. The transport must leave
    // connects pending here: with connect_answer 0 or an error, Looked would go straight past
    // kConnecting and the assertion below would fail.
    ASSERT_EQ(connection_.state(), State::kLooking);
    connection_.Looked(Found({"192.0.2.7"}, 7000), Now());
    ASSERT_EQ(connection_.state(), State::kConnecting);
    connection_.ConnectDone(0, Now());
    ASSERT_EQ(connection_.state(), State::kUp);
    Hear(ModemState(state));
    ASSERT_TRUE(connection_.serving());
  }
  std::string LastNote() const { return journal.empty() ? "" : journal.back(); }

  FakeClock clock_;
  net::FakeTransport transport_;
  // Declared after transport_, which it is built on, so that it is constructed later and destroyed
  // earlier.
  RemoteConnection connection_{transport_};
};

// How the first try at start fails, and the reason the port error gives.
struct StartFailureCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of characters
  // that a test name allows.
  const char* name;
  // What the network does once the try has started.
  void (*network)(RemoteConnection& c, net::FakeTransport& t, FakeClock& clock);
  // The text that follows the device and ": ". The whole failure is compared for equality, so
  // wording counts.
  const char* reason;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

// The fixture's Now() for the table's lambdas, which capture nothing and so cannot reach the
// fixture.
std::int64_t NowOf(FakeClock& clock) { return clock.MonotonicNs() / 1'000'000; }

const StartFailureCase kStartFailures[] = {
    {"ConnectRefused",
     [](RemoteConnection& c, net::FakeTransport& t, FakeClock& clock) {
       // The refusal comes back from the connect call itself, so Looked alone ends the try and no
       // ConnectDone follows.
       t.connect_answer = ECONNREFUSED;
       c.Looked(Found({"192.0.2.7"}, 7000), NowOf(clock));
     },
     "connection refused"},
    {"RefusedOnEveryAddress",
     [](RemoteConnection& c, net::FakeTransport& t, FakeClock& clock) {
       // The first address failing moves the try on to the second. Once both have failed, the last
       // error is the one told: ENETUNREACH here, not the earlier ECONNREFUSED.
       c.Looked(Found({"::1", "192.0.2.7"}, 7000), NowOf(clock));
       c.ConnectDone(ECONNREFUSED, NowOf(clock));
       c.ConnectDone(ENETUNREACH, NowOf(clock));
       EXPECT_EQ(t.connects, (std::vector<std::string>{"[::1]:7000", "192.0.2.7:7000"}));
     },
     "network unreachable"},
    {"NameNotFound",
     [](RemoteConnection& c, net::FakeTransport&, FakeClock& clock) {
       c.Looked(net::Lookup{{}, "no such host"}, NowOf(clock));
     },
     "no such host"},
    {"NameServerSilent",
     [](RemoteConnection& c, net::FakeTransport&, FakeClock& clock) {
       // Stops one millisecond short to show the lookup still being waited for, then takes the
       // last millisecond to show that the limit itself already counts as too late.
       clock.Advance(RemoteConnection::kLookupTimeoutMs - 1);
       c.Tick(NowOf(clock));
       EXPECT_EQ(c.state(), State::kLooking);
       clock.Advance(1);
       c.Tick(NowOf(clock));
     },
     "name lookup timed out"},
    // A listener whose queue is full drops the handshake: the connect is
    // never answered.
    {"HandshakeNeverAnswered",
     [](RemoteConnection& c, net::FakeTransport& t, FakeClock& clock) {
       c.Looked(Found({"192.0.2.7", "192.0.2.8"}, 7000), NowOf(clock));
       // Each address is allowed the full connect time-out, so two silent addresses take twice
       // kConnectTimeoutMs before the start fails. The first tick opens the second connect, the
       // second tick ends the try.
       for (int i = 0; i < 2; ++i) {
         clock.Advance(RemoteConnection::kConnectTimeoutMs);
         c.Tick(NowOf(clock));
       }
       EXPECT_EQ(t.connects.size(), 2u) << "each address had its time";
     },
     "timed out"},
    // The port is someone else's: the server says so and hangs up, by a
    // reset for the commands it did not read.
    {"PortInUse",
     [](RemoteConnection& c, net::FakeTransport& t, FakeClock& clock) {
       // An answer of 0 is a connect that succeeds at once: the connection is up when Looked
       // returns, without a ConnectDone.
       t.connect_answer = 0;
       c.Looked(Found({"192.0.2.7"}, 7000), NowOf(clock));
       t.incoming = "\r\nPort already in use\r\n";
       // What a read gives once incoming is used up: 0 for a close, a negative errno for an error.
       // The server's own words must win over this reset as the reason, with their line ends
       // trimmed off.
       t.after_incoming = -ECONNRESET;
       c.Readable(NowOf(clock));
     },
     "Port already in use"},
    {"PlainTelnetServer",
     [](RemoteConnection& c, net::FakeTransport& t, FakeClock& clock) {
       t.connect_answer = 0;
       c.Looked(Found({"192.0.2.7"}, 7000), NowOf(clock));
       // Both directions of the option are refused, which settles the start at once instead of
       // letting the greeting time run out.
       t.incoming = Iac({255, 252, 44, 255, 254, 44});  // WONT and DONT COM-PORT
       c.Readable(NowOf(clock));
     },
     "the server does not share a serial port (RFC 2217)"},
};

class StartFailureTest : public RemoteConnectionTest,
                         public testing::WithParamInterface<StartFailureCase> {};

// A failed start goes back to kIdle, not kWaiting: trying again is for connections that were
// started successfully. The reason is left in failure() for whoever asked for the start, and the
// journal stays empty. Each case must settle the start by itself, as no time is run after it.
TEST_P(StartFailureTest, FailsTheStartWithItsReasonAndTellsNoJournal) {
  connection_.Start(Now());
  EXPECT_EQ(transport_.looked_up, "modem.example:7000");
  EXPECT_FALSE(connection_.StartSettled(Now()));
  GetParam().network(connection_, transport_, clock_);
  ASSERT_TRUE(connection_.StartSettled(Now()));
  EXPECT_FALSE(connection_.FinishStart());
  EXPECT_EQ(connection_.failure(), std::string(kDevice) + ": " + GetParam().reason);
  EXPECT_EQ(connection_.state(), State::kIdle);
  EXPECT_FALSE(transport_.open);
  EXPECT_TRUE(journal.empty()) << LastNote();
}

INSTANTIATE_TEST_SUITE_P(Start, StartFailureTest, testing::ValuesIn(kStartFailures),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Silence after a successful connect is not a failure. The start stays unsettled for kGreetingMs,
// then finishes as a success, and the journal says that the server has yet to speak.
TEST_F(RemoteConnectionTest, AQuietServerAtStartIsGivenItsSecondAndKeptOn) {
  connection_.Start(Now());
  transport_.connect_answer = 0;
  connection_.Looked(Found({"192.0.2.7"}, 7000), Now());
  ASSERT_EQ(connection_.state(), State::kUp);
  EXPECT_EQ(connection_.Deadline(), Now() + RemoteConnection::kGreetingMs);
  Run(RemoteConnection::kGreetingMs - 1);
  EXPECT_FALSE(connection_.StartSettled(Now()));
  Run(1);
  ASSERT_TRUE(connection_.StartSettled(Now()));
  EXPECT_TRUE(connection_.FinishStart());
  EXPECT_EQ(LastNote(), std::string("COM1 ") + kDevice +
                            ": connected to 192.0.2.7:7000; the server has not spoken yet");
}

TEST_F(RemoteConnectionTest, TheLineAsTheDriverLeftItGoesOutAtEveryConnection) {
  // Given before the start, so there is no connection to send them on: they must be remembered
  // until one is up. The divisor 12 gives 115200 / 12 = 9600 baud.
  connection_.SetSettings({12, 0x03}, Now());  // 9600 8N1
  connection_.SetOutputs({true, true, false, true}, Now());
  ASSERT_NO_FATAL_FAILURE(Serve());
  // The rate travels as four bytes, highest first: 0x25 * 256 + 0x80 = 9472 + 128 = 9600.
  const std::string want = Iac({255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240}) +  // 9600
                           Iac({255, 250, 44, 2, 8, 255, 240}) +                  // 8 bits
                           Iac({255, 250, 44, 3, 1, 255, 240}) +                  // no parity
                           Iac({255, 250, 44, 4, 1, 255, 240}) +                  // 1 stop bit
                           Iac({255, 250, 44, 5, 8, 255, 240}) +                  // DTR on
                           Iac({255, 250, 44, 5, 11, 255, 240});                  // RTS on
  // A search, so that option negotiation may stand before or after, but the six commands must be
  // together and in this order.
  EXPECT_NE(transport_.sent.find(want), std::string::npos);

  transport_.after_incoming = 0;  // the server closes
  connection_.Readable(Now());
  EXPECT_EQ(LastNote(), std::string("COM1 ") + kDevice +
                            ": connection to 192.0.2.7:7000 lost: connection closed by the "
                            "server; trying again in 1 s");
  EXPECT_EQ(connection_.Trouble(), std::string(kDevice) + ": connection closed by the server");
  // With the connection gone the driver sees all inputs down, not the last levels the server
  // reported.
  EXPECT_EQ(connection_.Inputs(), ModemInputs{});
  // Back to "nothing more to read for now". Left at 0, the new connection would be closed as soon
  // as Reach had its first bytes read.
  transport_.after_incoming = -EAGAIN;
  Run(RemoteConnection::kFirstRetryMs);
  ASSERT_NO_FATAL_FAILURE(Reach());
  EXPECT_EQ(LastNote(), std::string("COM1 ") + kDevice + ": connected again to 192.0.2.7:7000");
  EXPECT_NE(transport_.sent.find(want), std::string::npos) << "set up again after the reconnect";
  EXPECT_EQ(connection_.Trouble(), "");
}

// The wait doubles from 1000 ms, and 16000 doubled would be 32000, so the cap of 30000 takes over
// and stays. Being served puts the wait back to the first step.
TEST_F(RemoteConnectionTest, TriesBackOffFromOneSecondToThirtyAndStartOverOnceServed) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  transport_.after_incoming = -ECONNRESET;
  connection_.Readable(Now());
  transport_.after_incoming = -EAGAIN;
  // From here each Looked fails at once and puts the connection back in kWaiting, so one turn of
  // the loop is one whole try.
  transport_.connect_answer = ECONNREFUSED;
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(connection_.state(), State::kWaiting);
    waits.push_back(connection_.Deadline() - Now());
    // Ends exactly on the deadline: the tick starts the lookup, and the lookup's own time-out lies
    // beyond this run.
    Run(waits.back());
    ASSERT_EQ(connection_.state(), State::kLooking);
    connection_.Looked(Found({"192.0.2.7"}, 7000), Now());
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(LastNote(), std::string("COM1 ") + kDevice +
                            ": 192.0.2.7:7000: connection refused; trying again in 30 s");
  // One lookup from the start and seven from the loop make eight.
  EXPECT_EQ(transport_.lookups, 8) << "the name looked up again at every try";
  // Reached again: a loss after it waits the first second again.
  Run(connection_.Deadline() - Now());
  // Connects are pending again, as Reach expects to find kConnecting before it reports success.
  transport_.connect_answer = EINPROGRESS;
  ASSERT_NO_FATAL_FAILURE(Reach());
  transport_.after_incoming = 0;
  connection_.Readable(Now());
  EXPECT_EQ(connection_.Deadline() - Now(), RemoteConnection::kFirstRetryMs);
}

TEST_F(RemoteConnectionTest, ASilentServerIsAskedThenLetGoAndReachedAgainWhenItSpeaks) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  // Marks where the set-up ends, so that what is compared later is just what silence caused.
  const std::size_t before = transport_.sent.size();
  Run(RemoteConnection::kQuietMs - 1);
  EXPECT_EQ(transport_.sent.size(), before) << "not asked while it was heard lately";
  Run(1);
  // A SET-BAUDRATE of 0 asks for the current rate without changing it, and the second command asks
  // for the modem state. Neither disturbs the remote port.
  const std::string question = Iac({255, 250, 44, 1, 0, 0, 0, 0, 255, 240}) +
                               Iac({255, 250, 44, 7, 255, 240});
  EXPECT_EQ(transport_.sent.substr(before), question);
  // The answer time counts from the question: one millisecond before its end the server is still
  // kept, and at its end it is let go.
  Run(RemoteConnection::kAnswerMs - 1);
  EXPECT_TRUE(connection_.serving());
  Run(1);
  EXPECT_EQ(connection_.state(), State::kWaiting);
  EXPECT_EQ(LastNote(), std::string("COM1 ") + kDevice +
                            ": connection to 192.0.2.7:7000 lost: the server stopped answering; "
                            "trying again in 1 s");
  EXPECT_EQ(connection_.Trouble(), std::string(kDevice) + ": the server stopped answering");
  Run(RemoteConnection::kFirstRetryMs);
  ASSERT_NO_FATAL_FAILURE(Reach());
  EXPECT_EQ(connection_.Trouble(), "");
}

// A server gone without a word is the kernel's to find: every try asks for
// its watch, a dead peer fails within about the 10 s that asking it would
// take, the program sleeps through a quiet server's minute, and the
// socket's error is told as the loss's reason.
TEST_F(RemoteConnectionTest, ADeadServerIsTheKernelsToFindAndToldWithItsReason) {
  // Emptied first, so that a match below can come from this connection's request alone.
  transport_.keepalive = {};
  ASSERT_NO_FATAL_FAILURE(Serve());
  // A reference to the transport's own field, not a copy: clearing keepalive further down changes
  // it too, so its figures must be used before that.
  const net::Keepalive& asked = transport_.keepalive;
  EXPECT_EQ(asked, RemoteConnection::kKeepalive);
  EXPECT_GT(asked.idle_s, 0);
  EXPECT_GT(asked.interval_s, 0);
  EXPECT_GT(asked.count, 0);
  // The idle time passes first, then each unanswered probe costs one interval. With 4 s idle and 3
  // probes 2 s apart, for instance, that would be (4 + 2 * 3) * 1000 = 10000 ms.
  const int probed_out_ms = (asked.idle_s + asked.interval_s * asked.count) * 1000;
  EXPECT_LE(probed_out_ms, 12000);
  EXPECT_GE(asked.unacknowledged_ms, probed_out_ms) << "the user time-out would cut the probes short";
  EXPECT_LE(asked.unacknowledged_ms, 12000);
  // No deadline of the connection comes before the quiet limit, so watching for a dead peer costs
  // the loop no wake-ups.
  EXPECT_EQ(connection_.Deadline() - Now(), RemoteConnection::kQuietMs);

  Run(asked.unacknowledged_ms);
  // The fake sends no probes: this error stands for the kernel's verdict, which reaches the
  // connection through an ordinary read.
  transport_.after_incoming = -ETIMEDOUT;
  connection_.Readable(Now());
  EXPECT_EQ(connection_.state(), State::kWaiting);
  EXPECT_EQ(LastNote(), std::string("COM1 ") + kDevice +
                            ": connection to 192.0.2.7:7000 lost: timed out; trying again in 1 s");
  EXPECT_EQ(connection_.Trouble(), std::string(kDevice) + ": timed out");
  transport_.keepalive = {};
  transport_.after_incoming = -EAGAIN;
  Run(RemoteConnection::kFirstRetryMs);
  ASSERT_NO_FATAL_FAILURE(Reach());
  EXPECT_EQ(transport_.keepalive, RemoteConnection::kKeepalive) << "asked again at the next try";
}

// The reply comes in the last millisecond allowed and must start the quiet time afresh. Had the
// old deadline stood, the server would be dropped one millisecond into the next run. A rate reply
// is enough; it need not be a modem-state notification.
TEST_F(RemoteConnectionTest, AnAnswerInTimeKeepsTheServer) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  Run(RemoteConnection::kQuietMs + RemoteConnection::kAnswerMs - 1);
  Hear(Iac({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240}));
  Run(RemoteConnection::kQuietMs);
  EXPECT_TRUE(connection_.serving());
}

// A server that asks and asks but never reads what it is answered (or
// sent) is let go once what waits for it passes the bound, and tried
// again after the back-off: the program's memory is not the server's.
struct FloodCase {
  const char* name;
  // Runs on a served connection whose transport takes no more bytes, and must go on until the
  // connection gives up.
  void (*flood)(RemoteConnection& c, net::FakeTransport& t, FakeClock& clock);
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

const FloodCase kFloods[] = {
    {"TelnetRequestsNeverRead",
     [](RemoteConnection& c, net::FakeTransport& t, FakeClock& clock) {
       // IAC DO <an option nobody knows>, each answered IAC WONT.
       for (int i = 0; i < 40000 && c.serving(); ++i) {
         t.incoming += Iac({255, 253, 99});
         // Requests are handed over in bulk: the first read event comes after 1366 of them, as
         // 1366 * 3 = 4098 bytes.
         if (t.incoming.size() >= 4096) c.Readable(NowOf(clock));
       }
     }},
    {"DataNeverRead",
     [](RemoteConnection& c, net::FakeTransport&, FakeClock& clock) {
       for (int i = 0; i < 200000 && c.serving(); ++i) c.Send('A', NowOf(clock));
     }},
};

class FloodTest : public RemoteConnectionTest, public testing::WithParamInterface<FloodCase> {};

TEST_P(FloodTest, ServerThatWillNotReadIsDroppedAndTriedAgain) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  // Set after Serve, so that the set-up went out and just the flood's bytes pile up. The value -1
  // below lifts the limit again.
  transport_.room = 0;
  GetParam().flood(connection_, transport_, clock_);
  EXPECT_EQ(connection_.state(), State::kWaiting);
  EXPECT_FALSE(transport_.open);
  EXPECT_EQ(LastNote(), std::string("COM1 ") + kDevice +
                            ": connection to 192.0.2.7:7000 lost: the server does not read what "
                            "it is sent; trying again in 1 s");
  transport_.room = -1;
  // Requests left over from the old connection would otherwise be read by the new one ahead of its
  // first notification.
  transport_.incoming.clear();
  Run(RemoteConnection::kFirstRetryMs);
  EXPECT_NO_FATAL_FAILURE(Reach());
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodTest, testing::ValuesIn(kFloods),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// One event makes at most kReadsPerEvent reads of 4096 bytes, so a server that never pauses cannot
// keep the loop from its other work. The 10 bytes beyond that must still be waiting for the next
// event.
TEST_F(RemoteConnectionTest, AFloodIsReadInBoundedBitesPerEvent) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  transport_.incoming = std::string(RemoteConnection::kReadsPerEvent * 4096 + 10, 'x');
  connection_.Readable(Now());
  EXPECT_EQ(transport_.incoming.size(), 10u);
}

TEST_F(RemoteConnectionTest, ThePortLetGoIsReleasedAndTakenAgainWhenTheDriverWantsIt) {
  connection_.SetOutputs({true, true, false, false}, Now());
  ASSERT_NO_FATAL_FAILURE(Serve());
  // DTR and RTS both down is what lets the port go.
  connection_.SetOutputs({false, false, false, false}, Now());
  EXPECT_EQ(connection_.state(), State::kReleased);
  EXPECT_TRUE(transport_.gentle_close);
  const std::string dropped = Iac({255, 250, 44, 5, 9, 255, 240}) + Iac({255, 250, 44, 5, 12, 255, 240});
  // Compares the tail of what was sent: DTR off (9) and then RTS off (12) must be the very last
  // bytes, and the gentle close lets them reach the server.
  EXPECT_EQ(transport_.sent.substr(transport_.sent.size() - dropped.size()), dropped)
      << "DTR and RTS dropped before the close";
  // Released is not waiting: with no deadline nothing brings the connection back until the outputs
  // change.
  EXPECT_EQ(connection_.Deadline(), 0);
  // DTR alone is enough to take the port again, and the lookup starts at once, without a back-off.
  connection_.SetOutputs({true, false, false, false}, Now());
  EXPECT_EQ(connection_.state(), State::kLooking);
}

// A server that resets the connection just as the port is let go: the
// port is let go all the same, not taken again a second later.
TEST_F(RemoteConnectionTest, APortLetGoAsTheConnectionFailsStaysLetGo) {
  connection_.SetOutputs({true, true, false, false}, Now());
  ASSERT_NO_FATAL_FAILURE(Serve());
  const std::size_t notes = journal.size();
  // The commands that drop DTR and RTS now meet a dead connection. That failure must not turn into
  // the usual loss, which would set a retry.
  transport_.open = false;  // the next send fails
  connection_.SetOutputs({false, false, false, false}, Now());
  EXPECT_EQ(connection_.state(), State::kReleased);
  EXPECT_EQ(connection_.Deadline(), 0);
  // Long enough for the first retry, due after 1 s, to have shown itself.
  Run(5000);
  EXPECT_EQ(connection_.state(), State::kReleased);
  EXPECT_EQ(transport_.lookups, 1) << "not looked up again";
  EXPECT_EQ(journal.size(), notes) << "no try again to tell of: " << LastNote();
}

TEST_F(RemoteConnectionTest, ALookupThatHangsWhileRunningIsAFailedTry) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  transport_.after_incoming = 0;
  connection_.Readable(Now());
  // One run meets two deadlines: the retry starts a lookup, and the lookup then runs out of time.
  Run(RemoteConnection::kFirstRetryMs + RemoteConnection::kLookupTimeoutMs);
  // The wait told is already the second step, 2 s, since the loss took the first. With no address
  // reached, the host name stands where the address would.
  EXPECT_EQ(LastNote(), std::string("COM1 ") + kDevice +
                            ": modem.example: name lookup timed out; trying again in 2 s");
  // A late answer to the try given up counts for nothing.
  connection_.Looked(Found({"192.0.2.7"}, 7000), Now());
  EXPECT_EQ(connection_.state(), State::kWaiting);
}

}  // namespace
}  // namespace platform
