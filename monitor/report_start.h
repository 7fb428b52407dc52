// "bellscan --report[=FILE] [--json]": the report instead of the monitor.
#ifndef BELLSCAN_MONITOR_REPORT_START_H_
#define BELLSCAN_MONITOR_REPORT_START_H_

// Once the options are read: the log named by "--report", else the
// "--calls" file, else the ring log ("/LOG"), reported on standard output;
// the exit status.
int ReportFromOptions();

#endif  // BELLSCAN_MONITOR_REPORT_START_H_
