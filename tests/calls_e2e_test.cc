// Calls end to end: the real program on the simulated line and on a modem
// behind pyserial's RFC 2217 server keeps one record per call in the call
// log, counts every ring of it once (those in the post-ring wait too), and
// carries the caller, named by the phone book, to the record, every ring's
// hook run after the report and the screen. The ring log stays as it was:
// one line per ring record, byte for byte.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e_fixture.h"
#include "tests/mqtt_broker.h"
#include "tests/rfc2217_peers.h"

namespace {

// A field of a call record as its JSON text: "3", "\"SIM\"".
std::string Field(const std::string& record, const std::string& name) {
  const std::regex field("\"" + name + "\":(\"(?:[^\"\\\\]|\\\\.)*\"|[0-9]+)");
  std::smatch m;
  return std::regex_search(record, m, field) ? m[1].str() : "(none)";
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

constexpr const char* kIso = R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")";

class CallsE2eTest : public e2e::E2eTest {
 protected:
  std::vector<std::string> Calls() const {
    return e2e::OutputLines(e2e::ReadFile(dir_.File("calls.jsonl")));
  }
  bool CallsLogged(std::size_t n) {
    return WaitUntil([&] { return Calls().size() >= n; });
  }
  void Pause(int ms) {
    WaitUntil([] { return false; }, ms);
  }
  // RI up and down at once, the fall taken before anything else is sent:
  // a ring too short for any poll to see, as in the post-ring wait.
  bool QuickRing() {
    Signal(SIGUSR1);
    Signal(SIGUSR2);
    return WaitUntil([&] {
      return !e2e::Pending(session().pid(), SIGUSR1) && !e2e::Pending(session().pid(), SIGUSR2);
    });
  }
  // The ring log holds the ring records and nothing else, as the program
  // wrote them to standard output too.
  void ExpectRingLog(std::size_t lines) {
    EXPECT_EQ(e2e::WholeLinesProblem(LogText()), "");
    EXPECT_EQ(Logged(), lines);
    std::string out;
    for (const std::string& line : e2e::OutputLines(service().output())) out += line + "\r\n";
    EXPECT_EQ(LogText(), out);
  }
  // The hook's runs, one line each, sorted (they run side by side).
  std::vector<std::string> HookRuns() const {
    std::vector<std::string> runs = e2e::OutputLines(e2e::ReadFile(dir_.File("hook")));
    std::sort(runs.begin(), runs.end());
    return runs;
  }
  static std::string Hook(const std::string& variables) {
    return "--exec=printf '%s\\n' \"" + variables + "\" >> hook";
  }
};

TEST_F(CallsE2eTest, ThreeRingsOfOneCallAreOneRecordWithThreeRings) {
  // A ring held up until it is recorded: the next may rise in the wait of
  // the one before, and is recorded when the wait ends.
  StartService({"--wait=1", "--call-gap=2", "--calls=calls.jsonl",
                Hook("$BELLSCAN_EVENT $BELLSCAN_RINGS $BELLSCAN_CALL_RINGS"),
                "--exec-events=ring,call"});
  AwaitHandlers();
  for (std::size_t ring = 1; ring <= 3; ++ring) {
    ASSERT_TRUE(Ring([&] { return Logged() >= ring; }));
    Pause(400);
  }
  ASSERT_TRUE(CallsLogged(1));
  Pause(300);
  Quit();
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Field(calls[0], "rings"), "3") << calls[0];
  EXPECT_TRUE(e2e::FullMatch(Field(calls[0], "start"), kIso)) << calls[0];
  EXPECT_TRUE(e2e::FullMatch(Field(calls[0], "end"), kIso)) << calls[0];
  EXPECT_LE(Field(calls[0], "start"), Field(calls[0], "end"));
  EXPECT_EQ(Field(calls[0], "number"), "\"\"") << "no caller ID, no caller";
  EXPECT_EQ(Field(calls[0], "port"), "\"COM1\"");
  EXPECT_EQ(Field(calls[0], "line"), "\"SIM\"");
  ExpectRingLog(3);
  // BELLSCAN_RINGS counts ring records as before; the call has its own.
  EXPECT_EQ(HookRuns(), (std::vector<std::string>{"call 3 3", "ring 1 ", "ring 2 ", "ring 3 "}));
}

// Rings in the post-ring wait are the call's though no record is made of
// them; a ring still up when the wait ends is recorded again but counted
// once.
TEST_F(CallsE2eTest, RingsInThePostRingWaitCountAndARingRecordedTwiceCountsOnce) {
  StartService({"--wait=2", "--call-gap=3", "--calls=calls.jsonl"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  Pause(300);
  ASSERT_TRUE(QuickRing());
  Pause(300);
  ASSERT_TRUE(QuickRing());
  ASSERT_TRUE(CallsLogged(1));
  ASSERT_EQ(Logged(), 1u) << "no poll in the wait: the quick rings made no record";
  EXPECT_EQ(Field(Calls()[0], "rings"), "3") << Calls()[0];

  // Held past the wait: the monitor records it again, the call counts one.
  Signal(SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return Logged() >= 3; }));
  Signal(SIGUSR2);
  ASSERT_TRUE(CallsLogged(2));
  Quit();
  EXPECT_EQ(Field(Calls()[1], "rings"), "1") << Calls()[1];
  ExpectRingLog(3);
}

TEST_F(CallsE2eTest, CallsApartByMoreThanTheGapAreTwoRecords) {
  StartService({"--wait=1", "--call-gap=1", "--calls=calls.jsonl"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  ASSERT_TRUE(CallsLogged(1));
  ASSERT_TRUE(Ring([&] { return Logged() >= 2; }));
  ASSERT_TRUE(CallsLogged(2));
  Quit();
  ASSERT_EQ(Calls().size(), 2u);
  for (const std::string& call : Calls()) EXPECT_EQ(Field(call, "rings"), "1") << call;
  ExpectRingLog(2);
}

// A service's logs in a directory, one per modem: the calls beside the ring
// log, without being asked for.
TEST_F(CallsE2eTest, WithALogDirectoryTheCallsGoBesideTheRingLog) {
  ASSERT_EQ(::mkdir(dir_.File("logs").c_str(), 0750), 0);
  StartService({"--log-dir=" + dir_.File("logs"), "--wait=1", "--call-gap=1"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return e2e::LogLineCount(dir_.File("logs/SIM.log")) >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return e2e::Exists(dir_.File("logs/SIM.calls.jsonl")); }));
  Quit();
  const std::vector<std::string> calls =
      e2e::OutputLines(e2e::ReadFile(dir_.File("logs/SIM.calls.jsonl")));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Field(calls[0], "rings"), "1");
}

// How often the program's main thread has gone to sleep so far.
long Sleeps(pid_t pid) {
  const std::string status = e2e::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\nvoluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 26);
}

