// Rings published over MQTT, end to end: the real program, a real mosquitto
// broker on a free loopback port, and a real subscriber.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"
#include "tests/mqtt_broker.h"
#include "tests/silent_name_server.h"

namespace {

constexpr const char* kIso = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> Payloads(const std::vector<e2e::Message>& messages) {
  std::vector<std::string> payloads;
  for (const e2e::Message& m : messages) payloads.push_back(m.payload);
  return payloads;
}

// The message a ring's log line stands for, with its ISO time as a pattern;
// its time of day has no leading blank. late: it waited for the broker.
std::string RingPattern(const std::string& line, int rings, bool late = false) {
  std::string time = line.substr(18, 13);
  if (time.front() == ' ') time.erase(0, 1);
  const std::string date = line.substr(35);
  return R"(\{"event_type": "ring", "time": ")" + std::string(kIso) + R"(", "date_text": ")" +
         date + R"(", "time_text": ")" + time + R"(", "rings": )" + std::to_string(rings) +
         R"(, "port": "COM1", "device": "SIM")" + (late ? R"(, "late": true)" : "") + R"(\})";
}

class MqttE2eTest : public e2e::E2eTest {
 protected:
  void StartBroker(const e2e::BrokerSetup& setup = {}) {
    ASSERT_TRUE(broker_.Start(setup)) << broker_.error();
  }
  void Subscribe(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(sub_.Start(broker_.port(), extra)) << sub_.Raw();
  }
  std::string Url(const std::string& user = "") const {
    return "--mqtt=mqtt://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" +
           std::to_string(broker_.port()) + "/test/bells";
  }
  void Service(std::vector<std::string> args, e2e::ServiceSetup setup = {}) {
    StartService(std::move(args), std::move(setup));
    AwaitHandlers();
  }
  bool RingUntil(std::size_t lines) {
    return Ring([&] { return Logged() >= lines; });
  }
  bool Await(const std::function<bool()>& pred, int timeout_ms = 5000) {
    return WaitUntil(pred, timeout_ms);
  }
  std::vector<std::string> States() const { return Payloads(sub_.On("test/bells/state")); }
  std::vector<std::string> Statuses() const { return Payloads(sub_.On("test/bells/status")); }
  // The instance's id unless one is given: the host name and the device.
  static std::string DefaultId() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string id;
    for (char c : std::string(host) + "_SIM") {
      const bool fits = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
      if (fits) {
        id += c;
      } else if (!id.empty() && id.back() != '_') {
        id += '_';
      }
    }
    return id;
  }
  std::vector<std::string> Rings() const { return Payloads(sub_.On("test/bells/ring")); }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "subscriber:\n" << sub_.Raw() << "broker:\n" << broker_.Log();
    }
    E2eTest::TearDown();
  }

  e2e::Broker broker_{dir_.path()};
  e2e::Subscriber sub_{dir_.path(), "sub"};
};

