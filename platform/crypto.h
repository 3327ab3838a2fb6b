// Digests and encodings over OpenSSL's libcrypto.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// The 32 raw bytes of the SHA-256 digest of the bytes.
std::string Sha256Bytes(std::string_view bytes);
// Bytes as lower-case hexadecimal digits, two per byte.
std::string HexLower(std::string_view bytes);
// Standard Base64 with padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Appends the Base64 text of `bytes` to `out` in slices, so a large archive
// is never held a second time as a separate Base64 copy.
void AppendBase64(std::string_view bytes, std::string& out);
// Decodes standard Base64 (padding required when the length needs it); false
// for any other character or a bad length.
bool Base64Decode(std::string_view text, std::string& bytes);

}  // namespace platform
