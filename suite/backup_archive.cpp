#include "suite/backup_archive.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/crypto.h"
#include "platform/secure_files.h"
#include "platform/text.h"

namespace suite {
namespace {

// Both labels start the key material of every backup ever sealed: changing
// either makes older backups unopenable.
constexpr char kEncryptionLabel[] = "ORVBKP-ENC|";
constexpr char kMacLabel[] = "ORVBKP-MAC|";
static_assert(sizeof(kEncryptionLabel) - 1 == 11 && sizeof(kMacLabel) - 1 == 11);

constexpr int kStretchRounds = 4096;
constexpr size_t kSaltBytes = 16;
constexpr size_t kNonceBytes = 16;
constexpr size_t kSaltHex = 32;
constexpr size_t kNonceHex = 32;
constexpr size_t kTagHex = 64;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string RandomBytes(size_t count) {
  std::string bytes;
  if (!platform::SecureRandomBytes(count, bytes)) {
    throw std::runtime_error("The system's random source cannot be read.");
  }
  return bytes;
}

std::string HexEncode(const std::string& bytes) { return platform::HexLower(bytes); }

bool HexDecode(const std::string& text, std::string& bytes) {
  bytes.clear();
  if (text.empty() || text.size() % 2 != 0) return false;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  bytes = std::move(out);
  return true;
}

std::string Sha256Bytes(const std::string& data) { return platform::Sha256Bytes(data); }

std::string HmacSha256Bytes(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

namespace {

// Appends the Base64 text of `bytes` to `out` in slices, so a large archive
// is never held a second time as a separate Base64 copy.
void AppendBase64(const std::string& bytes, std::string& out) {
  constexpr size_t kSlice = 3 * 1024 * 1024;  // a multiple of 3: no padding inside
  size_t at = out.size();
  out.resize(at + 4 * ((bytes.size() + 2) / 3));
  for (size_t offset = 0; offset < bytes.size(); offset += kSlice) {
    size_t n = std::min(kSlice, bytes.size() - offset);
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                  reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(n));
    at += static_cast<size_t>(written);
  }
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string text;
  AppendBase64(bytes, text);
  return text;
}

std::string Base64DecodeLenient(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  unsigned int buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = Base64Value(c);
    if (value < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

TBackupKeys DeriveBackupKeys(const std::string& password, const std::string& salt) {
  std::string key = Sha256Bytes(kEncryptionLabel + password + salt);
  std::string tail = password + salt;
  for (int round = 1; round <= kStretchRounds; ++round) {
    key = Sha256Bytes(key + tail);
  }
  TBackupKeys keys;
  keys.macKey = Sha256Bytes(kMacLabel + key + salt);
  keys.encryptionKey = std::move(key);
  return keys;
}

namespace {

void XorKeystreamInPlace(const std::string& encryptionKey, const std::string& nonce, std::string& data) {
  std::string blockInput = encryptionKey + nonce + std::string(8, '\0');
  const size_t counterAt = blockInput.size() - 8;
  uint64_t block = 0;
  for (size_t offset = 0; offset < data.size(); offset += SHA256_DIGEST_LENGTH, ++block) {
    for (int i = 0; i < 8; ++i) {
      blockInput[counterAt + i] = static_cast<char>((block >> (8 * (7 - i))) & 0xFF);
    }
    unsigned char stream[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(blockInput.data()), blockInput.size(), stream);
    size_t n = std::min<size_t>(SHA256_DIGEST_LENGTH, data.size() - offset);
    for (size_t i = 0; i < n; ++i) data[offset + i] = static_cast<char>(data[offset + i] ^ stream[i]);
  }
}

}  // namespace

std::string KeystreamXor(const std::string& encryptionKey, const std::string& nonce, const std::string& data) {
  std::string out(data);
  XorKeystreamInPlace(encryptionKey, nonce, out);
  return out;
}

std::string BackupTag(const std::string& macKey, const std::string& salt, const std::string& nonce,
                      const std::string& ciphertext) {
  std::string message;
  message.reserve(8 + salt.size() + nonce.size() + ciphertext.size());
  message.append(kBackupMagic, 8).append(salt).append(nonce).append(ciphertext);
  return HexEncode(HmacSha256Bytes(macKey, message));
}

bool TagsEqual(const std::string& a, const std::string& b) {
  std::string x = platform::Trim(a);
  std::string y = platform::Trim(b);
  if (x.size() != kTagHex || y.size() != kTagHex) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < kTagHex; ++i) {
    unsigned char cx = static_cast<unsigned char>(x[i]);
    unsigned char cy = static_cast<unsigned char>(y[i]);
    if (cx >= 'A' && cx <= 'Z') cx = static_cast<unsigned char>(cx + 32);
    if (cy >= 'A' && cy <= 'Z') cy = static_cast<unsigned char>(cy + 32);
    diff |= static_cast<unsigned char>(cx ^ cy);
  }
  return diff == 0;
}

std::string SealBackup(const std::string& plaintext, const std::string& password) {
  return SealBackup(std::string(plaintext), password);
}

std::string SealBackup(std::string&& plaintext, const std::string& password) {
  std::string salt = RandomBytes(kSaltBytes);
  std::string nonce = RandomBytes(kNonceBytes);
  TBackupKeys keys = DeriveBackupKeys(password, salt);
  std::string ciphertext = std::move(plaintext);
  XorKeystreamInPlace(keys.encryptionKey, nonce, ciphertext);
  std::string tag = BackupTag(keys.macKey, salt, nonce, ciphertext);
  std::string container;
  container.reserve(8 + kSaltHex + 1 + kNonceHex + 1 + kTagHex + 1 + 4 * ((ciphertext.size() + 2) / 3));
  container.append(kBackupMagic).append(HexEncode(salt)).append("|").append(HexEncode(nonce)).append("|");
  container.append(tag).append("|");
  AppendBase64(ciphertext, container);
  return container;
}

bool OpenBackup(const std::string& container, const std::string& password, std::string& plaintext, std::string& error) {
  plaintext.clear();
  error.clear();
  auto fail = [&](const char* message) {
    error = message;
    return false;
  };
  try {
    std::string text = platform::Trim(container);
    if (text.compare(0, 8, kBackupMagic) != 0) return fail(kBackupNotValid);
    size_t first = text.find('|', 8);
    size_t second = first == std::string::npos ? std::string::npos : text.find('|', first + 1);
    size_t third = second == std::string::npos ? std::string::npos : text.find('|', second + 1);
    if (third == std::string::npos) return fail(kBackupIncomplete);
    std::string saltText = text.substr(8, first - 8);
    std::string nonceText = text.substr(first + 1, second - first - 1);
    std::string tagText = text.substr(second + 1, third - second - 1);
    if (saltText.size() != kSaltHex || nonceText.size() != kNonceHex || tagText.size() != kTagHex) {
      return fail(kBackupDamaged);
    }
    std::string salt, nonce;
    if (!HexDecode(saltText, salt) || !HexDecode(nonceText, nonce)) return fail(kBackupDamaged);
    std::string ciphertext = Base64DecodeLenient(std::string_view(text).substr(third + 1));
    text.clear();
    text.shrink_to_fit();
    TBackupKeys keys = DeriveBackupKeys(password, salt);
    if (!TagsEqual(BackupTag(keys.macKey, salt, nonce, ciphertext), tagText)) return fail(kBackupWrongPassword);
    XorKeystreamInPlace(keys.encryptionKey, nonce, ciphertext);
    plaintext = std::move(ciphertext);
    return true;
  } catch (const std::bad_alloc&) {
    plaintext.clear();
    return fail(kBackupDamaged);
  }
}

}  // namespace suite
