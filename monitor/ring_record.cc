#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>

#include "clocktext/clocktext.h"
#include "monitor/call_watch.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "options/options.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/screen/screen_kit.h"

void (*BetweenLogLookAndCreate)() = nullptr;

namespace {

// Where a failed creation of the ring log is reported from.
constexpr std::uint16_t kLogCreateSegment = 0x0001;
constexpr std::uint16_t kLogCreateOffset = 0x0130;

// The ring's facts for whoever is told about it, with the texts of its
// log line, all of the one reading of the clock at the ring.
notify::RingEvent RingFacts(const platform::LocalTime& at) {
  notify::RingEvent event;
  event.time_text = TimeText(at.time);
  event.date_text = DateText(at.date);
  event.line = "Someone called at " + event.time_text + " on " + event.date_text;
  event.iso = notify::IsoText(at);
  event.rings = RingCount + 1;
  event.port = "COM" + LongText(ActivePort);
  event.device = Parts != nullptr ? Parts->devices[ActivePort] : std::string();
  event.log_path = LogPath();
  CallsAddCaller(event);
  return event;
}

constexpr int kLossRow = 25;
constexpr TextAttr kLossAttr = 12;

// The last reason a ring was not logged.
std::string loss_reason;

// What a DOS code says of a failed append, for one the look below cannot
// explain (a disk that filled up between the look and the write).
std::string CodeText(int code) {
  switch (code) {
    case platform::dos_error::kPathNotFound: return "no such directory";
    case platform::dos_error::kTooManyOpenFiles: return "too many open files";
    case platform::dos_error::kAccessDenied: return "access denied";
    case platform::dos_error::kDiskWriteFault: return "the disk did not take the line (full?)";
    case platform::dos_error::kWriteProtected: return "write-protected";
    case platform::dos_error::kDriveNotReady: return "input/output error";
    default: return "error " + LongText(code);
  }
}

// Why a line could not be appended to the file at path, by looking (never
// opening anything but a regular file, and that without blocking); empty
// when it looks as if it could. missing says whether the file is not there
// but its directory is, so that the first ring will try to create it.
std::string AppendProblem(const std::string& path, bool* missing = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
  }
  if (errno != ENOENT) return std::strerror(errno);
  const std::size_t slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0) {
    return errno == ENOENT ? "no such directory " + dir : dir + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (missing != nullptr) *missing = true;
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return dir + ": " + std::strerror(errno);
  }
  return {};
}


void TellRingNotLogged(const notify::RingEvent& event, int code) {
  ++RingsNotLogged;
  loss_reason = AppendProblem(TextPosixPath(LogFile));
  if (loss_reason.empty()) loss_reason = CodeText(code);
  const std::string time = TrimBlanks(event.time_text);
  if (NoScreen) {
    platform::Journal(platform::Priority::kError,
                      "ring at " + time + " not logged to " + LogPath() + ": " + loss_reason);
  } else {
    ShowOnLossRow("Ring at " + time + " not logged to " + LogPath() + ": " + loss_reason);
  }
}

}  // namespace

std::int64_t RingsNotLogged = 0;
std::int64_t CallsNotLogged = 0;
bool LossRowShown = false;

namespace {
std::string call_log_lost;
std::string call_loss_reason;
}  // namespace

void TellCallNotLogged(const std::string& log, const std::string& why) {
  ++CallsNotLogged;
  call_log_lost = log;
  call_loss_reason = why;
  std::string time = TrimBlanks(TimeText());
  const std::string text = "call at " + time + " not logged to " + log + ": " + why;
  if (NoScreen) {
    platform::Journal(platform::Priority::kError, text);
  } else {
    ShowOnLossRow("C" + text.substr(1));
  }
}

void ShowOnLossRow(std::string text) {
  if (text.size() > 80) text.resize(80);
  ScreenClearBlock(1, kLossRow, 80, kLossRow, ' ', 7);
  ScreenWrite(text, kLossRow, 1, kLossAttr);
  LossRowShown = true;
}

