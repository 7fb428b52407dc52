#include "notify/ha_discovery.h"

#include <gtest/gtest.h>

#include <string>

namespace notify {
namespace {

struct IdCase {
  const char* name;
  const char* host;
  const char* device;
  const char* id;
};
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class DefaultIdTest : public testing::TestWithParam<IdCase> {};

// Two machines, or two ports of one, never share an id; whatever the
// names hold, the id is what a topic level and a unique id may be.
TEST_P(DefaultIdTest, ComesFromTheHostAndTheDevice) {
  EXPECT_EQ(DefaultHaId(GetParam().host, GetParam().device), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DefaultIdTest,
    testing::Values(IdCase{"DeviceUnderDev", "kitchen", "/dev/ttyUSB0", "kitchen_ttyUSB0"},
                    IdCase{"ById", "kitchen", "/dev/serial/by-id/usb-US_Robotics-if00",
                           "kitchen_usb-US_Robotics-if00"},
                    IdCase{"Simulated", "kitchen", "SIM", "kitchen_SIM"},
                    IdCase{"Remote", "pi.local", "rfc2217://10.0.0.5:4000",
                           "pi_local_rfc2217_10_0_0_5_4000"},
                    IdCase{"NothingUsable", "", "", "bellscan"}),
    [](const testing::TestParamInfo<IdCase>& param) { return std::string(param.param.name); });

TEST(HaDiscoveryTest, TheOldDiscoveryIsEmptiedUnlessItIsTheNewOne) {
  HaIdentity who{"bellscan", "homeassistant", "kitchen_ttyUSB0", "bellscan on kitchen"};
  EXPECT_EQ(HaStaleTopics(who),
            (std::vector<std::string>{"homeassistant/event/bellscan/ring/config",
                                      "homeassistant/binary_sensor/bellscan/ringing/config"}));
  // An id that happens to be the old one keeps its binary sensor's topic.
  who.id = "bellscan";
  EXPECT_EQ(HaStaleTopics(who),
            std::vector<std::string>{"homeassistant/event/bellscan/ring/config"});
}

TEST(HaDiscoveryTest, TheLastCallerSaysTheNameElseTheNumberInWords) {
  RingEvent e;
  e.iso = "2026-12-24T21:05:09+01:00";
  e.call_rings = 2;
  e.caller_number = "P";
  e.caller_name = "P";
  EXPECT_EQ(LastCallerJson(e),
            R"({"state":"withheld","number":"P","name":"P","time":"2026-12-24T21:05:09+01:00","rings":2})");
  e.caller_number = "6175550199";
  e.caller_name = "O";
  EXPECT_EQ(LastCallerJson(e).substr(0, 22), R"({"state":"6175550199",)");
  e.caller_name = "Grace Hopper";
  EXPECT_EQ(LastCallerJson(e).substr(0, 24), R"({"state":"Grace Hopper",)");
}

}  // namespace
}  // namespace notify
