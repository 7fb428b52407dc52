#include "platform/signals.h"

#include <csignal>

#include "platform/screen_kit.h"
#include "platform/terminal_console.h"

namespace platform {
namespace {

void OnStopSignal(int) { RequestStop(); }
void OnWindowChange(int) { NoteWindowResize(); }

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallStopSignals() {
  Install(SIGTERM, OnStopSignal);
  Install(SIGHUP, OnStopSignal);
  Install(SIGINT, OnStopSignal);
  Install(SIGWINCH, OnWindowChange);
  Install(SIGPIPE, SIG_IGN);
  // A stray SIGUSR1 or SIGUSR2 must not end a monitor on a real line; the
  // simulated line takes them over when it is chosen.
  Install(SIGUSR1, SIG_IGN);
  Install(SIGUSR2, SIG_IGN);
}

}  // namespace platform
