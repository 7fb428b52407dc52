// The program's start-up from the command line to the end of monitoring:
// the machine set up, the options read, the lines behind the ports settled,
// then MainProgram. main is only a call of it.
#ifndef BELLSCAN_MONITOR_PROGRAM_MAIN_H_
#define BELLSCAN_MONITOR_PROGRAM_MAIN_H_

// The exit code, when the program ends by returning rather than by one of
// its exits.
int ProgramMain(int argc, char** argv);

#endif  // BELLSCAN_MONITOR_PROGRAM_MAIN_H_
