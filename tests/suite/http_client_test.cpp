// The outbound client run for real against stand-in services on loopback
// ports (their addresses come from the environment, so they are trusted as
// given; calls with an address a setting could set are refused there).
#include "http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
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

  std::string Url(const std::string& path) const { return service_.Base() + path; }

  // What is left in "updates" after a call: nothing, ever.
  std::vector<std::string> UpdatesFiles() const {
    std::vector<std::string> names;
    // The folder is made first because directory_iterator throws on a missing one. A call that
    // never created the folder therefore counts as having left nothing behind.
    std::filesystem::create_directories(folder_.Path() + "updates");
    for (const auto& e : std::filesystem::directory_iterator(folder_.Path() + "updates"))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order, so the manager goes first, while its folder and the
  // service still exist.
  testing_support::TempFolder folder_;
  TStandInSuiteService service_;
  std::unique_ptr<TOrvaneManager> manager_;
};

TEST_F(OutboundTest, PostSendsTheBodyWithCrLfLinesAndTheHeaders) {
  service_.SetReply("POST", "/echo", 201, R"({"ok":true})");
  // The method is given in small letters on purpose; the service must see it as POST.
  suite::THttpReply r =
      suite::HttpRequest(*manager_, "post", Url("/echo"), "{\n\"note\":\"Jambo \xC3\xA9\"}", "application/json",
                         "application/json", {"X-Shop: Duka", "Authorization: Bearer sk_test_123", "api-key: k-9"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true})");
  ASSERT_EQ(service_.RequestsTo("/echo").size(), 1u);
  const auto got = service_.RequestsTo("/echo")[0];
  EXPECT_EQ(got.method, "POST");
  // The one LF becomes CR LF and a closing CR LF is added, so three more bytes arrive than were
  // passed in. The two bytes of the accented letter go through unchanged.
  EXPECT_EQ(got.body, "{\r\n\"note\":\"Jambo \xC3\xA9\"}\r\n");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.Header("User-Agent"), "OrvaneSuite/1.2.0 (linux64)");
  EXPECT_EQ(got.Header("X-Shop"), "Duka");
  EXPECT_EQ(got.Header("Authorization"), "Bearer sk_test_123");
  EXPECT_EQ(got.Header("api-key"), "k-9");
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, NoBodyIsSentWhenThereIsNoneOrTheMethodIsGet) {
  service_.SetReply("POST", "/empty", 200, R"({"ok":true})");
  service_.SetReply("GET", "/get", 200, R"({"ok":true})");
  EXPECT_TRUE(suite::HttpRequest(*manager_, "POST", Url("/empty"), "", "application/json", "").ok);
  // The body handed to a GET is dropped without an error, and the call still succeeds. The query
  // stays part of the address.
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

// The reply text imitates a status line twice, with 999 and with 404 at its very end. The status
// must still be the real 200 and the text must come back whole, so a status may not be taken from
// anything the service wrote in the body.
TEST_F(OutboundTest, RepliesAreSplitAtTheLastMarker) {
  service_.SetReply("GET", "/marker", 200, "the text __ORV_HTTP__:999 is not a status\n__ORV_HTTP__:404");
  suite::THttpReply r = suite::HttpRequest(*manager_, "GET", Url("/marker"), "", "", "");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "the text __ORV_HTTP__:999 is not a status\n__ORV_HTTP__:404");
}

// ok says that a reply arrived, not that it was a good one, so callers have to look at the status
// themselves. HttpJson is just as lenient: a non-empty body counts as success even when it is an
// HTML error page, and its callers must be ready for text that does not parse.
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

// A refused connection is told apart from an error reply by ok being false, the status being 0 and
// the failure naming the cause. The second half shows that a failure leaves no lasting mark: the
// same manager gets through as soon as the service is back.
TEST_F(OutboundTest, AnUnreachableServiceFailsAtOnceAndLeavesNoFile) {
  service_.GoAway();
  const auto start = Clock::now();
  suite::THttpReply r = suite::HttpRequest(*manager_, "POST", Url("/api/suite/support-ticket"), R"({"a":1})",
                                           "application/json", "application/json", {"Authorization: Bearer x"});
  const auto took = Clock::now() - start;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.failure, suite::TCallFailure::kUnreachable);
  // The limit lies well under the 16 seconds a request may take by default, so a call that merely
  // ran into its timeout would fail here.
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
  // The lower bound shows that the reply really came after the delay. The clock is a steady one,
  // so a change of the system time cannot upset the comparison.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1200));
}

