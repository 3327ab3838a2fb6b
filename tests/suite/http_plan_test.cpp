// The outbound client's pieces that need no network: what libcurl is given,
// where a redirect may go, which addresses an outside call may reach, the
// body's line ends and the version comparison.
#include <gtest/gtest.h>

#include <fstream>

#include "http_client.h"
#include "network.h"
#include "test_support.h"
#include "text.h"

namespace {

using Lines = std::vector<std::string>;
using suite::outbound::TAddressTrust;
using suite::outbound::TAddressVerdict;
// The agent line is passed in ready made, and the plan adds it to the headers as it stands.
const std::string kAgent = "User-Agent: OrvaneSuite/1.2.0 (linux64)";

// Works on the plan alone, with no connection made, so the addresses need not exist. The header
// list is compared with its order: the accepted type if one is given, then the agent, the caller's
// own lines, and the content type last.
TEST(RequestPlan, WhatLibcurlIsGiven) {
  struct Case {
    const char* name;
    suite::THttpRequest request;
    std::string method;
    Lines headers;
    bool sendsBody;
    std::string body;
  };
  // The rules that the rows show: a body is sent when it is not empty and the method is not GET,
  // and the content type goes along only with a body. Blank header lines and lines without a name
  // before a colon are dropped. A line break ends a header, so "X-Inject: a\r\nX-Evil: b" shrinks
  // to "X-Inject: a" and cannot smuggle in a second one.
  const Case cases[] = {
      {"POST with a body, every header kind",
       {"post",
        "https://api.example.test/v1/send",
        "{\"a\":1}",
        "application/json",
        "application/json",
        {"X-Plain: one", "Authorization: Bearer sk_live_secret", "  ", "apikey: k-123"}},
       "POST",
       {"Accept: application/json", kAgent, "X-Plain: one", "Authorization: Bearer sk_live_secret", "apikey: k-123",
        "Content-Type: application/json"},
       true,
       "{\"a\":1}\r\n"},
      {"POST with an empty body sends none",
       {"POST", "http://127.0.0.1:9/x", "", "application/json", "", {}},
       "POST",
       {kAgent},
       false,
       ""},
      {"GET with a body sends none",
       {"get", "http://127.0.0.1:9/x?a=1", "{\"ignored\":true}", "application/json", "application/json", {}},
       "GET",
       {"Accept: application/json", kAgent},
       false,
       ""},
      {"body without a content type", {"PUT", "HTTPS://h.test/", "a=1", "", "", {}}, "PUT", {kAgent}, true, "a=1\r\n"},
      {"header lines cut at a line break; lines without a name dropped",
       {"DELETE", "http://h.test/", "", "", "", {" X-Spaced: v ", "X-Inject: a\r\nX-Evil: b", "@/etc/passwd"}},
       "DELETE",
       {kAgent, " X-Spaced: v ", "X-Inject: a"},
       false,
       ""},
  };
  for (const Case& c : cases) {
    const suite::outbound::TRequestPlan plan = suite::outbound::PlanRequest(c.request, kAgent);
    EXPECT_FALSE(plan.refused) << c.name;
    EXPECT_EQ(plan.method, c.method) << c.name;
    // The address is handed on exactly as given, including a scheme in capitals such as HTTPS.
    EXPECT_EQ(plan.url, c.request.url) << c.name;
    EXPECT_EQ(plan.headers, c.headers) << c.name;
    EXPECT_EQ(plan.sendsBody, c.sendsBody) << c.name;
    EXPECT_EQ(plan.body, c.body) << c.name;
    // The requests in the table set neither limit, so these are the defaults: 16 seconds and 8 *
    // 2^20 = 8388608 bytes.
    EXPECT_EQ(plan.timeoutSeconds, 16) << c.name;
    EXPECT_EQ(plan.replyCap, size_t{8} << 20) << c.name;
  }
}

// An address is judged as it stands. Blanks in front of it are enough for a refusal, so callers
// must trim first, and one with a line break is refused outright and not cut short as a header
// would be.
TEST(RequestPlan, OnlyWebAddressesRun) {
  for (const char* url : {"file:///etc/passwd", "-K/etc/passwd", "ftp://h.test/", "", "  https://h.test/",
                          "https://h.test/\r\nX-Evil: 1", "gopher://127.0.0.1/"}) {
    EXPECT_TRUE(suite::outbound::PlanRequest({"GET", url, "", "", "", {}}, kAgent).refused) << url;
  }
}

// Only the host name decides whether a redirect is followed. Letter case, port and scheme may
// differ, as in the 308 row, while a longer name that merely begins with the host is refused.
TEST(RequestPlan, RedirectsStayOnTheHostAndDropCredentials) {
  const suite::outbound::TRequestPlan post =
      suite::outbound::PlanRequest({"POST",
                                    "https://api.example.test/send",
                                    "{}",
                                    "application/json",
                                    "",
                                    {"Authorization: Bearer s", "apikey: k", "X-Plain: 1"}},
                                   kAgent);
  // 307 and 308 repeat the request with its method and body, while 302 and 303 turn the POST into
  // a GET without one. In the row with user info, the part before the @ is only a user name; the
  // host actually reached would be evil.test.
  struct Case {
    const char* name;
    int status;
    std::string location;
    bool followed;
    std::string method;
    bool sendsBody;
  } cases[] = {
      {"307 keeps the method and body", 307, "https://api.example.test/v2/send", true, "POST", true},
      {"308 to another port of the same host", 308, "http://API.example.test:8080/x", true, "POST", true},
      {"302 after a POST goes on as a GET", 302, "https://api.example.test/done", true, "GET", false},
      {"303 goes on as a GET", 303, "https://api.example.test/done", true, "GET", false},
      {"another host is not followed", 302, "https://evil.example.test/", false, "", false},
      {"a look-alike host is not followed", 302, "https://api.example.test.evil.test/", false, "", false},
      {"user info naming the host is not enough", 302, "https://api.example.test@evil.test/", false, "", false},
      {"not a web address", 302, "file:///etc/passwd", false, "", false},
      {"200 is no redirect", 200, "https://api.example.test/x", false, "", false},
  };
  for (const auto& c : cases) {
    suite::outbound::TRequestPlan next;
    // This is an ASSERT because the lines below read the new plan, which has meaning only when the
    // redirect was followed.
    ASSERT_EQ(suite::outbound::PlanRedirect(post, c.status, c.location, next), c.followed) << c.name;
    if (!c.followed) continue;
    EXPECT_EQ(next.url, c.location) << c.name;
    EXPECT_EQ(next.method, c.method) << c.name;
    EXPECT_EQ(next.sendsBody, c.sendsBody) << c.name;
    for (const std::string& line : next.headers)
      EXPECT_FALSE(suite::outbound::IsCredentialHeader(line)) << c.name << ": " << line;
    // Without this check, a plan that threw away all its headers would pass as having dropped the
    // credentials.
    EXPECT_NE(std::find(next.headers.begin(), next.headers.end(), "X-Plain: 1"), next.headers.end()) << c.name;
  }
}

// Headers are judged by name, without regard to case, and the names cover more than the standard
// ones: service tokens, client secrets and cookies count too. A line with no colon has no name, so
// the word apikey in it does not matter.
TEST(RequestPlan, CredentialHeaders) {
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

// Each LF, CR or CR LF becomes one CR LF, and a closing break is added only where the text does
// not already end in one. "a\n\rb" holds two breaks because CR LF is a pair only in that order,
// while an empty body stays empty and gains no break.
TEST(RequestPlan, BodyLineEnds) {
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
  for (const auto& c : cases) EXPECT_EQ(platform::CrlfLines(c.in), c.out) << c.name;
}

// Addresses a setting or a request may name, and where each may lead.
TEST(OutboundGuard, AddressesThatLeadBackOrInsideAreRefused) {
  // The machine's own addresses are passed in, so the verdicts do not depend on the computer that
  // runs the test.
  const std::vector<std::string> own = {"192.168.1.5", "fe80::1234", "2001:db8::5"};
  const struct {
    const char* address;
    TAddressVerdict outside;   // a setting or a request
    TAddressVerdict ownerLan;  // saved by the owner at the shop computer
  } cases[] = {
      {"127.0.0.1", TAddressVerdict::kLoopback, TAddressVerdict::kLoopback},
      {"127.255.0.9", TAddressVerdict::kLoopback, TAddressVerdict::kLoopback},
      {"0.0.0.0", TAddressVerdict::kUnspecified, TAddressVerdict::kUnspecified},
      {"::1", TAddressVerdict::kLoopback, TAddressVerdict::kLoopback},
      {"::", TAddressVerdict::kUnspecified, TAddressVerdict::kUnspecified},
      {"::ffff:127.0.0.1", TAddressVerdict::kLoopback, TAddressVerdict::kLoopback},
      {"::ffff:7f00:1", TAddressVerdict::kLoopback, TAddressVerdict::kLoopback},
      {"::127.0.0.1", TAddressVerdict::kLoopback, TAddressVerdict::kLoopback},
      {"169.254.169.254", TAddressVerdict::kLinkLocal, TAddressVerdict::kLinkLocal},
      {"fe80::1", TAddressVerdict::kLinkLocal, TAddressVerdict::kLinkLocal},
      {"fe80::1%eth0", TAddressVerdict::kLinkLocal, TAddressVerdict::kLinkLocal},
      {"224.0.0.251", TAddressVerdict::kMulticast, TAddressVerdict::kMulticast},
      {"ff02::1", TAddressVerdict::kMulticast, TAddressVerdict::kMulticast},
      {"255.255.255.255", TAddressVerdict::kReserved, TAddressVerdict::kReserved},
      {"192.168.1.5", TAddressVerdict::kOwnAddress, TAddressVerdict::kOwnAddress},
      {"::ffff:192.168.1.5", TAddressVerdict::kOwnAddress, TAddressVerdict::kOwnAddress},
      {"2001:db8::5", TAddressVerdict::kOwnAddress, TAddressVerdict::kOwnAddress},
      {"192.168.1.20", TAddressVerdict::kPrivate, TAddressVerdict::kAllowed},
      {"10.0.0.7", TAddressVerdict::kPrivate, TAddressVerdict::kAllowed},
      {"172.16.4.4", TAddressVerdict::kPrivate, TAddressVerdict::kAllowed},
      {"172.31.255.1", TAddressVerdict::kPrivate, TAddressVerdict::kAllowed},
      {"100.64.0.1", TAddressVerdict::kPrivate, TAddressVerdict::kAllowed},
      {"fd00::7", TAddressVerdict::kPrivate, TAddressVerdict::kAllowed},
      {"172.32.0.1", TAddressVerdict::kAllowed, TAddressVerdict::kAllowed},
      {"41.90.64.10", TAddressVerdict::kAllowed, TAddressVerdict::kAllowed},
      {"2a00:1450:4001::1", TAddressVerdict::kAllowed, TAddressVerdict::kAllowed},
      {"not-an-address", TAddressVerdict::kNotAnAddress, TAddressVerdict::kNotAnAddress},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suite::outbound::JudgeAddress(c.address, TAddressTrust::kOutside, own), c.outside) << c.address;
    EXPECT_EQ(suite::outbound::JudgeAddress(c.address, TAddressTrust::kOwnerLan, own), c.ownerLan) << c.address;
  }
  EXPECT_EQ(suite::outbound::JudgeAddress("127.0.0.1", TAddressTrust::kTrusted, own), TAddressVerdict::kAllowed)
      << "an address from the environment is trusted as given";
}

// Every spelling of this machine in an address is resolved before the call,
// and refused.
TEST(OutboundGuard, EverySpellingOfThisMachineIsRefused) {
  for (const char* url :
       {"http://localhost:18955/api/c2b-callback-url", "http://LOCALHOST./x", "http://127.1:9/x", "http://0.0.0.0:9/",
        "http://0/", "http://[::1]:9/x", "http://[::ffff:127.0.0.1]/x", "http://2130706433/x", "http://0x7f000001/x",
        "http://0177.0.0.1/x", "http://0x7f.1/x", "https://user:pw@127.0.0.1/x", "http://127.0.0.1%2e/x"}) {
    for (TAddressTrust trust : {TAddressTrust::kOutside, TAddressTrust::kOwnerLan}) {
      const suite::outbound::TTargetCheck check = suite::outbound::CheckTarget(url, trust);
      EXPECT_FALSE(check.allowed) << url;
    }
  }
  // The real addresses of the computer running the test are tried with the owner's trust, under
  // which other private addresses pass, so a refusal of a LAN address here comes from its being
  // the machine's own.
  for (const std::string& mine : platform::MachineAddresses()) {
    // An IPv6 address needs square brackets in a URL, or its colons would be taken for the start
    // of a port.
    const std::string host = mine.find(':') != std::string::npos ? "[" + mine + "]" : mine;
    // Addresses with a zone, such as fe80::1%eth0, are passed over, since % begins an escape in a
    // URL.
    if (host.find('%') != std::string::npos) continue;
    EXPECT_FALSE(suite::outbound::CheckTarget("http://" + host + ":9/", TAddressTrust::kOwnerLan).allowed) << host;
  }
}

// The check only judges the address and does not connect, so nothing needs to listen there. The
// same address is refused to an outside caller, with a reason that names the private network.
TEST(OutboundGuard, TheOwnersLanEndpointIsAllowed) {
  const std::string lan = "http://10.254.254.17:8080/sms/send";
  EXPECT_TRUE(suite::outbound::CheckTarget(lan, TAddressTrust::kOwnerLan).allowed);
  const suite::outbound::TTargetCheck outside = suite::outbound::CheckTarget(lan, TAddressTrust::kOutside);
  EXPECT_FALSE(outside.allowed);
  EXPECT_NE(outside.refusal.find("private network"), std::string::npos) << outside.refusal;
  EXPECT_TRUE(suite::outbound::CheckTarget("http://127.0.0.1:9/", TAddressTrust::kTrusted).allowed);
  // Names under .invalid are reserved and do not resolve. The result reports that separately, so a
  // mistyped host can be told from a forbidden one.
  EXPECT_FALSE(suite::outbound::CheckTarget("http://no-such-host.invalid/", TAddressTrust::kOutside).resolved);
}

// Compares the first three parts as numbers, with outer blanks and one leading v or V removed, so
// 1.10.0 is newer than 1.9.9. A missing or empty part counts as 0, and so does one that is not all
// digits: "1.2.1-beta" is read as 1.2.0. In "vv1.0.0" one v is left over, its first part becomes
// 0, and it ranks below 1.0.0. A fourth part is ignored.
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
  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before the digest is taken.
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ(suite::FileSha256Hex(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
  // An empty file has a digest of its own, while a missing file or a folder gives an empty text,
  // so the caller can tell the two apart.
  EXPECT_EQ(suite::FileSha256Hex(path), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(suite::FileSha256Hex(folder.Path() + "missing.bin"), "");
  EXPECT_EQ(suite::FileSha256Hex(folder.Path()), "") << "a folder is no file";
}

}  // namespace
