/*
 * Runs ParseBrokerUrl over one table of URLs it must take apart and another it must refuse,
 * comparing the fields in the first and the exact message in the second. Separate cases build the
 * texts that a table of C strings can't easily carry: those holding a NUL and those at the length
 * limit. The messages are part of what is tested, so a reworded one must be changed here as well.
 */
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
// GoogleTest finds this by argument type and shows the URL in a failure instead of the struct's
// raw bytes.
void PrintTo(const Good& g, std::ostream* os) { *os << g.text; }

class GoodBrokerUrlTest : public testing::TestWithParam<Good> {};

TEST_P(GoodBrokerUrlTest, IsTakenApart) {
  BrokerUrl url;
  // ASSERT, not EXPECT: after a refusal the fields below would say nothing about the parsing.
  ASSERT_EQ(ParseBrokerUrl(GetParam().text, url), "");
  EXPECT_EQ(url.tls, GetParam().tls);
  EXPECT_EQ(url.user, GetParam().user);
  EXPECT_EQ(url.host, GetParam().host);
  EXPECT_EQ(url.port, GetParam().port);
  EXPECT_EQ(url.prefix, GetParam().prefix);
}

// HostOnly and Tls leave out the port and expect 1883 and 8883; EmptyPrefix shows that a bare "/"
// counts as no prefix, and Tls that "bells/" loses its slash.
INSTANTIATE_TEST_SUITE_P(
    Urls, GoodBrokerUrlTest,
    testing::Values(Good{"HostOnly", "mqtt://broker", false, "", "broker", 1883, "bellscan"},
                    Good{"Everything", "mqtt://bell@192.168.1.5:1884/home/phone", false, "bell",
                         "192.168.1.5", 1884, "home/phone"},
                    Good{"Tls", "mqtts://ha.example.org/bells/", true, "", "ha.example.org", 8883, "bells"},
                    Good{"Ipv6", "mqtt://[::1]:1999/x", false, "", "::1", 1999, "x"},
                    Good{"EmptyPrefix", "mqtt://h:1/", false, "", "h", 1, "bellscan"},
                    Good{"Utf8PrefixAndUser", "mqtt://j\xC3\xBCrgen@h/caf\xC3\xA9/\xF0\x9F\x93\x9E", false,
                         "j\xC3\xBCrgen", "h", 1883, "caf\xC3\xA9/\xF0\x9F\x93\x9E"}),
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
  // A marker that must survive the call, which shows that a refused text leaves the caller's old
  // host alone.
  url.host = "untouched";
  EXPECT_EQ(ParseBrokerUrl(GetParam().text, url), GetParam().why);
  EXPECT_EQ(url.host, "untouched");
}

// Port 65536 is one above the largest 16-bit number. Three of the UTF-8 cases would pass a plain
// check of lead and continuation bytes: the overlong form, the surrogate, and F4 90 80 80, which
// is U+110000, one past the last code point.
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
        Bad{"OpenIpv6", "mqtt://[::1/p", "an IPv6 address without its \"]\""},
        Bad{"PlusInPrefix", "mqtt://h/a+b", "the topic prefix may hold no \"+\", \"#\" or control character"},
        Bad{"Latin1Prefix", "mqtt://h/caf\xE9", "the topic prefix is not valid UTF-8"},
        Bad{"CutUtf8Prefix", "mqtt://h/caf\xC3", "the topic prefix is not valid UTF-8"},
        Bad{"OverlongPrefix", "mqtt://h/\xC0\xAF", "the topic prefix is not valid UTF-8"},
        Bad{"SurrogateInPrefix", "mqtt://h/\xED\xA0\x80", "the topic prefix is not valid UTF-8"},
        Bad{"PastLastCodePoint", "mqtt://h/\xF4\x90\x80\x80", "the topic prefix is not valid UTF-8"},
        Bad{"Latin1User", "mqtt://j\xFCrgen@h/p", "the user name is not valid UTF-8"},
        Bad{"WildcardInUser", "mqtt://a#b@h/p", "a \"+\" or \"#\" in the user name"},
        Bad{"PlusInUser", "mqtt://a+b@h/p", "a \"+\" or \"#\" in the user name"}),
    [](const testing::TestParamInfo<Bad>& param) { return std::string(param.param.name); });

TEST(BrokerUrlTest, ANulAnywhereIsRefusedByThePartItIsIn) {
  BrokerUrl url;
  using namespace std::string_literals;
  EXPECT_EQ(ParseBrokerUrl("mqtt://h/a\0b"s, url),
            "the topic prefix may hold no \"+\", \"#\" or control character");
  EXPECT_EQ(ParseBrokerUrl("mqtt://a\0b@h/p"s, url), "a blank or control character in the user name");
}

TEST(BrokerUrlTest, AnOverlongPrefixIsRefused) {
  BrokerUrl url;
  // The two lengths pin the limit: 65001 bytes are refused, 65000 pass. An MQTT string holds at
  // most 65535 bytes, which leaves 535 for what follows the prefix in a topic.
  EXPECT_EQ(ParseBrokerUrl("mqtt://h/" + std::string(65001, 'a'), url),
            "the topic prefix is longer than MQTT allows");
  EXPECT_EQ(ParseBrokerUrl("mqtt://h/" + std::string(65000, 'a'), url), "");
}

TEST(NodeIdTest, KeepsOnlyWhatIdsMayHold) {
  EXPECT_EQ(NodeId("home/phone rings"), "home_phone_rings");
  EXPECT_EQ(NodeId("bell-scan_1"), "bell-scan_1");
}

}  // namespace
}  // namespace notify
