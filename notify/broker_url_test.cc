#include "notify/broker_url.h"

#include <gtest/gtest.h>

#include <string>

namespace notify {
namespace {

struct Good {
  const char* name;
  const char* text;
  bool tls;
  const char* user;
  const char* host;
  int port;
  const char* prefix;
};
void PrintTo(const Good& g, std::ostream* os) { *os << g.text; }

class GoodBrokerUrlTest : public testing::TestWithParam<Good> {};

TEST_P(GoodBrokerUrlTest, IsTakenApart) {
  BrokerUrl url;
  ASSERT_EQ(ParseBrokerUrl(GetParam().text, url), "");
  EXPECT_EQ(url.tls, GetParam().tls);
  EXPECT_EQ(url.user, GetParam().user);
  EXPECT_EQ(url.host, GetParam().host);
  EXPECT_EQ(url.port, GetParam().port);
  EXPECT_EQ(url.prefix, GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, GoodBrokerUrlTest,
    testing::Values(Good{"HostOnly", "mqtt://broker", false, "", "broker", 1883, "bellscan"},
                    Good{"Everything", "mqtt://bell@192.168.1.5:1884/home/phone", false, "bell",
                         "192.168.1.5", 1884, "home/phone"},
                    Good{"Tls", "mqtts://ha.example.org/bells/", true, "", "ha.example.org", 8883, "bells"},
                    Good{"Ipv6", "mqtt://[::1]:1999/x", false, "", "::1", 1999, "x"},
                    Good{"EmptyPrefix", "mqtt://h:1/", false, "", "h", 1, "bellscan"}),
    [](const testing::TestParamInfo<Good>& param) { return std::string(param.param.name); });

struct Bad {
  const char* name;
  const char* text;
  const char* why;
};
void PrintTo(const Bad& b, std::ostream* os) { *os << b.text; }

class BadBrokerUrlTest : public testing::TestWithParam<Bad> {};

TEST_P(BadBrokerUrlTest, SaysWhy) {
  BrokerUrl url;
  url.host = "untouched";
  EXPECT_EQ(ParseBrokerUrl(GetParam().text, url), GetParam().why);
  EXPECT_EQ(url.host, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Urls, BadBrokerUrlTest,
    testing::Values(
        Bad{"NoScheme", "broker:1883", "not mqtt://host/prefix or mqtts://host/prefix"},
        Bad{"OtherScheme", "http://broker/", "not mqtt://host/prefix or mqtts://host/prefix"},
        Bad{"Password", "mqtt://u:secret@h/p", "no password in the broker URL: name a password file instead"},
        Bad{"NoHost", "mqtt:///p", "no broker host"},
        Bad{"EmptyUser", "mqtt://@h/p", "an empty user name before \"@\""},
        Bad{"PortTooBig", "mqtt://h:65536/p", "not a port: 65536"},
        Bad{"PortZero", "mqtt://h:0/p", "not a port: 0"},
        Bad{"PortNotANumber", "mqtt://h:x1/p", "not a port: x1"},
        Bad{"EmptyPort", "mqtt://h:/p", "an empty port after \":\""},
        Bad{"OddHost", "mqtt://h;rm/p", "not a host name: h;rm"},
        Bad{"Wildcard", "mqtt://h/a/#", "the topic prefix may hold no \"+\", \"#\" or control character"},
        Bad{"OpenIpv6", "mqtt://[::1/p", "an IPv6 address without its \"]\""}),
    [](const testing::TestParamInfo<Bad>& param) { return std::string(param.param.name); });

TEST(NodeIdTest, KeepsOnlyWhatIdsMayHold) {
  EXPECT_EQ(NodeId("home/phone rings"), "home_phone_rings");
  EXPECT_EQ(NodeId("bell-scan_1"), "bell-scan_1");
}

}  // namespace
}  // namespace notify
