// "bellscan --report[=FILE]": reads the log, writes the report, and ends.
#ifndef BELLSCAN_REPORT_REPORT_MAIN_H_
#define BELLSCAN_REPORT_REPORT_MAIN_H_

#include <string>

#include "report/report.h"

namespace report {

// The largest log read; a bigger one is refused rather than read for
// minutes. Years of calls are a few megabytes.
inline constexpr long long kLargestLog = 256LL << 20;

struct ReportRequest {
  std::string path;
  bool json = false;
  // Ring records this close belong to one call (a ring log only).
  int group_seconds = 18;
};

// How the report is written to fd: Unicode blocks on a terminal whose
// locale is UTF-8, ASCII on another terminal, plain text elsewhere.
Style StyleFor(int fd);

// Reads the log and writes the report to out_fd; 0, or 1 (with the reason
// on err_fd) when the file cannot be read or is neither log, or 74 (with
// the reason) when the report could not be written.
int RunReport(const ReportRequest& request, int out_fd = 1, int err_fd = 2);

}  // namespace report

#endif  // BELLSCAN_REPORT_REPORT_MAIN_H_
