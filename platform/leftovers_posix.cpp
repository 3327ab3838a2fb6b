/*
 * Clears away old scratch files and narrows folder permissions at start. TidyFoldersAtStart runs
 * the sweep over four folders and then narrows one; both steps go through ForEachFile, which hands
 * them only regular files. Files are changed relative to the open folder's descriptor, so they are
 * the ones just listed even if the path is renamed meanwhile.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "leftovers.h"
#include "paths.h"

namespace platform {

namespace {

bool EndsWith(const std::string& text, const char* ending) {
  const std::string e(ending);
  // The name must be longer than the ending: "a.tmp" matches, a file called just ".tmp" does not.
  return text.size() > e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
}

bool BeginsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// Calls `visit` with the name and details of each regular file directly in
// `folder` (links are not followed); false when the folder cannot be read.
template <typename Visit>
bool ForEachFile(const std::string& folder, Visit&& visit) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat info {};
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    visit(dirfd(dir), name, info);
  }
  closedir(dir);
  return true;
}

}  // namespace

bool IsScratchFileName(const std::string& name, bool inScratchFolder) {
  if (name.find(".tmp_") != std::string::npos || EndsWith(name, ".tmp") || EndsWith(name, ".part")) return true;
  return inScratchFolder && (BeginsWith(name, "req_") || BeginsWith(name, "snap_") || BeginsWith(name, "restore_"));
}

int SweepScratchFiles(const std::string& folder, bool inScratchFolder, std::chrono::seconds minAge) {
  const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(minAge.count());
  int removed = 0;
  ForEachFile(folder, [&](int dir, const std::string& name, const struct stat& info) {
    // Only files really removed are counted; one that cannot be deleted stays until a later sweep.
    if (IsScratchFileName(name, inScratchFolder) && info.st_mtime <= before && unlinkat(dir, name.c_str(), 0) == 0)
      ++removed;
  });
  return removed;
}

bool NarrowFolderToOwner(const std::string& folder) {
  struct stat info {};
  // lstat does not follow links, so a link to a folder is refused and its target keeps its mode.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if ((info.st_mode & 0777) != kPrivateFolderMode && chmod(folder.c_str(), kPrivateFolderMode) != 0) return false;
  ForEachFile(folder, [](int dir, const std::string& name, const struct stat& file) {
    if ((file.st_mode & 0777) != 0600) fchmodat(dir, name.c_str(), 0600, 0);
  });
  return true;
}

void TidyFoldersAtStart(const std::string& baseDir) {
  constexpr std::chrono::seconds kLeftoverAge{600};
  // With false, the "req_", "snap_" and "restore_" names are spared here, so a backup called
  // "snap_1.db" survives.
  for (const char* folder : {"data", "exports", "backups"}) SweepScratchFiles(baseDir + folder, false, kLeftoverAge);
  SweepScratchFiles(baseDir + "updates", true, kLeftoverAge);
  NarrowFolderToOwner(baseDir + "exports");
}

}  // namespace platform
