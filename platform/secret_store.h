// Secrets kept at rest under the current user's own key, so that a copied
// data folder or backup does not carry them in the clear.
//
// The key is 32 random bytes in the user's configuration folder
// ($XDG_CONFIG_HOME/tendaro/secret.key, else ~/.config/tendaro/secret.key;
// folder 0700, file 0600), made on first use. A protected value is the
// prefix kProtectedSecretPrefix followed by the Base64 of a fresh 12-byte
// nonce, the AES-256-GCM cipher text and its 16-byte tag.
#pragma once
#include <string>

namespace platform {

constexpr const char* kProtectedSecretPrefix = "tdp1:";

// The key file in use (from the environment at the time of the call).
std::string SecretKeyPath();

// True when the stored text is in the protected form.
bool IsProtectedSecret(const std::string& stored);

// Protects a secret for storage; an empty secret stays empty. False (and
// `stored` empty) when no key could be had or the encryption failed.
bool ProtectSecret(const std::string& plain, std::string& stored);

// Gives the secret of a stored text: a protected value is opened with the
// user's key; a plain value (written before secrets were protected) is
// returned as it stands. False, with `plain` empty, when a protected value
// cannot be opened (another user's key, a damaged value).
bool RevealSecret(const std::string& stored, std::string& plain);

}  // namespace platform
