/*
 * Wraps the file-system and account calls behind functions that report failure by their return
 * value: false, an empty text, a zero stamp or -1. Folder texts go through WithTrailingSeparator
 * before a name is appended. Two settings are shared by the whole process, the interface folder
 * and the package-managed flag; the other functions keep no state and ask the system on each call.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>

#include "paths.h"

namespace platform {

namespace {
// A string must not be read while another thread assigns it, so the folder needs a lock and is
// returned as a copy; the flag is atomic instead.
std::mutex layoutMutex;
std::string interfaceFolder;  // guarded by layoutMutex
std::atomic<bool> packageManaged{false};
}  // namespace

// An empty folder becomes "/", the root, so a caller for whom empty means unknown has to test for
// that first.
std::string WithTrailingSeparator(const std::string& folder) {
  if (!folder.empty() && folder.back() == kPathSeparator) return folder;
  return folder + kPathSeparator;
}

std::string ExecutableFolder() {
  char buf[PATH_MAX + 1];
  // readlink adds no terminating zero; the text is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind(kPathSeparator);
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

bool DirectoryExists(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as a folder.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TFileStamp FileStampOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return TFileStamp();
  return TFileStamp{static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Works from the end of the path upwards: for "/a/b/c" with only "/a" present, the calls recurse
// to "/a", then make "b" with the default mode and "c" with `mode`. The process umask still
// applies to both.
bool ForceDirectories(const std::string& folder, unsigned mode) {
  if (folder.empty()) return false;
  std::string path = folder;
  while (path.size() > 1 && path.back() == kPathSeparator) path.pop_back();
  if (DirectoryExists(path)) return true;
  auto slash = path.rfind(kPathSeparator);
  if (slash != std::string::npos && slash > 0) {
    if (!ForceDirectories(path.substr(0, slash))) return false;
  }
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // Another process may have made the folder since the check above; that counts as success, but a
  // plain file of that name does not.
  return errno == EEXIST && DirectoryExists(path);
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  // Read straight into a string of the file's size: a stream and its copy
  // would hold a large file (a backup, a database snapshot) two or three
  // times over.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    close(fd);  // a folder reads as empty, as it did through a stream
    content.clear();
    return true;
  }
  std::string bytes;
  // The size is only a first guess. Files that report 0, as many under /proc do, are read entirely
  // through the small buffer below.
  if (known && S_ISREG(info.st_mode) && info.st_size > 0) bytes.resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  bool ok = true;
  for (;;) {
    char more[4096];
    const bool room = got < bytes.size();
    // Once the string is full, the small buffer probes for the end: a 6-byte file takes one read
    // of 6 bytes and a second that returns 0.
    ssize_t n = room ? read(fd, bytes.data() + got, bytes.size() - got) : read(fd, more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (room) {
      got += static_cast<size_t>(n);
    } else {
      bytes.append(more, static_cast<size_t>(n));  // the file grew while it was read
      got = bytes.size();
    }
  }
  close(fd);
  // On a read error the caller's `content` keeps its old value.
  if (!ok) return false;
  // Cuts off the unused tail when the file shrank during the read.
  bytes.resize(got);
  content = std::move(bytes);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing here brings a late write error, such as a full disk, into the result; the destructor
  // would swallow it.
  return static_cast<bool>(out.flush());
}

bool IsWritableFolder(const std::string& folder) {
  return DirectoryExists(folder) && access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  std::string found;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fallback size. The entry's texts point into
  // this buffer, so the folder is copied out before returning.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
    found = result->pw_dir;
  return found;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == kPathSeparator) return path;
  char buf[PATH_MAX + 1];
  if (!getcwd(buf, sizeof buf)) return "";
  // The parts are only joined: "../x" in "/srv/a" gives "/srv/a/../x".
  return WithTrailingSeparator(buf) + path;
}

void SetInterfaceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(layoutMutex);
  // An empty folder is stored as it is, which brings back the "ui" default.
  interfaceFolder = folder.empty() ? folder : WithTrailingSeparator(folder);
}

std::string InterfaceFolder(const std::string& baseFolder) {
  std::lock_guard<std::mutex> guard(layoutMutex);
  if (!interfaceFolder.empty()) return interfaceFolder;
  return WithTrailingSeparator(baseFolder) + "ui" + kPathSeparator;
}

void SetPackageManaged(bool managed) { packageManaged = managed; }

bool PackageManaged() { return packageManaged; }

int OpenScratchFile(const std::string& folder) {
  const std::string dir = folder.empty() ? std::string("/tmp") : folder;
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: make a named one and unlink it.
  std::string name = WithTrailingSeparator(dir) + ".scratch-XXXXXX";
  // mkostemp writes the chosen name over the X's in place, so `name` is the real path when unlink
  // uses it.
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

}  // namespace platform
