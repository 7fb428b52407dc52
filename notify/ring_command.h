// The ring command ("/EXEC"): a shell command started for every ring, with
// the ring's facts in its environment, never in its text. It runs beside
// the monitor: started without waiting, its end noticed by the program's
// waits through a pidfd, and reaped there.
#ifndef BELLSCAN_NOTIFY_RING_COMMAND_H_
#define BELLSCAN_NOTIFY_RING_COMMAND_H_

#include <string>
#include <vector>

#include "notify/notifiers.h"
#include "notify/ring_event.h"

namespace notify {

// Where a command's standard output and standard error go.
enum class CommandOutput {
  kDiscard,  // /dev/null: the screen is the program's own
  kJournal,  // to journal_fd, each line after "ring command: "
};

// At most this many commands run at once; a ring that finds them all still
// running starts none and is counted as skipped.
inline constexpr int kMaxRingCommands = 3;
// How long running commands have at the end before they get SIGTERM.
inline constexpr int kRingCommandGraceMs = 2000;

// Sets the command (empty: none) and where its output and the reports of
// failures go (journal_fd, in kJournal).
void RingCommandSetUp(const std::string& command, CommandOutput output, int journal_fd = 2);
// Which events start the command ("--exec-events"): a ring, its caller's
// report, the end of a call. A ring and a caller unless told.
struct CommandEvents {
  bool ring = true;
  bool caller = true;
  bool call = false;
};
void RingCommandSetEvents(const CommandEvents& events);
// Reads "ring,caller,call" (any of them, in any order, comma-separated);
// empty on success, else what is wrong with the list.
std::string ParseCommandEvents(const std::string& list, CommandEvents& events);

// Starts the command for an event through /bin/sh -c, if it is one of
// those chosen.
void RingCommandRun(const RingEvent& event);
// Gives the commands still running grace_ms to end, then ends them
// (SIGTERM to each one's process group, SIGKILL a second later) and reaps
// them.
void RingCommandFinish(int grace_ms = kRingCommandGraceMs);
int RingCommandsRunning();

struct RingCommandTally {
  int rings = 0;    // rings the command was asked for
  int started = 0;
  int failed = 0;   // could not start, exit status not 0, or killed by a signal
  int skipped = 0;  // rings that found every slot busy
  std::string last_reason;
};
RingCommandTally RingCommandCounts();
// "ring command: 2 of 7 failed, last: exit status 3; 1 ring skipped", or
// empty when every command ran and succeeded.
std::string RingCommandReport();
// The variables the command finds in its environment for the event.
std::vector<std::string> RingCommandVariables(const RingEvent& event);

Notifier RingCommandNotifier();

// Ends what runs, forgets the command and the counts (for tests).
void RingCommandReset();

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_RING_COMMAND_H_