// A service sleeps while a call is under way, woken by the line and by the
// call's end: the call is kept the call gap after its ring's fall, and the
// program wakes a few times meanwhile, not ten times a second.
TEST_F(CallsE2eTest, AServiceSleepsThroughTheCallGapAndKeepsTheCallAtItsEnd) {
  StartService({"--wait=1", "--call-gap=3", "--calls=calls.jsonl"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  const auto fell = std::chrono::steady_clock::now();
  // The post-ring wait's end comes first; from then on only the call's end.
  Pause(1500);
  const long before = Sleeps(session().pid());
  ASSERT_TRUE(CallsLogged(1));
  const auto kept = std::chrono::steady_clock::now();
  const long during = Sleeps(session().pid()) - before;
  const auto after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kept - fell).count();
  EXPECT_GE(after_ms, 3000 - 100) << "kept before the gap was over";
  EXPECT_LT(after_ms, 3000 + 1000) << "kept long after the gap";
  EXPECT_GE(before, 0);
  EXPECT_LT(during, 10) << "sleeps in the last 1.5 s of the gap; ten a second would be 15";
  Quit();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Field(Calls()[0], "rings"), "1");
  ExpectRingLog(1);
}

// A call still under way when the program stops is kept as far as it went,
// and told as ended by the stop.
TEST_F(CallsE2eTest, ACallUnderWayAtTheStopIsKept) {
  StartService({"--calls=calls.jsonl", Hook("$BELLSCAN_EVENT $BELLSCAN_CALL_RINGS $BELLSCAN_ENDED_BY"),
                "--exec-events=call"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  Quit();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Field(Calls()[0], "rings"), "1");
  EXPECT_EQ(HookRuns(), (std::vector<std::string>{"call 1 stop"}));
}

// A call log that cannot take the call says so, as a lost ring line does,
// and counts as one: in the shutdown's count and, for a service, in the
// exit status 74. The ring log goes on.
TEST_F(CallsE2eTest, ACallTheLogCannotTakeIsToldAndCountedAsALostLine) {
  StartService({"--wait=1", "--call-gap=1", "--calls=nodir/calls.jsonl"});
  AwaitHandlers();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return service().StderrText().find("not logged") != std::string::npos; }));
  Signal(SIGTERM);
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 74);
  const std::vector<std::string> told = e2e::OutputLines(service().StderrText());
  ASSERT_EQ(told.size(), 2u) << service().StderrText();
  EXPECT_TRUE(e2e::FullMatch(told[0], R"(call at [ 1]?\d:\d\d:\d\d [ap]\.m\. not logged to nodir/calls\.jsonl: No such file or directory)"))
      << told[0];
  EXPECT_EQ(told[1], "1 call line not logged to nodir/calls.jsonl: No such file or directory");
  ExpectRingLog(1);
}

