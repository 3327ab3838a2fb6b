// Restores beside the counter through the real server: cashiers selling while
// the records are put back lose no answered sale, a backup of another shop
// waits for a confirmation naming it, oversized archives are refused before
// any work, files that cannot be written are reported, and staff access is
// restored only when asked for at the shop computer.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/crypto.h"
#include "suite/backup_archive.h"
#include "test_support.h"
#include "uorvane.h"

namespace fs = std::filesystem;
using testing_support::HttpCall;
using testing_support::HttpResponse;

namespace {

const char kPassword[] = "duka-2026";

// The items texts of all sales of a database file.
std::set<std::string> SaleItems(const std::string& path) {
  std::set<std::string> items;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT items_summary FROM sales", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW)
        items.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return items;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RestoreTest : public testing_support::ServerTest {
 protected:
  RestoreTest() { setenv("XDG_CONFIG_HOME", (folder_.Path() + "config").c_str(), 1); }
  ~RestoreTest() override { unsetenv("XDG_CONFIG_HOME"); }

  std::string Data() const { return folder_.Path() + "data/"; }
  HttpResponse Restore(nlohmann::json body) {
    body["passphrase"] = kPassword;
    return HttpCall(port_, "POST", "/api/orvane/backup/restore", body.dump());
  }
  bool Sell(const std::string& items) {
    auto reply = HttpCall(port_, "POST", "/api/sale",
                          nlohmann::json{{"paymentMode", "Cash"}, {"cashKES", 100}, {"itemsDesc", items}}.dump());
    return reply.status == 200 && reply.Json().value("ok", false);
  }
  std::string BackupNow() {
    auto run = HttpCall(port_, "POST", "/api/orvane/backup/run-now", nlohmann::json{{"passphrase", kPassword}}.dump());
    EXPECT_EQ(run.status, 200) << run.body;
    return run.Json().value("localPath", "");
  }
  // Seals an archive of our own making (the database of this shop's ledger
  // included when `withLedger`) into a backup file.
  std::string SealedArchive(nlohmann::json archive, const std::string& name) {
    archive["magic"] = "ORVANE_BACKUP_ARCHIVE_V1";
    std::string path = folder_.Path() + "elsewhere/" + name;
    fs::create_directories(folder_.Path() + "elsewhere");
    std::ofstream(path, std::ios::binary) << suite::SealBackup(archive.dump(), kPassword);
    return path;
  }
  nlohmann::json JsonEntry(const std::string& name, const std::string& content) {
    return {{"name", name}, {"kind", "json"}, {"dataBase64", platform::Base64Encode(content)}};
  }
};

// Three cashiers sell without pause while the records are put back, twenty
// times over: every sale answered "ok" is either in the restored ledger (it
// came after) or in the safety copy (it came before), never in neither.
TEST_F(RestoreTest, CashiersSellingThroughRestoresLoseNoAnsweredSale) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Sell("seed " + std::to_string(i)));
  const std::string backup = BackupNow();
  ASSERT_NE(backup, "");
  int refusedWhileHeld = 0;
  for (int run = 0; run < 20; ++run) {
    std::atomic<bool> stop{false};
    std::mutex answeredMutex;
    std::vector<std::string> answered;
    std::atomic<int> held{0};
    std::vector<std::thread> cashiers;
    for (int c = 0; c < 3; ++c) {
      cashiers.emplace_back([&, c] {
        for (int n = 0; !stop; ++n) {
          std::string items =
              "run " + std::to_string(run) + " cashier " + std::to_string(c) + " sale " + std::to_string(n);
          auto reply = HttpCall(port_, "POST", "/api/sale",
                                nlohmann::json{{"paymentMode", "Cash"}, {"cashKES", 100}, {"itemsDesc", items}}.dump());
          if (reply.status == 200 && reply.Json().value("ok", false)) {
            std::lock_guard<std::mutex> guard(answeredMutex);
            answered.push_back(items);
          } else if (reply.status == 503) {
            EXPECT_EQ(reply.Json()["error"], "Restoring records, try again in a moment") << reply.body;
            ++held;
          } else {
            ADD_FAILURE() << "run " << run << ": " << reply.status << " " << reply.body;
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto restored = Restore({{"filePath", backup}});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
    for (auto& t : cashiers) t.join();
    ASSERT_EQ(restored.status, 200) << "run " << run << ": " << restored.body;
    refusedWhileHeld += held;

    std::set<std::string> live = SaleItems(Data() + "tendaro.sqlite3");
    std::set<std::string> safety = SaleItems(Data() + "tendaro.sqlite3.pre_restore.bak");
    ASSERT_TRUE(live.count("seed 4")) << "run " << run;
    int lost = 0;
    for (const std::string& items : answered) {
      if (!live.count(items) && !safety.count(items)) {
        ++lost;
        ADD_FAILURE() << "run " << run << ": answered and lost: " << items;
      }
    }
    ASSERT_EQ(lost, 0);
    ASSERT_FALSE(answered.empty()) << "run " << run;
  }
  RecordProperty("refusedWhileHeld", refusedWhileHeld);
  // The shop's figures follow the restored ledger, and no scratch is left.
  EXPECT_EQ(Get("/api/state").status, 200);
  for (const auto& entry : fs::directory_iterator(folder_.Path() + "updates"))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(RestoreTest, AnotherShopsBackupWaitsForAConfirmationNamingIt) {
  ASSERT_TRUE(Sell("ours"));
  const std::string backup = BackupNow();
  // The backup is of a shop that has since been renamed here: to this shop
  // it reads as another's.
  ASSERT_EQ(PostJson("/api/settings", {{"shopName", "Duka Jipya"}, {"businessType", "retail"}})["ok"], true);
  ASSERT_TRUE(Sell("after rename"));
  auto asked = Restore({{"filePath", backup}});
  ASSERT_EQ(asked.status, 409) << asked.body;
  auto question = asked.Json();
  EXPECT_EQ(question["needsConfirmation"], true);
  std::string name = question["backupShopName"];
  EXPECT_NE(name, "");
  EXPECT_NE(question["error"].get<std::string>().find("\"" + name + "\""), std::string::npos) << question.dump();
  EXPECT_TRUE(SaleItems(Data() + "tendaro.sqlite3").count("after rename"));  // nothing changed

  auto wrong = Restore({{"filePath", backup}, {"confirmShop", "Some Other Name"}});
  EXPECT_EQ(wrong.status, 409);
  auto confirmed = Restore({{"filePath", backup}, {"confirmShop", name}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_FALSE(SaleItems(Data() + "tendaro.sqlite3").count("after rename"));

  // Another computer's backup names the computer when it carries no ledger.
  std::string foreign = SealedArchive(
      {{"machineId", "OVM-0000AAAA1111"}, {"files", {JsonEntry("orvane_profile.json", "{}")}}}, "f.orvbkp");
  auto machine = Restore({{"filePath", foreign}});
  ASSERT_EQ(machine.status, 409) << machine.body;
  EXPECT_EQ(machine.Json()["backupMachineId"], "OVM-0000AAAA1111");
  EXPECT_EQ(Restore({{"filePath", foreign}, {"confirmShop", "ovm-0000aaaa1111"}}).status, 200);
}

TEST_F(RestoreTest, OversizedArchivesAreRefusedBeforeAnyWork) {
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) many.push_back(JsonEntry("orvane_x" + std::to_string(i) + ".json", "{}"));
  std::string manyFiles = SealedArchive({{"files", many}}, "many.orvbkp");
  std::string deep = "{\"magic\":\"ORVANE_BACKUP_ARCHIVE_V1\",\"files\":[],\"x\":" + std::string(5000, '[') +
                     std::string(5000, ']') + "}";
  std::string deepFile = folder_.Path() + "elsewhere/deep.orvbkp";
  std::ofstream(deepFile, std::ios::binary) << suite::SealBackup(deep, kPassword);
  // A file far larger than any backup costs nothing to refuse: it is never read.
  std::string huge = folder_.Path() + "elsewhere/huge.orvbkp";
  { std::ofstream(huge, std::ios::binary) << "ORVBKP1|"; }
  fs::resize_file(huge, (600ull << 20));

  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string error;
  } cases[] = {
      {"entries", manyFiles, 422, "This backup holds 300 files; at most 256 can be restored."},
      {"nesting", deepFile, 422, "This backup file is nested deeper than any backup is."},
      {"file size", huge, 413, "This file is larger than 512 MiB, more than any backup this program restores."},
  };
  for (const Case& c : cases) {
    auto reply = Restore({{"filePath", c.path}});
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.Json()["error"], c.error) << c.name;
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(Data() + "orvane_x" + std::to_string(i) + ".json"));
}

TEST_F(RestoreTest, FilesThatCannotBeWrittenAreReportedAndNothingIsCalledSafe) {
  // A folder where a data file should be: the file cannot be written.
  fs::create_directories(Data() + "orvane_customers.json/held");
  std::string archive = SealedArchive(
      {{"files", {JsonEntry("orvane_profile.json", "{\"a\":1}"), JsonEntry("orvane_customers.json", "[]")}}},
      "partial.orvbkp");
  auto reply = Restore({{"filePath", archive}});
  EXPECT_EQ(reply.status, 500) << reply.body;
  auto result = reply.Json();
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["restoredFiles"], 1);
  EXPECT_EQ(result["failedFiles"], nlohmann::json::array({"orvane_customers.json"}));
  EXPECT_EQ(result["error"],
            "Restored 1 file(s), but these could not be written: orvane_customers.json. Try the restore again.");
  EXPECT_EQ(reply.body.find("restored safely"), std::string::npos);

  // An archive with nothing this program restores is no success either.
  std::string empty = SealedArchive({{"files", {JsonEntry("notes.txt", "x")}}}, "empty.orvbkp");
  auto nothing = Restore({{"filePath", empty}});
  EXPECT_EQ(nothing.status, 422);
  EXPECT_EQ(nothing.Json()["error"], "Backup archive contains no restorable files.");
}

TEST_F(RestoreTest, StaffAccessIsRestoredOnlyWhenAskedForAtTheShopComputer) {
  const std::string staff = "{\"enabled\":true,\"users\":[]}";
  std::string archive = SealedArchive(
      {{"files", {JsonEntry("orvane_rbac.json", staff), JsonEntry("orvane_profile.json", "{}")}}}, "staff.orvbkp");
  struct Case {
    const char* name;
    std::string peer;  // "" = the shop computer itself
    bool ask;
    bool restored;
  } cases[] = {
      {"not asked", "", false, false},
      {"asked from another device", "192.168.1.50", true, false},
      {"asked at the shop computer", "", true, true},
  };
  // The other device is one the shop knows, so what is tested is the
  // restore's own rule.
  api_->Manager()->devices.SetTrustEveryDevice(true);
  for (const Case& c : cases) {
    fs::remove(Data() + "orvane_rbac.json");
    api_->OverridePeerAddress(c.peer);
    auto reply = Restore({{"filePath", archive}, {"includeStaffAccess", c.ask}});
    api_->OverridePeerAddress("");
    if (reply.status == 403) continue;  // another device may not restore at all
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    EXPECT_EQ(fs::exists(Data() + "orvane_rbac.json"), c.restored) << c.name;
    auto result = reply.Json();
    if (c.restored) {
      EXPECT_EQ(FileText(Data() + "orvane_rbac.json"), staff);
      EXPECT_FALSE(result.contains("skippedFiles")) << c.name;
    } else {
      EXPECT_EQ(result["skippedFiles"], nlohmann::json::array({"orvane_rbac.json"})) << c.name;
      EXPECT_NE(result.value("note", "").find("Staff access"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
