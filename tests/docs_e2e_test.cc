// Every command line that the README, the manual's examples and the example
// service unit show, run as it stands there through bash, only the program's
// path replaced, so that the documentation cannot drift from the program:
//   - on the simulated line it is rung once and stopped, and the ring must
//     be logged in the directory it runs in;
//   - --help and --version must answer;
//   - one that needs a real modem is run with a device of the test's own
//     given first (the first long option wins over every later --dev and
//     /DEV), so it ends at the port error naming that device and never
//     reaches a host serial port.
// Beside that, each line's words, as bash hands them over, must mean to the
// option reader what they say: every value arrives whole.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "options/long_options.h"
#include "options/options.h"
#include "options/options_testing.h"
#include "tests/e2e_fixture.h"

namespace {

namespace fs = std::filesystem;

struct DocCommand {
  std::string where;  // file and line, for the test's name
  std::string line;   // program first, as a user types it
};

void PrintTo(const DocCommand& command, std::ostream* os) {
  *os << command.where << ": " << command.line;
}

std::string SourceFile(const std::string& name) {
  return e2e::ReadFile(std::string(BELLSCAN_SOURCE_DIR) + "/" + name);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, std::string_view start) {
  return text.compare(0, start.size(), start) == 0;
}

// The first word names the program: installed, built, or in the unit.
bool InvokesBellscan(const std::string& line) {
  const std::string first = line.substr(0, line.find(' '));
  return first == "bellscan" || first.ends_with("/bellscan");
}

// The manual's text as it reads on the screen.
std::string Deroff(const std::string& text) {
  static const std::pair<std::string_view, std::string_view> kEscapes[] = {
      {"\\-", "-"}, {"\\(dq", "\""}, {"\\(aq", "'"}, {"\\e", "\\"}, {"\\&", ""},
      {"\\%", ""},  {"\\fB", ""},    {"\\fI", ""},   {"\\fR", ""},  {"\\fP", ""},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool escaped = false;
    for (const auto& [from, to] : kEscapes) {
      if (text.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        escaped = true;
        break;
      }
    }
    if (!escaped) out += text[i++];
  }
  return out;
}

std::vector<DocCommand> DocumentedCommands() {
  std::vector<DocCommand> commands;
  const auto add = [&](const std::string& file, std::size_t number, std::string line) {
    if (StartsWith(line, "$ ")) line.erase(0, 2);
    if (StartsWith(line, "ExecStart=")) line.erase(0, 10);
    if (InvokesBellscan(line)) commands.push_back({file + ":" + std::to_string(number), line});
  };
  // The README: every line of a fenced block.
  bool fenced = false;
  const std::vector<std::string> readme = Lines(SourceFile("README.md"));
  for (std::size_t i = 0; i < readme.size(); ++i) {
    if (StartsWith(readme[i], "```")) {
      fenced = !fenced;
    } else if (fenced) {
      // A command continued with a backslash is one command.
      std::string line = readme[i];
      const std::size_t first = i;
      while (line.ends_with("\\") && i + 1 < readme.size()) {
        line.pop_back();
        line += readme[++i];
      }
      add("README.md", first + 1, line);
    }
  }
  // The manual: the tag of each entry under EXAMPLES, and example blocks.
  const std::vector<std::string> manual = Lines(SourceFile("docs/bellscan.1"));
  bool examples = false, block = false;
  for (std::size_t i = 0; i < manual.size(); ++i) {
    const std::string& line = manual[i];
    if (StartsWith(line, ".SH")) examples = line == ".SH EXAMPLES";
    if (line == ".EX" || line == ".EE") block = line == ".EX";
    if (block && line[0] != '.') add("bellscan.1", i + 1, Deroff(line));
    if (examples && line == ".TP" && i + 1 < manual.size() && StartsWith(manual[i + 1], ".B ")) {
      add("bellscan.1", i + 2, Deroff(manual[i + 1].substr(3)));
    }
  }
  const std::vector<std::string> unit = Lines(SourceFile("docs/bellscan.service.in"));
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if (StartsWith(unit[i], "ExecStart=")) add("bellscan.service", i + 1, unit[i]);
  }
  return commands;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The line after its first word, the program.
std::string Arguments(const std::string& line) {
  const std::size_t blank = line.find(' ');
  return blank == std::string::npos ? "" : line.substr(blank);
}

// Runs a bash script in dir, without a terminal.
bool StartBash(e2e::ProcessSession& session, const std::string& script, const std::string& dir) {
  e2e::ProcessOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", script};
  options.cwd = dir;
  return session.Start(options);
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && UpperCopy(a) == UpperCopy(b);
}

// The value of a long option of its own (one with no DOS form), empty when
// not given.
std::string LongValue(std::string_view name) {
  for (std::size_t row = 0; row < kLongOptionCount; ++row) {
    if (kLongOptions[row].name == name && LongOptionsGiven[row].given) return LongOptionsGiven[row].value;
  }
  return "";
}

const LongOption* RowOf(std::string_view name, bool dos) {
  for (const LongOption& option : kLongOptions) {
    if (SameName(dos ? option.dos_name : option.name, name)) return &option;
  }
  return nullptr;
}

class DocsE2eTest : public e2e::E2eTest, public testing::WithParamInterface<DocCommand> {
 protected:
  void TearDown() override {
    ResetOptionLine();
    if (HasFailure()) ADD_FAILURE() << GetParam().where << ": " << GetParam().line;
    E2eTest::TearDown();
  }
  // The line run through bash as it stands, in the scratch directory.
  void RunThroughBash(const std::string& script) {
    StartService({"-c", script}, {.program = "/bin/bash"});
  }

