// Secrets on disk: random bytes from the operating system's secure source and
// files only the current user can read.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Fills `bytes` with `count` bytes from the system's cryptographically secure
// random source; false when the source cannot be read.
bool SecureRandomBytes(size_t count, std::string& bytes);

// Writes a file readable and writable by the current user only (mode 0600),
// replacing any earlier file at that path in one step (a temporary file in
// the same folder renamed over it). False when it cannot be written.
bool WritePrivateFile(const std::string& path, const std::string& content);

// Narrows an existing file to the current user only; false when it cannot.
bool MakeFilePrivate(const std::string& path);

}  // namespace platform
