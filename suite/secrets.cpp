// Secrets inside the suite's data files, protected with the user's key.
#include <cstdio>
#include <stdexcept>

#include "secret_store.h"
#include "uorvane.h"

namespace suite {

std::string ProtectStoredSecret(const std::string& plain) {
  std::string stored;
  if (!platform::ProtectSecret(plain, stored))
    throw std::runtime_error("The secret key of this user account (" + platform::SecretKeyPath() +
                             ") cannot be read or made.");
  return stored;
}

std::string ReadStoredSecret(const std::string& stored) {
  std::string plain;
  if (platform::RevealSecret(stored, plain)) return plain;
  // Another user's key or a damaged value: empty, never garbage. Said once.
  static std::once_flag said;
  std::call_once(said, [] {
    std::fprintf(stderr,
                 "tendaro: a stored secret could not be opened with this user's key (%s); it reads as empty until "
                 "it is entered again.\n",
                 platform::SecretKeyPath().c_str());
  });
  return "";
}

}  // namespace suite
