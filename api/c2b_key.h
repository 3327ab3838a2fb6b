// The secrets of the callers that post payments without a session: the
// M-Pesa C2B confirmation callback and the phone that forwards the till's
// SMS. Neither can sign what it sends, so the URL the owner gives each
// carries a random key of its own ("/api/mpesa/c2b?key=...",
// "/api/mpesa/sms?key=..."), and only a request that brings it back is
// taken. Each key lives in its own file in the data folder.
#pragma once
#include <mutex>
#include <string>

namespace api {

// The key files, in the data folder.
inline constexpr const char* kC2BKeyFile = "mpesa_c2b.key";
inline constexpr const char* kSmsKeyFile = "mpesa_sms.key";

// A key file under the base folder (ending in a separator).
std::string CallbackKeyPath(const std::string& baseFolder, const char* fileName);
inline std::string C2BKeyPath(const std::string& baseFolder) { return CallbackKeyPath(baseFolder, kC2BKeyFile); }

// Reads the key from its file, creating the file (owner-only, 64 hexadecimal
// digits from the system's secure random source) when it is missing or does
// not hold a usable key. False with an error text when no key can be had;
// the key is then empty and no callback is accepted.
bool LoadOrCreateCallbackKey(const std::string& baseFolder, const char* fileName, std::string& key, std::string& error);
inline bool LoadOrCreateC2BKey(const std::string& baseFolder, std::string& key, std::string& error) {
  return LoadOrCreateCallbackKey(baseFolder, kC2BKeyFile, key, error);
}

// Makes a fresh key and stores it in place of the old one; false with an
// error text when it cannot (the stored key is then unchanged).
bool RotateCallbackKeyFile(const std::string& baseFolder, const char* fileName, std::string& key, std::string& error);
inline bool RotateC2BKeyFile(const std::string& baseFolder, std::string& key, std::string& error) {
  return RotateCallbackKeyFile(baseFolder, kC2BKeyFile, key, error);
}

// One key as the server holds it: loaded at start, replaced by the owner,
// read by every request that may carry it.
class TCallbackKey {
 public:
  explicit TCallbackKey(const char* fileName) : fileName_(fileName) {}
  void Load(const std::string& baseFolder);
  // The key (empty when none could be had) and why it is missing.
  std::string Key() const;
  std::string Error() const;
  bool Rotate(const std::string& baseFolder, std::string& error);

 private:
  const char* fileName_;
  mutable std::mutex mutex_;
  std::string key_;
  std::string error_;
};

// Compares a key given in a request with the shop's key in constant time
// (for a given length). An empty shop key never matches.
bool C2BKeyMatches(const std::string& given, const std::string& key);

// The full callback URL the owner registers with the platform.
std::string C2BCallbackUrl(const std::string& host, unsigned port, const std::string& key);

}  // namespace api
