// Files with customers' data stay the shop user's own, and what a program
// stopped midway leaves behind is swept at the next start.
#include "leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "paths.h"
#include "secure_files.h"
#include "test_support.h"
#include "uorvane.h"

namespace {

// Returns the permission bits alone. When stat fails it returns 07777, which no masked mode can
// equal, so a missing file fails every mode comparison instead of passing by chance.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777;
}

// Makes a one-letter file whose last change lies age seconds back. An ASSERT that fails here
// leaves this helper only; the calling test goes on.
void Write(const std::string& path, std::time_t age) {
  ASSERT_TRUE(platform::WriteWholeFile(path, "x")) << path;
  // Starts at 0644 whatever the umask, so that a later 0600 can only come from the code under
  // test.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const std::time_t when = std::time(nullptr) - age;
  // The first entry is the access time, the second the modification time; both get the same whole
  // second.
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(Leftovers, ScratchNames) {
  const struct {
    const char* name;
    // Handed straight to IsScratchFileName. The two req_4021_99.hdr rows differ in this flag
    // alone: false keeps the file, true makes it scratch.
    bool inScratchFolder;
    bool scratch;
  } cases[] = {
      {"orvane_integrations.json.tmp_Ab12Cd", false, true},
      {"backup_2026.orvbkp.tmp_123456", false, true},
      {"orvane_sms_log.json.7.tmp", false, true},
      {"official_closing_register.html.part", false, true},
      {"orvane_integrations.json", false, false},
      {"tendaro.sqlite3", false, false},
      {"tendaro.sqlite3-wal", false, false},
      {"tendaro.sqlite3-journal", false, false},
      {".tmp", false, false},
      {"req_4021_99.hdr", false, false},
      {"req_4021_99.hdr", true, true},
      {"snap_4021_99.sqlite3", true, true},
      {"restore_4021_99.sqlite3-journal", true, true},
      {"tendaro_1.3.0_linux64.bin", true, false},
      {"apply_update.sh", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::IsScratchFileName(c.name, c.inScratchFolder), c.scratch) << c.name << " " << c.inScratchFolder;
}

// Every file is written with a set age, the sweep runs once, and then both what it removed and
// what it left are compared with the table.
TEST(Leftovers, TheStartSweepsOldScratchFilesAndNarrowsTheExports) {
  testing_support::TempFolder folder;
  const std::string base = folder.Path();
  // The last folder has .tmp_ in its name, as scratch files do, so the sweep must tell folders
  // from files and not go by the name alone.
  for (const char* sub : {"data", "exports", "backups", "updates", "data/x.tmp_dir"})
    ASSERT_TRUE(platform::ForceDirectories(base + sub, 0755));
  // In seconds. The age limit lies somewhere between the two; this test does not fix where.
  const std::time_t old = 3600, fresh = 5;
  const struct {
    const char* path;
    std::time_t age;
    bool kept;
  } files[] = {
      {"data/orvane_business.json.tmp_Q1w2E3", old, false},
      {"data/orvane_sms_log.json.3.tmp", old, false},
      {"data/tendaro.sqlite3-wal", old, true},
      {"data/orvane_business.json", old, true},
      {"data/orvane_customers.json.tmp_Z9y8X7", fresh, true},  // another copy may be writing it
      {"exports/official_closing_register.html.part", old, false},
      {"exports/counter_sales_register.csv", old, true},
      {"backups/tendaro_2026.orvbkp.tmp_88", old, false},
      {"backups/tendaro_2026.orvbkp", old, true},
      {"updates/req_12_34.hdr", old, false},
      {"updates/snap_12_34.sqlite3", old, false},
      {"updates/tendaro_1.3.0_linux64.bin", old, true},
  };
  for (const auto& f : files) Write(base + f.path, f.age);

  platform::TidyFoldersAtStart(base);

  for (const auto& f : files) EXPECT_EQ(platform::FileExists(base + f.path), f.kept) << f.path;
  EXPECT_TRUE(platform::DirectoryExists(base + "data/x.tmp_dir")) << "folders are never swept";
  EXPECT_EQ(Mode(base + "exports"), 0700u);
  EXPECT_EQ(Mode(base + "exports/counter_sales_register.csv"), 0600u);
  EXPECT_EQ(Mode(base + "backups/tendaro_2026.orvbkp"), 0644u) << "only the exports are narrowed";
}

TEST(Leftovers, PrivateWritesLeaveNoScratchFileAndAreTheUsersAlone) {
  testing_support::TempFolder folder;
  const std::string path = folder.Path() + "orvane_business.json";
  ASSERT_TRUE(platform::WriteWholeFile(path, "old"));
  // Opens the existing file to others first: a private write that kept the old file's mode would
  // leave 0644 and fail below.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(platform::WritePrivateFile(path, "new"));
  std::string text;
  ASSERT_TRUE(platform::ReadWholeFile(path, text));
  EXPECT_EQ(text, "new");
  EXPECT_EQ(Mode(path), 0600u);
  // A minimum age of zero lets even a file made this instant count, so a result of 0 means that
  // the write left no scratch file.
  EXPECT_EQ(platform::SweepScratchFiles(folder.Path(), true, std::chrono::seconds(0)), 0) << "nothing left beside it";
}

class PrivateFilesTest : public testing_support::ServerTest {};

TEST_F(PrivateFilesTest, SuiteFilesAndExportsAreTheShopUsersAlone) {
  ASSERT_EQ(Post("/api/orvane/integrations", nlohmann::json{{"modemPort", "/dev/ttyUSB0"}}).status, 200);
  EXPECT_EQ(Mode(folder_.Path() + "data/orvane_integrations.json"), 0600u);

  ASSERT_EQ(Post("/api/templates", nlohmann::json::object()).Json()["ok"], true);
  // The reply is not checked: a header line without rows is enough, as what matters is the
  // uploaded copy looked for below.
  Post("/api/import-mpesa-csv", nlohmann::json{{"csvText", "Receipt No.,Completion Time\n"}});
  ASSERT_EQ(Post("/api/export-reports", nlohmann::json{{"kind", "register"}}).Json()["ok"], true);
  const std::string exports = folder_.Path() + "exports/";
  EXPECT_EQ(Mode(exports), 0700u);
  // The three requests above must together leave these five files. Mode gives 07777 for a missing
  // one, so the loop proves that each exists as well.
  for (const char* name :
       {"mpesa_statement_template.csv", "etims_invoices_template.csv", "uploaded_mpesa_statement.csv",
        "official_closing_register.html", "counter_sales_register.csv"})
    EXPECT_EQ(Mode(exports + name), 0600u) << name;
}

}  // namespace
