// Signed releases: which manifests and downloads are refused and why, and
// the maker's signing program.
#include "update_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backup_archive.h"
#include "paths.h"
#include "process.h"
#include "release_signing.h"
#include "test_support.h"
#include "text.h"

namespace {

using namespace suite::release;
using testing_support::Signed;
using testing_support::StrangerSeed;
using testing_support::TestReleaseSeed;

// Stands for the downloaded program; digests and file signatures are made over exactly these
// bytes.
const std::string kFile = "new program bytes";

// An unsigned manifest without app_slug or os; signing has to supply both.
ojson Offer() {
  return {{"latest_version", "1.3.0"},
          {"release_notes", "Faster receipts."},
          {"binary_update_url", "https://releases.example/tendaro-1.3.0.bin"}};
}

TEST(ReleaseSignature, TheTestKeyIsTrustedBesideTheMakersKey) {
  ASSERT_EQ(TestReleaseSeed().size(), 32u) << "tests/suite/fixtures/update_test_key.pem";
  const auto keys = TrustedUpdateKeys();
  // The order matters to the checks below: the maker's key comes first and the tests' key second.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1], platform::Ed25519PublicKey(TestReleaseSeed()));
  EXPECT_NE(keys[0], keys[1]);
}

// Each member gives a line with its name and length, then its value. The length keeps a value with
// line breaks from passing as further members: "a\nb" counts as 3. A value that is not text, such
// as the 5 here, is signed as empty, and the signature is left out because it cannot cover itself.
TEST(ReleaseSignature, SigningTextNamesEveryMemberWithItsLength) {
  const ojson manifest = {{"app_slug", "tendaro"},
                          {"os", "linux64"},
                          {"latest_version", "1.3.0"},
                          {"release_notes", "a\nb"},
                          {"binary_update_url", "https://x/y"},
                          {"binary_sha256", 5},
                          {"signature", "ignored"}};
  EXPECT_EQ(ManifestSigningText(manifest),
            "tendaro-update-manifest-v1\n"
            "app_slug 7\ntendaro\n"
            "os 7\nlinux64\n"
            "latest_version 5\n1.3.0\n"
            "release_notes 3\na\nb\n"
            "binary_update_url 11\nhttps://x/y\n"
            "binary_sha256 0\n\n");
}

TEST(ReleaseSignature, ManifestsAreRefusedUnlessSignedForThisProgram) {
  const auto keys = TrustedUpdateKeys();
  const ojson good = Signed(Offer(), kFile);
  // Changes one member of a signed manifest and leaves the old signature in place, so the
  // signature no longer fits the text. The last two cases sign the result again, which leaves the
  // wrong target as the only ground for refusal.
  auto changed = [&](const char* member, const ojson& value) {
    ojson m = good;
    m[member] = value;
    return m;
  };
  ojson unsigned_ = good;
  unsigned_.erase("signature");
  const struct {
    const char* name;
    ojson manifest;
    // Empty means that the manifest is accepted.
    std::string refusal;
  } cases[] = {
      {"signed with the trusted key", good, ""},
      {"no signature", unsigned_, kUnsignedRelease},
      {"blank signature", changed("signature", " "), kUnsignedRelease},
      {"signature not Base64", changed("signature", "@@@@"), kWrongSignature},
      {"signed by a stranger", Signed(Offer(), kFile, StrangerSeed()), kWrongSignature},
      {"version changed after signing", changed("latest_version", "9.9.9"), kWrongSignature},
      {"address changed after signing", changed("binary_update_url", "https://evil.example/x"), kWrongSignature},
      {"digest changed after signing", changed("binary_sha256", std::string(64, 'a')), kWrongSignature},
      {"notes changed after signing", changed("release_notes", "Install now!"), kWrongSignature},
      {"signed for another system", Signed(changed("os", "win64"), kFile), kOtherTarget},
      {"signed for another program", Signed(changed("app_slug", "duka"), kFile), kOtherTarget},
  };
  for (const auto& c : cases) EXPECT_EQ(ManifestRefusal(c.manifest, keys, "tendaro", "linux64"), c.refusal) << c.name;
}

// The digest is judged before the file signature: the altered file fails both checks, and the
// expected refusal is the digest's.
TEST(ReleaseSignature, DownloadsMustMatchTheDigestAndCarryTheFileSignature) {
  const auto keys = TrustedUpdateKeys();
  const ojson good = Signed(Offer(), kFile);
  ojson upper = good;
  // Digests are compared without regard to case. This edit also breaks the manifest's signature,
  // yet the download passes, because that signature is the concern of ManifestRefusal, which a
  // caller has to consult as well.
  upper["binary_sha256"] = platform::UpperCase(good["binary_sha256"].get<std::string>());
  ojson noFileSignature = good;
  noFileSignature.erase("binary_signature");
  ojson strangersFileSignature = good;
  // The digest still matches the file, so only the signer can be the cause of the refusal.
  strangersFileSignature["binary_signature"] = platform::Base64Encode(platform::Ed25519Sign(StrangerSeed(), kFile));
  const struct {
    const char* name;
    ojson manifest;
    std::string bytes;
    std::string refusal;
  } cases[] = {
      {"the signed file", good, kFile, ""},
      {"digest in upper case", upper, kFile, ""},
      {"another file", good, kFile + "!", kDigestMismatch},
      {"no file signature", noFileSignature, kFile, kFileSignature},
      {"file signed by a stranger", strangersFileSignature, kFile, kFileSignature},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadRefusal(c.manifest, keys, c.bytes), c.refusal) << c.name;
}

// The signing program, run as the maker runs it.
TEST(ReleaseSignature, TheSigningProgramMakesKeysAndSignsReleases) {
  testing_support::TempFolder folder;
  const std::string key = folder.Path() + "release.pem";
  const std::string manifestPath = folder.Path() + "manifest.json";
  const std::string file = folder.Path() + "tendaro.bin";
  ASSERT_TRUE(platform::WriteWholeFile(manifestPath, Offer().dump()));
  ASSERT_TRUE(platform::WriteWholeFile(file, kFile));
  std::string out;
  ASSERT_TRUE(platform::RunProcess(TENDARO_SIGN_PROGRAM, {"keygen", key}, 10000, out)) << out;
  // Making a key writes the private part to the file and prints the public part as hex, 32 bytes
  // in 64 digits, with white space around it trimmed here.
  const std::string publicHex = platform::Trim(out);
  EXPECT_EQ(publicHex.size(), 64u);
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  // Only the owner may read or write the private key; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(platform::RunProcess(TENDARO_SIGN_PROGRAM, {"keygen", key}, 10000, out)) << "a key is never replaced";
  ASSERT_TRUE(platform::RunProcess(TENDARO_SIGN_PROGRAM, {"public", key}, 10000, out));
  // The public part can be worked out again from the key file, and the refused second attempt left
  // that file unchanged.
  EXPECT_EQ(platform::Trim(out), publicHex);

  ASSERT_TRUE(platform::RunProcess(TENDARO_SIGN_PROGRAM, {"manifest", key, manifestPath, file}, 10000, out)) << out;
  const ojson signedManifest = ojson::parse(out);
  std::string publicKey;
  // The checks take keys as raw bytes, so the printed hex is decoded first.
  ASSERT_TRUE(suite::HexDecode(publicHex, publicKey));
  EXPECT_EQ(signedManifest["latest_version"], "1.3.0");
  // Neither this member nor os was in the manifest file, so the signing program added them.
  EXPECT_EQ(signedManifest["app_slug"], "tendaro");
  EXPECT_EQ(signedManifest["os"], "linux64");
  EXPECT_EQ(ManifestRefusal(signedManifest, {publicKey}, "tendaro", "linux64"), "");
  EXPECT_EQ(DownloadRefusal(signedManifest, {publicKey}, kFile), "");
  EXPECT_EQ(ManifestRefusal(signedManifest, TrustedUpdateKeys(), "tendaro", "linux64"), kWrongSignature)
      << "a key of one's own is not the maker's";

  // Signs the file alone and prints just the signature, which is checked here without a manifest.
  ASSERT_TRUE(platform::RunProcess(TENDARO_SIGN_PROGRAM, {"file", key, file}, 10000, out));
  EXPECT_TRUE(SignedByOneOf({publicKey}, kFile, platform::Trim(out)));
  // The program file is passed in the manifest's place, and its text does not parse as JSON.
  EXPECT_FALSE(platform::RunProcess(TENDARO_SIGN_PROGRAM, {"manifest", key, file, file}, 10000, out))
      << "a manifest that is not JSON";
}

}  // namespace
