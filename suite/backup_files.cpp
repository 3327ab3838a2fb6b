/*
 * Packs the shop's data files into one JSON archive text, and stores, lists and prunes sealed
 * copies and finds drives to keep them on. PackArchiveText sends databases through
 * SnapshotDatabase and JSON files through ReadFileBytes, and sizes its buffer so that the text can
 * later be sealed in place. PruneBackups and ListBackups go by file name, not by modification
 * time, so names must sort by age for the oldest to be removed first. No state is kept between
 * calls.
 */
#include "suite/backup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/secure_files.h"
#include "platform/text.h"
#include "suite/backup_archive.h"
#include "suite/devices.h"

namespace suite {
namespace {

// Starts every vault proof; changing it would orphan every stored backup.
constexpr char kVaultLabel[] = "ORVANE-VAULT-PROOF|";
static_assert(sizeof(kVaultLabel) - 1 == 19);

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return platform::WithTrailingSeparator(folder) + name;
}

// A steady clock does not jump when the system time is set, but its value is no date: it serves
// only to make temporary names differ.
int64_t TickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ThreadTag() { return std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 100000000); }

// Names of the plain files of a folder, sorted; empty when it cannot be read.
std::vector<std::string> PlainFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // stat follows links, so a link to a regular file counts, while folders and entries that
    // cannot be examined are left out.
    if (stat(JoinPath(folder, name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  closedir(dir);
  // Ordered as the names read, whatever their letter case.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Names equal but for case are ordered by their raw bytes, which keeps the result the same
    // from run to run.
    std::string x = platform::LowerCase(a), y = platform::LowerCase(b);
    return x != y ? x < y : a < b;
  });
  return names;
}

// Creates an empty file only the current user can read, so that SQLite then
// writes into a file that was never readable by others.
bool CreatePrivateFile(const std::string& path) {
  // O_EXCL makes this fail when the name already exists, even as a link, so an existing file is
  // never reused.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool WritePrivate(const std::string& path, const std::string& bytes, bool exclusive) {
  // Without `exclusive` an existing file is emptied and keeps its permissions; the 0600 mode
  // applies only to a file created here.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) return false;
  bool ok = platform::WriteAll(fd, bytes) && fsync(fd) == 0;
  // close stands first in the expression so that it runs even after a failed write; the other way
  // round the descriptor would leak.
  ok = close(fd) == 0 && ok;
  return ok;
}

}  // namespace

int64_t IntervalSeconds(const std::string& word) {
  std::string w = platform::LowerCase(platform::Trim(word));
  if (w == "hourly") return 3600;
  if (w == "6hours") return 21600;
  if (w == "weekly") return 604800;
  // Any other word, an empty one included, means daily.
  return 86400;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  return platform::FileExists(path) && platform::ReadWholeFile(path, bytes);
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string& error) {
  error.clear();
  // A bare name, or a file directly under "/", gives an empty folder, and then there is nothing to
  // create.
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!folder.empty() && !platform::DirectoryExists(folder) && !platform::ForceDirectories(folder)) {
    error = "Could not create directory: " + folder;
    return false;
  }
  // The temporary file lies beside the target because rename replaces a file in one step only
  // within the same file system.
  std::string temp = path + ".tmp_" + std::to_string(TickMs());
  if (!WritePrivate(temp, bytes, true)) {
    unlink(temp.c_str());
    error = "Could not write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) == 0) return true;
  // The rename can fail on folders of some sync clients: write in place.
  unlink(temp.c_str());
  // This path is not atomic: the old contents are emptied first, so after a failure the target may
  // hold only part of the bytes.
  if (WritePrivate(path, bytes, false)) return true;
  error = "Could not write " + path + ": " + std::strerror(errno);
  return false;
}

// Copies the database with SQLite's backup interface into a private scratch file and reads that,
// which gives a consistent image, committed pages in the write-ahead log included, even while the
// database is in use.
bool SnapshotDatabase(const std::string& dbPath, const std::string& scratchFolder, std::string& bytes) {
  bytes.clear();
  if (!platform::FileExists(dbPath)) return false;
  platform::ForceDirectories(scratchFolder);
  std::string scratch = JoinPath(scratchFolder, "snap_" + ThreadTag() + "_" + std::to_string(TickMs()) + ".sqlite3");
  bool done = false;
  if (CreatePrivateFile(scratch)) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(scratch.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      // Lets SQLite wait up to 4 seconds for a lock on the source instead of failing at once.
      sqlite3_busy_timeout(source, 4000);
      if (sqlite3_backup* copy = sqlite3_backup_init(target, "main", source, "main")) {
        done = sqlite3_backup_step(copy, -1) == SQLITE_DONE;
        // The step with -1 copies all pages in one go. The finish must run whatever the step
        // returned, since it releases the copy, and it must come before the connections are
        // closed.
        done = sqlite3_backup_finish(copy) == SQLITE_OK && done;
      }
    }
    // Closing is right in every case: a failed open can still leave a handle, and SQLite ignores a
    // null one.
    sqlite3_close(target);
    sqlite3_close(source);
  }
  if (done && ReadFileBytes(scratch, bytes)) {
    unlink(scratch.c_str());
    return true;
  }
  unlink(scratch.c_str());
  // Without a finished snapshot the database file itself is read, so true means that bytes were
  // read, not that they came from the snapshot.
  return ReadFileBytes(dbPath, bytes);
}

