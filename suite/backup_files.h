// The file side of backups: packing the data folder into an archive's file
// entries, database snapshots and merges, atomic writes, pruning and listing
// of backup folders, and the folders where a second copy usually goes.
// Plain functions over paths; the manager's settings and locking live in
// backup_runs.cpp and restore.cpp.
#pragma once
#include <cstdint>
#include <string>

#include "json_members.h"

namespace suite {

// Seconds between scheduled runs for an interval word ("hourly", "6hours",
// "weekly"; anything else is daily). Trimmed and lower-cased first.
int64_t IntervalSeconds(const std::string& word);

// The whole file; false when it does not exist or cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);

// Writes `bytes` to a temporary file beside `path` (readable by the current
// user only) and renames it over `path`. Creates the folder when missing.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string& error);

// A consistent copy of a live SQLite database, taken with the online backup
// interface through a scratch file; when that cannot be done, the file's own
// bytes. False (and no bytes) when the database file does not exist.
bool SnapshotDatabase(const std::string& dbPath, const std::string& scratchFolder, std::string& bytes);

// Deletes the oldest "<appSlug>_*.orvbkp" files of `folder` until `keep`
// remain (nothing when keep < 2 or the folder is missing). Other
// applications' backups are never touched.
void PruneBackups(const std::string& folder, const std::string& appSlug, int keep);

// Appends an entry for every "*.orvbkp" file of `folder`, newest name first.
void ListBackups(const std::string& folder, const std::string& location, const std::string& appSlug, ojson& out);

// Folders under the user's home that sync clients mirror, and mounted
// removable drives, each with the backup folder proposed inside it.
ojson DetectCloudDrives(const std::string& appSlug);

// The proof of a vault identity: lower-case hex SHA-256 of the vault label,
// the slug, the trimmed lower-cased identity and the trimmed password.
std::string VaultProof(const std::string& appSlug, const std::string& identity, const std::string& password);

// Writes the archive text of a backup into `text`: the members of `header`,
// then "files" with an entry for every database and JSON data file of
// `dataDir` (the logs and the backup settings excepted). The text is the one
// the whole manifest would dump to, but each file's Base64 goes straight into
// it, so a database is never also held as a separate Base64 value. Returns
// how many files were packed.
int PackArchiveText(const ojson& header, const std::string& dataDir, const std::string& scratchFolder,
                    std::string& text);

// Local time of a file's last change, "yyyy-mm-dd hh:nn:ss"; empty when unknown.
std::string FileModifiedText(const std::string& path);

}  // namespace suite
