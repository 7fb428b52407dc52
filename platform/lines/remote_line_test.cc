/*
 * Checks the parts of a remote line that need neither network nor clock: reading its address,
 * telling it from other devices, and turning modem-state notifications into the inputs a driver
 * polls. The address tests feed text to the parser and compare host and port, or ask for a reason
 * when it is refused. The view tests announce a connection, hand in notification bytes and then
 * poll, reading the inputs and taking the change mark in turn. The order matters there, because
 * the first notification after a connection is treated differently from later ones.
 */
#include "platform/lines/remote_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace platform {
namespace {

struct AddressCase {
  const char* name;
  const char* value;
  bool ok;
  // Compared for accepted addresses alone, as is the port; refused rows leave them empty.
  const char* host;
  std::uint16_t port;
};

// Named in test listings, not dumped as bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

// The rows for ports sit on either side of what is allowed: 0 and 65536 are refused, and a port
// left out becomes 2217, while a colon with nothing after it is an error. Brackets are needed
// around IPv6, whose own colons could not be told from the port's, and they are not part of the
// host.
const AddressCase kAddresses[] = {
    {"HostAndPort", "rfc2217://modem.example:7000", true, "modem.example", 7000},
    {"SchemeInAnyCase", "RFC2217://10.1.2.3:2217", true, "10.1.2.3", 2217},
    {"PortLeftOutIs2217", "rfc2217://hall-board", true, "hall-board", 2217},
    {"TrailingSlash", "rfc2217://hall:4001/", true, "hall", 4001},
    {"Ipv6InBrackets", "rfc2217://[::1]:2217", true, "::1", 2217},
    {"Ipv6WithoutPort", "rfc2217://[fe80::1%eth0]", true, "fe80::1%eth0", 2217},
    {"Ipv6WithoutBrackets", "rfc2217://::1:2217", false, "", 0},
    {"NoHost", "rfc2217://:2217", false, "", 0},
    {"Nothing", "rfc2217://", false, "", 0},
    {"PortZero", "rfc2217://host:0", false, "", 0},
    {"PortTooLarge", "rfc2217://host:65536", false, "", 0},
    {"PortNotANumber", "rfc2217://host:telnet", false, "", 0},
    {"EmptyPort", "rfc2217://host:", false, "", 0},
    {"UnclosedBracket", "rfc2217://[::1:2217", false, "", 0},
    {"APath", "rfc2217://host/dev/ttyS0", false, "", 0},
    {"CutAtItsSlashForWantOfQuotes", "RFC2217:", false, "", 0},
};

class AddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, Parses) {
  const AddressCase& c = GetParam();
  RemoteAddress address;
  std::string why;
  // Fatal on a mismatch, so that host and port are not compared after a wrong verdict.
  ASSERT_EQ(ParseRemoteAddress(c.value, address, why), c.ok) << why;
  if (c.ok) {
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  } else {
    EXPECT_FALSE(why.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressTest, testing::ValuesIn(kAddresses),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The bare scheme counts as remote although it names no host: the parser then refuses it with a
// reason. A single slash with text after it does not count.
TEST(RemoteDeviceTest, IsKnownByItsScheme) {
  EXPECT_TRUE(IsRemoteDevice("rfc2217://h:1"));
  EXPECT_TRUE(IsRemoteDevice("Rfc2217://h"));
  EXPECT_FALSE(IsRemoteDevice("/dev/ttyUSB0"));
  EXPECT_FALSE(IsRemoteDevice("rfc2217:/h"));
  EXPECT_TRUE(IsRemoteDevice("rfc2217:")) << "an unquoted value, cut at its first slash";
  EXPECT_FALSE(IsRemoteDevice("SIM"));
}

// What the monitor's polls find after each notification: a poll per
// machine service, as the monitor's millisecond waits make them.
struct ViewCase {
  const char* name;
  std::vector<std::uint8_t> notices;  // after Connected()
  int polls_with_ri;                  // of the next 10 polls
};

// Named in test listings, not dumped as bytes.
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

// The high four bits are levels (0x40 is RI, 0x80 DCD), the low four are changes (0x04 is the end
// of a ring). In {0x44, 0x04} RI rises and falls before a poll could see it, so it is shown for 4
// polls. 0xBC carries 0x04 too, but as a first notification, whose change bits are ignored, and
// its RI level is down: 0 polls.
const ViewCase kViews[] = {
    {"RiHeldShowsAllAlong", {0x40}, 10},
    {"RiUpAndDownBeforeAPollShowsAShortRing", {0x44, 0x04}, 4},
    {"TrailingEdgeAloneIsAShortRing", {0x00, 0x04}, 4},
    {"StaleFirstNotificationsChangeBitsDoNotRing", {0xBC}, 0},
    {"StaleFirstNotificationsLevelsCount", {0x4C}, 10},
    {"ChangeBitsOfOtherLinesDoNotRing", {0x00, 0x8B, 0x0B}, 0},
};

class ViewTest : public testing::TestWithParam<ViewCase> {};

TEST_P(ViewTest, ShowsRingsOnce) {
  ModemView view;
  view.Connected();
  // All notices arrive before the first poll, which is what makes a ring short enough to be
  // missed.
  for (std::uint8_t n : GetParam().notices) view.Notify(n);
  int with_ri = 0;
  for (int poll = 0; poll < 10; ++poll) {
    if (view.Inputs().ri) ++with_ri;
    view.TakeChanged();
  }
  EXPECT_EQ(with_ri, GetParam().polls_with_ri);
}

INSTANTIATE_TEST_SUITE_P(Views, ViewTest, testing::ValuesIn(kViews),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The counterpart of the short ring: the polls have already seen RI up, so the trailing edge
// merely ends it. The fall is still reported as a change.
TEST(ModemViewTest, TheFallOfARingSeenRisingIsNoSecondRing) {
  ModemView view;
  view.Connected();
  view.Notify(0x44);
  for (int poll = 0; poll < 10; ++poll) {
    EXPECT_TRUE(view.Inputs().ri);
    view.TakeChanged();
  }
  view.Notify(0x04);
  EXPECT_TRUE(view.TakeChanged());
  EXPECT_FALSE(view.Inputs().ri);
}

TEST(ModemViewTest, LossShowsNoLineAndSaysSo) {
  ModemView view;
  view.Connected();
  // All four levels up, so that the loss has each input to take down.
  view.Notify(0xF0);
  view.TakeChanged();
  EXPECT_EQ(view.Inputs(), (ModemInputs{true, true, true, true}));
  view.Lost();
  EXPECT_TRUE(view.TakeChanged());
  EXPECT_EQ(view.Inputs(), ModemInputs{});
  // The next connection's first word is taken for its levels only.
  view.Connected();
  // After a 0x00 this same byte would show a short ring. Here it is the first since Connected(),
  // so its change bit is ignored.
  view.Notify(0x04);
  EXPECT_FALSE(view.Inputs().ri);
}

TEST(ModemViewTest, LevelChangesAreReportedOnce) {
  ModemView view;
  view.Connected();
  view.Notify(0x80);
  EXPECT_TRUE(view.TakeChanged());
  EXPECT_FALSE(view.TakeChanged());
  // The same level again is no news, so a server repeating itself does not look like a changing
  // line.
  view.Notify(0x80);
  EXPECT_FALSE(view.TakeChanged());
}

}  // namespace
}  // namespace platform
