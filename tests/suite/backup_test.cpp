// Backups through the real server: settings and their refusals, a run packing
// the data folder, restore while the shop keeps selling, the refusals of a
// restore, pruning, listing, downloads, the schedule and the remote vault.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/crypto.h"
#include "stand_in_suite_service.h"
#include "suite/backup_archive.h"
#include "suite/backup_files.h"
#include "suite/backup_manifest.h"
#include "suite/backup_runs.h"
#include "suite/restore_database.h"
#include "test_support.h"
#include "uorvane.h"

namespace fs = std::filesystem;
using testing_support::HttpCall;
using testing_support::HttpResponse;
using testing_support::PinnedClock;
using testing_support::TempFolder;

namespace {

// Long enough for the minimum of four characters that the settings demand.
const char kPassword[] = "duka-2026";

// Missing parent folders are created first, since opening a stream does not create them. The
// stream closes at the end of the statement, so the server can read the whole file at once.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so a check that expects content fails instead of
// throwing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs SQL on a database file of its own connection and gives the first
// column of the first row.
std::string SqlValue(const std::string& path, const std::string& sql) {
  // An error, an empty result and a NULL come back as an empty string. Numbers come back as text,
  // so callers compare with "1" rather than 1.
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0)) {
      // Copied while the statement is alive, because the text belongs to it and is gone after
      // finalize.
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    // Finalizing a null statement does nothing, so this also serves a failed prepare.
    sqlite3_finalize(stmt);
  }
  // sqlite3_open usually hands out a connection even when it fails, so the close stands outside
  // the condition.
  sqlite3_close(db);
  return value;
}

