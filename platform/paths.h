// Where the program's own files live: the folder of the running executable,
// the interface folder and the folders of the user's account.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Folder of the running executable, always ending in the path separator.
std::string ExecutableFolder();

// The separator this platform writes between folders ("/" here).
constexpr char kPathSeparator = '/';

// Appends the separator when the text does not already end in one.
std::string WithTrailingSeparator(const std::string& folder);

// Mode of a folder only the current user may enter (the ledger's folder).
constexpr unsigned kPrivateFolderMode = 0700;

// Creates the folder and every missing parent; true when it exists
// afterwards. A folder it creates at the end of the path gets `mode`; the
// parents it creates get 0755. An existing folder keeps its mode.
bool ForceDirectories(const std::string& folder, unsigned mode = 0755);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// What tells one version of a file from another without reading it: its
// identity on disk, size and last change. All zero when there is no file.
struct TFileStamp {
  uint64_t fileId = 0;
  int64_t size = 0;
  int64_t changedNanoseconds = 0;
  bool operator==(const TFileStamp& other) const {
    return fileId == other.fileId && size == other.size && changedNanoseconds == other.changedNanoseconds;
  }
};
TFileStamp FileStampOf(const std::string& path);

// Reads or writes a whole file as bytes; the write replaces the file.
bool ReadWholeFile(const std::string& path, std::string& content);
bool WriteWholeFile(const std::string& path, const std::string& content);

// Whether the current user may create files in the folder.
bool IsWritableFolder(const std::string& folder);

// The user's home folder: $HOME when set, else the account's entry; "" when
// there is neither.
std::string HomeFolder();

// `path` made absolute against the current folder (unchanged when it is
// absolute already); "" when the current folder cannot be read.
std::string AbsolutePath(const std::string& path);

// The folder the interface files are served from, ending in "/". Start-up
// sets it once, before the server starts; until then (and in tests that never
// set it) it is the "ui" folder under `baseFolder`.
void SetInterfaceFolder(const std::string& folder);
std::string InterfaceFolder(const std::string& baseFolder);

// Whether a package manager installed this copy of the program: it then
// updates the program, and the program never replaces its own files. Set
// once at start-up.
void SetPackageManaged(bool managed);
bool PackageManaged();

// A scratch file in `folder` that has no name: it is readable and writable
// through the returned descriptor and vanishes when that is closed. -1 when
// none can be made.
int OpenScratchFile(const std::string& folder);

}  // namespace platform
