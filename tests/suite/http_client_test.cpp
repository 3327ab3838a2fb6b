// The outbound client run for real: the system's curl against the stand-in
// suite service on a loopback port, and a stand-in curl that records its own
// arguments for what must never be on a command line.
#include "http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "stand_in_suite_service.h"
#include "test_support.h"
#include "uorvane.h"

namespace {

using testing_support::TStandInSuiteService;
using Clock = std::chrono::steady_clock;

class OutboundTest : public ::testing::Test {
 protected:
  OutboundTest() {
    service_.PointEnvironment();
    manager_ = std::make_unique<TOrvaneManager>("tendaro", "Tendaro", folder_.Path(), 18955);
  }
  ~OutboundTest() override { suite::outbound::OverrideCurlProgram(std::nullopt); }

  std::string Url(const std::string& path) const { return service_.Base() + path; }

  // What is left in "updates" after a call: nothing, ever.
  std::vector<std::string> UpdatesFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_.Path() + "updates"))
      names.push_back(e.path().filename().string());
    return names;
  }

  testing_support::TempFolder folder_;
  TStandInSuiteService service_;
  std::unique_ptr<TOrvaneManager> manager_;
};

TEST_F(OutboundTest, PostSendsTheBodyWithCrLfLinesAndTheHeaders) {
  service_.SetReply("POST", "/echo", 201, R"({"ok":true})");
  suite::THttpReply r =
      suite::HttpRequest(*manager_, "post", Url("/echo"), "{\n\"note\":\"Jambo \xC3\xA9\"}", "application/json",
                         "application/json", {"X-Shop: Duka", "Authorization: Bearer sk_test_123", "api-key: k-9"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true})");
  ASSERT_EQ(service_.RequestsTo("/echo").size(), 1u);
  const auto got = service_.RequestsTo("/echo")[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, "{\r\n\"note\":\"Jambo \xC3\xA9\"}\r\n");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.Header("User-Agent"), "OrvaneSuite/1.2.0 (linux64)");
  EXPECT_EQ(got.Header("X-Shop"), "Duka");
  EXPECT_EQ(got.Header("Authorization"), "Bearer sk_test_123") << "credential lines arrive from the header file";
  EXPECT_EQ(got.Header("api-key"), "k-9");
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, NoBodyIsSentWhenThereIsNoneOrTheMethodIsGet) {
  service_.SetReply("POST", "/empty", 200, R"({"ok":true})");
  service_.SetReply("GET", "/get", 200, R"({"ok":true})");
  EXPECT_TRUE(suite::HttpRequest(*manager_, "POST", Url("/empty"), "", "application/json", "").ok);
  EXPECT_TRUE(suite::HttpRequest(*manager_, "GET", Url("/get?x=1"), R"({"dropped":true})", "application/json", "").ok);
  auto post = service_.RequestsTo("/empty");
  auto get = service_.RequestsTo("/get");
  ASSERT_EQ(post.size(), 1u);
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(post[0].body, "");
  EXPECT_EQ(post[0].Header("Content-Type"), "") << "no content type without a body";
  EXPECT_EQ(get[0].method, "GET");
  EXPECT_EQ(get[0].query, "x=1");
  EXPECT_EQ(get[0].body, "");
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, RepliesAreSplitAtTheLastMarker) {
  service_.SetReply("GET", "/marker", 200, "the text __ORV_HTTP__:999 is not a status\n__ORV_HTTP__:404");
  suite::THttpReply r = suite::HttpRequest(*manager_, "GET", Url("/marker"), "", "", "");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "the text __ORV_HTTP__:999 is not a status\n__ORV_HTTP__:404");
}

