#include "suite/backup_archive.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Decodes `length` characters at `in` into `out` and returns the number of
// bytes written. Three bytes come out of every four characters taken, so
// `out` may be `in` itself or lie before it: the text is decoded in place.
size_t DecodeBase64Lenient(const char* in, size_t length, char* out) {
  size_t written = 0;
  unsigned int buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < length; ++i) {
    int value = Base64Value(in[i]);
    if (value < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return written;
}

}  // namespace

std::string Base64DecodeLenient(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  bytes.resize(DecodeBase64Lenient(text.data(), text.size(), bytes.data()));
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
                      std::string_view ciphertext) {
  // Fed in parts, so the ciphertext of a large archive is not copied.
  struct TMacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
  };
  std::unique_ptr<EVP_MAC, TMacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  std::unique_ptr<EVP_MAC_CTX, TMacFree> context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char tag[EVP_MAX_MD_SIZE];
  size_t length = 0;
  auto feed = [&](std::string_view part) {
    return EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(part.data()), part.size()) == 1;
  };
  if (!context ||
      EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(macKey.data()), macKey.size(), params) != 1 ||
      !feed(std::string_view(kBackupMagic, 8)) || !feed(salt) || !feed(nonce) || !feed(ciphertext) ||
      EVP_MAC_final(context.get(), tag, &length, sizeof tag) != 1) {
    throw std::runtime_error("The backup's tag cannot be computed.");
  }
  return HexEncode(std::string(reinterpret_cast<const char*>(tag), length));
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

size_t SealedSize(size_t plaintextSize) {
  return 8 + kSaltHex + 1 + kNonceHex + 1 + kTagHex + 1 + 4 * ((plaintextSize + 2) / 3);
}

namespace {

// Turns `bytes`, the first `size` characters of `buffer`, into their Base64
// text starting at `at`, within the same buffer, which has room for it. The
// slices are taken from the end, each copied aside before it is written over:
// a slice's text never reaches below the bytes still to be read, since the
// text starts at or after them and is longer.
void Base64InPlace(std::string& buffer, size_t size, size_t at) {
  constexpr size_t kSlice = 3 * 64 * 1024;  // a multiple of 3: padding only at the very end
  std::string aside(std::min(kSlice, size), '\0');
  for (size_t slices = (size + kSlice - 1) / kSlice; slices > 0; --slices) {
    const size_t start = (slices - 1) * kSlice;
    const size_t n = std::min(kSlice, size - start);
    std::memcpy(aside.data(), buffer.data() + start, n);
    char* out = buffer.data() + at + start / 3 * 4;
    // The encoder ends its text with a zero byte, which falls on the first
    // character of the slice after, already written.
    const size_t length = 4 * ((n + 2) / 3);
    const char next = out[length];
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), reinterpret_cast<const unsigned char*>(aside.data()),
                    static_cast<int>(n));
    out[length] = next;
  }
}

}  // namespace

std::string SealBackup(std::string&& plaintext, const std::string& password) {
  std::string salt = RandomBytes(kSaltBytes);
  std::string nonce = RandomBytes(kNonceBytes);
  TBackupKeys keys = DeriveBackupKeys(password, salt);
  std::string ciphertext = std::move(plaintext);
  XorKeystreamInPlace(keys.encryptionKey, nonce, ciphertext);
  std::string tag = BackupTag(keys.macKey, salt, nonce, ciphertext);
  std::string head = kBackupMagic + HexEncode(salt) + "|" + HexEncode(nonce) + "|" + tag + "|";
  const size_t sealedSize = SealedSize(ciphertext.size());
  if (ciphertext.capacity() >= sealedSize) {
    // Room was kept for the container: the Base64 text is written over the
    // ciphertext in the same buffer, which is never held twice.
    const size_t size = ciphertext.size();
    ciphertext.resize(sealedSize);
    Base64InPlace(ciphertext, size, head.size());
    std::memcpy(ciphertext.data(), head.data(), head.size());
    return ciphertext;
  }
  std::string container;
  container.reserve(sealedSize);
  container.append(head);
  AppendBase64(ciphertext, container);
  return container;
}

bool OpenBackup(const std::string& container, const std::string& password, std::string& plaintext, std::string& error) {
  return OpenBackup(std::string(container), password, plaintext, error);
}

bool OpenBackup(std::string&& container, const std::string& password, std::string& plaintext, std::string& error) {
  plaintext.clear();
  error.clear();
  auto fail = [&](const char* message) {
    container = std::string();
    error = message;
    return false;
  };
  try {
    // Trimmed without a copy: the container may be hundreds of megabytes.
    size_t begin = 0, end = container.size();
    while (begin < end && static_cast<unsigned char>(container[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(container[end - 1]) <= 32) --end;
    std::string_view text(container.data() + begin, end - begin);
    if (text.compare(0, 8, kBackupMagic) != 0) return fail(kBackupNotValid);
    size_t first = text.find('|', 8);
    size_t second = first == std::string_view::npos ? std::string_view::npos : text.find('|', first + 1);
    size_t third = second == std::string_view::npos ? std::string_view::npos : text.find('|', second + 1);
    if (third == std::string_view::npos) return fail(kBackupIncomplete);
    std::string saltText(text.substr(8, first - 8));
    std::string nonceText(text.substr(first + 1, second - first - 1));
    std::string tagText(text.substr(second + 1, third - second - 1));
    if (saltText.size() != kSaltHex || nonceText.size() != kNonceHex || tagText.size() != kTagHex) {
      return fail(kBackupDamaged);
    }
    std::string salt, nonce;
    if (!HexDecode(saltText, salt) || !HexDecode(nonceText, nonce)) return fail(kBackupDamaged);
    // The ciphertext is decoded into the container's own buffer, from its
    // start: the Base64 text and the bytes are never held side by side.
    const size_t rest = begin + third + 1;
    std::string ciphertext = std::move(container);
    ciphertext.resize(DecodeBase64Lenient(ciphertext.data() + rest, end - rest, ciphertext.data()));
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
