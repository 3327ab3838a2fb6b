// Running the built program as a shop would: copied into an empty folder,
// started as a child process, its standard output read line by line.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace program_support {

// The built executable: $TENDARO_BINARY_DIR/tendaro when that is set, else the
// one beside the tests' folder of the build.
std::string BuiltProgram();

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of the child's standard output
};

// Starts the program with the arguments, without a display.
Child Launch(const std::string& program, const std::vector<std::string>& args);

// Reads standard output until a whole line arrives (or the child closes it).
std::string ReadLine(int fd);

// Waits up to 10 s for the child to end: its exit code, -1 when a signal
// ended it, -2 when it had to be killed.
int WaitExit(pid_t pid);

// Copies the built program into the folder; returns the copy's path.
std::string CopyProgramInto(const testing_support::TempFolder& folder);

// The port of a headless start, read from its first line of output; 0 when
// the line is not the expected one.
uint16_t ReadListeningPort(int fd, std::string* line = nullptr);

}  // namespace program_support
