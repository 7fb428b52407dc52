// What a service says once it is set up: one line for the journal that
// names everything an admin would otherwise look up in the unit and the
// manual, and READY=1 for the service manager.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "notify/service_manager.h"
#include "options/long_options.h"
#include "options/options.h"
#include "platform/dos/journal.h"

namespace {

std::string FullPath(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(name, ec);
  return ec ? name : full.lexically_normal().string();
}

// Who hears of each ring, in the order they are told.
std::string Told() {
  std::string told = platform::IsJournalStream(STDOUT_FILENO) ? "the journal" : "standard output";
  if (!OptionText("/EXEC").empty()) told += ", the ring command";
  const std::string broker = OptionText("/MQTT");
  if (!broker.empty()) told += ", the MQTT broker " + broker;
  if (notify::ServiceManagerListening()) {
    told += ", the service manager";
  }
  return told;
}

}  // namespace

std::string LogDirectory() { return OptionText("/LOGDIR"); }

std::string LogInDirectory(const std::string& dir, const std::string& device) {
  std::string_view name = device;
  if (name.starts_with("/dev/")) name.remove_prefix(5);
  std::string file;
  for (const char c : name) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    file += kept ? c : '_';
  }
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  return path + file + ".log";
}

MonitorLogs MonitorLogsFor(const std::string& device) {
  MonitorLogs logs;
  logs.ring = OptionText("/LOG");
  logs.ring_whole = LongValueGiven("/LOG");
  const std::string dir = LogDirectory();
  if (logs.ring.empty() && !dir.empty()) {
    // One log per modem, named after it: a service's instances share the
    // directory.
    logs.ring = LogInDirectory(dir, device);
    logs.ring_whole = true;
  }
  if (logs.ring.empty()) logs.ring = "RING.LOG";
  if (const GivenLongOption* calls = GivenLong("--calls")) {
    logs.calls = calls->value;
  } else if (!dir.empty()) {
    // The calls go beside the ring log, one call log per instance too.
    logs.calls = LogInDirectory(dir, device);
    logs.calls.replace(logs.calls.size() - 4, 4, ".calls.jsonl");
  }
  return logs;
}

void BindRingLog(platform::TextFile& file, const MonitorLogs& logs) {
  if (logs.ring_whole) {
    TextAssignWhole(file, logs.ring);
  } else {
    TextAssign(file, logs.ring);
  }
}

void TellServiceStarted(std::int32_t baud_rate) {
  const std::string where = "COM" + std::to_string(ActivePort) + " on " + Parts->devices[ActivePort];
  if (NoScreen) {
    const std::string wait = WaitSeconds == 0 ? "no wait after a ring"
                                              : "a wait of " + std::to_string(WaitSeconds) +
                                                    " s after a ring";
    platform::Journal(platform::Priority::kInfo,
                      "bellscan " + std::string(ProgramVersion()) + " watching " + where + " at " +
                          std::to_string(baud_rate) + " baud" +
                          (CallerIdOn ? " with caller ID" : "") + ", log " + FullPath(LogPath()) +
                          ", " + wait + "; rings go to " + Told());
  }
  if (notify::ServiceManagerListening()) {
    Parts->notifiers->Add(notify::ServiceManagerNotifier());
    notify::ServiceReady("Watching " + where + "; no ring yet");
    notify::ServiceWatchdogStart();
  }
}
