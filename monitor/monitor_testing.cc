#include "monitor/monitor_testing.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "monitor/monitor.h"
#include "platform/textfile.h"
#include "platform/video.h"

MonitorFixture::MonitorFixture() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bellscan-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
  ActivePort = 1;
  WaitSeconds = 10;
  RingCount = 0;
  for (std::string& line : RingHistory) line.clear();
  RingsToStdout = false;
  IoResult();
  UseLog("RING.LOG");
}

MonitorFixture::~MonitorFixture() {
  std::error_code ec;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(dir, ec);
  IoResult();
}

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
