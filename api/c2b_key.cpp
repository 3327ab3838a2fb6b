/*
 * Keeps a random key in a file and a copy in memory, and compares it with what a request brings.
 * Loading falls back to the rotation path when the file holds no usable key, so a new key is made
 * in only one place. TCallbackKey wraps both paths in one mutex, held through the file work, so
 * readers get either the old key or the new one. Until Load or Rotate has succeeded the key is
 * empty, and the comparison refuses that.
 */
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
  // 32 random bytes written in hexadecimal take 2 * 32 = 64 characters, so a truncated file fails
  // here.
  if (key.size() < 2 * kKeyBytes) return false;
  for (char c : key)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string CallbackKeyPath(const std::string& baseFolder, const char* fileName) {
  return platform::WithTrailingSeparator(baseFolder) + "data" + platform::kPathSeparator + fileName;
}

bool LoadOrCreateCallbackKey(const std::string& baseFolder, const char* fileName, std::string& key,
                             std::string& error) {
  key.clear();
  error.clear();
  const std::string path = CallbackKeyPath(baseFolder, fileName);
  std::string stored;
  if (platform::FileExists(path) && platform::ReadWholeFile(path, stored)) {
    // Trimming drops the newline that rotation writes after the key; lower case matters because
    // C2BKeyMatches compares exact bytes.
    stored = platform::LowerCase(platform::Trim(stored));
    if (IsUsableKey(stored)) {
      platform::MakeFilePrivate(path);
      key = stored;
      return true;
    }
  }
  return RotateCallbackKeyFile(baseFolder, fileName, key, error);
}

bool RotateCallbackKeyFile(const std::string& baseFolder, const char* fileName, std::string& key, std::string& error) {
  std::string random;
  if (!platform::SecureRandomBytes(kKeyBytes, random)) {
    error = "The system's secure random source cannot be read.";
    return false;
  }
  const std::string fresh = platform::HexLower(random);
  const std::string path = CallbackKeyPath(baseFolder, fileName);
  if (!platform::ForceDirectories(platform::WithTrailingSeparator(baseFolder) + "data", platform::kPrivateFolderMode) ||
      !platform::WritePrivateFile(path, fresh + "\n")) {
    error = "The callback key file cannot be written: " + path;
    return false;
  }
  // Set only after the file is written, so a failure leaves the caller's key as it was.
  key = fresh;
  error.clear();
  return true;
}

bool C2BKeyMatches(const std::string& given, const std::string& key) {
  // CRYPTO_memcmp reads key.size() bytes from both buffers, so the lengths must agree first.
  if (key.empty() || given.size() != key.size()) return false;
  return CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

void TCallbackKey::Load(const std::string& baseFolder) {
  std::lock_guard<std::mutex> guard(mutex_);
  LoadOrCreateCallbackKey(baseFolder, fileName_, key_, error_);
}

std::string TCallbackKey::Key() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return key_;
}

std::string TCallbackKey::Error() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return error_;
}

bool TCallbackKey::Rotate(const std::string& baseFolder, std::string& error) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string fresh;
  if (!RotateCallbackKeyFile(baseFolder, fileName_, fresh, error)) return false;
  key_ = fresh;
  error_.clear();
  return true;
}

std::string C2BCallbackUrl(const std::string& host, unsigned port, const std::string& key) {
  return "http://" + host + ":" + std::to_string(port) + "/api/mpesa/c2b?key=" + key;
}

}  // namespace api
