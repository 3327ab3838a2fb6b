// The outbound client's pieces that need no process: curl's arguments, the
// body's line ends, the split of curl's output, the choice of the program
// and the version comparison.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "http_client.h"
#include "test_support.h"

namespace {

using Args = std::vector<std::string>;
const std::string kAgent = "User-Agent: OrvaneSuite/1.2.0 (linux64)";
const std::string kBody = "/base/updates/req_1_2.tmp";
const std::string kHeaders = "/base/updates/req_1_2.hdr";
const std::string kStatus = "\n__ORV_HTTP__:%{http_code}";

TEST(CurlPlan, ArgumentsInOrder) {
  struct Case {
    const char* name;
    suite::THttpRequest request;
    Args expected;
    bool writesBody;
    std::string headerFile;
  };
  const Case cases[] = {
      {"POST with a body, every header kind",
       {"post",
        "https://api.example.test/v1/send",
        "{\"a\":1}",
        "application/json",
        "application/json",
        {"X-Plain: one", "Authorization: Bearer sk_live_secret", "  ", "apikey: k-123", "X-Two: two"}},
       {"-sS",
        "-L",
        "--max-time",
        "16",
        "-X",
        "POST",
        "-H",
        "Accept: application/json",
        "-H",
        kAgent,
        "-H",
        "X-Plain: one",
        "-H",
        "@" + kHeaders,
        "-H",
        "X-Two: two",
        "-H",
        "Content-Type: application/json",
        "--data-binary",
        "@" + kBody,
        "-w",
        kStatus,
        "--globoff",
        "https://api.example.test/v1/send"},
       true,
       "Authorization: Bearer sk_live_secret\napikey: k-123\n"},
      {"POST with an empty body sends none",
       {"POST", "http://127.0.0.1:9/x", "", "application/json", "", {}},
       {"-sS", "-L", "--max-time", "16", "-X", "POST", "-H", kAgent, "-w", kStatus, "--globoff",
        "http://127.0.0.1:9/x"},
       false,
       ""},
      {"GET with a body sends none",
       {"get", "http://127.0.0.1:9/x?a=1", "{\"ignored\":true}", "application/json", "application/json", {}},
       {"-sS", "-L", "--max-time", "16", "-X", "GET", "-H", "Accept: application/json", "-H", kAgent, "-w", kStatus,
        "--globoff", "http://127.0.0.1:9/x?a=1"},
       false,
       ""},
      {"body without a content type",
       {"PUT", "HTTPS://h.test/", "a=1", "", "", {}},
       {"-sS", "-L", "--max-time", "16", "-X", "PUT", "-H", kAgent, "--data-binary", "@" + kBody, "-w", kStatus,
        "--globoff", "HTTPS://h.test/"},
       true,
       ""},
      {"header lines kept untrimmed, cut at a line break, '@' lines dropped",
       {"DELETE", "http://h.test/", "", "", "", {" X-Spaced: v ", "X-Inject: a\r\nX-Evil: b", "@/etc/passwd"}},
       {"-sS", "-L", "--max-time", "16", "-X", "DELETE", "-H", kAgent, "-H", " X-Spaced: v ", "-H", "X-Inject: a", "-w",
        kStatus, "--globoff", "http://h.test/"},
       false,
       ""},
      {"a credential line with a line break is cut too",
       {"GET", "http://h.test/", "", "", "", {"X-Postmark-Server-Token: tok\nX-Evil: 1"}},
       {"-sS", "-L", "--max-time", "16", "-X", "GET", "-H", kAgent, "-H", "@" + kHeaders, "-w", kStatus, "--globoff",
        "http://h.test/"},
       false,
       "X-Postmark-Server-Token: tok\n"},
  };
  for (const Case& c : cases) {
    suite::outbound::TCurlPlan plan = suite::outbound::PlanRequest(c.request, kAgent, kBody, kHeaders);
    EXPECT_FALSE(plan.refused) << c.name;
    EXPECT_EQ(plan.arguments, c.expected) << c.name;
    EXPECT_EQ(plan.writesBody, c.writesBody) << c.name;
    EXPECT_EQ(plan.headerFileText, c.headerFile) << c.name;
  }
}

TEST(CurlPlan, OnlyWebAddressesRun) {
  for (const char* url : {"file:///etc/passwd", "-K/etc/passwd", "ftp://h.test/", "", "  https://h.test/"}) {
    suite::outbound::TCurlPlan plan =
        suite::outbound::PlanRequest({"GET", url, "", "", "", {}}, kAgent, kBody, kHeaders);
    EXPECT_TRUE(plan.refused) << url;
    EXPECT_TRUE(plan.arguments.empty()) << url;
  }
}

TEST(CurlPlan, Download) {
  EXPECT_EQ(suite::outbound::PlanDownload("https://h.test/f.bin", "/base/updates/f.bin"),
            (Args{"-fSL", "--max-time", "120", "-o", "/base/updates/f.bin", "--globoff", "https://h.test/f.bin"}));
}

TEST(CurlPlan, CredentialHeaders) {
  const struct {
    const char* line;
    bool credential;
  } cases[] = {
      {"Authorization: Basic QUJD", true},
      {"authorization: Bearer x", true},
      {"Proxy-Authorization: Basic x", true},
      {"apikey: x", true},
      {"api-key: x", true},
      {"X-Api-Key: x", true},
      {"X-Postmark-Server-Token: x", true},
      {"X-Auth-Token: x", true},
      {"X-Client-Secret: x", true},
      {"Cookie: a=b", true},
      {"Accept: application/json", false},
      {"Content-Type: application/json", false},
      {"X-Idempotency: 1", false},
      {"no colon at all apikey", false},
  };
  for (const auto& c : cases) EXPECT_EQ(suite::outbound::IsCredentialHeader(c.line), c.credential) << c.line;
}

TEST(CurlPlan, BodyLineEnds) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"one JSON line", "{\"a\":1}", "{\"a\":1}\r\n"},
      {"LF", "a\nb", "a\r\nb\r\n"},
      {"CR", "a\rb", "a\r\nb\r\n"},
      {"CR LF", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"blank line kept", "a\n\nb", "a\r\n\r\nb\r\n"},
      {"LF CR is two breaks", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"only a break", "\n", "\r\n"},
      {"empty", "", ""},
      {"UTF-8 untouched", "Jambo \xC3\xA9", "Jambo \xC3\xA9\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(suite::outbound::CrlfLines(c.in), c.out) << c.name;
}

