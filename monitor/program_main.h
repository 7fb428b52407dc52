// The program's start-up from the command line to the end of monitoring,
// and its composition root: it owns the machine (platform::Machine: the PC
// and the lines behind its ports) and the program's Linux-side objects for
// the whole run, reads the options, settles the lines, and hands them all
// to MainProgram. main is only a call of it; a start-up of its own (the
// benchmark's) gives the lines other seams to stand on.
#ifndef BELLSCAN_MONITOR_PROGRAM_MAIN_H_
#define BELLSCAN_MONITOR_PROGRAM_MAIN_H_

#include "platform/setup/machine_setup.h"

// The exit code, when the program ends by returning rather than by one of
// its exits.
int ProgramMain(int argc, char** argv, platform::MachineSeams seams = {});

#endif  // BELLSCAN_MONITOR_PROGRAM_MAIN_H_
