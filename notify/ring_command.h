// The ring command ("/EXEC"): a shell command started for every ring, with
// the ring's facts in its environment, never in its text. It runs beside
// the monitor: started without waiting, its end noticed by the event loop
// through a pidfd, and reaped there. The composition root builds one and
// adds its Notifier() when the option names a command.
#ifndef BELLSCAN_NOTIFY_RING_COMMAND_H_
#define BELLSCAN_NOTIFY_RING_COMMAND_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "notify/notifiers.h"
#include "notify/ring_event.h"
#include "platform/loop/event_loop.h"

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

struct RingCommandTally {
  int rings = 0;    // rings the command was asked for
  int started = 0;
  int failed = 0;   // could not start, exit status not 0, or killed by a signal
  int skipped = 0;  // rings that found every slot busy
  std::string last_reason;
};

// Which events start the command ("--exec-events"): a ring, its caller's
// report, the end of a call. A ring and a caller unless told.
struct CommandEvents {
  bool ring = true;
  bool caller = true;
  bool call = false;
};
// Reads "ring,caller,call" (any of them, in any order, comma-separated);
// empty on success, else what is wrong with the list.
std::string ParseCommandEvents(const std::string& list, CommandEvents& events);

// The variables the command finds in its environment for the event.
std::vector<std::string> RingCommandVariables(const RingEvent& event);

class RingCommand {
 public:
  explicit RingCommand(platform::EventLoop& loop) : loop_(loop) {}
  // Ends what still runs (SIGKILL) and reaps it.
  ~RingCommand();
  RingCommand(const RingCommand&) = delete;
  RingCommand& operator=(const RingCommand&) = delete;

  // Sets the command (empty: none) and where its output and the reports of
  // failures go (journal_fd, in kJournal).
  void SetUp(const std::string& command, CommandOutput output, int journal_fd = 2);
  void SetEvents(const CommandEvents& events) { events_ = events; }
  // Starts the command for an event through /bin/sh -c, if it is one of
  // those chosen.
  void Run(const RingEvent& event);
  // Gives the commands still running grace_ms to end, running the event
  // loop meanwhile, then ends them (SIGTERM to each one's process group,
  // SIGKILL a second later) and reaps them.
  void Finish(int grace_ms = kRingCommandGraceMs);
  int Running() const;

  RingCommandTally Counts() const { return tally_; }
  // "ring command: 2 of 7 failed, last: exit status 3; 1 ring skipped", or
  // empty when every command ran and succeeded.
  std::string Report() const;
  // What the monitor's notifiers call; the command must outlive them.
  Notifier AsNotifier();

 private:
  struct Slot {
    pid_t pid = -1;
    int pidfd = -1;  // -1 without pidfds: then reaped at the next ring or at the end
  };
  void Journal(const std::string& text, bool info = false) const;
  void TellDroppedOutput();
  void OutputLine(std::string_view line);
  void EmitOutputLines(bool all);
  // Reads at most `most` bytes of what the commands wrote.
  void ReadOutput(std::size_t most);
  void Failed(const std::string& reason);
  void Forget(Slot& slot);
  bool Reap(Slot& slot, bool wait);
  void ReapEnded();
  void OpenOutputPipe();
  void CloseOutputPipe();
  void WaitForEnds(int ms);
  void KillAll();

  platform::EventLoop& loop_;
  std::string command_;
  CommandEvents events_;
  CommandOutput output_to_ = CommandOutput::kDiscard;
  int journal_ = 2;
  Slot running_[kMaxRingCommands];
  RingCommandTally tally_;
  // Set while the end of the program ends what still runs: that end is not
  // the command's failure.
  bool ending_ = false;
  // One pipe takes the output of every command in journal mode; the
  // program keeps its write end to hand to the next command.
  int output_read_ = -1;
  int output_write_ = -1;
  std::string partial_output_;
  // The second the lines filed are counted in (loop time), how many, and
  // how many more were dropped since the journal was last told.
  std::int64_t output_second_ = 0;
  int output_lines_ = 0;
  long long output_dropped_ = 0;
};

}  // namespace notify

#endif  // BELLSCAN_NOTIFY_RING_COMMAND_H_
