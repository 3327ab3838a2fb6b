// Opening backup containers: arbitrary text never crashes, never opens
// without the right tag, and whatever opens seals back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "suite/backup_archive.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

const char kPassword[] = "fuzz-pass";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string plain, error;
  bool opened = suite::OpenBackup(text, kPassword, plain, error);
  Check(opened == error.empty());
  if (!opened) {
    Check(plain.empty());
    Check(error == suite::kBackupNotValid || error == suite::kBackupIncomplete || error == suite::kBackupDamaged ||
          error == suite::kBackupWrongPassword);
  }
  // The input as a plaintext: sealing and opening give it back, and a
  // changed tag is refused.
  if (size <= 4096) {
    std::string sealed = suite::SealBackup(text, kPassword);
    std::string back;
    Check(suite::OpenBackup(sealed, kPassword, back, error) && back == text);
    sealed[8 + 32 + 1 + 32 + 1] = sealed[8 + 32 + 1 + 32 + 1] == '0' ? '1' : '0';
    Check(!suite::OpenBackup(sealed, kPassword, back, error) && back.empty());
  }
  return 0;
}
