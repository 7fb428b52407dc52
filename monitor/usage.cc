/*
 * Paints the help screen from a table of placed, coloured texts, beeps twice and ends the program
 * with status 1. When there is no screen, the painted rows also go to standard output.
 */
#include <unistd.h>

#include <string>

#include "clocktext/clocktext.h"
#include "monitor/monitor.h"
#include "platform/dos/exit.h"
#include "platform/screen/screen_kit.h"

namespace {

// One run of text in one colour. A row in two colours takes two entries, as row 9 does at columns
// 1 and 16.
struct UsageText {
  int row;
  int column;
  TextAttr attr;
  std::string_view text;
};

// The version line is filled in at run time; everything else is fixed.
constexpr UsageText kUsageScreen[] = {
    {1, 1, 14, "BELLSCAN.EXE"},
    {1, 14, 11, {}},
    {3, 1, 15, "USAGE:  BELLSCAN"},
    {3, 18, 14, "[/LOG=C:\\RING.LOG /PORT=1 /BAUD=300 /WAIT=10]"},
    {5, 1, 15, "        BellScan will use your modem to monitor and log every time the"},
    {6, 1, 15, "        phone rings to the screen and to a file."},
    {7, 1, 15, "        ALL command line parameters are OPTIONAL."},
    {9, 1, 14, "        /LOG="},
    {9, 16, 15, "Allows you to specify the path and file name of the ring log."},
    {10, 1, 15, "               The default is RING.LOG in the current directory."},
    {11, 1, 14, "        /PORT="},
    {11, 16, 15, "Allows you to specify the COM port to use.  1-4 are valid."},
    {12, 1, 15, "               The default is COM1:"},
    {13, 1, 14, "        /BAUD="},
    {13, 16, 15, "Sets the speed the port is set to.  50-115200 are valid"},
    {14, 1, 15, "               The default is 300 baud."},
    {15, 1, 14, "        /WAIT="},
    {15, 16, 15, "Sets the number of seconds after a ring to wait before resuming"},
    {16, 16, 15, "monitoring.  The default is 10 seconds, and 1-255 are valid."},
    {18, 1, 10, "        While the program is running, press any key to exit."},
};

}  // namespace

void ShowUsage() {
  ScreenClear();
  for (const UsageText& t : kUsageScreen) {
    // Only the entry at row 1, column 14 has an empty text.
    ScreenWrite(t.text.empty() ? VersionLine : t.text, t.row, t.column, t.attr);
  }
  CursorMoveTo(1, 18);
  // Reads back what the loop painted, so it must come after it. 18 is the table's last row: text
  // added below needs a larger number here.
  if (NoScreen) PrintScreenRows(1, 18, STDOUT_FILENO);
  Beep();
  Beep();
  ProgramExit(1);
}
