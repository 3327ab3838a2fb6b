/*
 * Checks that secrets are protected for storage and read back, along with the Base64 coding. Each
 * PrivateConfig brings a key of its own, so two of them play two users: what one protected the
 * other cannot open, and revealing it must fail and yield an empty text.
 */
#include <sys/stat.h>

#include "crypto.h"
#include "paths.h"
#include "secret_store.h"
#include "suite_support.h"

namespace {

using suite_testing::PrivateConfig;

// Gives the permission bits only, or -1 when stat fails, so a missing file can never match an
// expected mode.
int ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(SecretStore, ProtectsWithAFreshNonceAndOpensAgain) {
  PrivateConfig config;
  std::string a, b, plain;
  ASSERT_TRUE(platform::ProtectSecret("sk_live_0123456789", a));
  ASSERT_TRUE(platform::ProtectSecret("sk_live_0123456789", b));
  EXPECT_NE(a, b);  // a fresh nonce each time
  EXPECT_TRUE(platform::IsProtectedSecret(a));
  EXPECT_EQ(a.find("0123456789"), std::string::npos);
  ASSERT_TRUE(platform::RevealSecret(a, plain));
  EXPECT_EQ(plain, "sk_live_0123456789");
  // The key: 32 bytes, only for this user, outside any data folder.
  EXPECT_EQ(platform::SecretKeyPath(), config.KeyPath());
  std::string key;
  ASSERT_TRUE(platform::ReadWholeFile(config.KeyPath(), key));
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(ModeOf(config.KeyPath()), 0600);
  EXPECT_EQ(ModeOf(config.KeyPath().substr(0, config.KeyPath().rfind('/'))), 0700);
  // Empty stays empty; a plain value from an older file reads as itself.
  ASSERT_TRUE(platform::ProtectSecret("", a));
  EXPECT_EQ(a, "");
  ASSERT_TRUE(platform::RevealSecret("plain-old-key", plain));
  EXPECT_EQ(plain, "plain-old-key");
}

TEST(SecretStore, AValueThatCannotBeOpenedReadsAsEmpty) {
  std::string stored;
  {
    PrivateConfig first;
    ASSERT_TRUE(platform::ProtectSecret("secret-of-user-one", stored));
  }
  PrivateConfig second;  // another user's key
  // Starts non-empty so that the check below proves a failed RevealSecret clears its output.
  std::string plain = "stale";
  EXPECT_FALSE(platform::RevealSecret(stored, plain));
  EXPECT_EQ(plain, "");
  EXPECT_EQ(suite::ReadStoredSecret(stored), "");

  std::string mine;
  ASSERT_TRUE(platform::ProtectSecret("abc", mine));
  std::string damaged = mine;
  const size_t middle = damaged.size() / 2;  // a full 6-bit digit of the cipher text
  // Picks a character that differs from the one there, so the text has surely changed but still
  // uses the Base64 alphabet.
  damaged[middle] = damaged[middle] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {damaged, std::string(platform::kProtectedSecretPrefix) + "!!!",
                                 std::string(platform::kProtectedSecretPrefix) + "QUJD"})
    EXPECT_FALSE(platform::RevealSecret(bad, plain)) << bad;
}

// Lengths 0 to 3 cover each padding: "f" takes two =, "fo" one and "foo" none. The last text
// states its length because it begins with a zero byte.
TEST(Base64, RoundTripsAndRefusesBadText) {
  std::string bytes;
  for (const std::string& s :
       {std::string(""), std::string("f"), std::string("fo"), std::string("foo"), std::string("\0\xff\x10", 3)}) {
    ASSERT_TRUE(platform::Base64Decode(platform::Base64Encode(s), bytes)) << s;
    EXPECT_EQ(bytes, s);
  }
  EXPECT_EQ(platform::Base64Encode("fo"), "Zm8=");
  // Refused in turn: missing padding, padding before the end, a space inside and a trailing
  // newline.
  for (const char* bad : {"Zm8", "Zm=8", "Z m8", "Zm8=\n"}) EXPECT_FALSE(platform::Base64Decode(bad, bytes)) << bad;
}

}  // namespace