void SqlRun(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT returns from this helper, not from the test that called it.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Directory order is unspecified, so names are sorted by byte value, which puts capitals before
// small letters. A folder that does not exist counts as empty, which lets a test check that
// nothing has been written yet.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a server on its own temporary folder and talks to it over HTTP. Effects are then
// checked on disk, through db_ or through a separate SQLite connection, and not by the reply
// alone.
class BackupTest : public testing_support::ServerTest {
 protected:
  BackupTest() {
    // The protected password is sealed with a key of this test's own.
    setenv("XDG_CONFIG_HOME", (folder_.Path() + "config").c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // run afterwards.
  ~BackupTest() override { unsetenv("XDG_CONFIG_HOME"); }

  TOrvaneManager& Manager() { return *api_->Manager(); }
  // This path ends in a slash and Backups() does not, so names are joined differently. Backups()
  // has to equal the default localFolder exactly, as the settings test compares the two.
  std::string Data() const { return folder_.Path() + "data/"; }
  std::string Backups() const { return folder_.Path() + "backups"; }

  // Returns the whole response, so a test can check the status and search the raw body.
  HttpResponse Suite(const std::string& path, const nlohmann::json& body) {
    return HttpCall(port_, "POST", path, body.dump());
  }
  // Gives the sale number to look the sale up by later, or an empty string if the reply has none.
  std::string CashSale(const std::string& items) {
    auto reply = PostJson("/api/sale", {{"paymentMode", "Cash"}, {"cashKES", 250}, {"itemsDesc", items}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply.value("saleNo", "");
  }
  // An unknown sale number gives an empty string, the same as a sale without items.
  std::string ItemsOf(const std::string& saleNo) {
    TSaleRecord sale;
    if (!db_->GetSale(saleNo, sale)) return "";
    return sale.items_summary;
  }
  // Seals an archive text of our own making into a backup file.
  std::string SealedFile(const std::string& archive, const std::string& name = "tendaro_20261201_080000.orvbkp") {
    std::string path = folder_.Path() + "elsewhere/" + name;
    WriteText(path, suite::SealBackup(archive, kPassword));
    return path;
  }
};

TEST_F(BackupTest, SettingsRefusalsClampsAndThePasswordNeverShown) {
  // Turning backups on without a password is refused before anything is stored, hence the check
  // that no settings file appeared.
  auto refused = Suite("/api/orvane/backup/config", {{"enabled", true}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.Json()["error"],
            "Set a backup password (at least 4 characters) before turning on automatic backups.");
  EXPECT_FALSE(fs::exists(Data() + "orvane_backup_config.json"));

  // One member is sent per request. Counts are held between 3 and 365, so 1 becomes 3 and 1000
  // becomes 365. Intervals and the email are trimmed and lower-cased, an unknown interval becomes
  // daily, and a blank folder falls back to the default one.
  struct Case {
    nlohmann::json request;
    const char* member;
    nlohmann::json stored;
  } cases[] = {
      {{{"keepCount", 1}}, "keepCount", 3},
      {{{"keepCount", 1000}}, "keepCount", 365},
      {{{"keepCount", 12}}, "keepCount", 12},
      {{{"interval", "6HOURS"}}, "interval", "6hours"},
      {{{"interval", " Weekly "}}, "interval", "weekly"},
      {{{"interval", "fortnightly"}}, "interval", "daily"},
      {{{"cloudEmail", "  Owner@Duka.CO.KE "}}, "cloudEmail", "owner@duka.co.ke"},
      {{{"localFolder", "  "}}, "localFolder", Backups()},
  };
  for (const Case& c : cases) {
    auto reply = Suite("/api/orvane/backup/config", c.request);
    ASSERT_EQ(reply.status, 200) << c.request.dump();
    EXPECT_EQ(reply.Json()["config"][c.member], c.stored) << c.request.dump();
  }

  // Accepted where the first request was refused, because the password arrives together with the
  // switch.
  auto on = Suite("/api/orvane/backup/config", {{"enabled", true}, {"passphrase", std::string("  ") + kPassword}});
  ASSERT_EQ(on.status, 200);
  auto config = on.Json()["config"];
  EXPECT_EQ(config["passphraseConfigured"], true);
  // Eight asterisks for a password of nine characters: the mask does not give away the length.
  EXPECT_EQ(config["passphraseMask"], "********");
  EXPECT_NE(config["nextBackupAt"], "");
  // The raw text of the reply, the status and the stored file is searched, so the password would
  // be found under whatever member it appeared.
  EXPECT_EQ(on.body.find(kPassword), std::string::npos);
  EXPECT_EQ(Get("/api/orvane/backup/status").body.find(kPassword), std::string::npos);
  EXPECT_EQ(ReadText(Data() + "orvane_backup_config.json").find(kPassword), std::string::npos);

  // An empty password keeps the stored one; turning off clears the schedule.
  auto off = Suite("/api/orvane/backup/config", {{"enabled", false}, {"passphrase", ""}});
  EXPECT_EQ(off.Json()["config"]["passphraseConfigured"], true);
  EXPECT_EQ(off.Json()["config"]["nextBackupAt"], "");
}

TEST_F(BackupTest, RunPacksTheDataFolderAndRestoreBringsTheSalesBackWhileSelling) {
  std::string kept = CashSale("before the backup");
  // No settings were saved before, so the password comes from this request, and the run stores it
  // for later use.
  auto run = Suite("/api/orvane/backup/run-now", {{"passphrase", kPassword}});
  ASSERT_EQ(run.status, 200) << run.body;
  auto result = run.Json();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["status"], "ok");
  std::string fileName = result["fileName"];
  EXPECT_EQ(result["message"], "Backup saved safely on this device (" + fileName + ").");
  EXPECT_EQ(fileName.rfind("tendaro_", 0), 0u);
  // The time in the name is the real one here, so only its length is compared.
  EXPECT_EQ(fileName.size(), std::string("tendaro_20261215_093000.orvbkp").size());
  std::string localPath = result["localPath"];
  EXPECT_EQ(localPath, Backups() + "/" + fileName);
  struct stat info {};
  ASSERT_EQ(stat(localPath.c_str(), &info), 0);
  // Readable and writable by the owner alone, with no access for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(result["sizeBytes"], static_cast<int64_t>(info.st_size));
  // The container is sent back in the reply when downloadBase64 asks for it, and this request did
  // not.
  EXPECT_FALSE(result.contains("dataBase64"));
  // The run remembered the password (protected) and its outcome.
  auto status = Get("/api/orvane/backup/status").Json();
  EXPECT_EQ(status["config"]["lastBackupStatus"], "ok");
  EXPECT_EQ(status["config"]["lastBackupFile"], localPath);
  ASSERT_EQ(status["backups"].size(), 1u);
  EXPECT_EQ(status["backups"][0]["fileName"], fileName);
  EXPECT_EQ(status["backups"][0]["location"], "On This Device");
  EXPECT_EQ(status["backups"][0]["matchesApp"], true);

  // Made after the backup, so it is the sale that the restore must take away.
  std::string lost = CashSale("after the backup");
  EXPECT_EQ(ItemsOf(lost), "after the backup");

  // Sales go on from another counter while the records are put back.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread counter([&] {
    while (!stop) {
      auto reply = HttpCall(port_, "POST", "/api/sale",
                            nlohmann::json{{"paymentMode", "Cash"}, {"cashKES", 100}, {"itemsDesc", "during"}}.dump());
      // A sale refused in the middle of the restore is not counted as a failure; the thread counts
      // the accepted ones and goes on.
      if (reply.status == 200 && reply.Json()["ok"] == true) ++answered;
    }
  });
  auto restored = Suite("/api/orvane/backup/restore", {{"passphrase", kPassword}, {"filePath", localPath}});
  // The thread is stopped and joined before the next ASSERT. An early return with the thread still
  // joinable would end the whole test program.
  stop = true;
  counter.join();
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto done = restored.Json();
  EXPECT_EQ(done["ok"], true);
  EXPECT_GE(done["restoredFiles"], 1);
  EXPECT_EQ(done["backupVersion"], "1.2.0");
  EXPECT_EQ(done["message"], "Backup (" + done["backupCreatedAt"].get<std::string>() + ") restored safely!");
  // Without this a counter whose sales had all failed would go unnoticed, and the test would say
  // nothing about selling.
  EXPECT_GT(answered.load(), 0);

  EXPECT_EQ(ItemsOf(kept), "before the backup");
  // Not compared with an empty string: once the ledger is back, a sale from the counter thread may
  // have received the same number.
  EXPECT_NE(ItemsOf(lost), "after the backup");
  EXPECT_TRUE(fs::exists(Data() + "tendaro.sqlite3.pre_restore.bak"));
  // The copy set aside before the restore still holds the later sale, so the replaced records can
  // be recovered.
  EXPECT_EQ(SqlValue(Data() + "tendaro.sqlite3.pre_restore.bak",
                     "SELECT COUNT(*) FROM sales WHERE items_summary='after the backup'"),
            "1");
  // Read through a separate connection, this shows that the file on disk is consistent after the
  // restore and the concurrent sales.
  EXPECT_EQ(SqlValue(Data() + "tendaro.sqlite3", "PRAGMA integrity_check"), "ok");
  // The shop's own figures follow the restored ledger at once.
  auto state = Get("/api/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body.find("after the backup"), std::string::npos);
}

TEST_F(BackupTest, RestoreRefusalsChangeNothing) {
  // Without a password given or stored there is nothing to open with.
  auto noPassword = Suite("/api/orvane/backup/restore", {{"filePath", folder_.Path() + "any.orvbkp"}});
  EXPECT_EQ(noPassword.status, 422);
  EXPECT_EQ(noPassword.Json()["error"], "Enter your backup password to unlock and restore this backup.");

  CashSale("first");
  auto run = Suite("/api/orvane/backup/run-now", {{"passphrase", kPassword}}).Json();
  std::string path = run["localPath"];
  // Exists in the live ledger and not in the backup, so a restore that went ahead in spite of its
  // refusal would remove it.
  CashSale("kept after refusals");

  std::string container = ReadText(path);
  std::string flipped = container;
  // Ten characters from the end is inside the Base64 and before its padding, which is at most two
  // characters. Choosing between 'A' and 'B' makes sure that the character really changes.
  flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == 'A' ? 'B' : 'A';
  WriteText(folder_.Path() + "flipped.orvbkp", flipped);

  // These archives are sealed with the right password, so they open and are refused by the checks
  // on their content. The first one names its application "Lipa", which the message shows in lower
  // case.
  std::string other = SealedFile(R"({"magic":"ORVANE_BACKUP_ARCHIVE_V1","appSlug":"Lipa","files":[]})");
  std::string oldMagic = SealedFile(R"({"magic":"ORVANE_BACKUP_ARCHIVE_V0","files":[]})", "a.orvbkp");
  std::string noFiles = SealedFile(R"({"magic":"ORVANE_BACKUP_ARCHIVE_V1","files":{}})", "b.orvbkp");
  std::string notJson = SealedFile("[1,2]", "c.orvbkp");
  // e30= decodes to {}, which is good data, but its checksum is not "00".
  std::string badSum = SealedFile(
      R"({"magic":"ORVANE_BACKUP_ARCHIVE_V1","files":[{"name":"orvane_profile.json","sha256":"00","dataBase64":"e30="}]})",
      "d.orvbkp");
  // Has no checksum, so the refusal comes from the '*' alone. The lenient decoder would have
  // skipped that character.
  std::string badBase64 = SealedFile(
      R"({"magic":"ORVANE_BACKUP_ARCHIVE_V1","files":[{"name":"orvane_profile.json","dataBase64":"e3*0="}]})",
      "e.orvbkp");

  // 404 is a file that can't be read, 403 a container that does not open with the password, and
  // 422 a request or archive that is refused for its content.
  struct Case {
    const char* name;
    nlohmann::json request;
    int status;
    std::string error;
  } cases[] = {
      {"no file",
       {{"passphrase", kPassword}},
       422,
       "Select a saved backup from the list or choose a backup file to restore."},
      {"missing file",
       {{"passphrase", kPassword}, {"filePath", path + ".gone"}},
       404,
       "Selected backup archive file could not be read from folder."},
      {"upload not Base64",
       {{"passphrase", kPassword}, {"dataBase64", "not base64!"}},
       422,
       "Uploaded backup file could not be decoded."},
      {"wrong password",
       {{"passphrase", "duka-2025"}, {"filePath", path}},
       403,
       "Incorrect backup password or damaged backup file."},
      {"a changed byte",
       {{"passphrase", kPassword}, {"filePath", folder_.Path() + "flipped.orvbkp"}},
       403,
       "Incorrect backup password or damaged backup file."},
      {"another application",
       {{"passphrase", kPassword}, {"filePath", other}},
       422,
       "This backup belongs to 'lipa' and cannot be restored into 'tendaro'."},
      {"old archive", {{"passphrase", kPassword}, {"filePath", oldMagic}}, 422, "Unsupported backup archive version."},
      {"files not a list",
       {{"passphrase", kPassword}, {"filePath", noFiles}},
       422,
       "Backup archive contains no restorable files."},
      {"not an object",
       {{"passphrase", kPassword}, {"filePath", notJson}},
       422,
       "This file is not a valid Orvane backup copy."},
      {"checksum",
       {{"passphrase", kPassword}, {"filePath", badSum}},
       422,
       "Backup file appears damaged or incomplete (orvane_profile.json)."},
      {"entry not Base64",
       {{"passphrase", kPassword}, {"filePath", badBase64}},
       422,
       "This backup file appears damaged (orvane_profile.json)."},
  };
  for (const Case& c : cases) {
    auto reply = Suite("/api/orvane/backup/restore", c.request);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.Json()["error"], c.error) << c.name;
  }
  // The copy set aside before a restore does not exist, so the refusals came before the database
  // was touched. The profile named in the two damaged archives was not written either.
  EXPECT_FALSE(fs::exists(Data() + "tendaro.sqlite3.pre_restore.bak"));
  EXPECT_FALSE(fs::exists(Data() + "orvane_profile.json"));
  EXPECT_EQ(
      SqlValue(Data() + "tendaro.sqlite3", "SELECT COUNT(*) FROM sales WHERE items_summary='kept after refusals'"),
      "1");
}

TEST_F(BackupTest, RestoreSkipsUnsafeNamesAndNeverReplacesTheBackupSettingsOrPairedDevices) {
  ASSERT_EQ(Suite("/api/orvane/backup/config", {{"passphrase", kPassword}, {"keepCount", 7}}).status, 200);
  // Kept as bytes, so that even a rewrite with equal values but another layout would show.
  std::string before = ReadText(Data() + "orvane_backup_config.json");
  // Of seven entries one is restored, nested/orvane_customers.json, under the last part of its
  // name. The others are passed over without failing the restore. An empty appSlug is accepted,
  // and so is an entry without a checksum.
  nlohmann::json archive = {
      {"magic", "ORVANE_BACKUP_ARCHIVE_V1"},
      {"appSlug", ""},
      {"createdAt", "2026-12-01 08:00:00"},
      {"version", "1.2.0"},
      {"files",
       {{{"name", "../escape.json"}, {"dataBase64", platform::Base64Encode("{\"x\":1}")}},
        {{"name", "orvane_backup_config.json"}, {"dataBase64", platform::Base64Encode("{\"keepCount\":99}")}},
        // A paired device brought in by an archive would be a way in.
        {{"name", "orvane_devices.json"},
         {"dataBase64",
          platform::Base64Encode(R"({"devices":[{"id":"dev-x","tokenHash":")" + std::string(64, 'a') + R"("}]})")}},
        {{"name", "nested/orvane_customers.json"},
         {"sha256", platform::HexLower(platform::Sha256Bytes("[1]"))},
         {"dataBase64", platform::Base64Encode("[1]")}},
        {{"name", "notes.txt"}, {"dataBase64", platform::Base64Encode("hello")}},
        {{"name", "   "}, {"dataBase64", "e30="}},
        "not an object"}}};
  auto reply =
      Suite("/api/orvane/backup/restore", {{"passphrase", kPassword}, {"filePath", SealedFile(archive.dump())}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Json()["restoredFiles"], 1);
  EXPECT_EQ(reply.Json()["message"], "Backup (2026-12-01 08:00:00) restored safely!");
  EXPECT_EQ(ReadText(Data() + "orvane_customers.json"), "[1]");
  // Seen from the data folder, "../escape.json" would land here, one level up.
  EXPECT_FALSE(fs::exists(folder_.Path() + "escape.json"));
  EXPECT_FALSE(fs::exists(Data() + "notes.txt"));
  EXPECT_EQ(ReadText(Data() + "orvane_backup_config.json"), before);
  EXPECT_FALSE(fs::exists(Data() + "orvane_devices.json"));
}

// Rows are replaced table by table from the copy. A table that only the live file has stays as it
// is, and a table that only the copy has refuses the whole merge.
TEST(BackupFilesTest, DatabaseMergeLeavesLiveOnlyTablesAndRollsBackOnAMissingTable) {
  TempFolder folder;
  std::string live = folder.Path() + "live.sqlite3";
  std::string copy = folder.Path() + "copy.sqlite3";
  SqlRun(live, "CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO a VALUES (1); INSERT INTO b VALUES ('live');");
  SqlRun(copy, "CREATE TABLE a(x); INSERT INTO a VALUES (7), (8);");
  std::string bytes = ReadText(copy), error;
  ASSERT_TRUE(suite::RestoreDatabase(live, folder.Path() + "scratch", bytes, error)) << error;
  // The live row 1 is gone and not joined by the new ones: the result is 7,8 and not 1,7,8.
  EXPECT_EQ(SqlValue(live, "SELECT group_concat(x) FROM a"), "7,8");
  EXPECT_EQ(SqlValue(live, "SELECT y FROM b"), "live");
  EXPECT_EQ(SqlValue(live + ".pre_restore.bak", "SELECT x FROM a"), "1");

  std::string extra = folder.Path() + "extra.sqlite3";
  // Table a could be merged and table c could not. If the work on a were kept, the live value
  // would now be 9.
  SqlRun(extra, "CREATE TABLE a(x); INSERT INTO a VALUES (9); CREATE TABLE c(z); INSERT INTO c VALUES (1);");
  EXPECT_FALSE(suite::RestoreDatabase(live, folder.Path() + "scratch", ReadText(extra), error));
  EXPECT_NE(error, "");
  EXPECT_EQ(SqlValue(live, "SELECT group_concat(x) FROM a"), "7,8");  // rolled back whole
  // The scratch folder is emptied after a failed merge as well as after a good one.
  EXPECT_TRUE(FileNames(folder.Path() + "scratch").empty());

  // Fifteen bytes are refused for their length even though they begin like a database. The 200
  // bytes of 'x' get past that check and fail when opened.
  EXPECT_FALSE(suite::RestoreDatabase(live, folder.Path() + "scratch", "SQLite format 3", error));
  EXPECT_EQ(error, "Backup copy appears incomplete.");
  EXPECT_FALSE(suite::RestoreDatabase(live, folder.Path() + "scratch", std::string(200, 'x'), error));
  EXPECT_EQ(error, "Backup copy could not be opened.");

  // A copy made before a column was added to a table: its rows come back,
  // the added column takes its default. A copy with a column the live table
  // lacks is refused whole.
  SqlRun(live,
         "CREATE TABLE s(id INTEGER PRIMARY KEY, cash REAL, added REAL NOT NULL DEFAULT 0);"
         "INSERT INTO s VALUES (1, 5, 9);");
  std::string older = folder.Path() + "older.sqlite3";
  SqlRun(older,
         "CREATE TABLE a(x); INSERT INTO a VALUES (3); CREATE TABLE s(id INTEGER PRIMARY KEY, cash REAL);"
         "INSERT INTO s VALUES (1, 100), (2, 250);");
  ASSERT_TRUE(suite::RestoreDatabase(live, folder.Path() + "scratch", ReadText(older), error)) << error;
  // Row 1 had 9 in the added column and now shows 0.0, so live rows are removed and inserted anew,
  // not updated in place. 100 prints as 100.0 because the column is REAL.
  EXPECT_EQ(SqlValue(live, "SELECT group_concat(id || ':' || cash || ':' || added) FROM s"), "1:100.0:0.0,2:250.0:0.0");
  std::string newer = folder.Path() + "newer.sqlite3";
  SqlRun(newer, "CREATE TABLE a(x); CREATE TABLE s(id INTEGER PRIMARY KEY, cash REAL, added REAL, unknown REAL);");
  EXPECT_FALSE(suite::RestoreDatabase(live, folder.Path() + "scratch", ReadText(newer), error));
  // The two rows from the older copy are still there, so the refusal left the table untouched.
  EXPECT_EQ(SqlValue(live, "SELECT COUNT(*) FROM s"), "2");

  // No live file: the copy simply becomes it.
  std::string fresh = folder.Path() + "new/fresh.sqlite3";
  ASSERT_TRUE(suite::RestoreDatabase(fresh, folder.Path() + "scratch", bytes, error)) << error;
  EXPECT_EQ(SqlValue(fresh, "SELECT group_concat(x) FROM a"), "7,8");
}

TEST(BackupFilesTest, PackingTakesDatabasesAndDataFilesOnly) {
  TempFolder folder;
  std::string data = folder.Path() + "data/";
  fs::create_directories(data);
  // Made and closed before the loop below. Closing the last connection removes the WAL files,
  // which leaves their names free for the placeholder files.
  SqlRun(data + "tendaro.sqlite3", "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  // Two of these names are expected in the archive, the profile and the customers. The WAL files,
  // the backup settings, notifications, paired devices, the text file and the copy set aside by a
  // restore stay out. With the database that makes three.
  for (const char* name : {"tendaro.sqlite3-wal", "tendaro.sqlite3-shm", "orvane_backup_config.json",
                           "orvane_notifications.json", "orvane_devices.json", "orvane_profile.json",
                           "orvane_customers.json", "readme.txt", "old.sqlite3.pre_restore.bak"}) {
    WriteText(data + name, "{}");
  }
  nlohmann::ordered_json header;
  header["magic"] = suite::kArchiveMagic;
  // The quotation marks and the accented letter need correct JSON escaping and UTF-8 in text that
  // is written by hand.
  header["appName"] = "Tendaro \"Duka\" \xC3\xA9";
  std::string text;
  EXPECT_EQ(suite::PackArchiveText(header, data, folder.Path() + "updates", text), 3);
  // The text written piece by piece is the one the whole manifest dumps to.
  nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(text);
  // The ordered type keeps the members in the order read, so dumping the parsed text must give the
  // same bytes. A difference in spacing, escaping or order would show here.
  EXPECT_EQ(manifest.dump(-1, ' ', false), text);
  EXPECT_EQ(manifest["appName"], header["appName"]);
  nlohmann::ordered_json files = manifest["files"];
  ASSERT_EQ(files.size(), 3u);
  // Entries come sorted by name, not in directory order, so this index and the ones below are
  // stable.
  EXPECT_EQ(files[0]["name"], "orvane_customers.json");
  EXPECT_EQ(files[1]["name"], "orvane_profile.json");
  EXPECT_EQ(files[2]["name"], "tendaro.sqlite3");
  EXPECT_EQ(files[2]["kind"], "sqlite");
  std::string bytes;
  ASSERT_TRUE(platform::Base64Decode(files[2]["dataBase64"].get<std::string>(), bytes));
  // The checksum covers the file's own bytes, not their Base64 text.
  EXPECT_EQ(files[2]["sha256"], platform::HexLower(platform::Sha256Bytes(bytes)));
  EXPECT_EQ(bytes.compare(0, 15, "SQLite format 3"), 0);
  EXPECT_TRUE(FileNames(folder.Path() + "updates").empty());  // the snapshot's scratch file is gone
}

// Files are read straight into a string of their size; what comes back is
// the whole file whatever its length.
TEST(BackupFilesTest, WholeFilesReadBack) {
  TempFolder folder;
  // Covers an empty file, a single byte, both sides of 4096 and a length just over one mebibyte.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{(1 << 20) + 3}}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 1);
    const std::string path = folder.Path() + "file-" + std::to_string(size);
    WriteText(path, content);
    // Stale content has to be replaced on success, even by an empty file, and cleared when the
    // file is missing.
    std::string read = "stale";
    EXPECT_TRUE(suite::ReadFileBytes(path, read)) << size;
    EXPECT_TRUE(read == content) << size;
  }
  std::string read = "stale";
  EXPECT_FALSE(suite::ReadFileBytes(folder.Path() + "missing.orvbkp", read));
  EXPECT_EQ(read, "");
}

TEST(BackupFilesTest, PruningKeepsTheNewestOfThisApplicationOnly) {
  TempFolder folder;
  // Five files belong to tendaro, one of them in capitals. Keeping three removes those of 1 and 2
  // December. The lipa backups and the text file are outside the count, although the lipa backups
  // are older than the ones removed.
  for (const char* name :
       {"tendaro_20261201_080000.orvbkp", "tendaro_20261202_080000.orvbkp", "tendaro_20261203_080000.orvbkp",
        "TENDARO_20261204_080000.orvbkp", "tendaro_20261205_080000.orvbkp", "lipa_20261101_080000.orvbkp",
        "lipa_20261102_080000.orvbkp", "tendaro_notes.txt"}) {
    WriteText(folder.Path() + name, "x");
  }
  suite::PruneBackups(folder.Path(), "tendaro", 3);
  EXPECT_EQ(FileNames(folder.Path()),
            (std::vector<std::string>{"TENDARO_20261204_080000.orvbkp", "lipa_20261101_080000.orvbkp",
                                      "lipa_20261102_080000.orvbkp", "tendaro_20261203_080000.orvbkp",
                                      "tendaro_20261205_080000.orvbkp", "tendaro_notes.txt"}));
  suite::PruneBackups(folder.Path(), "tendaro", 1);  // below 2: nothing
  EXPECT_EQ(FileNames(folder.Path()).size(), 6u);

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  suite::ListBackups(folder.Path(), "On This Device", "tendaro", list);
  // Six files remain, and the text file is not listed. Another application's backups are listed,
  // marked by matchesApp as not matching.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["fileName"], "tendaro_20261205_080000.orvbkp");  // newest first
  EXPECT_EQ(list[0]["matchesApp"], true);
  EXPECT_EQ(list[1]["fileName"], "TENDARO_20261204_080000.orvbkp");  // letter case does not change the order
  EXPECT_EQ(list[3]["fileName"], "lipa_20261102_080000.orvbkp");
  EXPECT_EQ(list[3]["matchesApp"], false);
  EXPECT_EQ(list[0]["sizeBytes"], 1);
}

TEST(BackupFilesTest, IntervalsAndDetectedFolders) {
  // The name is trimmed and its letter case ignored. A name that is not known, such as "monthly",
  // counts as one day.
  EXPECT_EQ(suite::IntervalSeconds("hourly"), 3600);
  EXPECT_EQ(suite::IntervalSeconds(" 6HOURS "), 21600);
  EXPECT_EQ(suite::IntervalSeconds("weekly"), 604800);
  EXPECT_EQ(suite::IntervalSeconds("monthly"), 86400);

  TempFolder home;
  fs::create_directories(home.Path() + "Dropbox");
  fs::create_directories(home.Path() + "OneDrive");
  // Copied into a string, because the pointer from getenv may no longer be good after setenv.
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.Path().c_str(), 1);
  // Points at the folder that is also found under HOME, but with a slash at the end, so the two
  // spellings must be recognised as one place.
  setenv("OneDrive", (home.Path() + "OneDrive/").c_str(), 1);
  auto drives = suite::DetectCloudDrives("tendaro");
  // Put back straight after the call, so that nothing else runs with the temporary home.
  setenv("HOME", oldHome.c_str(), 1);
  unsetenv("OneDrive");
  std::vector<std::string> names;
  for (const auto& d : drives) {
    // The machine running the test may have cloud folders of its own, so only those under the
    // temporary home are compared.
    if (d["root"].get<std::string>().rfind(home.Path(), 0) == 0) names.push_back(d["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"OneDrive", "Dropbox"}));  // OneDrive counted once
  EXPECT_EQ(drives[0]["path"], home.Path() + "OneDrive/Orvane Backups/tendaro");
}

TEST_F(BackupTest, DownloadNameRulesAndFolders) {
  auto run = Suite("/api/orvane/backup/run-now", {{"passphrase", kPassword}, {"downloadBase64", true}}).Json();
  std::string name = run["fileName"];
  std::string bytes;
  ASSERT_TRUE(platform::Base64Decode(run["dataBase64"].get<std::string>(), bytes));
  // What is downloaded is the sealed container as it lies on disk, not the archive inside it.
  EXPECT_EQ(bytes, ReadText(run["localPath"].get<std::string>()));

  // A leading folder is dropped and the last part used, but a path with ".." is refused even
  // though it leads to the real file. The ending is matched without regard to case, so .ORVBKP
  // passes the name check and gets 404 because the file is missing.
  struct Case {
    std::string file;
    int status;
  } cases[] = {
      {name, 200},
      {"some/folder/" + name, 200},
      {"../backups/" + name, 422},
      {"tendaro_1.txt", 422},
      {"", 422},
      {"tendaro_20000101_000000.ORVBKP", 404},
  };
  for (const Case& c : cases) {
    auto reply = Get("/api/orvane/backup/download?file=" + c.file);
    EXPECT_EQ(reply.status, c.status) << c.file;
    if (c.status == 200) {
      EXPECT_EQ(reply.Json()["dataBase64"], run["dataBase64"]) << c.file;
    } else {
      EXPECT_EQ(reply.Json()["error"],
                c.status == 422 ? "Invalid backup filename." : "Backup archive file not found on disk.")
          << c.file;
    }
  }
}

TEST_F(BackupTest, SecondFolderSavedListedOnceAndUnreachableIsAWarning) {
  std::string second = folder_.Path() + "usb";
  auto saved = Suite("/api/orvane/backup/run-now", {{"passphrase", kPassword}, {"networkFolder", second}}).Json();
  EXPECT_EQ(saved["networkSaved"], true);
  EXPECT_EQ(saved["message"],
            "Backup saved safely to Device & Your Drive folder (" + saved["fileName"].get<std::string>() + ").");
  EXPECT_TRUE(fs::exists(second + "/" + saved["fileName"].get<std::string>()));
  // The same backup lies in both folders and is listed once for each.
  EXPECT_EQ(Get("/api/orvane/backup/status").Json()["backups"].size(), 2u);

  // The second folder is now the local one spelled with a slash at the end. Compared as plain text
  // they would differ, and the file would be listed twice.
  Suite("/api/orvane/backup/config", {{"networkFolder", Backups() + "/"}});
  EXPECT_EQ(Get("/api/orvane/backup/status").Json()["backups"].size(), 1u);

  // A regular file of this name makes it impossible to create a folder below it, whatever rights
  // the test runs with.
  WriteText(folder_.Path() + "blocked", "a file where a folder should be");
  // No password is sent, so the run uses the one stored by the first run. The local copy succeeds,
  // which makes this a warning and not an error.
  auto warned = Suite("/api/orvane/backup/run-now", {{"networkFolder", folder_.Path() + "blocked/sub"}}).Json();
  EXPECT_EQ(warned["ok"], true);
  EXPECT_EQ(warned["status"], "warning");
  EXPECT_EQ(warned["message"].get<std::string>().rfind("Saved on this device (", 0), 0u);

  WriteText(folder_.Path() + "nolocal", "x");
  // The local copy is the one that has to succeed. If it can't be written, the run answers 500 and
  // records the error in the settings.
  auto failed = Suite("/api/orvane/backup/run-now", {{"localFolder", folder_.Path() + "nolocal/in"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(Get("/api/orvane/backup/status").Json()["config"]["lastBackupStatus"], "error");
}

TEST_F(BackupTest, ADueScheduledBackupIsWritten) {
  // Turning hourly backups on at 09:00:00 puts the first one at 10:00:00. The check is called
  // directly, so the test does not wait for a timer.
  PinnedClock clock(2026, 12, 15, 9, 0, 0);
  ASSERT_EQ(
      Suite("/api/orvane/backup/config", {{"enabled", true}, {"interval", "hourly"}, {"passphrase", kPassword}}).status,
      200);
  suite::BackupScheduleCheck(Manager());
  EXPECT_TRUE(FileNames(Backups()).empty());  // not due yet

  // One second past the due time, which also gives the file its name.
  PinnedClock later(2026, 12, 15, 10, 0, 1);
  suite::BackupScheduleCheck(Manager());
  EXPECT_EQ(FileNames(Backups()), (std::vector<std::string>{"tendaro_20261215_100001.orvbkp"}));
  auto config = Get("/api/orvane/backup/status").Json()["config"];
  // Counted from the time of the run, not from the time it was due: 10:00:01 plus an hour is
  // 11:00:01, not 11:00:00.
  EXPECT_EQ(config["nextBackupAt"], "2026-12-15 11:00:01");
  EXPECT_EQ(config["lastBackupStatus"], "ok");
  suite::BackupScheduleCheck(Manager());  // the slot was taken
  EXPECT_EQ(FileNames(Backups()).size(), 1u);
}

TEST_F(BackupTest, RemoteVaultUploadStatusRestoreAndDelete) {
  testing_support::TStandInSuiteService service;
  // Done before the first run, so that the upload goes to the local service whose requests are
  // checked below.
  service.PointVault();
  CashSale("in the vault");
  auto run = Suite("/api/orvane/backup/run-now",
                   {{"passphrase", kPassword}, {"cloudEmail", "Owner@Duka.co.ke"}, {"uploadToCloud", true}})
                 .Json();
  EXPECT_EQ(run["cloudSaved"], true) << run.dump();
  EXPECT_EQ(run["message"],
            "Backup saved safely to Device & Remote Cloud (" + run["fileName"].get<std::string>() + ").");
  auto uploads = service.RequestsTo("/api/suite/tendaro/cloud-backup/upload");
  ASSERT_EQ(uploads.size(), 1u);
  auto body = uploads[0].Json();
  EXPECT_EQ(body["email"], "owner@duka.co.ke");
  // The service receives a proof derived from application, email and password in place of the
  // password. The email goes in lower-cased, so the proof is the same however the owner typed it.
  EXPECT_EQ(body["vault_proof"], suite::VaultProof("tendaro", "owner@duka.co.ke", kPassword));
  EXPECT_EQ(body["app_version"], "1.2.0");
  EXPECT_EQ(uploads[0].body.find(kPassword), std::string::npos);
  EXPECT_NE(Get("/api/orvane/backup/status").Json()["config"]["lastCloudBackupAt"], "");

  auto status = Suite("/api/orvane/backup/cloud/status", nlohmann::json::object());
  EXPECT_EQ(status.status, 200);
  ASSERT_EQ(service.VaultBackups().size(), 1u);
  std::string id = service.VaultBackups()[0].id;

  // Marks the difference between the uploaded copy and the live ledger: it has to be gone after
  // the restore, while the sale in the vault has to be there.
  CashSale("after the upload");
  EXPECT_EQ(Suite("/api/orvane/backup/cloud/restore", {{"passphrase", kPassword}}).Json()["error"],
            "Select a Remote Cloud backup to restore.");
  auto restored = Suite("/api/orvane/backup/cloud/restore", {{"backupId", id}, {"passphrase", kPassword}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(SqlValue(Data() + "tendaro.sqlite3", "SELECT COUNT(*) FROM sales WHERE items_summary='after the upload'"),
            "0");
  EXPECT_EQ(SqlValue(Data() + "tendaro.sqlite3", "SELECT COUNT(*) FROM sales WHERE items_summary='in the vault'"), "1");

  EXPECT_EQ(Suite("/api/orvane/backup/cloud/delete", nlohmann::json::object()).Json()["error"], "Missing backup ID.");
  auto deleted = Suite("/api/orvane/backup/cloud/delete", {{"backupId", id}});
  EXPECT_EQ(deleted.status, 200);

  // From here the vault can't be reached. A status request has nothing else to offer and answers
  // 503, whereas a run still has its local copy and ends with a warning.
  service.GoAway();
  auto offline = Suite("/api/orvane/backup/cloud/status", nlohmann::json::object());
  EXPECT_EQ(offline.status, 503);
  // Email and password are not sent again; the run takes them from what was stored earlier.
  auto warned = Suite("/api/orvane/backup/run-now", {{"uploadToCloud", true}}).Json();
  EXPECT_EQ(warned["status"], "warning");
  EXPECT_NE(warned["message"].get<std::string>().find(
                " Remote Cloud note: Could not connect to Remote Cloud right now. Your backup is still saved safely on "
                "this device."),
            std::string::npos);
}

TEST(BackupManifestTest, ArchiveChecks) {
  suite::TBackupArchive archive;
  std::string error;
  EXPECT_TRUE(
      suite::ReadBackupArchive(R"({"magic":"ORVANE_BACKUP_ARCHIVE_V1","files":[]})", "tendaro", archive, error));
  EXPECT_TRUE(suite::ReadBackupArchive(R"({"magic":"ORVANE_BACKUP_ARCHIVE_V1","appSlug":" TENDARO ","files":[]})",
                                       "tendaro", archive, error));
  EXPECT_FALSE(suite::ReadBackupArchive("{", "tendaro", archive, error));
  EXPECT_EQ(error, "This file is not a valid Orvane backup copy.");
  std::string bytes;
  // The strict decoder passes over line breaks only: a blank inside the text is refused, and so
  // are further characters after the padding.
  EXPECT_TRUE(suite::DecodeBase64Strict("TWFu\r\nTQ==", bytes));
  EXPECT_EQ(bytes, "ManM");
  EXPECT_FALSE(suite::DecodeBase64Strict("TQ==TQ==", bytes));
  EXPECT_FALSE(suite::DecodeBase64Strict("T Q==", bytes));
}

// Long file values are decoded out of the archive text before it is parsed;
// every form of value must still read exactly as the parser alone reads it.
TEST(BackupManifestTest, LongFileValuesReadAsParsed) {
  // Becomes 273068 Base64 characters, ending in one '=' because 204800 leaves a remainder of 2
  // when divided by 3.
  const std::string bytes(200 * 1024, '\x5a');  // 200 KiB: well past the long-value mark
  const std::string base64 = platform::Base64Encode(bytes);
  const std::string sum = platform::HexLower(platform::Sha256Bytes(bytes));
  std::string withBreaks = base64;
  // Four characters go into the text, two backslashes with their letters. They become CR LF only
  // once the JSON string is unescaped, so a decoder working on the raw text has to deal with the
  // escapes itself.
  withBreaks.insert(76, "\\r\\n");  // an escaped line break inside the JSON string
  std::string badCharacter = base64;
  badCharacter[1000] = '*';
  // Put together by hand, because dump() would not produce the blanks around the dataBase64 key
  // and its colon, which a search in the raw text must also cope with.
  auto archiveText = [&](const std::string& entries, const std::string& createdAt) {
    return R"({"magic":"ORVANE_BACKUP_ARCHIVE_V1","createdAt":")" + createdAt + R"(","files":[)" + entries + "]}";
  };
  auto entry = [&](const std::string& name, const std::string& value, const std::string& sha) {
    return R"({"name":")" + name + R"(","kind":"json","sha256":")" + sha + R"(", "dataBase64" : ")" + value + R"("})";
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string error;
    size_t files;
    std::string createdAt = "x";
  };
  // A long value under createdAt must come back as text, not decoded. The "../a.json" entry holds
  // bad Base64 and still does no harm, as it is ignored for its name. The cut at 153600 characters
  // falls inside the long value, so the JSON has no end and is refused as a whole.
  const std::vector<Case> cases = {
      {"two long entries", archiveText(entry("a.json", base64, sum) + "," + entry("b.json", base64, sum), "x"), true,
       "", 2},
      {"escaped line break", archiveText(entry("a.json", withBreaks, sum), "x"), true, "", 1},
      {"long value under another key stays", archiveText(entry("a.json", base64, sum), base64), true, "", 1, base64},
      {"character outside Base64", archiveText(entry("a.json", badCharacter, sum), "x"), false,
       "This backup file appears damaged (a.json).", 0},
      {"checksum", archiveText(entry("a.json", base64, std::string(64, '0')), "x"), false,
       "Backup file appears damaged or incomplete (a.json).", 0},
      {"\"..\" entry ignored", archiveText(entry("../a.json", badCharacter, sum), "x"), true, "", 0},
      {"cut off inside a long value", archiveText(entry("a.json", base64, sum), "x").substr(0, 150 * 1024), false,
       "This file is not a valid Orvane backup copy.", 0},
  };
  for (const Case& c : cases) {
    suite::TBackupArchive archive;
    std::string error;
    EXPECT_EQ(suite::ReadBackupArchive(c.text, "tendaro", archive, error), c.ok) << c.name << ": " << error;
    EXPECT_EQ(error, c.error) << c.name;
    // A refused archive has to leave no files behind, not even ones that were read before the
    // fault.
    ASSERT_EQ(archive.files.size(), c.files) << c.name;
    // Compared inside EXPECT_TRUE, so that a failure does not print 200 KiB of data.
    for (const suite::TArchiveFile& file : archive.files) EXPECT_TRUE(file.bytes == bytes) << c.name;
    if (c.ok) {
      EXPECT_EQ(archive.createdAt, c.createdAt) << c.name;
    }
  }
}

}  // namespace
