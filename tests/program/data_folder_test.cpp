// The data folder and the first port chosen on the command line, on the
// built program: the data goes where --data-dir says, nothing is written
// beside the program, and the start line names the folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "paths.h"
#include "program_support.h"
#include "test_support.h"

using program_support::Child;
using program_support::CopyProgramInto;
using program_support::Launch;
using program_support::ReadLine;
using program_support::WaitExit;
using testing_support::TempFolder;

namespace {

// Starts with a folder name that does not exist yet under a temporary parent, so the program has
// to create it. The two start lines are read in the order they are printed, and the files are
// looked at after a clean exit.
TEST(ProgramFolders, DataDirAndPortAreTakenFromTheCommandLine) {
  TempFolder programFolder, dataParent;
  const std::string program = CopyProgramInto(programFolder);
  const std::string data = dataParent.Path() + "till";
  // Picked just before the launch; the first line must name exactly this port, so falling back to
  // another one fails the test.
  const uint16_t port = testing_support::FreePort();
  Child child = Launch(program, {"--headless", "--data-dir", data, "--port", std::to_string(port)});
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(ReadLine(child.out),
            "[OrvaneCode] Local engine listening at http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(ReadLine(child.out), "[OrvaneCode] Data folder: " + data + " (chosen)");
  EXPECT_EQ(testing_support::HttpCall(port, "GET", "/api/state").status, 200);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
  close(child.out);

  EXPECT_TRUE(platform::FileExists(data + "/data/tendaro.sqlite3"));
  for (const char* folder : {"backups", "updates"})
    EXPECT_TRUE(platform::DirectoryExists(data + "/" + folder)) << folder;
  // The folder held nothing but the copied program at the start, so one entry named after it means
  // nothing was added.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(programFolder.Path())) {
    EXPECT_EQ(entry.path().filename(), "tendaro");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(ProgramFolders, AnOptionWithoutItsValueEndsWithUsageExitCode) {
  TempFolder folder;
  const std::string program = CopyProgramInto(folder);
  // A value left out, a port of 0 and a port that is not a number. The arguments go unquoted, so
  // the shell splits "--port 0" into two.
  for (const char* args : {"--data-dir", "--port 0", "--port=http"}) {
    SCOPED_TRACE(args);
    const std::string cmd = "'" + program + "' --headless " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
  // The refusal must come before the default data folder is created.
  EXPECT_FALSE(platform::DirectoryExists(folder.Path() + "data"));
}

}  // namespace