  // The arguments bash makes of the line, in a directory of their own (a
  // redirection in the line makes its file there).
  std::vector<std::string> Words() {
    platform::ScratchDir dir;
    e2e::ProcessSession bash;
    EXPECT_TRUE(StartBash(bash, "set --" + Arguments(GetParam().line) + "\nprintf '%s\\0' \"$@\"",
                          dir.path()));
    EXPECT_TRUE(bash.WaitExit());
    EXPECT_EQ(bash.exit_code(), 0) << bash.StderrText();
    std::vector<std::string> words;
    const std::string& out = bash.output();
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find('\0', at);
      words.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return words;
  }

  // Each value as the user wrote it must be what the option reader answers
  // (the first of each name; a long form before any DOS one). The values,
  // for the caller to look at.
  std::vector<std::string> ExpectValuesArriveWhole(const std::vector<std::string>& words) {
    std::vector<std::string> values;
    std::set<std::string> answered;
    const auto expect = [&](const LongOption& option, const std::string& value) {
      values.push_back(value);
      if (!answered.insert(UpperCopy(option.dos_name)).second) return;
      EXPECT_EQ(OptionText(option.dos_name), value) << option.dos_name;
    };
    std::vector<bool> long_word(words.size(), false);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!StartsWith(words[i], "--")) continue;
      long_word[i] = true;
      const std::size_t mark = words[i].find('=');
      const LongOption* option = RowOf(words[i].substr(0, mark), false);
      if (option == nullptr) {
        ADD_FAILURE() << "no such long option: " << words[i];
        continue;
      }
      if (!option->takes_value || option->dos_name.empty()) continue;
      if (mark != std::string::npos) {
        expect(*option, words[i].substr(mark + 1));
      } else if (i + 1 < words.size()) {
        long_word[++i] = true;
        expect(*option, words[i]);
      }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (long_word[i] || word.empty() || (word[0] != '/' && word[0] != '-')) continue;
      const std::size_t mark = word.find_first_of(ValueMarks);
      if (mark == std::string::npos) continue;
      const LongOption* option = RowOf("/" + word.substr(1, mark - 1), true);
      if (option == nullptr || !option->takes_value) continue;
      std::string meant = word.substr(mark + 1);
      std::erase_if(meant, [](char c) { return QuoteChars.find(c) != std::string_view::npos; });
      expect(*option, meant);
    }
    return values;
  }
};

