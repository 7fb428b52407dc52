// The signals the program answers: the polite ways to stop it end
// monitoring as a key would, a resized window is repainted, and a closed
// pipe is not fatal.
#ifndef BELLSCAN_PLATFORM_SIGNALS_H_
#define BELLSCAN_PLATFORM_SIGNALS_H_

namespace platform {

// SIGTERM, SIGHUP and SIGINT request a stop (RequestStop); SIGWINCH has the
// terminal console repaint; SIGPIPE is ignored, and so are SIGUSR1 and
// SIGUSR2 until the simulated line takes them. Interrupted calls resume.
void InstallStopSignals();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SIGNALS_H_
