// The sealed backup container: the checks in their order, the construction
// against an independent reading, and tampering of any kind refused.
#include "suite/backup_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/crypto.h"
#include "test_support.h"

using namespace suite;

namespace {

// Used for sealing, opening and the script call alike. It reaches a shell command between single
// quotes, so it must not contain a single quote itself.
const char kPassword[] = "duka-2026";

// EXPECT_TRUE records a bad literal but does not stop the test, so the caller carries on with
// whatever HexDecode left, which is an empty string after a refusal.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  EXPECT_TRUE(HexDecode(hex, bytes)) << hex;
  return bytes;
}

// Runs the independent Python reading of the container in the fixtures folder.
std::string RunScript(const std::string& args, int& exitCode) {
  // The arguments go to the shell as they stand, so the caller quotes its own paths and password.
  // popen reads standard output alone; what the script writes to standard error does not end up in
  // the result.
  std::string command = std::string("python3 '") + TENDARO_TEST_FIXTURES + "/backup_container.py' " + args;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) {
    // -1 stands for a failure to start or a death by signal. It differs from 127, so such a run
    // fails the test instead of skipping it.
    exitCode = -1;
    return out;
  }
  char buffer[4096];
  // Appending by the count read keeps NUL bytes and line ends intact. The pipe is drained before
  // pclose, as a script still writing into a closed pipe would be killed.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  // pclose gives a wait status, not an exit code. The shell's 127 for a command it can't find
  // comes out here as 127.
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of the statement, so the content is complete on disk
  // before another process reads the path. Binary mode keeps CR LF as written.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

// Empty text, an odd number of digits, a non-hex digit and leading blanks are refused; both letter
// cases are accepted.
TEST(BackupArchiveTest, HexDecodeRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", false, ""},     {"a", false, ""},           {"0g", false, ""},
      {"  00", false, ""}, {"00ff", true, "\x00\xff"}, {"ABcd", true, "\xab\xcd"},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that a refusal has to clear the output rather than leave old bytes in
    // it.
    std::string bytes = "left over";
    EXPECT_EQ(HexDecode(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      // The expected bytes may hold a NUL, so their length comes from the hex text: "00ff" has
      // four digits, hence two bytes. A plain C string would end at the first byte.
      EXPECT_EQ(bytes, std::string(c.bytes, std::string(c.text).size() / 2)) << c.text;
    } else {
      EXPECT_TRUE(bytes.empty()) << c.text;
    }
  }
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(BackupArchiveTest, Base64EncodesStandardAndDecodesLeniently) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("M"), "TQ==");
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  EXPECT_EQ(Base64Encode("Man"), "TWFu");
  // The bits of FB FF split into 62, 63 and 60, which are '+', '/' and '8' in the standard
  // alphabet. The URL-safe alphabet would give '-' and '_' here.
  EXPECT_EQ(Base64Encode(std::string("\xfb\xff", 2)), "+/8=");
  // With the line break and the '*' dropped, TWFuTQ== remains. The padding at the end gives the
  // single last "M".
  EXPECT_EQ(Base64DecodeLenient("TW\r\nFu*TQ=="), "ManM");
  EXPECT_EQ(Base64DecodeLenient(""), "");
  std::string large(7 * 1024 * 1024 + 5, 'x');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131);
  EXPECT_EQ(Base64DecodeLenient(Base64Encode(large)), large);
}

// Lengths are counted after trimming. Two identical tags of 63 or 65 characters still compare
// unequal, so a shortened tag can't match itself.
TEST(BackupArchiveTest, TagsEqualTrimsIgnoresCaseAndNeedsSixtyFour) {
  std::string tag(64, 'a');
  std::string upper(64, 'A');
  EXPECT_TRUE(TagsEqual(tag, upper));
  EXPECT_TRUE(TagsEqual(" " + tag + "\n", tag));
  EXPECT_FALSE(TagsEqual(tag.substr(1), tag.substr(1)));
  EXPECT_FALSE(TagsEqual(tag + "a", tag + "a"));
  std::string last = tag;
  // Index 63 is the last character; a comparison that stopped early would miss this difference.
  last[63] = 'b';
  EXPECT_FALSE(TagsEqual(tag, last));
}

