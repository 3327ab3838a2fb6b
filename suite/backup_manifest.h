// Reading an opened backup's archive text: the checks that run before
// anything is restored. Pure: no files, no manager.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace suite {

// The first member of every archive this program writes.
inline constexpr char kArchiveMagic[] = "ORVANE_BACKUP_ARCHIVE_V1";

// One file of an archive, decoded and checked against its checksum.
struct TArchiveFile {
  std::string name;  // last path component, trimmed
  std::string kind;  // trimmed, lower-cased
  std::string bytes;
};

struct TBackupArchive {
  std::string createdAt;
  std::string version;
  std::string machineId;  // the computer the backup was made on ("" when not said)
  std::vector<TArchiveFile> files;
};

// How much an archive may hold; anything beyond is refused before its files
// are decoded.
struct TArchiveBounds {
  size_t maxEntries = 256;                // entries of "files" (a data folder holds a few dozen)
  uint64_t maxTotalBytes = 512ull << 20;  // all files' bytes together
  int maxDepth = 8;                       // nesting of the manifest (it needs 3)
};

// Parses and checks the archive text of a backup for the application
// `appSlug`: the manifest's form and magic, the application it belongs to,
// and every file's Base64 and checksum. Entries without a name, or whose
// name holds "..", are left out. False with the refusal and its HTTP status
// (422) at the first check that fails.
// The text is taken by value: pass it with std::move and it is worked on in
// its own buffer.
bool ReadBackupArchive(std::string plaintext, const std::string& appSlug, TBackupArchive& archive, std::string& error,
                       const TArchiveBounds& bounds = TArchiveBounds());

// Strict Base64 (the alphabet, "=" padding only at the end, line breaks
// skipped). False when the text holds anything else.
bool DecodeBase64Strict(std::string_view text, std::string& bytes);

}  // namespace suite
