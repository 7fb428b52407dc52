#include "monitor/report_start.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "calls/call_tracker.h"
#include "monitor/monitor.h"
#include "options/long_options.h"
#include "options/options.h"
#include "platform/setup/machine_setup.h"
#include "report/report_main.h"

namespace {

std::string ValueOf(std::string_view name) {
  const GivenLongOption* given = GivenLong(name);
  return given != nullptr ? given->value : std::string();
}

// The log the report reads by default: the call log of the monitor that
// these options start, else its ring log. A call log the monitor would
// only keep in "--log-dir" and that has no call yet leaves the ring log
// there to report on.
std::string MonitorLog() {
  const std::int32_t port = OptionNumber("/PORT");
  const std::string device = platform::NameLines(OptionText("/DEV"), OptionFind("/DEV", true) != 0)
                                 .device[port >= 1 && port <= ComPortCount ? port : 1];
  const MonitorLogs logs = MonitorLogsFor(device);
  struct stat st;
  if (!logs.calls.empty() && (LongOptionGiven("--calls") || ::stat(logs.calls.c_str(), &st) == 0)) {
    return logs.calls;
  }
  // The ring log by the path the monitor opens it under.
  platform::TextFile ring;
  BindRingLog(ring, logs);
  return TextPosixPath(ring);
}

}  // namespace

int ReportFromOptions() {
  report::ReportRequest request;
  request.path = ValueOf("--report");
  if (request.path.empty()) request.path = MonitorLog();
  request.json = LongOptionGiven("--json");
  // A ring log's records of one call stand the call gap apart at most, or
  // the post-ring wait, after which a ring still going is recorded again.
  const std::string gap_text = ValueOf("--call-gap");
  const int gap = gap_text.empty() ? calls::kDefaultCallGapSeconds : std::atoi(gap_text.c_str());
  std::int32_t wait = OptionNumber("/WAIT");
  if (!LongNumberGiven("/WAIT", wait)) wait = wait == 0 ? 10 : (wait & 0xFF);
  request.group_seconds = gap + wait;
  return report::RunReport(request);
}