// The second address looks like a command-line option, not a web address. Both entry points are
// tried with each one, as both take an address from their caller.
TEST_F(OutboundTest, OnlyWebAddressesAreFetched) {
  for (const std::string url : {"file:///etc/hostname", "--config=/etc/hostname", "gopher://127.0.0.1/"}) {
    EXPECT_FALSE(suite::HttpRequest(*manager_, "GET", url, "", "", "").ok) << url;
    EXPECT_FALSE(suite::DownloadFile(*manager_, url, folder_.Path() + "updates/x")) << url;
  }
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, RequestsOnSeveralThreadsKeepTheirOwnBodies) {
  service_.SetReply("POST", "/many", 200, R"({"ok":true})");
  std::vector<std::thread> threads;
  // The threads only count their successes, and the checks are made after all of them have been
  // joined, when the service's record no longer changes.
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
  // A set merges equal bodies, so 4 threads with 3 calls each give 12 entries only if no body was
  // sent twice in place of another.
  std::set<std::string> bodies;
  for (const auto& r : service_.RequestsTo("/many")) bodies.insert(r.body);
  EXPECT_EQ(bodies.size(), 12u) << "every body arrived once, none mixed up";
  EXPECT_TRUE(UpdatesFiles().empty());
}

TEST_F(OutboundTest, DownloadsFetchTheFileOrFail) {
  // The literal has 16 characters, and the length of 17 takes in its closing NUL as well. The file
  // thus has a zero byte in the middle and one at the end, and a copy handled as C text would come
  // out short.
  const std::string bytes = std::string("binary\0\x01\xFF update", 17);
  service_.ServeFile("/files/tendaro.bin", bytes);
  const std::string dest = folder_.Path() + "updates/tendaro.bin";
  ASSERT_TRUE(suite::DownloadFile(*manager_, Url("/files/tendaro.bin"), dest));
  std::string got;
  std::ifstream in(dest, std::ios::binary);
  got.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(got, bytes);
  // Only the form is checked here: 32 bytes written as 64 hex digits. Digests of known content are
  // compared in the tests without a network.
  EXPECT_EQ(suite::FileSha256Hex(*manager_, dest).size(), 64u);
  EXPECT_FALSE(suite::DownloadFile(*manager_, Url("/files/missing.bin"), folder_.Path() + "updates/missing.bin"))
      << "an HTTP error status fails the download";
  // Nothing may be left at the destination, or a later step could take an error page for the
  // downloaded file.
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() + "updates/missing.bin"));
}

// --- What an outside address may reach, and what leaves the process.

// Calls made with an address that a setting could set.
suite::THttpReply OutsideCall(TOrvaneManager& m, const std::string& url, std::vector<std::string> headers = {}) {
  // The fields are filled by position: method, address, body, content type, accepted type,
  // headers. No trust is named, and this form of the call is refused on loopback, where the longer
  // form used above gets through.
  suite::THttpRequest request{"POST", url, "{}", "application/json", "application/json", std::move(headers)};
  return suite::HttpRequest(m, request);
}

TEST_F(OutboundTest, AnOutsideAddressNeverReachesThisMachine) {
  // A reply is set up although none should be fetched: if a call did get through, its body would
  // read "leaked" and the checks below would show it.
  service_.SetReply("POST", "/api/c2b-callback-url", 200, R"({"url":"leaked"})");
  const std::string port = std::to_string(service_.Port());
  for (const std::string host : {"127.0.0.1", "localhost", "127.1", "[::1]", "2130706433", "0x7f000001"}) {
    const suite::THttpReply r = OutsideCall(*manager_, "http://" + host + ":" + port + "/api/c2b-callback-url");
    EXPECT_FALSE(r.ok) << host;
    EXPECT_EQ(r.failure, suite::TCallFailure::kRefused) << host;
    EXPECT_EQ(r.body, "") << host;
  }
  EXPECT_EQ(service_.RequestCount(), 0u) << "nothing reached the loopback service";
}

