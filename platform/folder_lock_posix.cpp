#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "folder_lock.h"
#include "paths.h"
#include "text.h"

namespace platform {
namespace {

constexpr char kLockFileName[] = "tendaro.lock";

std::string LockPath(const std::string& folder) { return WithTrailingSeparator(folder) + kLockFileName; }

}  // namespace

TFolderLock::~TFolderLock() {
  if (fd_ < 0) return;
  if (ftruncate(fd_, 0) != 0) {
    // The address stays behind; the next holder replaces it.
  }
  close(fd_);  // lets go of the lock
}

bool TFolderLock::Acquire(const std::string& folder, std::string& error) {
  error.clear();
  // The data folder is the shop user's alone; the lock may be the first to
  // make it.
  ForceDirectories(folder, kPrivateFolderMode);
  const std::string path = LockPath(folder);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "Could not open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error = "Could not lock " + path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void TFolderLock::Publish(const std::string& address) {
  if (fd_ < 0) return;
  const std::string text = address + "\n";
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // A second start then finds no address and says so.
  }
}

std::string TFolderLock::HolderAddress(const std::string& folder) {
  std::string text;
  if (!ReadWholeFile(LockPath(folder), text)) return {};
  return Trim(text);
}

}  // namespace platform
