// The report of the real program: a fixed call log read back as a bar
// chart on a UTF-8 terminal, in ASCII on another, as plain text through a
// pipe and as JSON, each to the byte of its golden file; a ring log read
// back from the texts the program writes; the file chosen as documented,
// by default the one a monitor of the same options keeps.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_fixture.h"

namespace {

const std::string kCallLog = BELLSCAN_GOLDEN_DIR "/report_calls.jsonl";

std::string Golden(const std::string& name) { return e2e::ReadFile(BELLSCAN_GOLDEN_DIR "/" + name); }

class ReportE2eTest : public e2e::E2eTest {
 protected:
  // Runs the report through a pipe; its standard output.
  std::string Piped(std::vector<std::string> args) {
    StartService(std::move(args));
    EXPECT_TRUE(service().WaitExit());
    EXPECT_EQ(service().exit_code(), 0) << service().StderrText();
    return service().output();
  }
  // Runs the report in a terminal tall enough for all of it; the rows it
  // wrote, each without the blanks at its end.
  std::string OnTerminal(const std::string& lang) {
    StartTerminal({"--report=" + kCallLog}, {.env = {"LANG=" + lang}, .rows = 70});
    EXPECT_TRUE(terminal().WaitExit());
    EXPECT_EQ(terminal().exit_code(), 0) << terminal().StderrText();
    std::string text;
    std::string blank_rows;
    for (int row = 1; row <= 70; ++row) {
      std::string line = terminal().Text(row);
      line.erase(line.find_last_not_of(' ') + 1);
      if (line.empty()) {
        blank_rows += "\n";
        continue;
      }
      text += blank_rows + line + "\n";
      blank_rows.clear();
    }
    return text;
  }
};

TEST_F(ReportE2eTest, PipedItIsPlainText) {
  EXPECT_EQ(Piped({"--report=" + kCallLog}), Golden("report.txt"));
}

TEST_F(ReportE2eTest, ForProgramsItIsJson) {
  // "--report" takes a file only after "=": "--json" stays an option.
  EXPECT_EQ(Piped({"--calls=" + kCallLog, "--report", "--json"}), Golden("report.json"));
}

TEST_F(ReportE2eTest, AUtf8TerminalGetsBlocks) {
  EXPECT_EQ(OnTerminal("C.UTF-8"), Golden("report_unicode.txt"));
}

TEST_F(ReportE2eTest, AnotherTerminalGetsAscii) {
  const std::string text = OnTerminal("C");
  EXPECT_EQ(text, Golden("report_ascii.txt"));
}

// Without a file named, the ring log: its records read back from the
// program's own texts, those close together one call.
TEST_F(ReportE2eTest, TheRingLogIsReadWhenNoCallLogIsNamed) {
  std::ofstream(log_, std::ios::binary) << Golden("report_ring.log");
  EXPECT_EQ(Piped({"--report"}), Golden("report_ring.txt"));
}

// Without a file named, the logs a monitor of the same options keeps:
// with "--log-dir" its call log, named after the device, else its ring log
// there; the names the monitor's own (tests/calls_e2e_test.cc shows it
// writing them).
struct DefaultLogCase {
  const char* name;
  std::vector<std::string> args;
  const char* file;    // in the scratch directory
  const char* holds;   // a golden file copied there
  const char* report;  // the golden report
};
void PrintTo(const DefaultLogCase& c, std::ostream* os) { *os << c.name; }

class ReportDefaultLogE2eTest : public ReportE2eTest,
                                public testing::WithParamInterface<DefaultLogCase> {};

TEST_P(ReportDefaultLogE2eTest, TheReportReadsTheLogTheMonitorKeeps) {
  ASSERT_EQ(::mkdir(dir_.File("logs").c_str(), 0750), 0);
  std::ofstream(dir_.File(GetParam().file), std::ios::binary) << Golden(GetParam().holds);
  std::vector<std::string> args = GetParam().args;
  args.push_back("--report");
  EXPECT_EQ(Piped(args), Golden(GetParam().report));
}

INSTANTIATE_TEST_SUITE_P(
    Options, ReportDefaultLogE2eTest,
    testing::Values(
        DefaultLogCase{"CallLogInTheLogDirectory", {"--log-dir=logs", "--dev=SIM"},
                       "logs/SIM.calls.jsonl", "report_calls.jsonl", "report.txt"},
        DefaultLogCase{"RingLogThereWithoutACall", {"--log-dir=logs", "--dev=SIM"},
                       "logs/SIM.log", "report_ring.log", "report_ring.txt"},
        DefaultLogCase{"NamedAfterTheDevice", {"--log-dir=logs", "--dev=/dev/serial/by-id/x"},
                       "logs/serial_by-id_x.calls.jsonl", "report_calls.jsonl", "report.txt"},
        DefaultLogCase{"ARemotePort", {"--log-dir=logs", "--dev=rfc2217://hall:2217"},
                       "logs/rfc2217___hall_2217.log", "report_ring.log", "report_ring.txt"},
        DefaultLogCase{"TheCallsOptionFirst",
                       {"--log-dir=logs", "--dev=SIM", "--calls=logs/mine.jsonl"},
                       "logs/mine.jsonl", "report_calls.jsonl", "report.txt"},
        DefaultLogCase{"TheLogOptionFirst", {"--log-dir=logs", "--dev=SIM", "--log=logs/my.log"},
                       "logs/my.log", "report_ring.log", "report_ring.txt"}),
    [](const testing::TestParamInfo<DefaultLogCase>& param) {
      return std::string(param.param.name);
    });

TEST_F(ReportE2eTest, AFileThatIsNoLogIsRefused) {
  std::ofstream(dir_.File("notes.txt")) << "groceries\n";
  StartService({"--report=notes.txt"});
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 1);
  EXPECT_EQ(service().StderrText(), "bellscan: notes.txt is neither a call log nor a ring log\n");
  EXPECT_EQ(service().output(), "");
}

}  // namespace
