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
// and SIGUSR2 until the simulated line takes them. SIGXFSZ is ignored too:
// a write past a file-size limit then fails, and the line it carried is
// cut back whole, instead of the program ending in the middle of a line.
// Interrupted calls resume.
void InstallStopSignals(WindowChangeHandler on_window_change = nullptr);

// Run from signal handlers: async-signal-safe calls only.
using SignalHook = void (*)();

// Every other signal whose default ends the process (SIGQUIT, SIGALRM,
// SIGXCPU, the real-time signals, ...) first calls release, which gives the
// terminal back as it was found, then ends the process the same way: the
// default action again, so the parent sees the signal and a core is dumped
// where it would be. SIGTSTP calls release and then stops the process as
// its default would; SIGCONT calls on_continue. A signal that someone else
// handles already (a sanitizer's fault handlers) is left to them.
void InstallReleaseSignals(SignalHook release, SignalHook on_continue);

// The program should stop as if a key were waiting. Safe to call from a
// signal handler.
void RequestStop();
bool StopRequested();
void ClearStopRequest();  // for tests

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_DOS_SIGNALS_H_
