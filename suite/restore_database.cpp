// Putting a database back from a backup in three steps: stage the backup's
// file, build the merged database beside the live one, then swap it in with
// the ledger held for as short a time as a page copy takes.
#include "suite/restore_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "ledger/sqlite_db.h"
#include "platform/paths.h"
#include "platform/secure_files.h"
#include "platform/text.h"
#include "suite/backup_files.h"

namespace suite {
namespace {

std::string ScratchPath(const std::string& folder, const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  return platform::WithTrailingSeparator(folder) + prefix +
         std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 100000000) + "_" +
         std::to_string(ms) + "_" + std::to_string(counter++) + ".sqlite3";
}

std::string SqlQuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string SqlQuoteText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

// A new private file holding `bytes`, not flushed to the disk.
bool WriteScratch(const std::string& path, const std::string& bytes, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool wrote = fd >= 0 && done == bytes.size();
  const int why = errno;
  const bool closed = fd < 0 || close(fd) == 0;
  if (!wrote || !closed) error = "Could not write " + path + ": " + std::strerror(wrote ? errno : why);
  return wrote && closed;
}

// The ordinary tables of a schema ("main" or an attached one).
std::vector<std::string> TablesOf(ledger::TSqlConnection& connection, const std::string& schema, bool& sequence) {
  std::vector<std::string> tables;
  sequence = false;
  ledger::TQuery query(connection, "SELECT name FROM " + schema + ".sqlite_master WHERE type='table' ORDER BY name;");
  for (query.Open(); !query.Eof(); query.Next()) {
    std::string name = query.Text("name");
    std::string lower = platform::LowerCase(name);
    if (lower == "sqlite_sequence") {
      sequence = true;
    } else if (!platform::StartsWith(lower, "sqlite_")) {
      tables.push_back(name);
    }
  }
  return tables;
}

// Copies every page of `from` (schema "main") over `to` in one step.
bool CopyPages(sqlite3* from, sqlite3* to, std::string& error) {
  sqlite3_backup* copy = sqlite3_backup_init(to, "main", from, "main");
  if (!copy) {
    error = sqlite3_errmsg(to);
    return false;
  }
  int step = sqlite3_backup_step(copy, -1);
  int finish = sqlite3_backup_finish(copy);
  if (step != SQLITE_DONE || finish != SQLITE_OK) {
    error = sqlite3_errstr(step != SQLITE_DONE && step != SQLITE_OK ? step : finish);
    return false;
  }
  return true;
}

// A copy of the database at `from` in a new private file at `to`, with no
// journal of its own: it is scratch until it is put in place.
bool CopyDatabaseFile(const std::string& from, const std::string& to, bool durable, std::string& error) {
  if (!platform::CreatePrivateFile(to)) {
    error = "Could not create " + to + ": " + std::strerror(errno);
    return false;
  }
  try {
    ledger::TSqlConnection source(from, /*readOnly=*/true);
    sqlite3_busy_timeout(source.Handle(), 4000);
    ledger::TSqlConnection target(to);
    target.ExecIgnoringResult("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    if (!CopyPages(source.Handle(), target.Handle(), error)) return false;
  } catch (const ledger::TSqlError& failure) {
    error = failure.what();
    return false;
  }
  if (!durable) return true;
  int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced) error = "Could not save " + to + ": " + std::strerror(errno);
  return synced;
}

std::vector<std::string> ColumnNames(ledger::TSqlConnection& connection, const std::string& schema,
                                     const std::string& table) {
  std::vector<std::string> names;
  ledger::TQuery query(connection, "PRAGMA " + schema + ".table_info(" + SqlQuoteIdentifier(table) + ");");
  for (query.Open(); !query.Eof(); query.Next()) names.push_back(query.Text("name"));
  return names;
}

// The columns a table of `from` is copied by: "(a, b)" when the main table
// has every column of the other's and more (a backup made before columns
// were added: the added ones take their defaults); empty, to copy whole
// rows, otherwise.
std::string CopiedColumns(ledger::TSqlConnection& connection, const std::string& from, const std::string& table) {
  const std::vector<std::string> source = ColumnNames(connection, from, table);
  const std::vector<std::string> current = ColumnNames(connection, "main", table);
  if (source.empty() || source.size() >= current.size()) return std::string();
  std::string list;
  for (const std::string& name : source) {
    if (std::find(current.begin(), current.end(), name) == current.end()) return std::string();
    list += (list.empty() ? "" : ", ") + SqlQuoteIdentifier(name);
  }
  return "(" + list + ")";
}

// Replaces the rows of each of `tables` in the main schema by those of the
// attached schema `from`, in one transaction.
void CopyTables(ledger::TSqlConnection& connection, const std::vector<std::string>& tables, const std::string& from,
                bool sequence) {
  std::string batch = "PRAGMA foreign_keys=OFF; BEGIN IMMEDIATE;";
  for (const std::string& table : tables) {
    std::string q = SqlQuoteIdentifier(table);
    batch += " DELETE FROM main." + q + ";";
    const std::string columns = CopiedColumns(connection, from, table);
    if (columns.empty())
      batch += " INSERT INTO main." + q + " SELECT * FROM " + from + "." + q + ";";
    else
      batch += " INSERT INTO main." + q + " " + columns + " SELECT " + columns.substr(1, columns.size() - 2) +
               " FROM " + from + "." + q + ";";
  }
  if (sequence) {
    batch += " DELETE FROM main.sqlite_sequence;";
    batch += " INSERT INTO main.sqlite_sequence SELECT * FROM " + from + ".sqlite_sequence;";
  }
  batch += " COMMIT;";
  try {
    connection.Exec(batch);
  } catch (...) {
    connection.ExecIgnoringResult("ROLLBACK;");
    throw;
  }
}

}  // namespace