// Lines of rings in each file the run left, by file.
std::vector<std::pair<std::string, std::size_t>> RingsLeft(const std::string& dir) {
  std::vector<std::pair<std::string, std::size_t>> rings;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::size_t count = 0;
    for (std::string line : Lines(e2e::ReadFile(entry.path().string()))) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (e2e::IsLogLine(line)) ++count;
    }
    rings.emplace_back(entry.path().filename().string(), count);
  }
  return rings;
}

TEST_P(DocsE2eTest, RunsAsWritten) {
  const std::string& line = GetParam().line;
  const std::vector<std::string> words = Words();
  ASSERT_FALSE(HasFailure());

  ScopedArguments parsed(words);
  std::vector<const char*> argv{"bellscan"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  EXPECT_EQ(TakeLongOptions(static_cast<int>(argv.size()), argv.data()).complaint, "");
  const std::vector<std::string> values = ExpectValuesArriveWhole(words);
  const bool version = LongOptionGiven("--version");
  const bool gnu_help = LongOptionGiven("--help");
  const bool help = OptionPresent("/?") || OptionPresent("/H");
  const bool sim = SameName(OptionText("/DEV"), "SIM");

  const std::string program = "exec " + Quoted(e2e::Session::BinaryPath());
  if (version || help || gnu_help) {
    ASSERT_NO_FATAL_FAILURE(RunThroughBash(program + Arguments(line)));
    ASSERT_TRUE(service().WaitExit());
    if (gnu_help) {
      EXPECT_EQ(service().exit_code(), 0);
      EXPECT_EQ(service().output().rfind("Usage: bellscan", 0), 0u);
    } else if (version) {
      EXPECT_EQ(service().exit_code(), 0);
      EXPECT_EQ(service().output(), "bellscan 1.0\n");
    } else {
      EXPECT_EQ(service().exit_code(), 1);
      EXPECT_NE(service().output().find("USAGE:  BELLSCAN"), std::string::npos);
    }
    return;
  }
  if (LongOptionGiven("--report")) {
    // The report of the log the line names, there as the golden files'
    // call log: what it prints through a pipe is their plain report.
    std::string log = LongValue("--report");
    if (log.empty()) log = LongValue("--calls");
    ASSERT_FALSE(log.empty() || log[0] == '/' || log.find("..") != std::string::npos) << log;
    fs::copy_file(BELLSCAN_GOLDEN_DIR "/report_calls.jsonl", dir_.File(log));
    ASSERT_NO_FATAL_FAILURE(RunThroughBash(program + Arguments(line)));
    ASSERT_TRUE(service().WaitExit());
    EXPECT_EQ(service().exit_code(), 0) << service().StderrText();
    EXPECT_EQ(service().output(), e2e::ReadFile(std::string(BELLSCAN_GOLDEN_DIR) +
                                                (LongOptionGiven("--json") ? "/report.json"
                                                                           : "/report.txt")));
    return;
  }
  if (sim) {
    // Run as written, it may touch nothing outside the directory it runs in.
    for (const std::string& value : values) {
      ASSERT_TRUE(value.empty() || (value[0] != '/' && value.find("..") == std::string::npos))
          << "an example on the simulated line keeps its files where it runs: " << value;
    }
    ASSERT_NO_FATAL_FAILURE(RunThroughBash(program + Arguments(line)));
    ASSERT_NO_FATAL_FAILURE(AwaitHandlers());
    const auto logged = [&] {
      for (const auto& [file, count] : RingsLeft(dir_.path())) {
        if (count > 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(Ring(logged));
    Signal(SIGTERM);
    ASSERT_TRUE(service().WaitExit());
    EXPECT_EQ(service().exit_code(), 0);
    for (const auto& [file, count] : RingsLeft(dir_.path())) {
      EXPECT_LE(count, 1u) << file << ": one ring, one line";
    }
    EXPECT_EQ(service().StderrText(), "");
    // The call the ring made is kept whole, as the README shows a record.
    const std::string calls = LongValue("--calls");
    if (!calls.empty()) {
      const std::vector<std::string> records = e2e::OutputLines(e2e::ReadFile(dir_.File(calls)));
      ASSERT_EQ(records.size(), 1u);
      EXPECT_TRUE(e2e::FullMatch(records[0], R"(\{"start":"[^"]+","end":"[^"]+","rings":1,"number":"","name":"","network_name":"","port":"COM1","line":"SIM"\})"))
          << records[0];
    }
    return;
  }
  std::string device = dir_.File("no-modem");
  std::string arguments = " " + Quoted("--dev=" + device) + Arguments(line);
  if (DeviceArgument().given) {
    // The device as an argument of its own: one under /dev that is not
    // there stands in for it.
    device = "/dev/bellscan-docs-no-modem";
    arguments = Arguments(line);
    const std::size_t at = arguments.find(DeviceArgumentWord());
    ASSERT_NE(at, std::string::npos) << DeviceArgumentWord();
    arguments.replace(at, DeviceArgumentWord().size(), device);
  }
  ASSERT_NO_FATAL_FAILURE(RunThroughBash(program + arguments));
  ASSERT_TRUE(service().WaitExit());
  EXPECT_EQ(service().exit_code(), 1);
  // One line, the program's name first, the device and the reason whole.
  EXPECT_TRUE(e2e::PartMatch(service().StderrText(), "^bellscan: Error setting up Comm Port [1-4]! [^\n]+\n$"))
      << service().StderrText();
  EXPECT_NE(service().StderrText().find(device + ": No such file or directory\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsE2eTest, testing::ValuesIn(DocumentedCommands()),
                         [](const testing::TestParamInfo<DocCommand>& param) {
                           std::string name;
                           for (char c : param.param.where) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// The report the README shows is the program's own on a UTF-8 terminal,
// for the golden call log its example stands for.
TEST(DocsCommandsTest, TheReadmeShowsTheReportAsTheProgramDrawsIt) {
  const std::string report = e2e::ReadFile(BELLSCAN_GOLDEN_DIR "/report_unicode.txt");
  ASSERT_FALSE(report.empty());
  EXPECT_NE(SourceFile("README.md").find("```text\n" + report + "```\n"), std::string::npos);
}

// The examples must be found at all: each document shows the simulated
// line, a modem by its device, and its long options first.
TEST(DocsCommandsTest, EveryDocumentShowsTheLongFormsFirst) {
  const std::vector<DocCommand> commands = DocumentedCommands();
  for (const char* file : {"README.md:", "bellscan.1:", "bellscan.service:"}) {
    SCOPED_TRACE(file);
    std::vector<std::string> lines;
    for (const DocCommand& c : commands) {
      if (StartsWith(c.where, file)) lines.push_back(c.line);
    }
    ASSERT_FALSE(lines.empty());
    const auto shows = [&](std::string_view part) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(shows("--dev=")) << "a device the long way";
    EXPECT_TRUE(StartsWith(Arguments(lines.front()), " --")) << "the first example is long";
    if (std::string_view(file) == "bellscan.service:") continue;
    EXPECT_TRUE(shows("--dev=SIM")) << "the simulated line";
    EXPECT_TRUE(shows("--dev=/dev/serial/by-id/")) << "a device by its stable name";
    EXPECT_TRUE(shows("--log=/")) << "a log path";
    EXPECT_TRUE(shows("'/LOG=\"/")) << "the DOS form, quoted for the shell";
  }
}

}  // namespace
