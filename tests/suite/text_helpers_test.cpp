/*
 * Compares the helpers for text, service addresses and the machine identifier with exact expected
 * results, most of them in tables of input and output. The first tests need no set-up, as each
 * result depends on the arguments alone. The address and identifier tests also depend on
 * environment variables, which are shared by the whole process. They therefore set them through a
 * scoped object that puts the old value back when its block ends, and each helper must be called
 * while that object is alive.
 */
#include <cstdlib>

#include "suite_support.h"
#include "text.h"
#include "uorvane.h"

namespace {

// Nine digits starting with 7 or 1 gain 254, and a leading 0 gives way to it. 812345678 also has
// nine digits but starts with 8, so it gets only the plus sign.
TEST(SuiteText, KenyanPhonesNormalise) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"0712345678", "+254712345678"},
      {"712345678", "+254712345678"},
      {"254712345678", "+254712345678"},
      {"+254 712 345 678", "+254712345678"},
      {"0112345678", "+254112345678"},
      {"112345678", "+254112345678"},
      {"12345", "+12345"},
      {"812345678", "+812345678"},
      {"no digits", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(suite::NormalizeKenyanPhone(c.input), c.expected) << c.input;
}

TEST(SuiteText, MasksEncodingsAndDigits) {
  EXPECT_EQ(suite::MaskSecret("12345678"), "********");
  EXPECT_EQ(suite::MaskSecret("sk_live_9"), "********");
  EXPECT_EQ(suite::MaskSecret("K9x2m...7Qp4"), "********7Qp4") << "twelve characters show the last four";
  EXPECT_EQ(suite::MaskSecret("K9x2m7Qp4"), "********") << "nine show nothing";
  EXPECT_EQ(suite::MaskSecret("12345678901"), "********");
  // Blanks are trimmed before the length is judged. The mask has eight stars whatever the length,
  // so it does not give the length away.
  EXPECT_EQ(suite::MaskSecret("  sk_live_abcdef123  "), "********f123");
  EXPECT_EQ(suite::MaskSecret("   "), "");
  EXPECT_EQ(suite::MaskSecret("a"), "********");
  EXPECT_EQ(suite::UrlEncode("a b&c=d"), "a%20b%26c%3Dd");
  EXPECT_EQ(suite::UrlEncode("-._~AZaz09"), "-._~AZaz09");
  // Encoding goes byte by byte, so the accented letter, two bytes in UTF-8, becomes two escapes.
  EXPECT_EQ(suite::UrlEncode("caf\xC3\xA9/+"), "caf%C3%A9%2F%2B");
  EXPECT_EQ(suite::XmlEscape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;");
  EXPECT_EQ(suite::DigitsOnly("IMEI: 35-209900-176148-1"), "352099001761481");
  EXPECT_EQ(suite::Sha256HexLower("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A broken escape is copied as it stands and decoding goes on after it: in %zz%41 the first part
// stays and %41 becomes A.
TEST(SuiteText, PercentDecodingKeepsWhatIsNotAnEscape) {
  struct Case {
    const char* in;
    bool plusIsBlank;
    const char* out;
  } cases[] = {
      {"a%2Fb%2fc", false, "a/b/c"}, {"a+b", false, "a+b"}, {"a+b", true, "a b"},
      {"100%", false, "100%"},       {"%4", false, "%4"},   {"%zz%41", false, "%zzA"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::PercentDecode(c.in, c.plusIsBlank), c.out) << c.in;
  // The length is given because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(platform::PercentDecode("%00x", false), std::string("\0x", 2));
}

TEST(SuiteText, QueryParametersAreFoundByNameInAnyCase) {
  EXPECT_EQ(suite::QueryParam("file=a.orvbkp&source=network", "source"), "network");
  EXPECT_EQ(suite::QueryParam("Reference=T%20X&reference=second", "reference"), "T X");  // decoded, first wins
  // Only the first equals sign separates name from value.
  EXPECT_EQ(suite::QueryParam("a=1=2", "a"), "1=2");
  EXPECT_EQ(suite::QueryParam("flag&b=2", "flag"), "");
  EXPECT_EQ(suite::QueryParam("ab=1", "a"), "");
  EXPECT_EQ(suite::QueryParam("", "a"), "");
}

// Sets an environment variable for the life of the object.
class EnvValue {
 public:
  // A null value removes the variable for the object's life. The old text is copied first, since
  // setenv may invalidate the pointer getenv returned.
  EnvValue(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (old) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that was absent is removed again rather than left empty, since helpers may tell the
  // two apart.
  ~EnvValue() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(SuiteText, ServiceAddressesFollowTheEnvironment) {
  {
    EnvValue base("ORVANE_API_BASE", nullptr);
    EXPECT_EQ(suite::SuiteApiBase(), suite::kDefaultSuiteApiBase);
  }
  {
    EnvValue base("ORVANE_API_BASE", "  http://127.0.0.1:9000/  ");
    EXPECT_EQ(suite::SuiteApiBase(), "http://127.0.0.1:9000");
    EXPECT_EQ(suite::SuiteApiHost(), "127.0.0.1:9000");
  }
  {
    EnvValue base("ORVANE_API_BASE", "https://staging.example.com//");
    EXPECT_EQ(suite::SuiteApiBase(), "https://staging.example.com/");  // one slash only
  }
  EnvValue mspace("ORVANE_MSPACE_URL", nullptr);
  EXPECT_EQ(suite::MSpaceUrl(), suite::kDefaultMSpaceUrl);
  EXPECT_EQ(suite::MSpaceUrl(ojson{{"mspaceEndpoint", " https://sms.example.com/send\\ "}}),
            "https://sms.example.com/send");
  EXPECT_EQ(suite::MSpaceUrl(ojson{{"mspaceEndpoint", 7}}), suite::kDefaultMSpaceUrl);
  // The environment wins over the endpoint in the settings, which in turn wins over the default.
  EnvValue over("ORVANE_MSPACE_URL", "http://127.0.0.1:9001/sms/");
  EXPECT_EQ(suite::MSpaceUrl(ojson{{"mspaceEndpoint", "https://sms.example.com/send"}}), "http://127.0.0.1:9001/sms");
}

TEST(SuiteText, MachineIdIsStablePerFolderAndAccount) {
  EnvValue host("HOSTNAME", "till-1");
  EnvValue user("USER", "amina");
  const std::string id = suite::ComputeMachineId("/opt/tendaro/");
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.substr(0, 4), "OVM-");
  for (char c : id.substr(4)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
  EXPECT_EQ(suite::ComputeMachineId("/opt/tendaro/"), id);
  EXPECT_NE(suite::ComputeMachineId("/srv/tendaro/"), id);
  {
    // Hides the outer USER value for this block only; the folder is unchanged, so the account
    // alone must alter the identifier.
    EnvValue other("USER", "baraka");
    EXPECT_NE(suite::ComputeMachineId("/opt/tendaro/"), id);
  }
  // A manager built twice over one folder (a restart) keeps its identifier.
  testing_support::TempFolder folder;
  std::string first, second;
  {
    TOrvaneManager m("tendaro", "Tendaro", folder.Path(), 18955);
    first = m.MachineId();
  }
  {
    TOrvaneManager m("tendaro", "Tendaro", folder.Path(), 18955);
    second = m.MachineId();
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, suite::ComputeMachineId(folder.Path()));
}

}  // namespace