TEST_F(CallsE2eTest, TheShutdownScreenCountsTheCallLinesNotLogged) {
  StartTerminal({"--wait=1", "--call-gap=1", "--calls=nodir/calls.jsonl"});
  AwaitMonitor();
  const auto row25 = [&] { return terminal().Text(25); };
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return row25().rfind("Call at ", 0) == 0; })) << row25();
  Quit();
  EXPECT_EQ(row25().rfind("1 call line not logged to nodir/calls.jsonl: No such file", 0), 0u)
      << row25();
}

struct BadValue {
  const char* name;
  const char* option;
  const char* message;
};
void PrintTo(const BadValue& b, std::ostream* os) { *os << b.name; }

class CallOptionsE2eTest : public CallsE2eTest, public testing::WithParamInterface<BadValue> {};

TEST_P(CallOptionsE2eTest, AValueThatCannotBeUsedEndsTheStart) {
  StartService({GetParam().option});
  ASSERT_TRUE(service().WaitExit(10000));
  EXPECT_EQ(service().exit_code(), 1);
  EXPECT_NE(service().StderrText().find(GetParam().message), std::string::npos)
      << service().StderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Values, CallOptionsE2eTest,
    testing::Values(BadValue{"GapNoNumber", "--call-gap=soon",
                             "option '--call-gap' takes a number from 0 to 86400, not 'soon'"},
                    BadValue{"UnknownEvent", "--exec-events=ring,hangup",
                             "Error in --exec-events: 'hangup' is no event"}),
    [](const testing::TestParamInfo<BadValue>& param) { return std::string(param.param.name); });

// On the screen: the caller joins every ring row of the call after the
// report, with the phone book's name, and row 25 has the latest in full.
TEST_F(CallsE2eTest, TheCallerStandsOnEveryRowOfTheCallAndInFullOnRow25) {
  Write(dir_.File("book"), "+1(202)555-0143  Ada Lovelace\n");
  StartTerminal({"/CID", "--wait=1", "--phonebook=book", "--call-gap=5"});
  AwaitMonitor();
  ASSERT_TRUE(Ring([&] { return Logged() >= 1; }));
  ASSERT_TRUE(WaitUntil([&] { return terminal().Text(25).starts_with("Last caller: "); }))
      << terminal().Describe();
  ASSERT_TRUE(Ring([&] { return Logged() >= 2; }));
  ASSERT_TRUE(WaitUntil([&] { return terminal().Text(6).find(".m.  2025") != std::string::npos; }))
      << terminal().Describe();
  for (int row : {5, 6}) {
    std::string text = terminal().Text(row);
    text.erase(text.find_last_not_of(' ') + 1);
    const std::string ring = text.substr(0, text.find(".m.  ") + 3);
    EXPECT_TRUE(e2e::IsHistoryLine(ring)) << text;
    EXPECT_EQ(text, (ring + "  2025550143 Ada Lovelace").substr(0, 80));
  }
  EXPECT_TRUE(e2e::PartMatch(terminal().Text(25),
                             R"(^Last caller: 2025550143 Ada Lovelace \(ADA LOVELACE\) at [ 1]\d:\d\d:\d\d [ap]\.m\.)"))
      << terminal().Text(25);
  Quit();
  EXPECT_EQ(e2e::WholeLinesProblem(LogText()), "");
  EXPECT_EQ(Logged(), 2u);
}

// ---------------------------------------------------------------------------
// The caller from a modem behind pyserial's RFC 2217 server, as the
// formatted report and as an MDMF data message.

std::string MdmfLine() {
  std::string body;
  for (auto [type, value] : {std::pair<char, std::string_view>{0x01, "12242305"},
                             {0x02, "2025550143"},
                             {0x07, "ADA LOVELACE"}}) {
    body += type;
    body += static_cast<char>(value.size());
    body += value;
  }
  std::string message = "\x80" + std::string(1, static_cast<char>(body.size())) + body;
  unsigned sum = 0;
  for (char c : message) sum += static_cast<unsigned char>(c);
  message += static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
  return "\r\n" + e2e::HexText(message) + "\r\n";
}

