#include "crypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace platform {

std::string Sha256Bytes(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string HexLower(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

void AppendBase64(std::string_view bytes, std::string& out) {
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

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(bytes, out);
  return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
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
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i + pad < text.size(); ++i)
    if (text[i] == '=') return false;  // padding only at the end
  out.resize(static_cast<size_t>(n) - pad);
  bytes = std::move(out);
  return true;
}

}  // namespace platform
