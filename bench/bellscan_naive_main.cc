// bellscan_naive: the program with one of its savings undone, for the
// benchmark to set the built program's figures against. The first argument
// names the baseline; the rest go to the program as they would to bellscan.
//
//   bellscan_naive delay  ARGS...   every wait spins on the clock
//   bellscan_naive redraw ARGS...   every changed frame repaints all cells
//
// Built beside the benchmark only; the shipped program has no such switch.
#include <cstdio>
#include <string_view>

#include "monitor/program_main.h"
#include "platform/dos/system_clock.h"
#include "platform/screen/presenter.h"

int main(int argc, char** argv) {
  const std::string_view baseline = argc > 1 ? argv[1] : "";
  if (baseline == "delay") {
    platform::SetSpinningWaits(true);
  } else if (baseline == "redraw") {
    platform::SetRepaintWholeFrames(true);
  } else {
    std::fprintf(stderr, "usage: bellscan_naive delay|redraw [bellscan arguments]\n");
    return 2;
  }
  // The program sees its own name and its own arguments only.
  argv[1] = argv[0];
  return ProgramMain(argc - 1, argv + 1);
}
