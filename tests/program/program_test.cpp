// The built program, copied into an empty folder and run as a shop would.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "paths.h"
#include "program_support.h"
#include "test_support.h"

using program_support::Child;
using program_support::CopyProgramInto;
using program_support::Launch;
using program_support::ReadLine;
using program_support::WaitExit;
using testing_support::HttpCall;
using testing_support::TempFolder;

namespace {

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
