// One program per data folder: a lock held on a file in the folder for the
// life of the object, with the address the holder serves at written in it
// for a second start to find.
#pragma once
#include <string>

namespace platform {

class TFolderLock {
 public:
  TFolderLock() = default;
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // Takes the lock on `folder` (creating the folder and its lock file when
  // missing). False when another process holds it, or the file cannot be
  // opened (then `error` says why).
  bool Acquire(const std::string& folder, std::string& error);
  // Records the address this program serves at, for a second start.
  void Publish(const std::string& address);
  // The address the holder of the lock on `folder` published ("" when none).
  static std::string HolderAddress(const std::string& folder);

 private:
  int fd_ = -1;
};

}  // namespace platform
