// Secrets on disk: random bytes from the operating system's secure source and
// files only the current user can read.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// Fills `bytes` with `count` bytes from the system's cryptographically secure
// random source; false when the source cannot be read.
bool SecureRandomBytes(size_t count, std::string& bytes);

// Writes a file readable and writable by the current user only (mode 0600),
// replacing any earlier file at that path in one step (a temporary file in
// the same folder, named "<path>.tmp_" and six random characters, renamed
// over it). False when it cannot be written.
bool WritePrivateFile(const std::string& path, const std::string& content);

// Opens a file for writing from its start, creating it or emptying it, and
// leaves it readable and writable by the current user only; null on failure.
std::FILE* OpenPrivateFileForWriting(const std::string& path);

// Narrows an existing regular file to the current user only (mode 0600);
// false when there is no such file or it cannot be narrowed.
bool MakeFilePrivate(const std::string& path);

// Creates an empty file that only the current user can read and write, when
// nothing exists at the path yet; true when a file is there afterwards.
bool CreatePrivateFile(const std::string& path);

// Writes all of `bytes` to an open descriptor, going on after short writes
// and interrupted calls; false on the first error.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace platform
