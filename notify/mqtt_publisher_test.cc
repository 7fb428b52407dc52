// The broker client on the fake clock, over a fake session that does what
// each test says the library and the broker do.
#include "notify/mqtt_publisher.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/fake_mqtt_session_testing.h"
#include "platform/dos/fake_clock_testing.h"

namespace notify {
namespace {

// The number n goes into the ring count, so a test can tell by RingsIn which of its rings a
// published message came from, and in what order.
RingEvent RingNumber(int n) {
  RingEvent e;
  e.rings = n;
  e.port = "COM1";
  e.device = "SIM";
  return e;
}

// Start runs in SetUp, so each test begins with the name look-up already under way. From there a
// test plays the broker through session_ (Found, Connack, Lose, AckAll) and the program's loop
// through Run, then checks what the session was given, what Report says and what went down the
// journal's pipe.
class MqttPublisherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(journal_), 0);
    MqttSettings settings;
    ASSERT_EQ(ParseBrokerUrl("mqtt://bell@broker.example:1884/home/bells", settings.url), "");
    // Tell writes to this end of the pipe; with -1 it would say nothing and the journal checks
    // would find no text.
    settings.journal_fd = journal_[1];
    settings.ha = {"home/bells", "homeassistant", "kitchen_ttyUSB0", "bellscan on kitchen"};
    // Start returns without waiting for an answer: it leaves the publisher in kLooking with its
    // first deadline handed to the session.
    ASSERT_TRUE(publisher_.Start(settings));
  }
  void TearDown() override {
    ::close(journal_[0]);
    ::close(journal_[1]);
  }
  std::int64_t Now() { return clock_.MonotonicNs() / 1'000'000; }
  // These must stay equal to the values in SetUp, since tests count the discovery messages the
  // publisher should have sent from this copy.
  static HaIdentity settings_ha() {
    return {"home/bells", "homeassistant", "kitchen_ttyUSB0", "bellscan on kitchen"};
  }
  // Time passes as the program's loop lets it: each time the publisher
  // asked to be woken at is met.
  void Run(std::int64_t ms) {
    const std::int64_t end = Now() + ms;
    // wake_at is read again after each Tick because TimeCame rearms it. The end counts as reached:
    // a deadline exactly ms away is met, while one set by that last Tick stays for the next Run. A
    // Tick that left wake_at where it was would make this loop endless.
    for (std::int64_t at = session_.wake_at; at != 0 && at <= end; at = session_.wake_at) {
      // A time already past is ticked at once, without turning the clock back.
      if (at > Now()) clock_.Advance(at - Now());
      session_.Tick();
    }
    if (end > Now()) clock_.Advance(end - Now());
  }
  // Works only while a look-up is pending, since Looked and Connected ignore news in other states.
  // The ASSERT ends just this helper, which is why tests wrap the call in ASSERT_NO_FATAL_FAILURE.
  void Reach() {
    session_.Found("192.0.2.9");
    session_.Connack(0);
    ASSERT_TRUE(publisher_.connected());
  }
  // Empties the pipe, so each line is returned once; a test with several checks keeps the text in
  // a variable. The write end is still open in this process, so without O_NONBLOCK the last read
  // would wait forever instead of failing and ending the loop.
  std::string Journal() {
    std::string text;
    char buffer[4096];
    ::fcntl(journal_[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(journal_[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // The session's record runs on across connections, so from, taken as its size at some moment,
  // limits the answer to what was published after it.
  std::vector<std::string> On(const std::string& topic, std::size_t from = 0) const {
    std::vector<std::string> payloads;
    for (std::size_t i = from; i < session_.published.size(); ++i) {
      if (session_.published[i].topic == topic) payloads.push_back(session_.published[i].payload);
    }
    return payloads;
  }
  static int RingsIn(const std::string& payload) {
    const std::size_t at = payload.find("\"rings\": ");
    // The searched key is 9 characters long, its space included; stoi then stops at the first
    // character that is no digit. -1 says the payload has no such key.
    return at == std::string::npos ? -1 : std::stoi(payload.substr(at + 9));
  }

  int journal_[2] = {-1, -1};
  platform::FakeClock clock_;
  FakeMqttSession session_;
  // Declared after the clock and the session because it holds references to both and its
  // constructor already calls SetEvents on the session.
  MqttPublisher publisher_{session_, clock_};
};

TEST_F(MqttPublisherTest, EachConnectionCarriesTheWillAndAnnouncesItsLargestPacket) {
  ASSERT_NO_FATAL_FAILURE(Reach());
  ASSERT_EQ(session_.connects.size(), 1u);
  const MqttConnectSetup& setup = session_.connects[0];
  EXPECT_EQ(setup.will_topic, "home/bells/status");
  EXPECT_EQ(setup.will_payload, "offline");
  EXPECT_EQ(setup.user, "bell");
  EXPECT_EQ(setup.host, "broker.example");
  // The address is passed on just as the look-up answered it, port included, so it is not rebuilt
  // from the port in the URL.
  EXPECT_EQ(setup.address.Text(), "192.0.2.9:1883");
  EXPECT_TRUE(setup.mqtt5);
  EXPECT_EQ(setup.maximum_packet_size, MqttPublisher::kMaximumPacketSize);
  // Online, the discovery and the states, retained, the moment the broker
  // is there; the discovery of the ids before these emptied.
  for (const FakePublished& p : session_.published) EXPECT_TRUE(p.retain) << p.topic;
  EXPECT_EQ(On("home/bells/status"), std::vector<std::string>{"online"});
  EXPECT_EQ(On("home/bells/state"), std::vector<std::string>{"watching"});
  EXPECT_EQ(On("home/bells/ringing"), std::vector<std::string>{"off"});
  EXPECT_EQ(On("homeassistant/event/home_bells/ring/config"), std::vector<std::string>{""});
  EXPECT_EQ(On("homeassistant/binary_sensor/home_bells/ringing/config"),
            std::vector<std::string>{""});
  EXPECT_EQ(On("homeassistant/event/kitchen_ttyUSB0/phone/config").size(), 1u);
  // Five besides the discovery: status, state and ringing, and the two emptied topics. No
  // last_caller is among them, as it is left out until there has been a caller.
  EXPECT_EQ(session_.published.size(), 5 + HaDiscovery(settings_ha()).size());
}

TEST_F(MqttPublisherTest, RingsWaitWhileTheBrokerIsAwayAndGoOutInOrderOnceItIsBack) {
  session_.Found("192.0.2.9");
  session_.Lose("Connection refused");
  for (int n = 1; n <= 3; ++n) publisher_.Ring(RingNumber(n));
  // Outside kUp, Publish returns before it reaches the session; the rings are held in the queue
  // alone.
  EXPECT_TRUE(session_.published.empty());
  EXPECT_EQ(publisher_.queued(), 3u);
  EXPECT_EQ(publisher_.Report(), "mqtt: 3 ring messages not sent (Connection refused)");
  Run(MqttPublisher::kFirstRetryMs);
  ASSERT_NO_FATAL_FAILURE(Reach());
  std::vector<int> order;
  for (const std::string& p : On("home/bells/ring")) {
    order.push_back(RingsIn(p));
    EXPECT_NE(p.find(", \"late\": true}"), std::string::npos) << "sent late: " << p;
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // Three rings set the state three times while away, yet one message goes out: just the latest
  // text is kept, not a history.
  EXPECT_EQ(On("home/bells/state"), std::vector<std::string>{"ring"}) << "the state as it is now";
  session_.AckAll();
  EXPECT_EQ(publisher_.queued(), 0u);
  EXPECT_EQ(publisher_.Report(), "");
  const std::string told = Journal();
  EXPECT_NE(told.find("mqtt: broker broker.example:1884 unreachable (Connection refused); trying "
                      "again, rings wait in a queue\n"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("mqtt: connected to broker.example:1884, sending 3 queued ring messages\n"),
            std::string::npos)
      << told;
}

TEST_F(MqttPublisherTest, TheQueueKeepsTheNewestHundredAndCountsWhatItLost) {
  session_.Found("192.0.2.9");
  session_.Lose("Connection refused");
  for (int n = 1; n <= 105; ++n) publisher_.Ring(RingNumber(n));
  EXPECT_EQ(publisher_.queued(), kMaxQueuedRings);
  // The report adds the 100 still queued to the 5 pushed out.
  EXPECT_EQ(publisher_.Report(), "mqtt: 105 ring messages not sent (Connection refused)");
  Run(MqttPublisher::kFirstRetryMs);
  ASSERT_NO_FATAL_FAILURE(Reach());
  const std::vector<std::string> sent = On("home/bells/ring");
  ASSERT_EQ(sent.size(), kMaxQueuedRings);
  EXPECT_EQ(RingsIn(sent.front()), 6) << "the oldest five went";
  EXPECT_EQ(RingsIn(sent.back()), 105);
  session_.AckAll();
  // The acknowledgements empty the queue, but the count of dropped rings stays until EndFinish.
  // The reason stays too, since connecting again does not clear it.
  EXPECT_EQ(publisher_.Report(), "mqtt: 5 ring messages not sent (Connection refused)");
  publisher_.BeginFinish();
  publisher_.EndFinish();
  const std::string told = Journal();
  EXPECT_NE(told.find("mqtt: the queue is full (100 ring messages): the oldest ones go from now on\n"),
            std::string::npos);
  EXPECT_NE(told.find("mqtt: 5 ring messages not sent (Connection refused)\n"), std::string::npos)
      << told;
}

TEST_F(MqttPublisherTest, ALostConnectionHandsTheUnacknowledgedOverAgainWithTheStateRetained) {
  ASSERT_NO_FATAL_FAILURE(Reach());
  publisher_.Ring(RingNumber(1));
  session_.AckAll();
  publisher_.Watching();
  // It has a message id but remains in the queue, because only Published with that id removes it.
  // When the connection fails, the id goes back to -1 and the ring is marked late.
  publisher_.Ring(RingNumber(2));  // handed over, never acknowledged
  session_.Lose("connection lost: The connection was lost.");
  EXPECT_EQ(publisher_.queued(), 1u);
  // Ring 2 is already in the record from the first connection, so the checks below must start
  // after it.
  const std::size_t before = session_.published.size();
  Run(MqttPublisher::kFirstRetryMs);
  ASSERT_NO_FATAL_FAILURE(Reach());
  ASSERT_EQ(session_.connects.size(), 2u);
  EXPECT_EQ(session_.connects[1].will_payload, "offline") << "the will with every connection";
  EXPECT_EQ(On("home/bells/state", before), std::vector<std::string>{"ring"});
  const std::vector<std::string> again = On("home/bells/ring", before);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(RingsIn(again[0]), 2);
  EXPECT_NE(again[0].find(", \"late\": true}"), std::string::npos)
      << "handed over once, it is late by now: " << again[0];
  std::size_t discovery = 0;
  for (std::size_t i = before; i < session_.published.size(); ++i) {
    if (session_.published[i].topic.starts_with("homeassistant/")) {
      EXPECT_TRUE(session_.published[i].retain);
      ++discovery;
    }
  }
  // A second connection repeats the whole announcement, the emptied topics included.
  EXPECT_EQ(discovery, HaDiscovery(settings_ha()).size() + HaStaleTopics(settings_ha()).size());
}

TEST_F(MqttPublisherTest, TriesBackOffFromHalfASecondToThirtyAndStartOverOnceConnected) {
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 8; ++i) {
    session_.Found("192.0.2.9");
    session_.Lose("Connection refused");
    // Fail has just armed the wake-up at the end of the back-off, so the distance from now is the
    // wait itself.
    waits.push_back(session_.wake_at - Now());
    // Runs to exactly the deadline, where BeginTry starts the next look-up; its own time-out lies
    // beyond the end of this run.
    Run(waits.back());
  }
  // Doubling from 500 would give 32000 at the seventh wait, which the limit holds at 30000.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  // One look-up from Start and one after each of the eight waits.
  EXPECT_EQ(session_.lookups, 9) << "the name looked up again at every try";
  ASSERT_NO_FATAL_FAILURE(Reach());
  session_.Lose("connection lost");
  // The connection reached in between resets the back-off, so the next wait is 500 again and not
  // 30000.
  EXPECT_EQ(session_.wake_at - Now(), MqttPublisher::kFirstRetryMs);
}

// How a try fails, and what the journal and the report say of it.
struct FailedTryCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and get the session
  // and the test as arguments.
  void (*fail)(FakeMqttSession& session, MqttPublisherTest& test);
  const char* why;
};

class FailedTryTest : public MqttPublisherTest, public testing::WithParamInterface<FailedTryCase> {
 public:
  // Run is protected in the base fixture; this makes it callable from the table's lambdas.
  void RunFor(std::int64_t ms) { Run(ms); }
};

// GoogleTest finds this by argument-dependent look-up and prints the case's name when a test
// fails.
void PrintTo(const FailedTryCase& c, std::ostream* os) { *os << c.name; }

const FailedTryCase kFailedTries[] = {
    {"NameNotFound", [](FakeMqttSession& s, MqttPublisherTest&) { s.NotFound("no such host"); },
     "no such host"},
    // A name server that never answers: the ring log is not held up, the
    // try is given up.
    {"NameServerSilent",
     [](FakeMqttSession&, MqttPublisherTest& t) {
       // The downcast holds because the table is used only by FailedTryTest, whose body passes
       // *this.
       static_cast<FailedTryTest&>(t).RunFor(MqttPublisher::kLookupTimeoutMs);
     },
     "name lookup timed out"},
    {"BrokerSilent",
     [](FakeMqttSession& s, MqttPublisherTest& t) {
       s.Found("192.0.2.9");
       static_cast<FailedTryTest&>(t).RunFor(MqttPublisher::kConnectTimeoutMs);
     },
     "no answer from the broker"},
    {"Refused",
     [](FakeMqttSession& s, MqttPublisherTest&) {
       s.Found("192.0.2.9");
       // Any code but 1 and 132 leaves the protocol version as it is, so this is a plain refusal.
       s.Connack(135);
     },
     "refused: reason 135"},
};

TEST_P(FailedTryTest, IsToldAndTriedAgain) {
  // Without a queued ring Report would be empty. One ring also checks the singular "message".
  publisher_.Ring(RingNumber(1));
  GetParam().fail(session_, *this);
  EXPECT_FALSE(publisher_.connected());
  EXPECT_FALSE(session_.open) << "the try's connection let go";
  EXPECT_EQ(publisher_.Report(), std::string("mqtt: 1 ring message not sent (") + GetParam().why + ")");
  EXPECT_NE(Journal().find(std::string("unreachable (") + GetParam().why + ")"), std::string::npos);
  const int lookups = session_.lookups;
  Run(MqttPublisher::kFirstRetryMs);
  EXPECT_EQ(session_.lookups, lookups + 1);
}

INSTANTIATE_TEST_SUITE_P(Tries, FailedTryTest, testing::ValuesIn(kFailedTries),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MqttPublisherTest, EveryAddressOfTheNameIsTriedInOneTry) {
  // Without TLS the publisher walks the addresses itself: losing the first while connecting leads
  // straight to ConnectTo with the second, with no Fail and so no back-off.
  session_.Found({"::1", "127.0.0.1"}, 1884);
  session_.Lose("Connection refused");
  ASSERT_EQ(session_.connects.size(), 2u);
  EXPECT_EQ(session_.connects[1].address.Text(), "127.0.0.1:1884");
  session_.Connack(0);
  EXPECT_TRUE(publisher_.connected());
  // Connecting is told only after a failure was told or when rings are waiting; neither is so
  // here.
  EXPECT_EQ(Journal(), "") << "no try failed";
}

TEST_F(MqttPublisherTest, ABrokerThatTurnsMqtt5AwayIsSpokenToIn311) {
  session_.Found("192.0.2.9");
  // Code 132 on a connection made by MQTT 5 clears mqtt5_ before Fail, so the next try already
  // asks for 3.1.1.
  session_.Connack(132);  // unsupported protocol version
  Run(MqttPublisher::kFirstRetryMs);
  ASSERT_NO_FATAL_FAILURE(Reach());
  ASSERT_EQ(session_.connects.size(), 2u);
  EXPECT_TRUE(session_.connects[0].mqtt5);
  EXPECT_FALSE(session_.connects[1].mqtt5);
}

TEST_F(MqttPublisherTest, TheConnectionIsKeptAliveEveryThirdOfAKeepAlive) {
  ASSERT_NO_FATAL_FAILURE(Reach());
  // A third of 30 s is 10000 ms; this stops at 9999, one short of the first keep-alive.
  Run(MqttPublisher::kKeepAliveSeconds * 1000 / 3 - 1);
  EXPECT_EQ(session_.keepalives, 0);
  Run(1);
  EXPECT_EQ(session_.keepalives, 1);
  Run(MqttPublisher::kKeepAliveSeconds * 1000);
  // The further 30000 ms bring three more, at 20000, 30000 and 40000 after connecting.
  EXPECT_EQ(session_.keepalives, 4);
}

TEST_F(MqttPublisherTest, TheEndSaysOfflineWaitsForTheBrokerAndSaysGoodbye) {
  ASSERT_NO_FATAL_FAILURE(Reach());
  publisher_.Ring(RingNumber(1));
  publisher_.BeginFinish();
  // The ring left "ringing" on, so BeginFinish sends its "off" first and "offline" last.
  EXPECT_EQ(session_.published.back().topic, "home/bells/status");
  EXPECT_EQ(session_.published.back().payload, "offline");
  EXPECT_TRUE(session_.published.back().retain);
  EXPECT_FALSE(publisher_.Flushed()) << "the ring not acknowledged yet";
  session_.AckAll();
  EXPECT_TRUE(publisher_.Flushed());
  publisher_.EndFinish();
  EXPECT_EQ(session_.disconnects, 1);
  EXPECT_EQ(publisher_.Report(), "");
  // EndFinish moves to kDone, whose deadline is 0, and rearms with it.
  EXPECT_EQ(session_.wake_at, 0) << "nothing more to do";
  publisher_.Ring(RingNumber(2));
  EXPECT_EQ(publisher_.queued(), 0u) << "nothing taken after the end";
}

}  // namespace
}  // namespace notify

namespace notify {
namespace {

RingEvent WithCaller(RingEvent e) {
  e.iso = "2026-12-24T21:05:09+01:00";
  e.caller_number = "2025550143";
  e.caller_name = "Ada Lovelace";
  e.caller_network_name = "ADA LOVELACE";
  return e;
}

// The call starts at 21:05:01, before the 21:05:09 that WithCaller sets as the event's own time;
// the different times show which of them a message carries.
RingEvent CallEnd(int rings) {
  RingEvent e = WithCaller(RingNumber(rings));
  e.call_event = true;
  e.call_start = "2026-12-24T21:05:01+01:00";
  e.call_end = "2026-12-24T21:05:15+01:00";
  e.call_rings = rings;
  return e;
}

// A call's first ring turns "ringing" on and its end off; the caller is
// kept, retained, for the last caller sensor, with the call's rings at its
// end.
TEST_F(MqttPublisherTest, ACallRingsFromItsFirstRingToItsEndAndKeepsItsCaller) {
  ASSERT_NO_FATAL_FAILURE(Reach());
  const std::size_t before = session_.published.size();
  publisher_.Ring(RingNumber(1));
  RingEvent caller = WithCaller(RingNumber(1));
  caller.caller_event = true;
  caller.call_rings = 1;
  publisher_.Caller(caller);
  publisher_.Watching();
  publisher_.Ring(RingNumber(2));
  publisher_.Call(CallEnd(3));
  // The second ring finds ringing_ already set and sends no second "on"; Watching in between
  // changes the state topic alone.
  EXPECT_EQ(On("home/bells/ringing", before), (std::vector<std::string>{"on", "off"}));
  EXPECT_EQ(On("home/bells/last_caller", before),
            (std::vector<std::string>{
                R"({"state":"Ada Lovelace","number":"2025550143","name":"Ada Lovelace","time":"2026-12-24T21:05:09+01:00","rings":1})",
                R"({"state":"Ada Lovelace","number":"2025550143","name":"Ada Lovelace","time":"2026-12-24T21:05:01+01:00","rings":3})"}));
  const std::vector<std::string> events = On("home/bells/ring", before);
  // Ring, caller, ring and call, each an event of its own.
  ASSERT_EQ(events.size(), 4u);
  // rfind limited to position 0 tests for a prefix. The time expected is the call's start.
  EXPECT_EQ(events[3].rfind(R"({"event_type": "call", "time": "2026-12-24T21:05:01+01:00")", 0), 0u)
      << events[3];
  for (const std::string& e : events) EXPECT_EQ(e.find("late"), std::string::npos) << e;
  for (std::size_t i = before; i < session_.published.size(); ++i) {
    const FakePublished& p = session_.published[i];
    EXPECT_EQ(p.retain, p.topic != "home/bells/ring") << p.topic;
  }
}

// "ringing" follows the call, not its ring records: on at its first ring,
// told before that ring's record or without one (a call that begins and
// ends inside the post-ring wait), once, and off at its end.
TEST_F(MqttPublisherTest, RingingIsOnFromTheCallsBeginningWhetherOrNotItsRingIsRecorded) {
  ASSERT_NO_FATAL_FAILURE(Reach());
  std::size_t before = session_.published.size();
  publisher_.CallBegan();
  // CallBegan has set ringing_, so this ring adds its event and the state but no further "on".
  publisher_.Ring(RingNumber(1));
  publisher_.Call(CallEnd(1));
  EXPECT_EQ(On("home/bells/ringing", before), (std::vector<std::string>{"on", "off"}));
  before = session_.published.size();
  publisher_.CallBegan();
  EXPECT_EQ(On("home/bells/ringing", before), std::vector<std::string>{"on"})
      << "a call with no ring record rings all the same";
  EXPECT_TRUE(On("home/bells/ring", before).empty());
  publisher_.Call(CallEnd(1));
  EXPECT_EQ(On("home/bells/ringing", before), (std::vector<std::string>{"on", "off"}));
}

// A call that rang and ended while the broker was away never shows as
// ringing: its events go out late, and the retained state is "off".
TEST_F(MqttPublisherTest, ACallWhileTheBrokerWasAwayNeverTurnsRingingOn) {
  session_.Found("192.0.2.9");
  session_.Lose("Connection refused");
  publisher_.Ring(RingNumber(1));
  publisher_.Call(CallEnd(1));
  Run(MqttPublisher::kFirstRetryMs);
  ASSERT_NO_FATAL_FAILURE(Reach());
  // The "on" was never sent, and Call cleared ringing_ before the connection came, so what is
  // announced is "off".
  EXPECT_EQ(On("home/bells/ringing"), std::vector<std::string>{"off"});
  const std::vector<std::string> events = On("home/bells/ring");
  ASSERT_EQ(events.size(), 2u);
  for (const std::string& e : events) EXPECT_NE(e.find(", \"late\": true}"), std::string::npos) << e;
  // Call stored the caller's message although it could not be sent, and Connected publishes the
  // stored one.
  EXPECT_EQ(On("home/bells/last_caller").size(), 1u) << "the last caller, kept for when it is back";
}

}  // namespace
}  // namespace notify
