// Putting a database back from a backup while the shop keeps selling. The
// merged database is built beside the live one, on connections of its own,
// without holding anything up; only the last step, which takes the safety
// copy of the live records and copies the merged pages over them, needs the
// ledger to itself, and it is short.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace suite {

// Runs its argument while nothing else writes the ledger (the shop's request
// lock), and returns when it has run.
using TLedgerExclusion = std::function<void(const std::function<void()>& work)>;

// A merge prepared and not yet put in place. Its scratch files go with it.
class TPreparedDatabase {
 public:
  TPreparedDatabase() = default;
  ~TPreparedDatabase();
  TPreparedDatabase(const TPreparedDatabase&) = delete;
  TPreparedDatabase& operator=(const TPreparedDatabase&) = delete;
  TPreparedDatabase(TPreparedDatabase&& other) noexcept;
  TPreparedDatabase& operator=(TPreparedDatabase&& other) noexcept;

  std::string dbPath;      // the live database
  std::string sourcePath;  // the backup's database, as a scratch file
  std::string mergedPath;  // the live database with the backup's rows, as a scratch file
  std::string scratchFolder;
  bool fresh = false;  // no live database: the backup's file simply becomes it
  // Tables of the live database that the backup lacks: they keep their rows,
  // taken again at the swap so that nothing written meanwhile is lost.
  std::vector<std::string> liveOnlyTables;
  // The shop name of the backup's settings ("" when it has none).
  std::string backupShopName;

  void Discard();
};

// Checks the backup's bytes and writes them to a scratch file, reading the
// shop name they carry. False with a reason when they are no database.
bool StageBackupDatabase(const std::string& dbPath, const std::string& scratchFolder, const std::string& bytes,
                         TPreparedDatabase& prepared, std::string& error);

// Builds the merged database: a consistent copy of the live one in which
// every table the backup holds has the backup's rows instead (and the
// backup's AUTOINCREMENT counters). A table of the backup that the live
// database lacks, or one of another shape, fails the merge. Nothing live is
// touched.
bool MergeBackupDatabase(TPreparedDatabase& prepared, std::string& error);

// The short last step, to be run inside the ledger exclusion: the live-only
// tables are taken again, the live records are copied to the safety copy
// (`dbPath` + ".pre_restore.bak", made durable before anything live
// changes), then the merged pages replace the live ones in one transaction.
// False with a reason when the live records were left as they were.
bool SwapInMergedDatabase(TPreparedDatabase& prepared, std::string& error);

// The three steps at once, with nothing held: for a database no one else
// writes. False with a reason when the live records were left as they were.
bool RestoreDatabase(const std::string& dbPath, const std::string& scratchFolder, const std::string& bytes,
                     std::string& error);

// Copies what the write-ahead log holds back into the database file, as far
// as readers allow, without holding up writers.
void FoldWriteAheadLog(const std::string& dbPath);

// The shop name a live database's settings hold ("" when none).
std::string LiveShopName(const std::string& dbPath);

}  // namespace suite