TPreparedDatabase::~TPreparedDatabase() { Discard(); }

TPreparedDatabase::TPreparedDatabase(TPreparedDatabase&& other) noexcept { *this = std::move(other); }

TPreparedDatabase& TPreparedDatabase::operator=(TPreparedDatabase&& other) noexcept {
  if (this != &other) {
    Discard();
    dbPath = std::move(other.dbPath);
    sourcePath = std::move(other.sourcePath);
    mergedPath = std::move(other.mergedPath);
    scratchFolder = std::move(other.scratchFolder);
    fresh = other.fresh;
    liveOnlyTables = std::move(other.liveOnlyTables);
    backupShopName = std::move(other.backupShopName);
    other.sourcePath.clear();
    other.mergedPath.clear();
  }
  return *this;
}

void TPreparedDatabase::Discard() {
  if (!sourcePath.empty()) unlink(sourcePath.c_str());
  if (!mergedPath.empty()) unlink(mergedPath.c_str());
  sourcePath.clear();
  mergedPath.clear();
}

void FoldWriteAheadLog(const std::string& dbPath) {
  if (!platform::FileExists(dbPath)) return;
  try {
    ledger::TSqlConnection connection(dbPath);
    connection.ExecIgnoringResult("PRAGMA wal_checkpoint(PASSIVE);");
  } catch (const ledger::TSqlError&) {
  }
}

std::string LiveShopName(const std::string& dbPath) {
  if (!platform::FileExists(dbPath)) return {};
  try {
    ledger::TSqlConnection connection(dbPath, /*readOnly=*/true);
    sqlite3_busy_timeout(connection.Handle(), 2000);
    ledger::TQuery query(connection, "SELECT shop_name FROM shop_settings WHERE id = 1;");
    query.Open();
    return query.Eof() ? std::string() : platform::Trim(query.Text("shop_name"));
  } catch (const ledger::TSqlError&) {
    return {};
  }
}

bool StageBackupDatabase(const std::string& dbPath, const std::string& scratchFolder, const std::string& bytes,
                         TPreparedDatabase& prepared, std::string& error) {
  error.clear();
  prepared.Discard();
  prepared.dbPath = dbPath;
  if (bytes.size() < 100) {
    error = "Backup copy appears incomplete.";
    return false;
  }
  if (bytes.compare(0, 15, "SQLite format 3") != 0) {
    error = "Backup copy could not be opened.";
    return false;
  }
  platform::ForceDirectories(scratchFolder);
  prepared.scratchFolder = scratchFolder;
  // Scratch, read back at once: not worth a wait for the disk.
  std::string source = ScratchPath(scratchFolder, "restore_");
  prepared.sourcePath = source;
  if (!WriteScratch(source, bytes, error)) return false;
  prepared.fresh = !platform::FileExists(dbPath);
  prepared.backupShopName = LiveShopName(source);
  return true;
}

