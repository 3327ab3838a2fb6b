/*
 * Locates and copies the built executable, runs it as a child with its output on a pipe, and reads
 * its start line and exit code. A test copies the program, launches the copy, reads the port from
 * the pipe, then signals the child and waits for it. The caller owns the pipe's read end and
 * closes it.
 */
#include "program_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "paths.h"

namespace program_support {

std::string BuiltProgram() {
  const char* dir = std::getenv("TENDARO_BINARY_DIR");
  if (dir && platform::FileExists(std::string(dir) + "/tendaro")) return std::string(dir) + "/tendaro";
  // The test programs live in <build>/tests, the program in <build>.
  return platform::ExecutableFolder() + "../tendaro";
}

Child Launch(const std::string& program, const std::vector<std::string>& args) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. It skips the exit handlers and buffered output inherited from
    // the test process.
    _exit(127);
  }
  // If the parent kept this end open, ReadLine would not see the end of output when the child
  // dies.
  close(pipefd[1]);
  return {pid, pipefd[0]};
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  // One byte at a time, so nothing after the newline is taken from the next call.
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') break;
    line += c;
  }
  return line;
}

int WaitExit(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

std::string CopyProgramInto(const testing_support::TempFolder& folder) {
  std::string target = folder.Path() + "tendaro";
  std::filesystem::copy_file(BuiltProgram(), target);
  return target;
}

uint16_t ReadListeningPort(int fd, std::string* line) {
  const std::string prefix = "[OrvaneCode] Local engine listening at http://127.0.0.1:";
  std::string text = ReadLine(fd);
  if (line) *line = text;
  if (text.compare(0, prefix.size(), prefix) != 0) return 0;
  // The number ends at the slash: "18955/" gives 18955.
  return static_cast<uint16_t>(std::atoi(text.c_str() + prefix.size()));
}

}  // namespace program_support
