// One way out of the program for every end: the registered exit actions run
// (newest first: close the port, then restore the terminal), then the process
// ends with its code.
#ifndef BELLSCAN_PLATFORM_DOS_EXIT_H_
#define BELLSCAN_PLATFORM_DOS_EXIT_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

using ExitAction = void (*)();
// Registers an action to run on every end of the program. Registering the
// same action twice keeps one.
void AtProgramExit(ExitAction action);
// Registers what an object puts back on every end of the program, for as
// long as the object stands: registering again for the same owner replaces
// its action, and the owner withdraws it (ForgetExitAction) before it goes.
void AtProgramExit(const void* owner, std::function<void()> action);
void ForgetExitAction(const void* owner);
// Writes all of data to a file descriptor (standard output by default), as
// far as it will take it.
void WriteAll(const char* data, std::size_t size, int fd = 1);
// Runs and forgets the registered actions, newest first (tests use this).
void RunExitActions();

}  // namespace platform

// Ends the process with the exit code after the exit actions.
[[noreturn]] void ProgramExit(int code);

// The fatal-error report: "Runtime error NNN at SSSS:OOOO." + CR LF on
// standard output after the exit actions, then ends with code as exit code.
// The two hexadecimal groups name where the failure was detected. Where
// standard output is the journal's stream, the report is a journal line
// filed as an error ("<3>", no CR).
[[noreturn]] void RuntimeError(int code, std::uint16_t segment, std::uint16_t offset);

#endif  // BELLSCAN_PLATFORM_DOS_EXIT_H_
