// What the program leaves behind when it is stopped midway (a power cut, a
// kill during a backup or an export): scratch files beside the files they
// were to replace. They are swept when the program starts, and the exports
// folder, which holds customers' phones, is kept to the shop's user alone.
#pragma once
#include <chrono>
#include <string>

namespace platform {

// A scratch file the program writes and removes again: a name holding
// ".tmp_" or ending in ".tmp" or ".part" (a file being replaced). In the
// updates folder, which serves as scratch space, also the request files
// ("req_...") and database snapshots ("snap_...", "restore_...").
bool IsScratchFileName(const std::string& name, bool inScratchFolder);

// Removes the regular files directly in `folder` that IsScratchFileName
// names and that were last changed at least `minAge` ago (a file another
// copy of the program is still writing is recent, and stays). The number
// removed.
int SweepScratchFiles(const std::string& folder, bool inScratchFolder, std::chrono::seconds minAge);

// Narrows an existing folder to the current user (0700) and each regular
// file directly in it to 0600; false when the folder is not there.
bool NarrowFolderToOwner(const std::string& folder);

// At start: sweeps scratch files older than ten minutes from "data",
// "exports", "backups" and "updates" under `baseDir` (ending in "/"), and
// narrows "exports" to the user.
void TidyFoldersAtStart(const std::string& baseDir);

}  // namespace platform