TEST_F(MqttE2eTest, EachRingIsPublishedWithTheStateAndHomeAssistantDiscovery) {
  StartBroker();
  Subscribe();
  Service({"/WAIT=257", Url()});
  ASSERT_TRUE(Await([&] { return States() == std::vector<std::string>{"watching"}; }));
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(Await([&] { return Rings().size() == 1 && States().size() == 3; }));
  ASSERT_TRUE(RingUntil(2));
  ASSERT_TRUE(Await([&] { return Rings().size() == 2 && States().size() == 5; }));
  Quit();
  ASSERT_TRUE(Await([&] { return Statuses().size() >= 2; }));
  // The state is the monitor's alone; whether it is there at all is the
  // status, offline at the end (and by the will, should the goodbye not
  // reach the broker first).
  EXPECT_EQ(States(), (std::vector<std::string>{"watching", "ring", "watching", "ring",
                                                "watching"}));
  const std::vector<std::string> statuses = Statuses();
  EXPECT_EQ(statuses.front(), "online");
  for (std::size_t i = 1; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], "offline");
  const std::vector<std::string> lines = e2e::LogLines(LogText());
  ASSERT_EQ(lines.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(e2e::FullMatch(Rings()[i], RingPattern(lines[i], i + 1))) << Rings()[i];
  }
  for (const e2e::Message& m : sub_.On("test/bells/ring")) EXPECT_FALSE(m.retained);

  const std::string id = DefaultId();
  const auto event = sub_.On("homeassistant/event/" + id + "/phone/config");
  ASSERT_EQ(event.size(), 1u);
  EXPECT_NE(event[0].payload.find(R"("state_topic":"test/bells/ring")"), std::string::npos);
  EXPECT_NE(event[0].payload.find(R"("event_types":["ring","caller","call"])"), std::string::npos);
  const auto sensor = sub_.On("homeassistant/binary_sensor/" + id + "/ringing/config");
  ASSERT_EQ(sensor.size(), 1u);
  EXPECT_NE(sensor[0].payload.find(R"("state_topic":"test/bells/ringing","payload_on":"on","payload_off":"off")"),
            std::string::npos);
  // Ringing from the first ring of the call to its end, told at the stop.
  EXPECT_EQ(Payloads(sub_.On("test/bells/ringing")), (std::vector<std::string>{"off", "on", "off"}));

  // One who comes later finds the configuration and the last state kept.
  e2e::Subscriber late(dir_.path(), "late");
  ASSERT_TRUE(late.Start(broker_.port()));
  const auto kept = late.On("test/bells/state");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].retained);
  EXPECT_EQ(kept[0].payload, "watching");
  const auto status = late.On("test/bells/status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_TRUE(status[0].retained);
  EXPECT_EQ(status[0].payload, "offline");
  EXPECT_EQ(late.On("homeassistant/event/" + id + "/phone/config").size(), 1u);
  EXPECT_EQ(late.On("homeassistant/binary_sensor/" + id + "/ringing/config").size(), 1u);
  EXPECT_EQ(late.On("homeassistant/sensor/" + id + "/last_caller/config").size(), 1u);
  EXPECT_TRUE(late.On("test/bells/ring").empty());
  EXPECT_EQ(session().StderrText(), "");
}

// With /CID the ring's message goes out at once, and the caller follows as
// an event of its own for the same ring when the modem has told.
TEST_F(MqttE2eTest, TheCallerFollowsTheRingAsACallerEvent) {
  StartBroker();
  Subscribe();
  Service({"/CID", "/WAIT=257", Url()});
  ASSERT_TRUE(Await([&] { return States() == std::vector<std::string>{"watching"}; }));
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(Await([&] { return Rings().size() == 2; }));
  Quit();
  const std::vector<std::string> lines = e2e::LogLines(LogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(e2e::FullMatch(Rings()[0], RingPattern(lines[0], 1))) << Rings()[0];
  std::string caller = RingPattern(lines[0], 1);
  caller.replace(caller.find("ring"), 4, "caller");
  caller.insert(caller.size() - 2, R"(, "caller_number": "2025550143", "caller_name": "ADA LOVELACE")");
  EXPECT_TRUE(e2e::FullMatch(Rings()[1], caller)) << Rings()[1];
  EXPECT_EQ(Count(session().StderrText(), "Caller ID: 2025550143 ADA LOVELACE\n"), 1u);
}

TEST_F(MqttE2eTest, AKilledProgramIsOfflineByItsLastWill) {
  StartBroker();
  Subscribe();
  Service({"/WAIT=257", Url()});
  ASSERT_TRUE(Await([&] { return States() == std::vector<std::string>{"watching"}; }));
  Signal(SIGKILL);
  ASSERT_TRUE(Await([&] { return Statuses().size() == 2; }));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"online", "offline"}));
  EXPECT_EQ(States(), std::vector<std::string>{"watching"}) << "the state is not the will";
}

