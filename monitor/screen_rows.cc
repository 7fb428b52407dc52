/*
 * Copies a range of screen rows, counted from 1, to a file descriptor as plain text lines.
 */
#include <string>

#include "monitor/monitor.h"
#include "platform/dos/exit.h"
#include "platform/screen/video.h"

void PrintScreenRows(int first, int last, int fd) {
  std::string text;
  for (int row = first; row <= last; ++row) {
    std::string line;
    for (const platform::Cell& cell : platform::Video().cells[row - 1]) {
      line += static_cast<char>(cell.glyph);
    }
    // On a blank row npos + 1 wraps to 0, so an empty line results.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  platform::WriteAll(text.data(), text.size(), fd);
}
