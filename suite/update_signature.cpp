// Signed releases: the manifest's signing text, the maker's key and the
// checks of a manifest and of its download.
#include "update_signature.h"

#include "backup_archive.h"
#include "crypto.h"
#include "text.h"

namespace suite::release {

namespace {

// The maker's release key (the public half; the private half never leaves
// the maker's signing machine).
constexpr const char* kMakerReleaseKeyHex = "786a517cfaa94171ee9b342fdc77b0f1a60d76ae6daa99c014c86bad0bcad3ef";

// The order is part of what gets signed: reordering, adding or dropping a name changes the signing
// text, so signatures made before no longer verify. "signature" can't be listed because it is
// computed from this text.
constexpr const char* kSignedMembers[] = {"app_slug",          "os",           "latest_version", "release_notes",
                                          "binary_update_url", "binary_sha256"};

std::string Member(const ojson& manifest, const char* name) { return platform::ReadText(manifest, name, ""); }

// Gives the raw key, or empty text for a null pointer, broken hex or a wrong length;
// TrustedUpdateKeys drops the empty ones.
std::string KeyFromHex(const char* hex) {
  std::string key;
  if (!hex || !HexDecode(hex, key) || key.size() != platform::kEd25519KeySize) return "";
  return key;
}

}  // namespace

// Weak, so a test build's ordinary definition replaces it at link time without a duplicate symbol
// error.
__attribute__((weak)) const char* TestUpdateKeyHex() { return nullptr; }

std::string ManifestSigningText(const ojson& manifest) {
  std::string text = "tendaro-update-manifest-v1\n";
  for (const char* name : kSignedMembers) {
    const std::string value = Member(manifest, name);
    // An "os" of "linux64" adds "os 7\nlinux64\n". The value goes in untrimmed, so even a stray
    // blank changes the signature.
    text += std::string(name) + " " + std::to_string(value.size()) + "\n" + value + "\n";
  }
  return text;
}

std::vector<std::string> TrustedUpdateKeys() {
  std::vector<std::string> keys;
  for (const char* hex : {kMakerReleaseKeyHex, TestUpdateKeyHex()}) {
    std::string key = KeyFromHex(hex);
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

bool SignedByOneOf(const std::vector<std::string>& keys, const std::string& message,
                   const std::string& signatureBase64) {
  std::string signature;
  if (!platform::Base64Decode(platform::Trim(signatureBase64), signature)) return false;
  // One matching key is enough; an empty key list verifies nothing.
  for (const std::string& key : keys)
    if (platform::Ed25519Verify(key, message, signature)) return true;
  return false;
}

std::string ManifestRefusal(const ojson& manifest, const std::vector<std::string>& keys, const std::string& appSlug,
                            const std::string& os) {
  const std::string signature = Member(manifest, "signature");
  if (platform::Trim(signature).empty()) return kUnsignedRelease;
  // Checked before the target, so the slug and system compared below are values a key holder
  // signed.
  if (!SignedByOneOf(keys, ManifestSigningText(manifest), signature)) return kWrongSignature;
  if (platform::Trim(Member(manifest, "app_slug")) != appSlug || platform::Trim(Member(manifest, "os")) != os)
    return kOtherTarget;
  return "";
}

std::string DownloadRefusal(const ojson& manifest, const std::vector<std::string>& keys, const std::string& bytes) {
  const std::string digest = platform::LowerCase(platform::Trim(Member(manifest, "binary_sha256")));
  // The digest is covered by the manifest's signature and so ties the file to this release; the
  // file's own signature covers only its bytes and names no version.
  if (digest.empty() || platform::HexLower(platform::Sha256Bytes(bytes)) != digest) return kDigestMismatch;
  if (!SignedByOneOf(keys, bytes, Member(manifest, "binary_signature"))) return kFileSignature;
  return "";
}

bool SignRelease(ojson& manifest, const std::string& privateSeed, const std::string& fileBytes,
                 const std::string& appSlug, const std::string& os) {
  // Signing the file first also tests the seed: on failure the manifest is still unchanged.
  const std::string fileSignature = platform::Ed25519Sign(privateSeed, fileBytes);
  if (fileSignature.empty()) return false;
  if (Member(manifest, "app_slug").empty()) manifest["app_slug"] = appSlug;
  if (Member(manifest, "os").empty()) manifest["os"] = os;
  manifest["binary_sha256"] = platform::HexLower(platform::Sha256Bytes(fileBytes));
  manifest["binary_signature"] = platform::Base64Encode(fileSignature);
  // Comes last because the text includes the slug, system and digest set above.
  manifest["signature"] = platform::Base64Encode(platform::Ed25519Sign(privateSeed, ManifestSigningText(manifest)));
  return true;
}

}  // namespace suite::release
