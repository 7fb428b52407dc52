// Shared set-up for the ring monitor's tests: fake platform, a fresh
// temporary directory for the ring log, and program state back to its start.
#ifndef BELLSCAN_MONITOR_MONITOR_TESTING_H_
#define BELLSCAN_MONITOR_MONITOR_TESTING_H_

#include <string>

#include "platform/screen/fakes_testing.h"
#include "platform/dos/scratch_dir_testing.h"

class MonitorFixture {
 public:
  MonitorFixture();
  ~MonitorFixture();

  // Binds the ring log to name inside the temporary directory.
  void UseLog(const std::string& name);
  std::string ReadLog() const;
  // The text of a screen row, glyph bytes as they are.
  static std::string Row(int row);

  platform::FakePlatform fake;
  platform::ScratchDir tmp;
  const std::string dir;
};

#endif  // BELLSCAN_MONITOR_MONITOR_TESTING_H_