TEST(CurlPlan, OutputSplit) {
  const struct {
    const char* name;
    std::string output;
    std::string body;
    int status;
  } cases[] = {
      {"JSON and status", "{\"ok\":true}\n__ORV_HTTP__:200", "{\"ok\":true}", 200},
      {"body naming the marker is cut at the last one", "say __ORV_HTTP__:999 twice\n__ORV_HTTP__:201",
       "say __ORV_HTTP__:999 twice", 201},
      {"no marker", "  curl: (7) Failed to connect  \n", "curl: (7) Failed to connect", 0},
      {"no connection", "curl: (7) refused\n__ORV_HTTP__:000", "curl: (7) refused", 0},
      {"status not a number", "x\n__ORV_HTTP__:abc", "x", 0},
      {"status with blanks", "x\n__ORV_HTTP__: 404 \n", "x", 404},
      {"only 16 characters read", "x__ORV_HTTP__:0000000000000000404", "x", 0},
      {"empty body", "\n__ORV_HTTP__:204", "", 204},
      {"empty output", "", "", 0},
  };
  for (const auto& c : cases) {
    std::string body;
    int status = -1;
    suite::outbound::SplitOutput(c.output, body, status);
    EXPECT_EQ(body, c.body) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

TEST(CurlPlan, ProgramChoice) {
  testing_support::TempFolder folder;
  const std::string bin = folder.Path() + "bin";
  const std::string other = folder.Path() + "other";
  mkdir(bin.c_str(), 0755);
  mkdir(other.c_str(), 0755);
  auto makeProgram = [](const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), mode);
  };
  makeProgram(bin + "/curl", 0755);
  makeProgram(other + "/curl", 0644);  // not executable
  const std::string system = folder.Path() + "system-curl";

  EXPECT_EQ(suite::outbound::ChooseCurlProgram(system, other + ":" + bin), bin + "/curl")
      << "PATH when the system one is missing";
  EXPECT_EQ(suite::outbound::ChooseCurlProgram(system, "bin:.:" + other), "") << "relative folders are never searched";
  EXPECT_EQ(suite::outbound::ChooseCurlProgram(system, ""), "") << "none at all";
  makeProgram(system, 0755);
  EXPECT_EQ(suite::outbound::ChooseCurlProgram(system, bin), system) << "the system program first";
}

TEST(CompareVersions, Table) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"v1.10.0", "1.9.9", 1},    {"1.2", "1.2.0", 0},        {"1.2.0", "1.2.1", -1}, {"1.2.0.9", "1.2.0", 0},
      {"V2", "1.99.99", 1},       {" 1.2.3 ", "v1.2.3", 0},   {"1.x.0", "1.0.0", 0},  {"", "0.0.0", 0},
      {"1.2.0", "1.2.0-beta", 0}, {"1.2.1-beta", "1.2.0", 0}, {"10.0.0", "9.0.0", 1}, {"vv1.0.0", "1.0.0", -1},
      {"1..2", "1.0.2", 0},       {"1.2.0", "1.3", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(suite::CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(FileSha256Hex, KnownDigests) {
  testing_support::TempFolder folder;
  const std::string path = folder.Path() + "f.bin";
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ(suite::FileSha256Hex(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
  EXPECT_EQ(suite::FileSha256Hex(path), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(suite::FileSha256Hex(folder.Path() + "missing.bin"), "");
  EXPECT_EQ(suite::FileSha256Hex(folder.Path()), "") << "a folder is no file";
}

}  // namespace
