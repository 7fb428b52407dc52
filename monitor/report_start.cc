#include "monitor/report_start.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "calls/call_tracker.h"
#include "options/long_options.h"
#include "options/options.h"
#include "report/report_main.h"

namespace {

const GivenLongOption* LongOnly(std::string_view name) {
  for (std::size_t row = 0; row < kLongOptionCount; ++row) {
    if (kLongOptions[row].name == name) {
      return LongOptionsGiven[row].given ? &LongOptionsGiven[row] : nullptr;
    }
  }
  return nullptr;
}

std::string ValueOf(std::string_view name) {
  const GivenLongOption* given = LongOnly(name);
  return given != nullptr ? given->value : std::string();
}

}  // namespace

int ReportFromOptions() {
  report::ReportRequest request;
  request.path = ValueOf("--report");
  if (request.path.empty()) request.path = ValueOf("--calls");
  if (request.path.empty()) request.path = OptionText("/LOG");
  if (request.path.empty()) request.path = "RING.LOG";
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
