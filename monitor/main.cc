// bellscan: logs every ring of a telephone line watched through a modem.
#include "monitor/program_main.h"

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