bool MergeBackupDatabase(TPreparedDatabase& prepared, std::string& error) {
  error.clear();
  if (prepared.fresh) return true;
  std::string merged = ScratchPath(prepared.scratchFolder, "merged_");
  prepared.mergedPath = merged;
  if (!CopyDatabaseFile(prepared.dbPath, merged, /*durable=*/false, error)) return false;
  try {
    ledger::TSqlConnection connection(merged);
    connection.ExecIgnoringResult("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-32768;");
    connection.Exec("ATTACH DATABASE " + SqlQuoteText(prepared.sourcePath) + " AS bkp_src;");
    bool sequence = false, liveSequence = false;
    std::vector<std::string> tables = TablesOf(connection, "bkp_src", sequence);
    std::vector<std::string> live = TablesOf(connection, "main", liveSequence);
    prepared.liveOnlyTables.clear();
    for (const std::string& table : live) {
      if (std::find(tables.begin(), tables.end(), table) == tables.end()) prepared.liveOnlyTables.push_back(table);
    }
    CopyTables(connection, tables, "bkp_src", sequence);
    connection.ExecIgnoringResult("DETACH DATABASE bkp_src;");
  } catch (const ledger::TSqlError& failure) {
    error = failure.what();
    return false;
  }
  return true;
}

bool SwapInMergedDatabase(TPreparedDatabase& prepared, std::string& error) {
  error.clear();
  if (prepared.fresh) {
    // Nothing was there to keep: the backup's file becomes the database.
    std::string bytes;
    if (!ReadFileBytes(prepared.sourcePath, bytes)) {
      error = "Could not read " + prepared.sourcePath;
      return false;
    }
    return WriteFileAtomic(prepared.dbPath, bytes, error);
  }
  try {
    if (!prepared.liveOnlyTables.empty()) {
      // What the live-only tables hold now, not when the merge began.
      ledger::TSqlConnection connection(prepared.mergedPath);
      sqlite3_busy_timeout(connection.Handle(), 5000);
      connection.Exec("ATTACH DATABASE " + SqlQuoteText(prepared.dbPath) + " AS live_src;");
      CopyTables(connection, prepared.liveOnlyTables, "live_src", false);
      connection.ExecIgnoringResult("DETACH DATABASE live_src;");
    }
    // The safety copy holds every write made up to this moment, and is on
    // the disk before the first live page changes.
    const std::string safety = prepared.dbPath + ".pre_restore.bak";
    const std::string pending = safety + ".tmp_" + std::to_string(getpid());
    unlink(pending.c_str());
    if (!CopyDatabaseFile(prepared.dbPath, pending, /*durable=*/true, error) ||
        rename(pending.c_str(), safety.c_str()) != 0) {
      if (error.empty()) error = "Could not save the safety copy: " + std::string(std::strerror(errno));
      unlink(pending.c_str());
      return false;
    }
    ledger::TSqlConnection live(prepared.dbPath);
    sqlite3_busy_timeout(live.Handle(), 5000);
    live.ExecIgnoringResult("PRAGMA synchronous=NORMAL;");
    ledger::TSqlConnection merged(prepared.mergedPath, /*readOnly=*/true);
    if (!CopyPages(merged.Handle(), live.Handle(), error)) return false;
  } catch (const ledger::TSqlError& failure) {
    error = failure.what();
    return false;
  }
  return true;
}

bool RestoreDatabase(const std::string& dbPath, const std::string& scratchFolder, const std::string& bytes,
                     std::string& error) {
  TPreparedDatabase prepared;
  return StageBackupDatabase(dbPath, scratchFolder, bytes, prepared, error) && MergeBackupDatabase(prepared, error) &&
         SwapInMergedDatabase(prepared, error);
}

}  // namespace suite
