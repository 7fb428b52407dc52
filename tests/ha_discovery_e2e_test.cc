// Home Assistant's view of the real program through a real mosquitto: the
// retained discovery messages checked against Home Assistant's documented
// schema (tests/ha_discovery_schema.py), the discovery of the ids before
// these taken away, availability on its own topic, and the last caller
// sensor's retained state.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"
#include "tests/mqtt_broker.h"

namespace {

// Runs the program against a broker on a local port and judges it by the messages that arrive
// there. sub_ listens from before the program starts and so sees the messages in order, while Kept
// brings in a new subscriber to see what the broker has stored. The broker must be started first,
// as Url, Retain and both kinds of subscriber need its port. Tests wait for messages on sub_
// before they read payloads or call Kept, because the program publishes in its own time.
class HaDiscoveryE2eTest : public e2e::E2eTest {
 protected:
  void TearDown() override {
    // Has to come before the base class's TearDown, while the run's output is still there to be
    // shown.
    if (HasFailure()) ADD_FAILURE() << "subscriber:\n" << sub_.Raw() << "broker:\n" << broker_.Log();
    E2eTest::TearDown();
  }
  std::string Url() const {
    return "--mqtt=mqtt://127.0.0.1:" + std::to_string(broker_.port()) + "/test/bells";
  }
  bool Retain(const std::string& topic, const std::string& payload) {
    // With -q 1 mosquitto_pub waits for the broker's acknowledgement, so the message has arrived
    // by the time this returns true.
    return e2e::RunToEnd({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_.port()),
                          "-r", "-q", "1", "-t", topic, "-m", payload}) == 0;
  }
  // What one who subscribes now finds kept.
  std::vector<e2e::Message> Kept(const std::string& name) {
    e2e::Subscriber late(dir_.path(), name);
    EXPECT_TRUE(late.Start(broker_.port()));
    std::vector<e2e::Message> kept;
    for (const e2e::Message& m : late.Messages()) {
      // A broker sets the retain flag on stored messages it hands to a new subscription, and
      // clears it on those passed on live; the flag thus tells the two apart.
      if (m.retained) kept.push_back(m);
    }
    return kept;
  }

  // Members are built in this order and destroyed in reverse, so sub_ goes before the broker it
  // listens to. Both take their directory from dir_, which the base class has already built.
  e2e::Broker broker_{dir_.path()};
  e2e::Subscriber sub_{dir_.path(), "sub"};
};

TEST_F(HaDiscoveryE2eTest, TheDiscoveryPassesHomeAssistantsSchemaAndReplacesTheOldOne) {
  ASSERT_TRUE(broker_.Start()) << broker_.error();
  // What a version before the ids left behind.
  ASSERT_TRUE(Retain("homeassistant/event/test_bells/ring/config", R"({"name": "Ring"})"));
  ASSERT_TRUE(Retain("homeassistant/binary_sensor/test_bells/ringing/config", R"({"name": "Ringing"})"));
  ASSERT_TRUE(sub_.Start(broker_.port()));
  // The id's space becomes "_" in the topics (hall_phone). The messages planted above lie under
  // another prefix and another id, test_bells, so new messages cannot simply overwrite them: they
  // must be cleared.
  StartService({"--wait=1", Url(), "--mqtt-id=hall phone", "--mqtt-discovery-prefix=ha"});
  AwaitHandlers();
  ASSERT_TRUE(WaitUntil([&] { return sub_.On("ha/sensor/hall_phone/last_caller/config").size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return sub_.On("test/bells/ringing").size() == 1; }));

  std::vector<e2e::Message> configs;
  for (const e2e::Message& m : Kept("late")) {
    EXPECT_FALSE(m.topic.starts_with("homeassistant/")) << "left behind: " << m.topic;
    if (m.topic.ends_with("/config")) configs.push_back(m);
  }
  ASSERT_EQ(configs.size(), 3u);
  std::ofstream messages(dir_.File("discovery.txt"));
  for (const e2e::Message& m : configs) {
    EXPECT_TRUE(m.topic == "ha/binary_sensor/hall_phone/ringing/config" ||
                m.topic == "ha/event/hall_phone/phone/config" ||
                m.topic == "ha/sensor/hall_phone/last_caller/config")
        << m.topic;
    messages << m.topic << "\t" << m.payload << "\n";
  }
  // Flushes the list to disk before the script reads it.
  messages.close();
  const std::string report = dir_.File("schema.txt");
  const std::string check = "python3 '" BELLSCAN_SOURCE_DIR "/tests/ha_discovery_schema.py' '" +
                            dir_.File("discovery.txt") + "' > '" + report + "' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << e2e::ReadFile(report);
  // Standard error goes into the report too, so a warning fails the test even when the script
  // exits with 0.
  EXPECT_EQ(e2e::ReadFile(report), "ok\n");

  Quit();
  // Subscribes anew after the program has ended: availability must have turned to offline on its
  // own topic, while state keeps its last value.
  for (const e2e::Message& m : Kept("after")) {
    if (m.topic == "test/bells/status") {
      EXPECT_EQ(m.payload, "offline");
    }
    if (m.topic == "test/bells/state") {
      EXPECT_EQ(m.payload, "watching") << "never offline";
    }
  }
}

// The last caller, named by the phone book, kept for Home Assistant's
// sensor, with the call's rings once it has ended.
TEST_F(HaDiscoveryE2eTest, TheLastCallerIsKeptWithItsCallsRings) {
  ASSERT_TRUE(broker_.Start()) << broker_.error();
  ASSERT_TRUE(sub_.Start(broker_.port()));
  // The temporary stream is closed at the end of this statement, so the book is complete before
  // the program starts.
  std::ofstream(dir_.File("book")) << "2025550143 Ada Lovelace\n";
  StartService({"--cid", "--wait=1", "--call-gap=1", "--phonebook=book", Url()});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  // The second message comes once the call has ended, which --call-gap=1 brings on soon. The call
  // has a single ring, so both payloads say "rings":1.
  ASSERT_TRUE(WaitUntil([&] { return sub_.On("test/bells/last_caller").size() >= 2; }));
  const std::vector<e2e::Message> told = sub_.On("test/bells/last_caller");
  // Checks the form only, for example 2024-05-01T09:30:00+02:00; the offset from UTC must be
  // there, with its colon.
  const std::string at = R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")";
  EXPECT_TRUE(e2e::FullMatch(
      told[0].payload,
      R"(\{"state":"Ada Lovelace","number":"2025550143","name":"Ada Lovelace",)" + at + R"(,"rings":1\})"))
      << told[0].payload;
  EXPECT_TRUE(e2e::FullMatch(
      told[1].payload,
      R"(\{"state":"Ada Lovelace","number":"2025550143","name":"Ada Lovelace",)" + at + R"(,"rings":1\})"))
      << told[1].payload;
  EXPECT_EQ(sub_.On("test/bells/ringing").back().payload, "off") << "the call is over";
  Quit();
  bool kept = false;
  for (const e2e::Message& m : Kept("late")) kept = kept || m.topic == "test/bells/last_caller";
  EXPECT_TRUE(kept);
}

}  // namespace
