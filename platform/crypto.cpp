/*
 * Computes digests, turns bytes into hexadecimal and Base64 text and back, and makes and checks
 * Ed25519 signatures through OpenSSL. Signing and deriving a public key both rebuild the OpenSSL
 * key from the raw seed through PrivateKey, so no key state lasts between calls. TKey and
 * TDigestContext free their OpenSSL objects on every return path. Failure shows as false or as an
 * empty string.
 */
#include "crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

#include "text.h"

namespace platform {

std::string Sha256Bytes(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A bad digit stops the loop with the earlier bytes still in `bytes`: "4fzz" returns false and
// leaves one byte. The result counts only when this returns true.
bool HexDecode(std::string_view hex, std::string& bytes) {
  bytes.clear();
  if (hex.size() % 2 != 0) return false;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]), low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

std::string HexLower(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before the table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

void AppendBase64(std::string_view bytes, std::string& out) {
  constexpr size_t kSlice = 3 * 1024 * 1024;  // a multiple of 3: no padding inside
  size_t at = out.size();
  // Every started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 = 2 groups, so 8.
  // The resize may move the buffer, so `bytes` must not view `out` itself.
  out.resize(at + 4 * ((bytes.size() + 2) / 3));
  for (size_t offset = 0; offset < bytes.size(); offset += kSlice) {
    size_t n = std::min(kSlice, bytes.size() - offset);
    // EVP_EncodeBlock also writes a closing zero byte, which `written` leaves out. The next slice
    // overwrites it, and the last one falls on the string's own terminator.
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                  reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(n));
    at += static_cast<size_t>(written);
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(bytes, out);
  return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  // Checked here because EVP_DecodeBlock by itself skips white space around the text.
  for (char c : text) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  if (text.empty()) return true;
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t pad = 0;
  // "TQ==" decodes to n = 3 with pad = 2, which leaves the single byte "M".
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // Looks at everything before the counted padding, so "A===" fails on its second character.
  for (size_t i = 0; i + pad < text.size(); ++i)
    if (text[i] == '=') return false;  // padding only at the end
  out.resize(static_cast<size_t>(n) - pad);
  bytes = std::move(out);
  return true;
}

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TDigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A seed of the wrong size gives a null key, which the callers turn into an empty result.
TKey PrivateKey(std::string_view seed) {
  if (seed.size() != kEd25519KeySize) return TKey(nullptr, &EVP_PKEY_free);
  return TKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), seed.size()), &EVP_PKEY_free);
}

}  // namespace

bool Ed25519NewKey(std::string& privateSeed, std::string& publicKey) {
  privateSeed.clear();
  publicKey.clear();
  TKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return false;
  std::string seed(kEd25519KeySize, '\0');
  size_t length = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &length) != 1 ||
      length != kEd25519KeySize)
    return false;
  // Both outputs are set only once everything has worked, so a failure leaves the two of them
  // empty.
  publicKey = Ed25519PublicKey(seed);
  if (publicKey.empty()) return false;
  privateSeed = std::move(seed);
  return true;
}

std::string Ed25519PublicKey(std::string_view privateSeed) {
  TKey key = PrivateKey(privateSeed);
  if (!key) return "";
  std::string out(kEd25519KeySize, '\0');
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != kEd25519KeySize)
    return "";
  return out;
}

std::string Ed25519Sign(std::string_view privateSeed, std::string_view message) {
  TKey key = PrivateKey(privateSeed);
  TDigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL then takes the
  // message in one call, not in pieces.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return "";
  std::string signature(kEd25519SignatureSize, '\0');
  size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, Bytes(message),
                     message.size()) != 1 ||
      length != kEd25519SignatureSize)
    return "";
  return signature;
}

bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != kEd25519KeySize || signature.size() != kEd25519SignatureSize) return false;
  TKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(publicKey), publicKey.size()), &EVP_PKEY_free);
  TDigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because OpenSSL may also return a negative number for an error, which would
  // count as true.
  return EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message), message.size()) == 1;
}

}  // namespace platform