void CheckRingLog() {
  bool missing = false;
  const std::string problem = AppendProblem(TextPosixPath(LogFile), &missing);
  if (problem.empty()) return;
  // Monitoring starts all the same: a log that cannot be created at the
  // first ring still ends the program then, and one that is only
  // unwritable takes no rings, each of them told.
  const std::string what =
      missing ? "the ring log " + LogPath() + " cannot be created (" + problem +
                    "): the first ring will end the program"
              : "rings will not be logged to " + LogPath() + ": " + problem;
  if (NoScreen) {
    platform::Journal(platform::Priority::kWarning, what);
  } else {
    std::string shown = what;
    shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
    ShowOnLossRow(shown);
  }
}

std::string RingLossReport() {
  std::string report;
  if (RingsNotLogged != 0) {
    report = LongText(static_cast<std::int32_t>(RingsNotLogged)) +
             (RingsNotLogged == 1 ? " ring" : " rings") + " not logged to " + LogPath() + ": " +
             loss_reason;
  }
  if (CallsNotLogged != 0) {
    if (!report.empty()) report += "; ";
    report += LongText(static_cast<std::int32_t>(CallsNotLogged)) +
              (CallsNotLogged == 1 ? " call line" : " call lines") + " not logged to " +
              call_log_lost + ": " + call_loss_reason;
  }
  return report;
}

int RingLossExit() {
  if ((RingsNotLogged == 0 && CallsNotLogged == 0) || !NoScreen) return 0;
  platform::Journal(platform::Priority::kError, RingLossReport());
  return kExitRingsLost;
}

void AppendRingLog() { AppendRingLog(platform::TheClock().Now()); }

void AppendRingLog(const platform::LocalTime& at) {
  TextOpenRead(LogFile);
  const int probe = IoResult();
  if (LogFile.mode != platform::TextMode::kClosed) {
    TextClose(LogFile);
    IoResult();
  }
  if (probe == platform::dos_error::kFileNotFound) {
    if (BetweenLogLookAndCreate != nullptr) BetweenLogLookAndCreate();
    // Created and opened for appending in one step: another monitor that
    // found the log missing at the same moment may have made it and written
    // its ring since the look, and its line must stay.
    TextCreateAppend(LogFile);
    const int created = IoResult();
    if (created != 0) RuntimeError(created, kLogCreateSegment, kLogCreateOffset);
  } else {
    TextOpenAppend(LogFile);
  }
  const notify::RingEvent event = RingFacts(at);
  const std::string& line = event.line;
  TextWriteLine(LogFile, line);
  TextClose(LogFile);
  const int lost = IoResult();
  if (lost != 0) TellRingNotLogged(event, lost);
  // Without a screen the journal or pipe sees every ring, also one that the
  // log could not take.
  if (NoScreen) platform::Journal(platform::Priority::kNotice, line, STDOUT_FILENO);
  // Only now that the line is on disk are others told.
  LatestRingFacts = event;
  if (Parts != nullptr && Parts->notifiers != nullptr) Parts->notifiers->Ring(event);
}

void ShowRingHistory() { ShowRingHistory(platform::TheClock().Now()); }

void ShowRingHistory(const platform::LocalTime& at) {
  std::string line = "         The phone rang on " + DateText(at.date);
  line += " at " + TimeText(at.time);
  line += CallsRowCaller();
  if (line.size() > kHistoryLineCapacity) line.resize(kHistoryLineCapacity);
  if (RingCount < kHistoryLines) {
    RingHistory[static_cast<int>(RingCount)] = line;
  } else {
    for (int i = 1; i < kHistoryLines; ++i) RingHistory[i - 1] = std::move(RingHistory[i]);
    RingHistory[kHistoryLines - 1] = line;
  }
  for (int i = 0; i < kHistoryLines; ++i) DrawHistoryRow(i);
  ++RingCount;
}

void DrawHistoryRow(int index) {
  const std::string& shown = RingHistory[index];
  if (shown.empty()) return;
  ScreenWrite(shown, 5 + index, 1, 15);
  // A shorter line must not leave the tail of a longer one behind it.
  const int rest = 80 - static_cast<int>(shown.size());
  if (rest > 0) ScreenFill(rest, ' ', 5 + index, static_cast<int>(shown.size()) + 1, 15);
}