struct Report {
  const char* name;
  const char* init;   // the switch-on the program is given
  std::string text;   // what the modem sends between the first and second ring
};
void PrintTo(const Report& r, std::ostream* os) { *os << r.name; }

class RemoteCallerE2eTest : public CallsE2eTest, public testing::WithParamInterface<Report> {
 protected:
  void TearDown() override {
    EndService();
    ring_.Stop();
    if (HasFailure()) ADD_FAILURE() << "ring server:\n" << ring_.Log() << "broker:\n" << broker_.Log();
    CallsE2eTest::TearDown();
  }
  bool RingUntilLogged(std::size_t n) {
    return ring_.RingUntil(session(), [&] { return Logged() >= n; });
  }
  e2e::RingServer ring_;
  e2e::Broker broker_{dir_.path()};
};

TEST_P(RemoteCallerE2eTest, TheCallerReachesTheRecordAndEveryRingAfterTheReport) {
  Write(dir_.File("book"), "# friends\n+1-202-555-0143 Ada Lovelace\n");
  ASSERT_TRUE(ring_.Start(dir_.path()));
  ASSERT_TRUE(broker_.Start()) << broker_.error();
  StartService({"--dev=rfc2217://127.0.0.1:" + std::to_string(ring_.port()), "--cid",
                "--mqtt=mqtt://127.0.0.1:" + std::to_string(broker_.port()) + "/bells",
                std::string("--cid-init=") + GetParam().init, "--wait=1", "--call-gap=3",
                "--calls=calls.jsonl", "--phonebook=book", "--exec-events=ring,caller,call",
                Hook("$BELLSCAN_EVENT $BELLSCAN_RINGS $BELLSCAN_NMBR $BELLSCAN_NAME|$BELLSCAN_NETWORK_NAME")});
  ASSERT_TRUE(ring_.WaitFor("dtr 1"));
  ASSERT_TRUE(RingUntilLogged(1));
  ASSERT_TRUE(ring_.ModemSends(GetParam().text));
  ASSERT_TRUE(WaitUntil([&] { return HookRuns().size() >= 2; }));
  ASSERT_TRUE(RingUntilLogged(2));
  Pause(300);
  ASSERT_TRUE(RingUntilLogged(3));
  ASSERT_TRUE(CallsLogged(1));
  ASSERT_TRUE(WaitUntil([&] { return HookRuns().size() >= 5; }));
  // Home Assistant's last caller sensor finds the caller kept, with the
  // call's rings.
  e2e::Subscriber late(dir_.path(), "late");
  ASSERT_TRUE(late.Start(broker_.port()));
  const std::vector<e2e::Message> last = late.On("bells/last_caller");
  ASSERT_EQ(last.size(), 1u) << late.Raw();
  EXPECT_TRUE(last[0].retained);
  EXPECT_TRUE(e2e::PartMatch(last[0].payload,
                             R"(^\{"state":"Ada Lovelace","number":"2025550143","name":"Ada Lovelace","time":"[^"]+","rings":3\}$)"))
      << last[0].payload;
  Quit();
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Field(calls[0], "rings"), "3") << calls[0];
  EXPECT_EQ(Field(calls[0], "number"), "\"2025550143\"");
  EXPECT_EQ(Field(calls[0], "name"), "\"Ada Lovelace\"");
  EXPECT_EQ(Field(calls[0], "network_name"), "\"ADA LOVELACE\"");
  EXPECT_TRUE(Field(calls[0], "line").starts_with("\"rfc2217://127.0.0.1:")) << calls[0];
  EXPECT_EQ(HookRuns(), (std::vector<std::string>{
                            "call 3 2025550143 Ada Lovelace|ADA LOVELACE",
                            "caller 1 2025550143 Ada Lovelace|ADA LOVELACE",
                            "ring 1  |",
                            "ring 2 2025550143 Ada Lovelace|ADA LOVELACE",
                            "ring 3 2025550143 Ada Lovelace|ADA LOVELACE",
                        }));
  ExpectRingLog(3);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, RemoteCallerE2eTest,
    testing::Values(Report{"Formatted", "AT+VCID=1",
                           "\r\nDATE = 1224\r\nTIME = 2305\r\nNMBR = 2025550143\r\nNAME = ADA "
                           "LOVELACE\r\n"},
                    Report{"Mdmf", "AT+VCID=2", MdmfLine()}),
    [](const testing::TestParamInfo<Report>& param) { return std::string(param.param.name); });

}  // namespace
