// Loading a shared library from one exact file and finding its exports.
#pragma once
#include <string>

namespace platform {

// The file name ending of a loadable library on this platform.
constexpr const char* kSharedLibrarySuffix = ".so";

// A library loaded from the file named by a full path; the system's search
// folders are never consulted. Unloaded when the object goes.
class TDynamicLibrary {
 public:
  // `path` must name the file itself (a path with a folder part); a bare
  // name is refused rather than searched for.
  explicit TDynamicLibrary(const std::string& path);
  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // The address of the export, or nullptr when the library lacks it.
  void* Symbol(const char* name) const;
  // Unloads now; harmless when nothing is loaded.
  void Unload();
  // Why loading failed, in the system's words.
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform
