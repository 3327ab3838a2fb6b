/*
 * Encrypts short texts with AES-256-GCM under a key file in the user's configuration folder and
 * opens them again. ProtectSecret and RevealSecret both get the key from LoadOrCreateKey, which
 * reads the file on each call and makes it when it is not there. The packed layout of nonce,
 * cipher text and tag is written by the one and cut apart by the other, so the two must change
 * together. Losing the key file makes the values protected under it unreadable.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "crypto.h"
#include "paths.h"
#include "secret_store.h"
#include "secure_files.h"
#include "text.h"

namespace platform {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// Keeps threads of this process from making the key at the same time; between processes, link()
// decides.
std::mutex g_keyMutex;

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, so the key's place does not depend on the current
  // folder.
  if (xdg && *xdg == '/') return WithTrailingSeparator(xdg) + "tendaro/";
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return "";
  return WithTrailingSeparator(home) + ".config/tendaro/";
}

bool ReadKey(const std::string& path, std::string& key) {
  std::string content;
  // A file of any other length is not taken as a key. LoadOrCreateKey does not replace it either,
  // so both directions then fail until it is dealt with.
  if (!ReadWholeFile(path, content) || content.size() != kKeyBytes) return false;
  key = std::move(content);
  return true;
}

// Reads the user's key, making it on first use. Two programs that start at
// once agree on one key: the file appears in one step and never replaces
// an existing one.
bool LoadOrCreateKey(std::string& key) {
  std::lock_guard<std::mutex> guard(g_keyMutex);
  const std::string folder = ConfigFolder();
  if (folder.empty()) return false;
  const std::string path = folder + "secret.key";
  if (ReadKey(path, key)) return true;
  if (!ForceDirectories(folder)) return false;
  // ForceDirectories makes the folder with its default mode and leaves an existing one as it was,
  // so the mode is narrowed separately.
  chmod(folder.c_str(), 0700);
  std::string fresh;
  if (!SecureRandomBytes(kKeyBytes, fresh)) return false;
  // The temporary file sits beside the key because link() cannot cross file systems; the process
  // id keeps two programs from sharing one.
  const std::string temp = path + "." + std::to_string(getpid()) + ".new";
  if (!WritePrivateFile(temp, fresh)) return false;
  // link() fails when the key already exists; then the existing key holds.
  if (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    unlink(temp.c_str());
    return false;
  }
  unlink(temp.c_str());
  // Read back rather than returning `fresh`: if another program linked its key first, that one is
  // in force.
  return ReadKey(path, key);
}

// Lets unique_ptr free the OpenSSL context on each early return.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string SecretKeyPath() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? "" : folder + "secret.key";
}

bool IsProtectedSecret(const std::string& stored) { return StartsWith(stored, kProtectedSecretPrefix); }

bool ProtectSecret(const std::string& plain, std::string& stored) {
  stored.clear();
  if (plain.empty()) return true;
  std::string key, nonce;
  // A new nonce for every value: GCM loses its protection when a nonce repeats under the same key.
  // Equal secrets therefore give different stored texts.
  if (!LoadOrCreateKey(key) || !SecureRandomBytes(kNonceBytes, nonce)) return false;
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  std::string cipher(plain.size(), '\0');
  std::string tag(kTagBytes, '\0');
  int len = 0, total = 0;
  // The cipher comes first, then the nonce length, and only then key and nonce, since the length
  // has to be set before the nonce is read.
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), U(cipher), &len, U(plain), static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), U(cipher) + total, &len) == 1;
  total += len;
  // The tag exists only after the final step.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, U(tag)) == 1;
  if (!ok) return false;
  cipher.resize(static_cast<size_t>(total));
  // A 10-byte secret packs to 12 + 10 + 16 = 38 bytes before Base64.
  stored = kProtectedSecretPrefix + Base64Encode(nonce + cipher + tag);
  return true;
}

bool RevealSecret(const std::string& stored, std::string& plain) {
  plain.clear();
  if (!IsProtectedSecret(stored)) {
    plain = stored;
    return true;
  }
  std::string packed;
  if (!Base64Decode(std::string_view(stored).substr(std::string_view(kProtectedSecretPrefix).size()), packed) ||
      packed.size() < kNonceBytes + kTagBytes)
    return false;
  std::string key;
  if (!LoadOrCreateKey(key)) return false;
  const std::string nonce = packed.substr(0, kNonceBytes);
  std::string tag = packed.substr(packed.size() - kTagBytes);
  // What lies between nonce and tag: 38 packed bytes leave 10. The length check above keeps this
  // subtraction from wrapping around.
  const std::string cipher = packed.substr(kNonceBytes, packed.size() - kNonceBytes - kTagBytes);
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  // Decrypted bytes stay in this local until the tag has been checked; on failure `plain` remains
  // empty.
  std::string out(cipher.size(), '\0');
  int len = 0, total = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), U(out), &len, U(cipher), static_cast<int>(cipher.size())) == 1;
  total = len;
  // The expected tag must be set before the final step, which compares it.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, U(tag)) == 1;
  // The tag check: a wrong key or a changed byte fails here.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), U(out) + total, &len) == 1;
  if (!ok) return false;
  total += len;
  out.resize(static_cast<size_t>(total));
  plain = std::move(out);
  return true;
}

}  // namespace platform
