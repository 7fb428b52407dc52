/*
 * Checks JsonString on single texts and RingJson on whole messages, compared as exact strings, so
 * the order of members and the blanks between them are fixed here too. The events are filled by
 * hand with just the fields a case needs.
 */
#include "notify/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace notify {
namespace {

struct Escape {
  const char* name;
  std::string text;
  std::string json;
};
void PrintTo(const Escape& e, std::ostream* os) { *os << e.name; }

class JsonStringTest : public testing::TestWithParam<Escape> {};

TEST_P(JsonStringTest, GivesValidJson) { EXPECT_EQ(JsonString(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    testing::Values(
        Escape{"Plain", "Someone called at  9:05:09 a.m.", "\"Someone called at  9:05:09 a.m.\""},
        Escape{"QuoteAndBackslash", "a \"b\" c:\\dev", R"("a \"b\" c:\\dev")"},
        Escape{"LineEnds", "one\r\ntwo\ttab", R"("one\r\ntwo\ttab")"},
        Escape{"OtherControls", std::string("nul\0bel\x07" "esc\x1b" "del\x7f", 16),
               R"("nul\u0000bel\u0007esc\u001bdel\u007f")"},
        Escape{"Utf8Kept", "M\xc3\xbcller \xe2\x98\x8e \xf0\x9f\x93\x9e", "\"M\xc3\xbcller \xe2\x98\x8e \xf0\x9f\x93\x9e\""},
        Escape{"StrayBytes", "a\xff" "b\xc3", R"("a\ufffdb\ufffd")"},
        Escape{"Overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
        Escape{"Surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        Escape{"Empty", "", R"("")"}),
    [](const testing::TestParamInfo<Escape>& param) { return std::string(param.param.name); });

TEST(RingJsonTest, CarriesEveryFactAndTheCallerOnlyWhenKnown) {
  RingEvent e;
  e.iso = "2026-12-24T21:05:09+01:00";
  e.date_text = "Thursday December 24, 2026";
  e.time_text = " 9:05:09 p.m.";
  e.rings = 12;
  e.port = "COM2";
  e.device = "/dev/serial/by-id/usb-\"odd\"";
  EXPECT_EQ(RingJson(e),
            R"({"event_type": "ring", "time": "2026-12-24T21:05:09+01:00", "date_text": "Thursday December 24, 2026", )"
            R"("time_text": "9:05:09 p.m.", "rings": 12, "port": "COM2", "device": "/dev/serial/by-id/usb-\"odd\""})");
  e.caller_number = "5551212";
  e.caller_name = "DOE \"JD\"";
  const std::string json = RingJson(e);
  // The closing brace is part of the text searched for: nothing may follow the name, as neither
  // caller_network_name nor late is set.
  EXPECT_NE(json.find(R"(, "caller_number": "5551212", "caller_name": "DOE \"JD\""})"), std::string::npos) << json;
  e.caller_event = true;
  // A caller event must equal the ring message but for its event_type, so the rest of json is
  // reused from behind that first member.
  EXPECT_EQ(RingJson(e), R"({"event_type": "caller")" + json.substr(std::string(R"({"event_type": "ring")").size()));
}

// A call's end says what ended it: the gap after its last ring, or the
// program's stop while it was under way.
TEST(RingJsonTest, ACallsEndSaysWhetherTheGapOrTheStopEndedIt) {
  RingEvent e;
  e.call_event = true;
  e.call_start = "2026-12-24T21:05:01+01:00";
  e.call_end = "2026-12-24T21:05:15+01:00";
  e.call_rings = 3;
  e.rings = 7;
  e.port = "COM1";
  e.device = "SIM";
  // The flag alone changes between the two rounds, so ended_by must be the one difference.
  // call_rings (3) and rings (7) differ, which would show up a mix-up of the two.
  for (const bool by_stop : {false, true}) {
    e.call_ended_by_stop = by_stop;
    EXPECT_EQ(RingJson(e),
              std::string(R"({"event_type": "call", "time": "2026-12-24T21:05:01+01:00", )"
                          R"("start": "2026-12-24T21:05:01+01:00", "end": "2026-12-24T21:05:15+01:00", )"
                          R"("call_rings": 3, "ended_by": )") +
                  (by_stop ? R"("stop")" : R"("gap")") + R"(, "rings": 7, "port": "COM1", "device": "SIM"})");
  }
}

}  // namespace
}  // namespace notify
