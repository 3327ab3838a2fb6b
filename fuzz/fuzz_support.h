// Shared by the fuzz targets: a scratch folder that lives as long as the
// fuzzing process, on a memory file system when there is one.
#pragma once
#include <stdlib.h>

#include <string>

namespace fuzzing {

inline std::string ScratchFolder() {
  static std::string folder = [] {
    for (const char* root : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(root) + "/tendaro-fuzz-XXXXXX";
      if (char* made = mkdtemp(pattern.data())) return std::string(made) + "/";
    }
    abort();
  }();
  return folder;
}

}  // namespace fuzzing
