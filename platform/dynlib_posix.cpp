/*
 * Keeps a library open through dlopen, with handle_ as the one sign that it is loaded: Symbol
 * tests it and Unload clears it, so unloading twice does nothing.
 */
#include <dlfcn.h>

#include "dynlib.h"

namespace platform {

TDynamicLibrary::TDynamicLibrary(const std::string& path) {
  // dlopen searches the system's folders for a name without a slash.
  if (path.find('/') == std::string::npos) {
    error_ = "not a path to a library file: " + path;
    return;
  }
  // RTLD_LOCAL keeps the library's own symbols from resolving anyone else's.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + path;
  }
}

TDynamicLibrary::~TDynamicLibrary() { Unload(); }

void* TDynamicLibrary::Symbol(const char* name) const {
  if (!handle_) return nullptr;
  return dlsym(handle_, name);
}

void TDynamicLibrary::Unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
