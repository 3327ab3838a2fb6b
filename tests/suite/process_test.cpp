#include "process.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "suite_support.h"

namespace {

using platform::RunProcess;
using platform::RunProcessDetailed;

TEST(RunProcess, OutputExitCodesAndArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool success;
    int exitCode;
    std::string output;
  } cases[] = {
      {"output trimmed", {"out:  hello  "}, true, 0, "hello"},
      {"standard error merged", {"out:one", "err:two", "out:three"}, true, 0, "one\ntwo\nthree"},
      {"non-zero exit fails", {"out:partial", "exit:3"}, false, 3, "partial"},
      {"arguments reach the program whole, no shell",
       {"args", "a b", "$(touch x);`id`", "'\"", ""},
       true,
       0,
       "[args]\n[a b]\n[$(touch x);`id`]\n['\"]\n[]"},
  };
  for (const Case& c : cases) {
    auto r = RunProcessDetailed(RUN_HELPER, c.args, 5000);
    EXPECT_TRUE(r.started) << c.name;
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    std::string output;
    EXPECT_EQ(RunProcess(RUN_HELPER, c.args, 5000, output), c.success) << c.name;
    EXPECT_EQ(output, c.output) << c.name;
  }
}

TEST(RunProcess, ReadsLargeOutputWhileTheProgramRuns) {
  // More than a pipe holds: the program would block if nobody read.
  std::string output;
  ASSERT_TRUE(RunProcess(RUN_HELPER, {"big:1000000"}, 10000, output));
  EXPECT_EQ(output.size(), 1000000u);
}

TEST(RunProcess, ATimeOutKillsTheProgramAndItsChildren) {
  testing_support::TempFolder folder;
  const std::string marker = folder.Path() + "child-survived";
  const auto start = std::chrono::steady_clock::now();
  auto r = RunProcessDetailed(RUN_HELPER, {"out:started", "child:600", marker, "sleep:10000", "out:never"}, 300);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.output, "started");
  EXPECT_LT(took, std::chrono::seconds(3));
  std::string output;
  EXPECT_FALSE(RunProcess(RUN_HELPER, {"sleep:5000"}, 100, output));
  // The helper's own child went with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunProcess, NoTimeOutBelowOneMillisecond) {
  std::string output;
  EXPECT_TRUE(RunProcess(RUN_HELPER, {"sleep:200", "out:done"}, 0, output));
  EXPECT_EQ(output, "done");
}

TEST(RunProcess, AMissingProgramFails) {
  auto r = RunProcessDetailed("/nonexistent/program", {}, 1000);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.output, "");
  std::string output = "stale";
  EXPECT_FALSE(RunProcess("no-such-program-on-path-xyz", {"a"}, 1000, output));
  EXPECT_EQ(output, "");
  EXPECT_FALSE(RunProcess("", {}, 1000, output));
}

TEST(RunProcess, NoDescriptorOfOursLeaksIntoTheChild) {
  testing_support::TempFolder folder;
  FILE* open = std::fopen((folder.Path() + "held.txt").c_str(), "w");  // not close-on-exec
  ASSERT_NE(open, nullptr);
  std::string output;
  ASSERT_TRUE(RunProcess(RUN_HELPER, {"fds"}, 5000, output));
  std::fclose(open);
  EXPECT_EQ(output, "end");
}

}  // namespace