// The host stays the same and the port changes, which is enough to lose the credentials: another
// port may belong to another program. Headers that carry no credential travel on.
TEST_F(OutboundTest, ARedirectToAnotherPortArrivesWithoutCredentials) {
  TStandInSuiteService second;
  second.SetReply("POST", "/landing", 200, R"({"ok":true})");
  service_.SetRedirect("POST", "/start", 307, second.Base() + "/landing");
  const suite::THttpReply r =
      suite::HttpRequest(*manager_, "POST", Url("/start"), R"({"a":1})", "application/json", "application/json",
                         {"Authorization: Bearer sk_live_SECRET", "apikey: k-SECRET", "X-Plain: visible"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(second.RequestsTo("/landing").size(), 1u);
  const auto landed = second.RequestsTo("/landing")[0];
  EXPECT_EQ(landed.body, "{\"a\":1}\r\n") << "307 keeps the body";
  EXPECT_EQ(landed.Header("Authorization"), "");
  EXPECT_EQ(landed.Header("apikey"), "");
  EXPECT_EQ(landed.Header("X-Plain"), "visible");

  // A redirect to another host name is handed back, not followed.
  service_.SetRedirect("GET", "/elsewhere", 302, "http://localhost:" + std::to_string(second.Port()) + "/landing");
  // localhost leads to the same computer, but hosts are compared by name, so the redirect is not
  // taken. The caller gets the 302 itself as an ordinary reply, and the second service still has
  // its single request.
  const suite::THttpReply stay = suite::HttpRequest(*manager_, "GET", Url("/elsewhere"), "", "", "");
  EXPECT_TRUE(stay.ok);
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(second.RequestsTo("/landing").size(), 1u);
}

TEST_F(OutboundTest, RepliesPastTheCapAreRefused) {
  // The cap is 8 * 2^20 = 8388608 bytes, and this body is one byte longer. The reply is given up
  // altogether, with an empty body, so a caller cannot mistake a cut text for a complete one.
  service_.SetReply("GET", "/huge", 200, std::string((size_t{8} << 20) + 1, 'x'), "text/plain");
  const suite::THttpReply r = suite::HttpRequest(*manager_, "GET", Url("/huge"), "", "", "");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, suite::TCallFailure::kTooLarge);
  EXPECT_EQ(r.body, "");

  service_.ServeFile("/files/big.bin", std::string(4096, 'b'));
  const std::string dest = folder_.Path() + "updates/big.bin";
  // The 4096-byte file fails with a cap of 4095 and passes with 4096, so the cap is the largest
  // size still accepted.
  EXPECT_FALSE(suite::DownloadFile(*manager_, Url("/files/big.bin"), dest, 4095)) << "a download has its own cap";
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_TRUE(suite::DownloadFile(*manager_, Url("/files/big.bin"), dest, 4096));
  EXPECT_EQ(std::filesystem::file_size(dest), 4096u);
}

// Every process's command line, read while calls with secrets are under
// way: the secret is in none of them.
TEST_F(OutboundTest, NoSecretIsOnAnyCommandLineDuringCalls) {
  const std::string secret = "sk_live_CMDLINE_WATCH_7Qp4";
  service_.SetReply("GET", "/slow", 200, R"({"ok":true})");
  // The delay keeps each slow call open long enough for the watcher to look through the processes
  // while it is under way.
  service_.SetDelay(std::chrono::milliseconds(400));
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  // The watcher alone writes to this list, and it is read after the join, so it needs no lock.
  std::vector<std::string> seen;
  std::thread watcher([&] {
    while (!done) {
      std::error_code ec;
      // The walk uses the error_code forms because processes come and go meanwhile; an exception
      // thrown in this thread would end the whole test program.
      for (auto it = std::filesystem::directory_iterator("/proc", ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path() / "cmdline", std::ios::binary);  // a process gone meanwhile reads as empty
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find(secret) != std::string::npos) seen.push_back(it->path().string());
      }
      ++looks;
    }
  });
  for (int i = 0; i < 3; ++i) {
    // The secret goes out both in the address and in a header, since either could end up in a
    // program's arguments. The download that follows has to fail, as no such file is served, but
    // it covers the other entry point.
    suite::HttpRequest(*manager_, "GET", Url("/slow?apikey=" + secret), "", "", "",
                       {"Authorization: Bearer " + secret});
    EXPECT_FALSE(suite::DownloadFile(*manager_, Url("/missing?key=" + secret), folder_.Path() + "updates/x"));
  }
  // The flag has to be set before the join, or the watcher would loop forever.
  done = true;
  watcher.join();
  EXPECT_GT(looks.load(), 0);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(seen.empty()) << seen.front();
}

}  // namespace
