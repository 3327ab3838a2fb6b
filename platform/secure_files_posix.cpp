/*
 * Gets random bytes from the kernel and creates or narrows files for their owner alone, reporting
 * failure through the return value. Whole-file writes build a temporary file and rename it, while
 * the stream opener empties the target itself.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "secure_files.h"

namespace platform {

bool SecureRandomBytes(size_t count, std::string& bytes) {
  bytes.assign(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    // A call may deliver less than was asked, so each round requests the rest behind what is
    // already filled.
    ssize_t n = getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled == count) return true;
  // A kernel without getrandom: the device gives the same source.
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  filled = 0;
  while (filled < count) {
    ssize_t n = read(fd, bytes.data() + filled, count - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  close(fd);
  return filled == count;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

bool WritePrivateFile(const std::string& path, const std::string& content) {
  // A name of its own for each write ("<path>.tmp_XXXXXX", made 0600 by
  // mkostemp), so two writers never share one; a write cut short leaves it
  // for the start-up sweep of leftovers.
  std::string temp = path + ".tmp_XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content);
  // The data must reach the disk before the rename, or a crash could leave the path naming an
  // incomplete file.
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

std::FILE* OpenPrivateFileForWriting(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The mode passed to open applies only to a new file, so fchmod narrows an existing one. Once
  // fdopen succeeds the stream owns the descriptor.
  std::FILE* file = fchmod(fd, 0600) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) close(fd);
  return file;
}

bool MakeFilePrivate(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0777) == 0600 || chmod(path.c_str(), 0600) == 0;
}

bool CreatePrivateFile(const std::string& path) {
  // O_EXCL joins the check and the creation in one step; an existing regular file counts as
  // success with its mode untouched.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return close(fd) == 0;
  struct stat st {};
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
