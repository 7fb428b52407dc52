// Shared set-up for the ring monitor's tests: fake platform, a fresh
// temporary directory for the ring log, the program's state back to its
// start, and fresh parts (notifiers, ring command, caller ID) handed to the
// monitor as the program's start-up hands them.
#ifndef BELLSCAN_MONITOR_MONITOR_TESTING_H_
#define BELLSCAN_MONITOR_MONITOR_TESTING_H_

#include <string>

#include "monitor/caller_id.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "notify/ring_command.h"
#include "platform/dos/scratch_dir_testing.h"
#include "platform/pc/line.h"
#include "platform/loop/event_loop.h"
#include "platform/screen/fakes_testing.h"

class MonitorFixture {
 public:
  MonitorFixture();
  ~MonitorFixture();

  // Binds the ring log to name inside the temporary directory.
  void UseLog(const std::string& name);
  std::string ReadLog() const;
  // The machine fresh and served in the waits, `line` behind COM1, and COM1
  // opened as the program opens it (300 bit/s, 8N1); the clock at 10:00:00
  // on Friday, March 1, 1991.
  void OpenCom1(platform::Line& line);
  // The text of a screen row, glyph bytes as they are.
  static std::string Row(int row);

  platform::FakePlatform fake;
  platform::ScratchDir tmp;
  const std::string dir;
  notify::Notifiers notifiers;
  notify::RingCommand ring_command{platform::TheLoop()};
  CallerId caller_id{notifiers};
  ProgramParts parts;
};

#endif  // BELLSCAN_MONITOR_MONITOR_TESTING_H_
