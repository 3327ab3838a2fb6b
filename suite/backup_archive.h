// The sealed backup container (".orvbkp"): a password-protected,
// tamper-evident wrapper around a backup's archive text.
//
// One ASCII line: "ORVBKP1|" + salt hex (32) + "|" + nonce hex (32) + "|" +
// tag hex (64) + "|" + Base64 of the ciphertext. The key is stretched from the
// password with 4,097 SHA-256 rounds, the data is XOR-ed with a SHA-256
// counter keystream, and an HMAC-SHA-256 tag over magic, salt, nonce and
// ciphertext is checked before anything is decrypted.
#pragma once
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace suite {

inline constexpr char kBackupMagic[] = "ORVBKP1|";

// Messages a user sees when a container cannot be opened, in the order the
// checks run.
inline constexpr char kBackupNotValid[] = "This file is not a valid Orvane backup copy.";
inline constexpr char kBackupIncomplete[] = "This backup file appears incomplete.";
inline constexpr char kBackupDamaged[] = "This backup file appears damaged or incomplete.";
inline constexpr char kBackupWrongPassword[] = "Incorrect backup password or damaged backup file.";

struct TBackupKeys {
  std::string encryptionKey;  // 32 bytes
  std::string macKey;         // 32 bytes
};

// `count` bytes from the system's secure random source. Throws when the
// source cannot be read: a backup sealed with predictable bytes would be weak.
std::string RandomBytes(size_t count);

std::string HexEncode(const std::string& bytes);
// Fails on empty text, odd length or any character outside 0-9, A-F, a-f.
bool HexDecode(const std::string& text, std::string& bytes);

std::string Sha256Bytes(const std::string& data);
std::string HmacSha256Bytes(const std::string& key, const std::string& data);
// Base64 is the platform's (standard alphabet, "=" padding, no line breaks).
using platform::AppendBase64;
using platform::Base64Encode;
// Lenient: characters outside the Base64 alphabet (padding included) are
// skipped; an empty text gives no bytes.
std::string Base64DecodeLenient(std::string_view text);

TBackupKeys DeriveBackupKeys(const std::string& password, const std::string& salt);
std::string KeystreamXor(const std::string& encryptionKey, const std::string& nonce, const std::string& data);
std::string BackupTag(const std::string& macKey, const std::string& salt, const std::string& nonce,
                      std::string_view ciphertext);
// True when both texts are 64 characters after trimming and equal ignoring
// case; every position is compared, so the time taken does not tell where
// they differ.
bool TagsEqual(const std::string& a, const std::string& b);

std::string SealBackup(const std::string& plaintext, const std::string& password);
// The same, encrypting the text in its own buffer so a large archive is not
// held twice while it is sealed. When that buffer has room for the whole
// container (its capacity is at least SealedSize of the text), the container
// is written within it too.
std::string SealBackup(std::string&& plaintext, const std::string& password);
// The length of the container sealed around a plaintext of that many bytes.
size_t SealedSize(size_t plaintextSize);
// Never throws for bad input: false with one of the four messages above and
// an empty plaintext.
bool OpenBackup(const std::string& container, const std::string& password, std::string& plaintext, std::string& error);
// The same, decoding the container in its own buffer, which becomes the
// plaintext: a large backup is not held twice while it is opened. The
// container is left empty.
bool OpenBackup(std::string&& container, const std::string& password, std::string& plaintext, std::string& error);

}  // namespace suite
