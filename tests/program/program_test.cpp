// The built program, copied into an empty folder and run as a shop would.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "paths.h"
#include "test_support.h"

using testing_support::HttpCall;
using testing_support::TempFolder;

namespace {

std::string BuiltProgram() {
  const char* dir = std::getenv("TENDARO_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/tendaro";
}

struct Child {
  pid_t pid = -1;
  int out = -1;
};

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
    _exit(127);
  }
  close(pipefd[1]);
  return {pid, pipefd[0]};
}

// Reads standard output until a whole line arrives (or the child closes it).
std::string ReadLine(int fd) {
  std::string line;
  char c;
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

std::string CopyProgramInto(const TempFolder& folder) {
  std::string target = folder.Path() + "tendaro";
  std::filesystem::copy_file(BuiltProgram(), target);
  return target;
}

TEST(Program, HeadlessRunCreatesTheLedgerServesAndShutsDownOnSigterm) {
  TempFolder folder;
  std::string program = CopyProgramInto(folder);
  Child child = Launch(program, {"--headless"});
  ASSERT_GT(child.pid, 0);
  std::string line = ReadLine(child.out);
  const std::string prefix = "[OrvaneCode] Local engine listening at http://127.0.0.1:";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
  uint16_t port = static_cast<uint16_t>(std::atoi(line.c_str() + prefix.size()));
  EXPECT_GE(port, 18955);

  auto state = HttpCall(port, "GET", "/api/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.Json()["settings"]["shopName"], "Our Shop / Business");
  auto preset = HttpCall(port, "POST", "/api/preset", R"({"businessType":"wines"})");
  EXPECT_EQ(preset.Json()["settings"]["itemPlural"], "Drinks & Stock");
  auto saved = HttpCall(port, "POST", "/api/settings", R"({"shopName":"Baraka Wines"})");
  EXPECT_EQ(saved.Json()["ok"], true);

  std::string db = folder.Path() + "data/tendaro.sqlite3";
  EXPECT_TRUE(platform::FileExists(db));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
  close(child.out);
  std::error_code ec;
  auto walSize = std::filesystem::file_size(db + "-wal", ec);
  EXPECT_TRUE(ec || walSize == 0) << walSize;

  TShopDB reopened(db);
  EXPECT_EQ(reopened.GetSettings().shopName, "Baraka Wines");
  EXPECT_EQ(reopened
                .OpenQuery("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                           "'sqlite_%';")
                ->Int("n"),
            8);
}

TEST(Program, StartUpFailureExitsWith217AndSaysWhy) {
  TempFolder folder;
  std::string program = CopyProgramInto(folder);
  // A file where the data folder should be: the ledger cannot be created.
  ASSERT_TRUE(platform::WriteWholeFile(folder.Path() + "data", "not a folder"));
  std::string errFile = folder.Path() + "stderr.txt";
  std::string cmd = "'" + program + "' --headless 2>'" + errFile + "' >/dev/null";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 217);
  std::string err;
  ASSERT_TRUE(platform::ReadWholeFile(errFile, err));
  EXPECT_NE(err.find("data"), std::string::npos) << err;
}

}  // namespace