void PruneBackups(const std::string& folder, const std::string& appSlug, int keep) {
  // A `keep` below 2 turns pruning off; it does not delete everything.
  if (keep < 2 || !platform::DirectoryExists(folder)) return;
  std::vector<std::string> ours;
  // The underscore keeps the slug "shop" from claiming the files of "shop2".
  const std::string prefix = platform::LowerCase(appSlug) + "_";
  for (const std::string& name : PlainFiles(folder)) {
    std::string lower = platform::LowerCase(name);
    if (platform::StartsWith(lower, prefix) && platform::EndsWith(lower, ".orvbkp")) ours.push_back(name);
  }
  // With 5 files and a `keep` of 3, i = 0 and 1 satisfy i + 3 < 5, so the first two names go.
  // Adding instead of subtracting avoids unsigned wrap-around when there are fewer files than
  // `keep`.
  for (size_t i = 0; i + static_cast<size_t>(keep) < ours.size(); ++i) unlink(JoinPath(folder, ours[i]).c_str());
}

std::string FileModifiedText(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  std::tm local{};
  if (!localtime_r(&info.st_mtime, &local)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void ListBackups(const std::string& folder, const std::string& location, const std::string& appSlug, ojson& out) {
  // An existing array is added to, not cleared, so several folders can be listed into one result.
  if (!out.is_array()) out = ojson::array();
  if (folder.empty() || !platform::DirectoryExists(folder)) return;
  std::vector<std::string> names;
  for (const std::string& name : PlainFiles(folder)) {
    if (platform::EndsWith(platform::LowerCase(name), ".orvbkp")) names.push_back(name);
  }
  const std::string prefix = platform::LowerCase(appSlug) + "_";
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    std::string full = JoinPath(folder, *it);
    struct stat info {};
    // `info` starts zeroed, so a file that vanished since the folder was read is listed with size
    // 0.
    stat(full.c_str(), &info);
    ojson entry;
    entry["fileName"] = *it;
    entry["fullPath"] = full;
    entry["location"] = location;
    // Copies with another prefix are listed too and only marked as not matching.
    entry["matchesApp"] = platform::StartsWith(platform::LowerCase(*it), prefix);
    entry["modifiedAt"] = FileModifiedText(full);
    entry["sizeBytes"] = static_cast<int64_t>(info.st_size);
    out.push_back(std::move(entry));
  }
}

ojson DetectCloudDrives(const std::string& appSlug) {
  ojson drives = ojson::array();
  std::vector<std::string> seen;
  auto consider = [&](const std::string& label, std::string root) {
    root = platform::Trim(root);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || !platform::DirectoryExists(root)) return;
    char resolved[PATH_MAX];
    // Links are resolved before comparing, so a drive reached by two paths is listed once, under
    // the label tried first.
    std::string key = platform::LowerCase(realpath(root.c_str(), resolved) ? std::string(resolved) : root);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
    seen.push_back(key);
    ojson entry;
    entry["name"] = label;
    // The path is only proposed here; no folder is created.
    entry["path"] = root + "/Orvane Backups/" + appSlug;
    entry["root"] = root;
    drives.push_back(std::move(entry));
  };
  const char* homeEnv = std::getenv("HOME");
  std::string home = homeEnv ? homeEnv : "";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (!home.empty()) {
    consider("Google Drive", home + "/Google Drive");
    consider("Google Drive", home + "/GoogleDrive");
    consider("Google Drive", home + "/My Drive");
  }
  if (const char* oneDrive = std::getenv("OneDrive")) consider("OneDrive", oneDrive);
  if (!home.empty()) {
    consider("OneDrive", home + "/OneDrive");
    consider("Dropbox", home + "/Dropbox");
    consider("iCloud Drive", home + "/iCloudDrive");
    consider("Nextcloud", home + "/Nextcloud");
    consider("pCloud Drive", home + "/pCloudDrive");
  }
  // A USB stick is the usual second copy in a shop: the desktop mounts it
  // under /media/<user> or /run/media/<user>.
  const char* userEnv = std::getenv("USER");
  std::string user = userEnv ? userEnv : "";
  // The name becomes part of a path, and a slash or ".." would lead out of the mount folders.
  if (!user.empty() && user.find('/') == std::string::npos && user != "..") {
    for (const std::string& mounts : {"/media/" + user, "/run/media/" + user}) {
      DIR* dir = opendir(mounts.c_str());
      if (!dir) continue;
      std::vector<std::string> names;
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
      // readdir gives no particular order; sorting keeps the list steady between calls.
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) consider("USB Drive (" + name + ")", mounts + "/" + name);
    }
  }
  return drives;
}

