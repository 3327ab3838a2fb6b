// Signed releases. The maker signs every release with an Ed25519 key whose
// public half is built into the program; an update is staged only when both
// its manifest and its downloaded file carry a valid signature by that key.
//
// How a signature travels: the update manifest keeps its members
// ("latest_version", "release_notes", "binary_update_url", "binary_sha256")
// and adds four:
//   "app_slug"          the program the release is for ("tendaro")
//   "os"                the system it is for ("linux64")
//   "binary_signature"  Base64 of the Ed25519 signature of the file's bytes
//   "signature"         Base64 of the Ed25519 signature of the manifest's
//                       signing text (ManifestSigningText)
// The signing text is the line "tendaro-update-manifest-v1", then for each
// of "app_slug", "os", "latest_version", "release_notes",
// "binary_update_url" and "binary_sha256" in that order: a line with the
// member's name, a blank and the byte length of its value, then a line with
// the value exactly as the manifest holds it (an absent or non-text member
// counts as empty). Every line ends in "\n". The lengths keep the text
// unambiguous whatever the values hold.
#pragma once
#include <string>
#include <vector>

#include "json_members.h"

namespace suite::release {

// The manifest's signing text (see above).
std::string ManifestSigningText(const ojson& manifest);

// The public keys (32 raw bytes each) an update may be signed with: the
// maker's release key, and in a test build the tests' own key.
std::vector<std::string> TrustedUpdateKeys();

// True when `signatureBase64` is a valid signature of `message` by one of
// `keys`.
bool SignedByOneOf(const std::vector<std::string>& keys, const std::string& message,
                   const std::string& signatureBase64);

// Why a manifest offering a newer release is refused before anything is
// downloaded; empty text when its signature holds and it is for this
// program (`appSlug`) and system (`os`).
std::string ManifestRefusal(const ojson& manifest, const std::vector<std::string>& keys, const std::string& appSlug,
                            const std::string& os);

// Why a downloaded file is refused; empty text when its digest is the
// manifest's "binary_sha256" (any letter case) and its signature holds.
std::string DownloadRefusal(const ojson& manifest, const std::vector<std::string>& keys, const std::string& bytes);

// For the signing program and the tests: fills "binary_sha256" and
// "binary_signature" from the file's bytes, "app_slug" and "os" when they
// are missing, and "signature" over the result. False when the seed is not
// a 32-byte Ed25519 private key.
bool SignRelease(ojson& manifest, const std::string& privateSeed, const std::string& fileBytes,
                 const std::string& appSlug, const std::string& os);

// The refusals, as the update status shows them.
inline constexpr const char* kUnsignedRelease = "The update was refused: the release is not signed.";
inline constexpr const char* kWrongSignature = "The update was refused: its signature is not the maker's.";
inline constexpr const char* kOtherTarget = "The update was refused: it is signed for another program or system.";
inline constexpr const char* kDigestMismatch =
    "The update was refused: the download does not match the signed release.";
inline constexpr const char* kFileSignature = "The update was refused: the download's signature is not the maker's.";

}  // namespace suite::release

namespace suite::release {

// The tests' public key as 64 hexadecimal digits, or nullptr. The program
// has none; a test build links a definition of its own, made from the build
// option TENDARO_TEST_UPDATE_KEY, which a release build refuses.
const char* TestUpdateKeyHex();

}  // namespace suite::release