// The container is the 8-character magic with its separator, 32 hex digits of salt, '|', 32 of
// nonce, '|', 64 of tag, '|' and the Base64 ciphertext. The separators after the magic stand at
// 40, 73 and 138, and the ciphertext starts at 139.
TEST(BackupArchiveTest, SealedContainerHasItsShapeAndOpens) {
  std::string plain = "{\"app\":\"tendaro\",\"note\":\"Sukari 2kg \xc3\xa9\"}";
  std::string sealed = SealBackup(plain, kPassword);
  ASSERT_EQ(sealed.compare(0, 8, "ORVBKP1|"), 0);
  EXPECT_EQ(sealed[8 + 32], '|');
  EXPECT_EQ(sealed[8 + 32 + 1 + 32], '|');
  EXPECT_EQ(sealed[8 + 32 + 1 + 32 + 1 + 64], '|');
  for (size_t i = 8; i < 8 + 32 + 1 + 32 + 1 + 64; ++i) {
    EXPECT_FALSE(sealed[i] >= 'A' && sealed[i] <= 'F') << "position " << i;
  }
  EXPECT_EQ(sealed.find('\n'), std::string::npos);
  // Encryption is an XOR with a keystream, so the ciphertext is as long as the plaintext, without
  // block padding.
  EXPECT_EQ(Base64DecodeLenient(sealed.substr(8 + 32 + 1 + 32 + 1 + 64 + 1)).size(), plain.size());

  std::string opened, error;
  ASSERT_TRUE(OpenBackup(sealed, kPassword, opened, error)) << error;
  EXPECT_EQ(opened, plain);
  EXPECT_EQ(error, "");

  // Fresh salt and nonce each time: two seals differ and both open.
  std::string again = SealBackup(plain, kPassword);
  EXPECT_NE(again, sealed);
  EXPECT_NE(again.substr(8, 32), sealed.substr(8, 32));
  ASSERT_TRUE(OpenBackup(again, kPassword, opened, error)) << error;
  EXPECT_EQ(opened, plain);
}

// A plaintext whose buffer has room for the container is sealed within it,
// the Base64 written from the end over the ciphertext in slices; the lengths
// around a slice's edge are where that goes wrong. Opening a container given
// up by the caller decodes it within its own buffer too.
TEST(BackupArchiveTest, SealingAndOpeningWithinTheirOwnBuffers) {
  // 196608 bytes is a multiple of 3, so a full slice becomes 262144 Base64 characters with no '='
  // in the middle of the output.
  constexpr size_t kSlice = 3 * 64 * 1024;
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, kSlice - 1, kSlice, kSlice + 1, 2 * kSlice + 2}) {
    std::string plain(size, '\0');
    // The i / 7 term stretches the pattern's period from 256 to 1792 bytes. 256 divides the slice
    // length, so without that term the slices would be identical and a swapped or repeated one
    // would go unnoticed.
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    std::string buffer;
    // Reserved before the assignment, which then reuses the room, so the address taken below stays
    // the same. Even an empty plaintext needs 139 characters, too many for the string's inline
    // storage, whose address would change on a move.
    buffer.reserve(SealedSize(size));
    buffer = plain;
    const char* room = buffer.data();
    std::string sealed = SealBackup(std::move(buffer), kPassword);
    EXPECT_EQ(sealed.size(), SealedSize(size)) << size;
    EXPECT_EQ(sealed.data(), room) << size;  // no second buffer
    std::string ciphertext;
    // Decoded by the platform's function, since the lenient one skips stray characters and could
    // hide a bad slice edge.
    EXPECT_TRUE(platform::Base64Decode(sealed.substr(8 + 32 + 1 + 32 + 1 + 64 + 1), ciphertext)) << size;
    EXPECT_EQ(ciphertext.size(), size);

    std::string opened, error;
    ASSERT_TRUE(OpenBackup(sealed, kPassword, opened, error)) << size << ": " << error;
    EXPECT_TRUE(opened == plain) << size;
    // The same container is opened twice: first as a copy that leaves it whole, then given up by
    // the move, after which it must be empty.
    ASSERT_TRUE(OpenBackup(std::move(sealed), kPassword, opened, error)) << size << ": " << error;
    EXPECT_TRUE(opened == plain) << size;
    EXPECT_TRUE(sealed.empty()) << size;
  }
}

