/*
 * Points the monitor's globals at objects one fixture owns, from constructor to destructor, so two
 * fixtures must not be alive at once.
 */
#include "monitor/monitor_testing.h"

#include <gtest/gtest.h>

#include "monitor/monitor.h"
#include "platform/dos/textfile.h"
#include "platform/pc/board.h"
#include "platform/screen/video.h"
#include "platform/setup/machine_setup.h"
#include "serial/com.h"

MonitorFixture::MonitorFixture() : dir(tmp.path()) {
  ResetProgramState();
  parts.notifiers = &notifiers;
  parts.ring_command = &ring_command;
  parts.caller_id = &caller_id;
  parts.devices.fill("SIM");
  // ResetProgramState leaves Parts alone, so it is set here.
  Parts = &parts;
  IoResult();
  UseLog("RING.LOG");
}

MonitorFixture::~MonitorFixture() {
  IoResult();
  // The pointer would dangle once the members are gone.
  Parts = nullptr;
}

void MonitorFixture::UseLog(const std::string& name) {
  LogName = dir + "/" + name;
  LogFile = platform::TextFile{};
  TextAssign(LogFile, LogName);
}

void MonitorFixture::OpenCom1(platform::Line& line) {
  platform::ResetMachine();
  platform::ServeMachineInWaits();
  platform::AttachLine(1, &line);
  ComInit();
  // On failure this returns from OpenCom1 only: line settings and clock are skipped, yet the
  // calling test runs on.
  ASSERT_TRUE(ComOpen(1, 1024, 1024));
  ComSetLine(1, 300, 8, 'N', 1);
  fake.clock.SetTime(10, 0, 0);
  fake.clock.SetDate(1991, 3, 1, 5);
}

std::string MonitorFixture::ReadLog() const { return platform::ReadFile(LogName); }

std::string MonitorFixture::Row(int row) {
  std::string text;
  for (int col = 1; col <= platform::kScreenCols; ++col) {
    // Rows and columns count from 1, cells from 0: row 25 reads cells[24].
    text += static_cast<char>(platform::Video().cells[row - 1][col - 1].glyph);
  }
  return text;
}