TEST_F(MqttE2eTest, RingsLoggedWhileTheBrokerIsAwayArriveWhenItIsBack) {
  // The subscriber's session outlives the broker's restart, so that what
  // comes while it reconnects waits for it.
  StartBroker({.persistent = true});
  Subscribe({"-c", "-i", "keeper", "-q", "1"});
  Service({"/WAIT=257", Url()});
  ASSERT_TRUE(Await([&] { return States().size() == 1; }));
  sub_.Stop();
  broker_.Stop();
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(RingUntil(2));
  ASSERT_TRUE(Await([&] { return Count(session().StderrText(), "unreachable") == 1; }))
      << session().StderrText();
  StartBroker({.persistent = true});
  Subscribe({"-c", "-i", "keeper", "-q", "1"});
  ASSERT_TRUE(Await([&] { return Rings().size() == 2; }, 40000));
  const std::vector<std::string> lines = e2e::LogLines(LogText());
  ASSERT_EQ(lines.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(e2e::FullMatch(Rings()[i], RingPattern(lines[i], i + 1, true))) << Rings()[i];
  }
  Quit();
  const std::string err = session().StderrText();
  EXPECT_NE(err.find("mqtt: broker 127.0.0.1:" + std::to_string(broker_.port()) + " unreachable ("),
            std::string::npos) << err;
  EXPECT_NE(err.find("mqtt: connected to 127.0.0.1:" + std::to_string(broker_.port()) +
                     ", sending 2 queued ring messages\n"),
            std::string::npos) << err;
  EXPECT_EQ(e2e::OutputLines(service().output()), lines);
}

TEST_F(MqttE2eTest, ThePasswordComesFromItsFileAndIsNeverShown) {
  const std::string secret = "s3cret-Pa55word";
  StartBroker({.user = "bell", .password = secret});
  Subscribe({"-u", "bell", "-P", secret});
  const std::string file = dir_.File("mqtt.pass");
  std::ofstream(file) << secret << "\n";
  Service({"/WAIT=257", Url("bell"), "--mqtt-password-file=" + file});
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(Await([&] { return Rings().size() == 1; }));
  Quit();
  EXPECT_EQ(session().StderrText().find(secret), std::string::npos);
  EXPECT_EQ(service().output().find(secret), std::string::npos);
}

TEST_F(MqttE2eTest, AWrongPasswordIsToldWithoutShowingIt) {
  StartBroker({.user = "bell", .password = "right-one"});
  const std::string file = dir_.File("mqtt.pass");
  std::ofstream(file) << "wrong-one\n";
  Service({"/WAIT=257", Url("bell"), "--mqtt-password-file=" + file});
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(Await([&] { return session().StderrText().find("refused") != std::string::npos; }));
  Quit();
  const std::string err = session().StderrText();
  // The ring, and the end of its call, under way at the stop.
  EXPECT_NE(err.find("mqtt: 2 ring messages not sent (refused: "), std::string::npos) << err;
  EXPECT_EQ(err.find("wrong-one"), std::string::npos) << err;
  EXPECT_EQ(e2e::LogLines(LogText()).size(), 1u);
}

TEST_F(MqttE2eTest, WithAScreenWhatWasNotSentStandsOnTheShutdownScreen) {
  StartBroker();
  const std::string url = Url("bell");
  broker_.Stop();
  const std::string secret = "never-on-the-screen";
  const std::string file = dir_.File("mqtt.pass");
  std::ofstream(file) << secret << "\n";
  StartTerminal({"/WAIT=257", url, "--mqtt-password-file=" + file});
  AwaitMonitor();
  ASSERT_TRUE(RingUntil(1));
  Quit();
  // The ring, and the end of its call, under way at the stop.
  EXPECT_EQ(terminal().Text(25, 1, 51), "mqtt: 2 ring messages not sent (Connection refused)");
  EXPECT_EQ(terminal().Text(1, 34, 13), "  SHUTDOWN   ");
  EXPECT_EQ(terminal().raw_tail().find(secret), std::string::npos);
  EXPECT_EQ(session().StderrText(), "");
}