TEST(BackupArchiveTest, EmptyPlaintextAndEmptyPassword) {
  std::string sealed = SealBackup("", kPassword);
  EXPECT_EQ(sealed.back(), '|');  // nothing after the third separator
  // Filled beforehand, so the empty result must come from the call itself.
  std::string opened = "x", error;
  ASSERT_TRUE(OpenBackup(sealed, kPassword, opened, error)) << error;
  EXPECT_EQ(opened, "");

  std::string noPassword = SealBackup("data", "");
  ASSERT_TRUE(OpenBackup(noPassword, "", opened, error)) << error;
  EXPECT_EQ(opened, "data");
}

// The order shown is magic, separators, salt and nonce digits, then the tag. A later case passes
// the earlier checks, so its message tells which check refused it.
TEST(BackupArchiveTest, OpeningChecksRunInOrderWithTheirMessages) {
  std::string sealed = SealBackup("the shop's records", kPassword);
  const size_t third = 8 + 32 + 1 + 32 + 1 + 64;
  std::string tag = sealed.substr(8 + 32 + 1 + 32 + 1, 64);
  std::string upperTag = tag;
  for (char& c : upperTag) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string withUpperTag = sealed.substr(0, 8 + 32 + 1 + 32 + 1) + upperTag + sealed.substr(third);

  // "short salt" drops one digit and leaves 31 with the separators in place, so it counts as
  // damaged, not incomplete. The cut at third - 5 falls inside the tag and loses the last
  // separator. A cut in the ciphertext shows only in the tag, so it shares its message with a
  // wrong password.
  struct Case {
    const char* name;
    std::string container;
    std::string password;
    const char* error;  // "" = opens
  } cases[] = {
      {"as sealed", sealed, kPassword, ""},
      {"blanks around", "  \r\n" + sealed + "\r\n", kPassword, ""},
      {"upper-case tag", withUpperTag, kPassword, ""},
      {"lower-case magic", "orvbkp1|" + sealed.substr(8), kPassword, kBackupNotValid},
      {"empty", "", kPassword, kBackupNotValid},
      {"other file", "SQLite format 3", kPassword, kBackupNotValid},
      {"cut before the third separator", sealed.substr(0, third - 5), kPassword, kBackupIncomplete},
      {"only the magic", "ORVBKP1|", kPassword, kBackupIncomplete},
      {"short salt", "ORVBKP1|" + sealed.substr(9), kPassword, kBackupDamaged},
      {"salt not hex", "ORVBKP1|" + std::string(32, 'z') + sealed.substr(8 + 32), kPassword, kBackupDamaged},
      {"nonce not hex", sealed.substr(0, 8 + 32 + 1) + std::string(32, 'q') + sealed.substr(8 + 32 + 1 + 32), kPassword,
       kBackupDamaged},
      {"cut inside the ciphertext", sealed.substr(0, sealed.size() - 6), kPassword, kBackupWrongPassword},
      {"wrong password", sealed, "duka-2025", kBackupWrongPassword},
      {"empty password", sealed, "", kBackupWrongPassword},
  };
  for (const Case& c : cases) {
    // Both outputs start stale: success has to clear the error, and a refusal has to clear the
    // plaintext.
    std::string opened = "stale", error = "stale";
    bool ok = OpenBackup(c.container, c.password, opened, error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (ok) {
      EXPECT_EQ(opened, "the shop's records") << c.name;
    } else {
      EXPECT_EQ(opened, "") << c.name;
    }
  }
}

TEST(BackupArchiveTest, AnySingleChangedByteIsRefused) {
  std::string sealed = SealBackup("Till 123456: KES 1,250.00 from JANE DOE", kPassword);
  // A character's place in this string is its six-bit value, so the XOR with 32 below turns 'A'
  // (0) into 'g' (32), and 'g' back into 'A'.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t base64At = 8 + 32 + 1 + 32 + 1 + 64 + 1;
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string changed = sealed;
    char c = changed[i];
    // The header gets another digit, not another letter case, because the tag comparison ignores
    // case and would accept that change.
    if (i < base64At) {
      changed[i] = c == '0' ? '1' : '0';
    } else if (c == '=') {
      changed[i] = 'A';
    } else {
      // Flip the highest of the six bits, which every Base64 character carries
      // into the decoded bytes (a change only in discarded low bits would not
      // change the data).
      changed[i] = alphabet[alphabet.find(c) ^ 32];
    }
    std::string opened, error;
    EXPECT_FALSE(OpenBackup(changed, kPassword, opened, error)) << "byte " << i;
    EXPECT_EQ(opened, "") << "byte " << i;
  }
}

