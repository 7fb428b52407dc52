// The signals the program answers, and the stop request they raise: the
// polite ways to stop it end monitoring as a key would, a resized window is
// handed to whoever draws, and a closed pipe is not fatal.
#ifndef BELLSCAN_PLATFORM_DOS_SIGNALS_H_
#define BELLSCAN_PLATFORM_DOS_SIGNALS_H_

namespace platform {

// Run from the SIGWINCH handler: must only note the change.
using WindowChangeHandler = void (*)();

// SIGTERM, SIGHUP and SIGINT request a stop (RequestStop); SIGWINCH calls
// on_window_change when there is one; SIGPIPE is ignored, and so are SIGUSR1
// and SIGUSR2 until the simulated line takes them. Interrupted calls resume.
void InstallStopSignals(WindowChangeHandler on_window_change = nullptr);

// The program should stop as if a key were waiting. Safe to call from a
// signal handler.
void RequestStop();
bool StopRequested();
void ClearStopRequest();  // for tests

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_SIGNALS_H_
