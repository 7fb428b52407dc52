#include "monitor/monitor_testing.h"

#include <fstream>
#include <sstream>

#include "monitor/monitor.h"
#include "platform/textfile.h"
#include "platform/video.h"

MonitorFixture::MonitorFixture() : dir(tmp.path()) {
  ActivePort = 1;
  WaitSeconds = 10;
  RingCount = 0;
  for (std::string& line : RingHistory) line.clear();
  NoScreen = false;
  IoResult();
  UseLog("RING.LOG");
}

MonitorFixture::~MonitorFixture() { IoResult(); }

void MonitorFixture::UseLog(const std::string& name) {
  LogName = dir + "/" + name;
  LogFile = platform::TextFile{};
  TextAssign(LogFile, LogName);
}

std::string MonitorFixture::ReadLog() const {
  std::ifstream in(LogName, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string MonitorFixture::Row(int row) {
  std::string text;
  for (int col = 1; col <= platform::kScreenCols; ++col) {
    text += static_cast<char>(platform::Video().cells[row - 1][col - 1].glyph);
  }
  return text;
}