TEST_F(MqttE2eTest, TheQueueIsBoundedAndWhatItLostIsCounted) {
  StartBroker();
  const std::string url = Url();
  broker_.Stop();
  // A ring at every poll while RI is up, none of them sent.
  Service({"/WAIT=256", url});
  ASSERT_TRUE(RingUntil(150));
  Quit();
  const std::size_t logged = e2e::LogLines(LogText()).size();
  const std::string err = session().StderrText();
  EXPECT_EQ(Count(err, "mqtt: the queue is full (100 ring messages): the oldest ones go from now on\n"), 1u)
      << err;
  // Every ring, and the end of their call, under way at the stop.
  EXPECT_NE(err.find("mqtt: " + std::to_string(logged + 1) + " ring messages not sent (Connection refused)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(e2e::OutputLines(service().output()).size(), logged);
}

TEST_F(MqttE2eTest, OverTlsTheBrokerIsCheckedAgainstTheGivenCa) {
  ASSERT_TRUE(e2e::MakeCertificates(dir_.path()));
  StartBroker({.tls_dir = dir_.path()});
  Subscribe({"--cafile", dir_.File("ca.crt")});
  Service({"/WAIT=257",
           "--mqtt=mqtts://127.0.0.1:" + std::to_string(broker_.port()) + "/test/bells",
           "--mqtt-ca-file=" + dir_.File("ca.crt")});
  ASSERT_TRUE(Await([&] { return States() == std::vector<std::string>{"watching"}; }));
  ASSERT_TRUE(RingUntil(1));
  ASSERT_TRUE(Await([&] { return Rings().size() == 1; }));
  Quit();
  EXPECT_TRUE(e2e::FullMatch(Rings()[0], RingPattern(e2e::LogLines(LogText())[0], 1))) << Rings()[0];
  EXPECT_EQ(session().StderrText(), "");
}

TEST_F(MqttE2eTest, OverTlsABrokerNoCaVouchesForIsNotTrusted) {
  ASSERT_TRUE(e2e::MakeCertificates(dir_.path()));
  StartBroker({.tls_dir = dir_.path()});
  Subscribe({"--cafile", dir_.File("ca.crt")});
  // The system's certificates know nothing of the test's CA.
  Service({"/WAIT=257", "--mqtt=mqtts://127.0.0.1:" + std::to_string(broker_.port()) + "/test/bells"});
  ASSERT_TRUE(RingUntil(1));
  // The handshake fails in the background; the reason is told once it has.
  ASSERT_TRUE(Await([&] { return session().StderrText().find("unreachable (") != std::string::npos; }));
  Quit();
  EXPECT_TRUE(Rings().empty());
  const std::string err = session().StderrText();
  EXPECT_NE(err.find("unreachable ("), std::string::npos) << err;
  // The ring, and the end of its call, under way at the stop.
  EXPECT_NE(err.find("mqtt: 2 ring messages not sent ("), std::string::npos) << err;
}

// Spoken to in MQTT 5 where the broker speaks it, the client can announce
// the largest packet it takes.
TEST_F(MqttE2eTest, ABrokerThatSpeaksMqtt5IsSpokenToInIt) {
  StartBroker();
  Subscribe();
  Service({"/WAIT=257", Url()});
  ASSERT_TRUE(Await([&] { return States() == std::vector<std::string>{"watching"}; }));
  EXPECT_TRUE(Await([&] {
    const std::string log = broker_.Log();
    const std::size_t at = log.find(" as bellscan-test_bells-");
    return at != std::string::npos && log.find("(p5,", at) < log.find('\n', at);
  })) << broker_.Log();
  Quit();
}

// The certificate names 127.0.0.1 alone: the broker reached by another
// name at that very address is not the one it vouches for.
TEST_F(MqttE2eTest, OverTlsTheCertificateIsCheckedAgainstTheNameGiven) {
  ASSERT_TRUE(e2e::MakeCertificates(dir_.path()));
  StartBroker({.tls_dir = dir_.path()});
  Service({"/WAIT=257", "--mqtt=mqtts://localhost:" + std::to_string(broker_.port()) + "/test/bells",
           "--mqtt-ca-file=" + dir_.File("ca.crt")});
  ASSERT_TRUE(Await([&] { return session().StderrText().find("unreachable (") != std::string::npos; }));
  Quit();
  EXPECT_EQ(broker_.Log().find(" as bellscan-"), std::string::npos) << "no session was made";
}

// A broker whose name server never answers holds no ring up: the machine's
// resolver is pointed, in a mount namespace of the program's own, at a name
// server on loopback that takes every question and answers none.
TEST_F(MqttE2eTest, ABrokerWhoseNameServerNeverAnswersHoldsNoRingUp) {
  e2e::SilentNameServer names;
  std::string why;
  if (!names.Start(dir_.path(), why)) GTEST_SKIP() << why;
  Service(names.Args({"/DEV=SIM", "/WAIT=1", "--mqtt=mqtt://broker.invalid/test/bells"}),
          {.program = e2e::SilentNameServer::kProgram});
  for (std::size_t n = 1; n <= 4; ++n) {
    const auto rang = std::chrono::steady_clock::now();
    ASSERT_TRUE(RingUntil(n));
    const auto took = std::chrono::steady_clock::now() - rang;
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "ring " << n << " held up";
  }
  EXPECT_TRUE(Await(
      [&] { return session().StderrText().find("unreachable (name lookup timed out)") != std::string::npos; },
      10000))
      << session().StderrText();
  Quit();
}

// A FIFO that nobody writes would hold the start in open() for ever, with
// the port already held and no ring logged.
TEST_F(MqttE2eTest, APasswordFileThatIsAFifoIsRefusedAtOnce) {
  const std::string fifo = dir_.File("password");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  StartService({"--mqtt=mqtt://bell@127.0.0.1:1/x", "--mqtt-password-file=" + fifo});
  ASSERT_TRUE(session().WaitExit(3000)) << "held in open()";
  EXPECT_EQ(session().exit_code(), 1);
  EXPECT_EQ(session().StderrText(),
            "bellscan: Error in /MQTT: the password file " + fifo + " is not a regular file\n");
}

struct BadBroker {
  const char* name;
  std::vector<std::string> options;
  const char* told;
};
void PrintTo(const BadBroker& bad, std::ostream* os) { *os << testing::PrintToString(bad.options); }

class BadBrokerOptionE2eTest : public e2e::E2eTest,
                               public testing::WithParamInterface<BadBroker> {};

TEST_P(BadBrokerOptionE2eTest, EndsTheStartWithItsReason) {
  StartService(GetParam().options);
  ASSERT_TRUE(session().WaitExit(10000));
  EXPECT_EQ(session().exit_code(), 1);
  EXPECT_EQ(session().StderrText(), std::string("bellscan: Error in /MQTT: ") + GetParam().told + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadBrokerOptionE2eTest,
    testing::Values(
        BadBroker{"NotAUrl", {"--mqtt=localhost"}, "not mqtt://host/prefix or mqtts://host/prefix"},
        BadBroker{"PasswordInTheUrl", {"--mqtt=mqtt://bell:secret@localhost/x"},
                  "no password in the broker URL: name a password file instead"},
        BadBroker{"PasswordWithoutUser",
                  {"--mqtt=mqtt://localhost/x", "--mqtt-password-file=/etc/hostname"},
                  "a password file needs a user name: mqtt://user@host/prefix"},
        BadBroker{"CaFileWithoutTls",
                  {"--mqtt=mqtt://localhost/x", "--mqtt-ca-file=/etc/hostname"},
                  "a CA file is for mqtts:// only"},
        BadBroker{"MissingPasswordFile",
                  {"--mqtt=mqtt://bell@localhost/x", "--mqtt-password-file=/nonexistent/pass"},
                  "cannot read the password file /nonexistent/pass: No such file or directory"},
        BadBroker{"PrefixNotUtf8", {"--mqtt=mqtt://localhost/caf\xE9"},
                  "the topic prefix is not valid UTF-8"},
        BadBroker{"CaFileADirectory", {"--mqtt=mqtts://localhost/x", "--mqtt-ca-file=/etc"},
                  "the CA file /etc is not a regular file"}),
    [](const testing::TestParamInfo<BadBroker>& param) { return std::string(param.param.name); });

}  // namespace
