// "bellscan --report[=FILE] [--json]": the report instead of the monitor.
#ifndef BELLSCAN_MONITOR_REPORT_START_H_
#define BELLSCAN_MONITOR_REPORT_START_H_

// Once the options are read: the log named by "--report", else the call
// log, else the ring log that a monitor started with the same options would
// keep (MonitorLogsFor, "--log-dir" and the device included), reported on
// standard output; the exit status.
int ReportFromOptions();

#endif  // BELLSCAN_MONITOR_REPORT_START_H_
