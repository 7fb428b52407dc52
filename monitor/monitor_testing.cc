#include "monitor/monitor_testing.h"

#include "monitor/monitor.h"
#include "platform/dos/textfile.h"
#include "platform/screen/video.h"

MonitorFixture::MonitorFixture() : dir(tmp.path()) {
  ActivePort = 1;
  WaitSeconds = 10;
  RingCount = 0;
  for (std::string& line : RingHistory) line.clear();
  NoScreen = false;
  CallerIdOn = false;
  CallerIdInit = DefaultCallerIdInit;
  CallerIdStart();
  IoResult();
  UseLog("RING.LOG");
}

MonitorFixture::~MonitorFixture() { IoResult(); }

void MonitorFixture::UseLog(const std::string& name) {
  LogName = dir + "/" + name;
  LogFile = platform::TextFile{};
  TextAssign(LogFile, LogName);
}

std::string MonitorFixture::ReadLog() const { return platform::ReadFile(LogName); }

std::string MonitorFixture::Row(int row) {
  std::string text;
  for (int col = 1; col <= platform::kScreenCols; ++col) {
    text += static_cast<char>(platform::Video().cells[row - 1][col - 1].glyph);
  }
  return text;
}
