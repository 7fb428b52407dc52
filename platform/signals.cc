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
}

}  // namespace platform
