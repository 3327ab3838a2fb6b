// Digests and encodings over OpenSSL's libcrypto.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// The 32 raw bytes of the SHA-256 digest of the bytes.
std::string Sha256Bytes(std::string_view bytes);
// Bytes as lower-case hexadecimal digits, two per byte.
std::string HexLower(std::string_view bytes);
// The bytes of a hexadecimal text (either case, two digits a byte); false
// for an odd length or any other character.
bool HexDecode(std::string_view hex, std::string& bytes);
// Standard Base64 with padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Appends the Base64 text of `bytes` to `out` in slices, so a large archive
// is never held a second time as a separate Base64 copy.
void AppendBase64(std::string_view bytes, std::string& out);
// Decodes standard Base64 (padding required when the length needs it); false
// for any other character or a bad length.
bool Base64Decode(std::string_view text, std::string& bytes);

// Ed25519 signatures (RFC 8032). Keys are raw: a 32-byte private seed and a
// 32-byte public key; a signature is 64 bytes.
constexpr size_t kEd25519KeySize = 32;
constexpr size_t kEd25519SignatureSize = 64;
// A new key pair from the secure random source; false when none can be made.
bool Ed25519NewKey(std::string& privateSeed, std::string& publicKey);
// The public key of a private seed; empty when the seed is not 32 bytes.
std::string Ed25519PublicKey(std::string_view privateSeed);
// The signature of `message`; empty when the seed is not 32 bytes.
std::string Ed25519Sign(std::string_view privateSeed, std::string_view message);
// True only when `signature` is a valid signature of `message` by `publicKey`.
bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace platform