TEST_F(OutboundTest, ErrorStatusesAreRepliesForTheCallerToJudge) {
  service_.SetMode(TStandInSuiteService::TMode::kNotFoundHtml);
  suite::THttpReply r = suite::HttpRequest(*manager_, "POST", Url("/api/suite/support-ticket"), "{}",
                                           "application/json", "application/json");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.body.find("<h1>Not Found</h1>"), std::string::npos) << r.body;
  std::string json;
  EXPECT_TRUE(suite::HttpJson(*manager_, "POST", Url("/x"), "{}", json)) << "a non-empty body is a JSON success";
  EXPECT_NE(json.find("Not Found"), std::string::npos);

  service_.SetMode(TStandInSuiteService::TMode::kEmpty);
  r = suite::HttpRequest(*manager_, "GET", Url("/x"), "", "", "");
  EXPECT_TRUE(r.ok) << "an empty body with a status";
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(suite::HttpJson(*manager_, "GET", Url("/x"), "", json)) << "no JSON without a body";
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, AnUnreachableServiceFailsAtOnceAndLeavesNoFile) {
  service_.GoAway();
  const auto start = Clock::now();
  suite::THttpReply r = suite::HttpRequest(*manager_, "POST", Url("/api/suite/support-ticket"), R"({"a":1})",
                                           "application/json", "application/json", {"Authorization: Bearer x"});
  const auto took = Clock::now() - start;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body.find("curl:"), std::string::npos) << "curl's own error line stands in the body: " << r.body;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(UpdatesFiles().empty()) << "body and header files are deleted after a failure too";
  std::string json;
  EXPECT_FALSE(suite::HttpJson(*manager_, "GET", Url("/x"), "", json));

  service_.ComeBack();
  service_.SetReply("GET", "/back", 200, R"({"ok":true})");
  EXPECT_TRUE(suite::HttpRequest(*manager_, "GET", Url("/back"), "", "", "").ok);
}

TEST_F(OutboundTest, ASlowAnswerIsWaitedFor) {
  service_.SetReply("GET", "/slow", 200, R"({"ok":true})");
  service_.SetDelay(std::chrono::milliseconds(1200));
  const auto start = Clock::now();
  suite::THttpReply r = suite::HttpRequest(*manager_, "GET", Url("/slow"), "", "", "");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1200));
}

TEST_F(OutboundTest, WithoutCurlNothingRuns) {
  suite::outbound::OverrideCurlProgram("");
  suite::THttpReply r =
      suite::HttpRequest(*manager_, "POST", Url("/x"), R"({"a":1})", "application/json", "application/json");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(suite::DownloadFile(*manager_, Url("/f"), folder_.Path() + "updates/f.bin"));
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, OnlyWebAddressesAreFetched) {
  for (const std::string url : {"file:///etc/hostname", "--config=/etc/hostname", "gopher://127.0.0.1/"}) {
    EXPECT_FALSE(suite::HttpRequest(*manager_, "GET", url, "", "", "").ok) << url;
    EXPECT_FALSE(suite::DownloadFile(*manager_, url, folder_.Path() + "updates/x")) << url;
  }
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, RequestsOnSeveralThreadsKeepTheirOwnFiles) {
  service_.SetReply("POST", "/many", 200, R"({"ok":true})");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        const std::string body = "{\"thread\":" + std::to_string(t) + ",\"call\":" + std::to_string(i) + "}";
        if (suite::HttpRequest(*manager_, "POST", Url("/many"), body, "application/json", "").ok) ++good;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 12);
  std::set<std::string> bodies;
  for (const auto& r : service_.RequestsTo("/many")) bodies.insert(r.body);
  EXPECT_EQ(bodies.size(), 12u) << "every body arrived once, none mixed up";
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, DownloadsFetchTheFileOrFail) {
  const std::string bytes = std::string("binary\0\x01\xFF update", 17);
  service_.ServeFile("/files/tendaro.bin", bytes);
  const std::string dest = folder_.Path() + "updates/tendaro.bin";
  ASSERT_TRUE(suite::DownloadFile(*manager_, Url("/files/tendaro.bin"), dest));
  std::string got;
  std::ifstream in(dest, std::ios::binary);
  got.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(suite::FileSha256Hex(*manager_, dest).size(), 64u);
  EXPECT_FALSE(suite::DownloadFile(*manager_, Url("/files/missing.bin"), folder_.Path() + "updates/missing.bin"))
      << "an HTTP error status fails the download";
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() + "updates/missing.bin"));
}

// --- What the child sees: a stand-in curl records its arguments and the
// files they name while it runs.

