// The call log ("--calls"): one JSON object per call, one line each (JSON
// Lines), appended when the call ends. Each line goes to the disk whole, in
// one write, and is synced before the file is closed again: a reader never
// sees half a call, and no handle stays open between calls.
#ifndef BELLSCAN_CALLS_CALL_LOG_H_
#define BELLSCAN_CALLS_CALL_LOG_H_

#include <cstdint>
#include <string>

namespace calls {

// One call as it is kept. The caller's number and name are as the network
// gave them ("P" withheld, "O" out of area, empty when nobody said); name is
// the phone book's name for the number when it has one, else the network's.
struct CallRecord {
  std::int64_t start_wall_s = 0;
  std::int64_t end_wall_s = 0;
  int rings = 0;
  std::string number;
  std::string name;
  std::string network_name;
  std::string port;  // "COM1"
  std::string line;  // what stands behind the port: "SIM", "/dev/ttyUSB0"
};

// Local time with the zone's offset then, "2026-12-24T21:05:09+01:00".
std::string IsoLocal(std::int64_t wall_s);

// The record's line, without its line feed:
// {"start":ISO,"end":ISO,"rings":N,"number":"...","name":"...",
//  "network_name":"...","port":"COM1","line":"SIM"}
std::string CallJson(const CallRecord& record);

// Appends the record's line to the file, creating it (mode 0666 less the
// umask) when missing. Empty on success, else why the line was not kept.
std::string AppendCallLog(const std::string& path, const CallRecord& record);

}  // namespace calls

#endif  // BELLSCAN_CALLS_CALL_LOG_H_