// One derivation gives two different 32-byte keys, and a change of salt or password changes the
// encryption key. Applying the keystream twice with the same key and nonce gives the data back, so
// one function serves sealing and opening.
TEST(BackupArchiveTest, KeysDependOnSaltAndPassword) {
  std::string salt1 = Unhex("000102030405060708090a0b0c0d0e0f");
  std::string salt2 = Unhex("0f0e0d0c0b0a09080706050403020100");
  TBackupKeys a = DeriveBackupKeys(kPassword, salt1);
  TBackupKeys b = DeriveBackupKeys(kPassword, salt2);
  TBackupKeys c = DeriveBackupKeys("another", salt1);
  EXPECT_EQ(a.encryptionKey.size(), 32u);
  EXPECT_EQ(a.macKey.size(), 32u);
  EXPECT_NE(a.encryptionKey, b.encryptionKey);
  EXPECT_NE(a.encryptionKey, c.encryptionKey);
  EXPECT_NE(a.encryptionKey, a.macKey);
  std::string nonce = Unhex("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  std::string data(70, 'x');
  EXPECT_NE(KeystreamXor(a.encryptionKey, nonce, data), KeystreamXor(b.encryptionKey, nonce, data));
  EXPECT_EQ(KeystreamXor(a.encryptionKey, nonce, KeystreamXor(a.encryptionKey, nonce, data)), data);
  EXPECT_EQ(KeystreamXor(a.encryptionKey, nonce, ""), "");
}

// The construction itself, not only the round trip: an independent reading
// written in Python opens what this program seals, and this program opens
// what that reading seals with a salt and nonce of its choosing.
TEST(BackupArchiveTest, ConstructionMatchesAnIndependentReading) {
  testing_support::TempFolder folder;
  std::string plain;
  // The euro sign and the CR LF would show a text-mode conversion on the way through the file or
  // the pipe.
  for (int i = 0; i < 100; ++i) plain += "SALE-" + std::to_string(i) + " \xe2\x82\xac 1,000.00\r\n";
  std::string sealedPath = folder.Path() + "sealed.orvbkp";
  WriteFile(sealedPath, SealBackup(plain, kPassword));
  int code = 0;
  std::string opened = RunScript("open '" + sealedPath + "' '" + kPassword + "'", code);
  // Checked ahead of the assertion on the code, which would otherwise turn a machine without
  // Python into a failure.
  if (code == 127) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(opened, plain);

  std::string plainPath = folder.Path() + "plain.txt";
  WriteFile(plainPath, plain);
  std::string theirs = RunScript(
      "seal '" + plainPath + "' '" + kPassword + "' 00112233445566778899aabbccddeeff ffeeddccbbaa99887766554433221100",
      code);
  ASSERT_EQ(code, 0);
  std::string ours, error;
  ASSERT_TRUE(OpenBackup(theirs, kPassword, ours, error)) << error;
  EXPECT_EQ(ours, plain);
  EXPECT_EQ(theirs.substr(8, 32), "00112233445566778899aabbccddeeff");
  // The tag over the same inputs, computed by this program, is the one the
  // independent reading wrote.
  TBackupKeys keys = DeriveBackupKeys(kPassword, Unhex("00112233445566778899aabbccddeeff"));
  // The functions below take raw bytes, hence Unhex, while BackupTag returns hex text. It is given
  // the ciphertext, not the plaintext, together with salt and nonce.
  std::string cipher = KeystreamXor(keys.encryptionKey, Unhex("ffeeddccbbaa99887766554433221100"), plain);
  EXPECT_EQ(BackupTag(keys.macKey, Unhex("00112233445566778899aabbccddeeff"), Unhex("ffeeddccbbaa99887766554433221100"),
                      cipher),
            theirs.substr(8 + 32 + 1 + 32 + 1, 64));
}