struct TFakeCurlRecord {
  std::vector<std::string> args;
  struct TFile {
    std::string path, mode, content;
  };
  std::vector<TFile> files;
  std::vector<std::string> missing;
};

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TFakeCurlRecord ReadFakeCurlLog(const std::string& path) {
  TFakeCurlRecord record;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields[0] == "arg") record.args.push_back(Unescape(fields[1]));
    if (fields[0] == "file" && fields.size() == 4)
      record.files.push_back({Unescape(fields[1]), fields[2], Unescape(fields[3])});
    if (fields[0] == "missing") record.missing.push_back(Unescape(fields[1]));
  }
  return record;
}

class FakeCurlTest : public OutboundTest {
 protected:
  FakeCurlTest() {
    log_ = folder_.Path() + "fake_curl.log";
    setenv("FAKE_CURL_LOG", log_.c_str(), 1);
    setenv("FAKE_CURL_STDOUT", "{\"ok\":true}\n__ORV_HTTP__:201", 1);
    unsetenv("FAKE_CURL_EXIT");
    suite::outbound::OverrideCurlProgram(FAKE_CURL_PROGRAM);
  }
  ~FakeCurlTest() override {
    unsetenv("FAKE_CURL_LOG");
    unsetenv("FAKE_CURL_STDOUT");
    unsetenv("FAKE_CURL_EXIT");
  }
  std::string log_;
};

TEST_F(FakeCurlTest, CredentialsNeverReachTheCommandLine) {
  const std::vector<std::string> secrets = {"sk_live_SECRET1", "PM-TOKEN-SECRET2", "AT-KEY-SECRET3",
                                            "QmFzaWMgU0VDUkVUNA=="};
  suite::THttpReply r = suite::HttpRequest(
      *manager_, "POST", "https://api.example.test/send", "{\"card\":\"4242\"}", "application/json", "application/json",
      {"Authorization: Bearer " + secrets[0], "X-Postmark-Server-Token: " + secrets[1], "apiKey: " + secrets[2],
       "Proxy-Authorization: Basic " + secrets[3], "X-Plain: visible"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"ok\":true}");

  TFakeCurlRecord rec = ReadFakeCurlLog(log_);
  ASSERT_FALSE(rec.args.empty());
  for (const auto& arg : rec.args)
    for (const auto& secret : secrets) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
  EXPECT_NE(std::find(rec.args.begin(), rec.args.end(), "X-Plain: visible"), rec.args.end());
  EXPECT_TRUE(rec.missing.empty());
  ASSERT_EQ(rec.files.size(), 2u) << "the header file and the body file";
  const auto& headers = rec.files[0];
  const auto& body = rec.files[1];
  EXPECT_EQ(headers.mode, "600");
  EXPECT_EQ(body.mode, "600");
  for (const auto& secret : secrets) EXPECT_NE(headers.content.find(secret), std::string::npos) << secret;
  EXPECT_EQ(body.content, "{\"card\":\"4242\"}\r\n");
  EXPECT_EQ(headers.path.rfind(folder_.Path() + "updates/req_", 0), 0u) << headers.path;
  EXPECT_FALSE(std::filesystem::exists(headers.path));
  EXPECT_FALSE(std::filesystem::exists(body.path));
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(FakeCurlTest, AClientErrorIsAFailureWithItsMessage) {
  setenv("FAKE_CURL_STDOUT", "curl: (6) Could not resolve host: api.example.test\n__ORV_HTTP__:000", 1);
  setenv("FAKE_CURL_EXIT", "6", 1);
  suite::THttpReply r =
      suite::HttpRequest(*manager_, "POST", "https://api.example.test/x", "{}", "application/json", "");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "curl: (6) Could not resolve host: api.example.test");
  EXPECT_TRUE(UpdatesFiles().empty());

  setenv("FAKE_CURL_STDOUT", "", 1);
  setenv("FAKE_CURL_EXIT", "0", 1);
  r = suite::HttpRequest(*manager_, "GET", "https://api.example.test/x", "", "", "");
  EXPECT_FALSE(r.ok) << "an empty reply without a status";
}

}  // namespace
