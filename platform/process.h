// Running other programs: started directly with their arguments, never
// through a shell, so no argument is ever read as a command.
#pragma once
#include <string>
#include <vector>

namespace platform {

// What one run of a program gave.
struct TProcessResult {
  bool started = false;   // the program could be started
  bool timedOut = false;  // it ran past the time-out and was killed
  int exitCode = -1;      // its exit code; -1 when it did not exit normally
  std::string output;     // standard output and standard error as one text, trimmed
};

// Runs `program` (found on PATH when it holds no "/") with each element of
// `args` as one argument. Standard input is empty; standard output and
// standard error go to one pipe that is read while the program runs (reads of
// up to 4096 bytes, 25 ms polls). With `timeoutMs` of 1 or more, a program
// still running after that many milliseconds is killed together with its
// process group. No descriptor of ours leaks into the child. Waits for the
// end of the run on the calling thread.
TProcessResult RunProcessDetailed(const std::string& program, const std::vector<std::string>& args, int timeoutMs);

// The same as a success flag: true exactly when the program exited with
// code 0 within the time-out. `output` receives the trimmed output (whatever
// was gathered, also on failure).
bool RunProcess(const std::string& program, const std::vector<std::string>& args, int timeoutMs, std::string& output);

// Starts `program` with `args` and does not wait for it: it gets an empty
// standard input, its own process group, and none of our descriptors beyond
// standard output and error; its exit is collected on the side. True when it
// could be started.
bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
