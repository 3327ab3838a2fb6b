#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "process.h"
#include "text.h"

extern char** environ;

namespace platform {

namespace {

// Spawn settings every child gets: the program blocks SIGINT and SIGTERM
// for its watcher thread, and children must not inherit that, nor die with
// our own Ctrl+C (they get a process group of their own, which also lets a
// time-out kill everything they started).
class TSpawnSetup {
 public:
  TSpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  // Starts the program; the pid, or -1.
  pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> copies;
    copies.reserve(args.size() + 1);
    copies.push_back(program);
    for (const std::string& a : args) copies.push_back(a);
    std::vector<char*> argv;
    for (std::string& c : copies) argv.push_back(c.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ) != 0) return -1;
    return pid;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Reads what is available now; false once the pipe has reached its end.
bool ReadAvailable(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

TProcessResult RunProcessDetailed(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  TProcessResult result;
  if (program.empty()) return result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  pid_t pid = -1;
  {
    TSpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    pid = setup.Spawn(program, args);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  result.started = true;
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  const auto start = std::chrono::steady_clock::now();
  bool pipeOpen = true;
  int status = 0;
  for (;;) {
    if (pipeOpen) pipeOpen = ReadAvailable(fds[0], result.output);
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exitCode = ExitCodeOf(status);
      break;
    }
    if (done < 0 && errno != EINTR) break;  // lost track of the child
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (timeoutMs >= 1 && elapsed > timeoutMs) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timedOut = true;
      break;
    }
    if (pipeOpen) {
      pollfd p{fds[0], POLLIN, 0};
      poll(&p, 1, 25);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // What is left on the pipe; a grandchild that keeps the pipe open is not
  // waited for.
  if (pipeOpen) ReadAvailable(fds[0], result.output);
  close(fds[0]);
  result.output = Trim(result.output);
  return result;
}

bool RunProcess(const std::string& program, const std::vector<std::string>& args, int timeoutMs, std::string& output) {
  TProcessResult r = RunProcessDetailed(program, args, timeoutMs);
  output = r.output;
  return r.started && !r.timedOut && r.exitCode == 0;
}

bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return false;
  pid_t pid = -1;
  {
    TSpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    pid = setup.Spawn(program, args);
  }
  if (pid < 0) return false;
  // Collect the exit on the side so the child leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
