// The secret of the M-Pesa C2B confirmation callback. The mobile-money
// platform does not sign its callbacks, so the callback URL the owner
// registers carries a random key ("/api/mpesa/c2b?key=..."), and only a
// callback that brings it back is recorded.
#pragma once
#include <string>

namespace api {

// The key file under the base folder (ending in a separator).
std::string C2BKeyPath(const std::string& baseFolder);

// Reads the key from its file, creating the file (owner-only, 64 hexadecimal
// digits from the system's secure random source) when it is missing or does
// not hold a usable key. False with an error text when no key can be had;
// the key is then empty and no callback is accepted.
bool LoadOrCreateC2BKey(const std::string& baseFolder, std::string& key, std::string& error);

// Makes a fresh key and stores it in place of the old one; false with an
// error text when it cannot (the stored key is then unchanged).
bool RotateC2BKeyFile(const std::string& baseFolder, std::string& key, std::string& error);

// Compares a key given in a request with the shop's key in constant time
// (for a given length). An empty shop key never matches.
bool C2BKeyMatches(const std::string& given, const std::string& key);

// The full callback URL the owner registers with the platform.
std::string C2BCallbackUrl(const std::string& host, unsigned port, const std::string& key);

}  // namespace api
