// How long the report takes for logs of a month and of years: call logs
// written here (seeded, so every run reads the same bytes) and the real
// program run on them, its output to /dev/null, timed from outside. Not a
// test: `make bench` prints the figures and nothing passes or fails.
//
//   build/bellscan_report_bench --binary build/bellscan [--runs N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A call log of `days` days ending on 2026-12-24 with `per_day` calls a
// day on average, as the program writes one.
std::string CallLog(int days, int per_day) {
  std::mt19937 random(22);
  const char* callers[][2] = {{"2025550143", "Ada Lovelace"}, {"6175550199", "Grace Hopper"},
                              {"P", "P"}, {"O", "O"}, {"", ""}};
  std::string text;
  // Civil days counted back from 2026-12-24 (day 20811 since 1970).
  for (int d = days - 1; d >= 0; --d) {
    long z = 20811 - d + 719468;
    const long era = z / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int n = static_cast<int>(random() % static_cast<unsigned>(2 * per_day + 1));
    for (int i = 0; i < n; ++i) {
      const auto* who = callers[random() % 5];
      char line[512];
      const int hour = static_cast<int>(random() % 24), minute = static_cast<int>(random() % 60);
      std::snprintf(line, sizeof line,
                    "{\"start\":\"%04ld-%02ld-%02ldT%02d:%02d:00+01:00\",\"end\":\"%04ld-%02ld-%02ldT%02d:%02d:20+01:00\","
                    "\"rings\":%d,\"number\":\"%s\",\"name\":\"%s\",\"network_name\":\"%s\",\"port\":\"COM1\",\"line\":\"/dev/ttyUSB0\"}\n",
                    year, month, day, hour, minute, year, month, day, hour, minute,
                    1 + static_cast<int>(random() % 6), who[0], who[1], who[1]);
      text += line;
    }
  }
  return text;
}

double RunMs(const std::string& binary, const std::string& log) {
  const std::string arg = "--report=" + log;
  char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = "build/bellscan";
  int runs = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--binary") == 0) binary = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  char dir[] = "/tmp/bellscan-report-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  std::printf("%-26s %10s %10s %12s %12s\n", "call log", "calls", "bytes", "median ms", "worst ms");
  struct Size {
    const char* name;
    int days, per_day;
  } sizes[] = {{"a month, 10 calls a day", 31, 10}, {"a year, 10 calls a day", 365, 10},
               {"five years, 50 a day", 5 * 365, 50}};
  for (const Size& size : sizes) {
    const std::string text = CallLog(size.days, size.per_day);
    const std::string path = std::string(dir) + "/calls.jsonl";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return 1;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) ms.push_back(RunMs(binary, path));
    std::sort(ms.begin(), ms.end());
    const long calls = std::count(text.begin(), text.end(), '\n');
    std::printf("%-26s %10ld %10zu %12.1f %12.1f\n", size.name, calls, text.size(), ms[ms.size() / 2],
                ms.back());
    ::unlink(path.c_str());
  }
  ::rmdir(dir);
  return 0;
}
