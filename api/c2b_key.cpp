#include "c2b_key.h"

#include <openssl/crypto.h>

#include "crypto.h"
#include "paths.h"
#include "secure_files.h"
#include "text.h"

namespace api {

namespace {

constexpr size_t kKeyBytes = 32;

bool IsUsableKey(const std::string& key) {
  if (key.size() < 2 * kKeyBytes) return false;
  for (char c : key)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string C2BKeyPath(const std::string& baseFolder) {
  return platform::WithTrailingSeparator(baseFolder) + "data" + platform::kPathSeparator + "mpesa_c2b.key";
}

bool LoadOrCreateC2BKey(const std::string& baseFolder, std::string& key, std::string& error) {
  key.clear();
  error.clear();
  const std::string path = C2BKeyPath(baseFolder);
  std::string stored;
  if (platform::FileExists(path) && platform::ReadWholeFile(path, stored)) {
    stored = platform::LowerCase(platform::Trim(stored));
    if (IsUsableKey(stored)) {
      platform::MakeFilePrivate(path);
      key = stored;
      return true;
    }
  }
  return RotateC2BKeyFile(baseFolder, key, error);
}

bool RotateC2BKeyFile(const std::string& baseFolder, std::string& key, std::string& error) {
  std::string random;
  if (!platform::SecureRandomBytes(kKeyBytes, random)) {
    error = "The system's secure random source cannot be read.";
    return false;
  }
  const std::string fresh = platform::HexLower(random);
  const std::string path = C2BKeyPath(baseFolder);
  if (!platform::ForceDirectories(platform::WithTrailingSeparator(baseFolder) + "data", platform::kPrivateFolderMode) ||
      !platform::WritePrivateFile(path, fresh + "\n")) {
    error = "The callback key file cannot be written: " + path;
    return false;
  }
  key = fresh;
  error.clear();
  return true;
}

bool C2BKeyMatches(const std::string& given, const std::string& key) {
  if (key.empty() || given.size() != key.size()) return false;
  return CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

std::string C2BCallbackUrl(const std::string& host, unsigned port, const std::string& key) {
  return "http://" + host + ":" + std::to_string(port) + "/api/mpesa/c2b?key=" + key;
}

}  // namespace api