std::string VaultProof(const std::string& appSlug, const std::string& identity, const std::string& password) {
  // The identity is trimmed and lower-cased, so "Owner " and "owner" give the same proof; the
  // password is trimmed but keeps its case. Changing either step would change the proofs.
  return HexEncode(Sha256Bytes(std::string(kVaultLabel) + appSlug + "|" +
                               platform::LowerCase(platform::Trim(identity)) + "|" + platform::Trim(password)));
}

namespace {

enum class TPackKind { None, Sqlite, Json };

// How a data file is packed: databases as a snapshot, JSON files as they
// are; logs, the backup settings, the paired devices and the wrong-PIN
// counts (they belong to this computer) and anything else are left out.
TPackKind PackKind(const std::string& name) {
  // The exclusions must come before the endings below, since several of the excluded names end in
  // ".json". They are compared with the lower-cased name, so each must itself be written in lower
  // case.
  std::string lower = platform::LowerCase(name);
  if (platform::EndsWith(lower, "-wal") || platform::EndsWith(lower, "-shm") || platform::EndsWith(lower, "-journal") ||
      platform::EndsWith(lower, ".bak") || lower == "orvane_backup_config.json" ||
      lower == "orvane_notifications.json" || lower == kDevicesFile || lower == "orvane_signin_counts.json") {
    return TPackKind::None;
  }
  if (platform::EndsWith(lower, ".sqlite3") || platform::EndsWith(lower, ".db")) return TPackKind::Sqlite;
  if (platform::EndsWith(lower, ".json")) return TPackKind::Json;
  return TPackKind::None;
}

size_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
}

}  // namespace

// Returns the number of files packed. One that cannot be read is skipped without an error, so the
// count is the only sign of it. `header` must be a JSON object, because its last character is
// removed to add "files".
int PackArchiveText(const ojson& header, const std::string& dataDir, const std::string& scratchFolder,
                    std::string& text) {
  // Invalid UTF-8, which a file name may contain, is replaced instead of making the dump throw.
  auto dump = [](const ojson& value) { return value.dump(-1, ' ', false, ojson::error_handler_t::replace); };
  // An object's text without its closing brace, to which members are added.
  auto opened = [&](const ojson& object) {
    std::string head = dump(object);
    head.pop_back();
    return head;
  };
  std::vector<std::string> names;
  size_t expected = 0;  // about the text's length: a snapshot is at most the file and its log
  for (const std::string& name : PlainFiles(dataDir)) {
    TPackKind kind = PackKind(name);
    if (kind == TPackKind::None) continue;
    names.push_back(name);
    std::string path = JoinPath(dataDir, name);
    size_t size = FileSize(path) + (kind == TPackKind::Sqlite ? FileSize(path + "-wal") : 0);
    // Base64 takes 4 characters for every 3 bytes begun, an escaped name up to 6 per byte, and 256
    // leaves room for the other members. A 1000-byte file with a 10-byte name counts 1336 + 60 +
    // 256 = 1652.
    expected += 4 * ((size + 2) / 3) + 6 * name.size() + 256;
  }
  text = opened(header);
  // Room for the sealed container too, so the text can be sealed within its
  // own buffer; memory reserved and not yet written costs nothing.
  text.reserve(SealedSize(text.size() + expected + 16));
  // An empty header leaves just "{", after which a comma would be invalid JSON.
  text += header.empty() ? "\"files\":[" : ",\"files\":[";
  int packed = 0;
  for (const std::string& name : names) {
    std::string bytes;
    std::string path = JoinPath(dataDir, name);
    const TPackKind kind = PackKind(name);
    if (kind == TPackKind::Sqlite ? !SnapshotDatabase(path, scratchFolder, bytes) : !ReadFileBytes(path, bytes)) {
      continue;
    }
    ojson entry;
    entry["name"] = name;
    entry["kind"] = kind == TPackKind::Sqlite ? "sqlite" : "json";
    entry["size"] = static_cast<int64_t>(bytes.size());
    // The hash and the size describe the raw bytes, before Base64.
    entry["sha256"] = HexEncode(Sha256Bytes(bytes));
    std::string head = (packed > 0 ? "," : "") + opened(entry) + ",\"dataBase64\":\"";
    // The final 4 covers the entry's closing quote and brace and the archive's closing "]}". More
    // room is needed only when files outgrew the estimate, for instance by changing after it was
    // made.
    const size_t needed = text.size() + head.size() + 4 * ((bytes.size() + 2) / 3) + 4;
    if (needed > text.capacity()) text.reserve(needed);
    text += head;
    AppendBase64(bytes, text);
    text += "\"}";
    // Counted only after a complete entry, so the first one written gets no comma even when
    // earlier files were skipped.
    ++packed;
  }
  text += "]}";
  return packed;
}

}  // namespace suite
