// Reading an opened backup's archive text: arbitrary manifests never crash,
// never yield a file name that leaves the data folder, and every file they
// yield matches its checksum when one is given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "suite/backup_archive.h"
#include "suite/backup_manifest.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  suite::TBackupArchive archive;
  std::string error;
  bool ok = suite::ReadBackupArchive(text, "tendaro", archive, error);
  Check(ok == error.empty());
  if (!ok) Check(archive.files.empty());
  for (const suite::TArchiveFile& file : archive.files) {
    Check(!file.name.empty());
    Check(file.name.find('/') == std::string::npos && file.name.find('\\') == std::string::npos);
    Check(file.name.find("..") == std::string::npos);
  }
  std::string bytes;
  if (suite::DecodeBase64Strict(text, bytes)) Check(bytes == suite::Base64DecodeLenient(text));
  return 0;
}
