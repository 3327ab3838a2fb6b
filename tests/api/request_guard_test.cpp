// The checks every request passes before a handler runs: the C2B callback
// key, cross-site writes, the Host name, and the limits of the server.
#include "request_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "c2b_key.h"
#include "network.h"
#include "paths.h"
#include "test_support.h"
#include "text.h"

using testing_support::FreePort;
using testing_support::HttpCall;
using testing_support::ServerTest;
using testing_support::TempFolder;

namespace {

using GuardTest = ServerTest;

// Reads the count from the database itself, so a test can show that a refused callback left no row
// behind, whatever status it was given. COUNT(*) returns one row even on an empty table, so
// Int("n") has a row to read.
int64_t InboxCount(TShopDB& db) { return db.OpenQuery("SELECT COUNT(*) AS n FROM mpesa_inbox;")->Int("n"); }

// TransAmount is text, not a number, as in the callback bodies further down. Callers pass a
// different code each time, so two accepted callbacks are two distinct payments and the row counts
// can be exact.
json Confirmation(const std::string& code) {
  return json{{"TransID", code}, {"TransAmount", "250.00"}, {"MSISDN", "254708374149"}, {"FirstName", "John"}};
}

// Each row of the table alters the right key in one way and must get the same 403. The key is then
// sent intact, alone and among other parameters, to show that the key alone made the difference.
TEST_F(GuardTest, TheC2BCallbackIsRecordedOnlyWithTheShopsKey) {
  const std::string key = api_->C2BKey();
  // An ASSERT rather than an EXPECT, because the lines below index into the key and cut it at 63
  // characters.
  ASSERT_EQ(key.size(), 64u);
  std::string wrong = key;
  // Changes exactly one character to another hex digit, so the wrong key still has the right
  // length and form. With 'a' at index 10 it becomes 'b', with anything else it becomes 'a'.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string target;
    int status;
  } cases[] = {
      {"no key", "/api/mpesa/c2b", 403},
      {"empty key", "/api/mpesa/c2b?key=", 403},
      {"wrong key", "/api/mpesa/c2b?key=" + wrong, 403},
      {"key cut short", "/api/mpesa/c2b?key=" + key.substr(0, 63), 403},
      {"key with more after it", "/api/mpesa/c2b?key=" + key + "0", 403},
      {"key under another name", "/api/mpesa/c2b?secret=" + key, 403},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto r = Post(c.target, Confirmation("QKEY" + std::to_string(n++)));
    EXPECT_EQ(r.status, c.status) << c.name;
    // One text for every refusal: the reply does not tell a missing key from a short or a wrong
    // one.
    EXPECT_EQ(r.body, R"({"ok":false,"error":"This callback needs the shop's callback key."})") << c.name;
  }
  // The status alone would not show that nothing was stored before the refusal.
  EXPECT_EQ(InboxCount(*db_), 0);

  auto accepted = Post("/api/mpesa/c2b?key=" + key, Confirmation("QKEYOK"));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, R"({"ok":true,"ResultCode":0,"ResultDesc":"Accepted"})");
  // Other parameters around the key do no harm.
  auto amid = Post("/api/mpesa/c2b?shop=1&key=" + key + "&x=y", Confirmation("QKEYOK2"));
  EXPECT_EQ(amid.status, 200);
  // QKEYOK and QKEYOK2. The count is taken before the typed confirmation below, so it covers the
  // keyed callbacks alone.
  EXPECT_EQ(InboxCount(*db_), 2);

  // The cashier's typed confirmation needs no key.
  auto typed = PostJson("/api/mpesa/incoming", {{"txCode", "QTYPED1"}, {"amountKES", 40}});
  EXPECT_EQ(typed["ok"], true);
}

// Compares the key file with the key the running server reports, then calls LoadOrCreateC2BKey on
// the same folder, which does the work of a later start without restarting the server.
TEST_F(GuardTest, TheKeyFileIsPrivateRandomAndKeptAcrossStarts) {
  const std::string path = folder_.Path() + "data/mpesa_c2b.key";
  std::string stored;
  ASSERT_TRUE(platform::ReadWholeFile(path, stored));
  // The file holds the key and one newline, 65 bytes in all; the newline is not part of the key.
  EXPECT_EQ(stored, api_->C2BKey() + "\n");
  // The cast matters: isxdigit is undefined for a negative char, which a damaged key could
  // contain.
  for (char c : api_->C2BKey()) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << api_->C2BKey();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps the permission bits alone. 0600 lets the
  // owner read and write and gives group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same folder gives the same key; another folder another one.
  std::string again, error;
  ASSERT_TRUE(api::LoadOrCreateC2BKey(folder_.Path(), again, error)) << error;
  EXPECT_EQ(again, api_->C2BKey());
  TempFolder other;
  std::string otherKey;
  ASSERT_TRUE(api::LoadOrCreateC2BKey(other.Path(), otherKey, error)) << error;
  EXPECT_NE(otherKey, again);

  // A file widened by hand is narrowed again; one that holds no usable key is
  // replaced with a fresh key.
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(api::LoadOrCreateC2BKey(folder_.Path(), again, error));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Four ways to be unusable: an empty file, a newline with no key, too few characters, and text
  // that does not start with hex digits. Each round overwrites the file, so no round depends on
  // the key made in the one before.
  for (const char* broken : {"", "\n", "short", "zz0000000000000000000000000000000000000000000000000000000000000000"}) {
    ASSERT_TRUE(platform::WriteWholeFile(path, broken));
    std::string fresh;
    ASSERT_TRUE(api::LoadOrCreateC2BKey(folder_.Path(), fresh, error));
    EXPECT_EQ(fresh.size(), 64u) << broken;
    // The running server still reports the key it had, so this shows that a new key was made and
    // not the old one brought back.
    EXPECT_NE(fresh, api_->C2BKey()) << broken;
  }
}

// The first argument is what the caller sent, the second the shop's key. The cases take away a
// character, add one and change the letter case, so neither a prefix nor an extension of the key
// passes.
TEST(C2BKey, ComparisonNeedsTheWholeKey) {
  const std::string key(64, 'a');
  EXPECT_TRUE(api::C2BKeyMatches(key, key));
  EXPECT_FALSE(api::C2BKeyMatches("", key));
  EXPECT_FALSE(api::C2BKeyMatches(key.substr(1), key));
  EXPECT_FALSE(api::C2BKeyMatches(key + "a", key));
  // Keys are compared as text: 'A' and 'a' are the same hex digit but not the same key.
  EXPECT_FALSE(api::C2BKeyMatches(std::string(64, 'A'), key));
  EXPECT_FALSE(api::C2BKeyMatches("", ""));  // no key: nothing matches
}

// The first half asks over a real loopback connection. The second calls HandleRequest directly,
// because only there can the test choose the peer address without a second machine.
TEST_F(GuardTest, TheCallbackAddressIsReadOnlyOnTheShopComputer) {
  auto r = Get("/api/c2b-callback-url");
  ASSERT_EQ(r.status, 200);
  auto reply = r.Json();
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["url"], "http://" + platform::LanIPv4Address() + ":" + std::to_string(port_) +
                              "/api/mpesa/c2b?key=" + api_->C2BKey());
  // Position 0 is the opening brace, so position 1 means that "ok" is the first member of the
  // object.
  EXPECT_EQ(r.body.find("\"ok\""), 1u);  // "ok" comes first

  // Devices the shop knows (every device on the network trusted): the
  // endpoint's own rule refuses them.
  api_->Manager()->devices.SetTrustEveryDevice(true);
  // Two private addresses, one of them also in its IPv4-mapped IPv6 form, and an empty address. A
  // peer whose address is not known must be treated as a stranger, not as the shop computer.
  for (const char* peer : {"192.168.1.20", "10.0.0.7", "::ffff:192.168.1.20", ""}) {
    TApiRequest request;
    request.method = "GET";
    request.path = "/api/c2b-callback-url";
    // An IP address is a Host the server accepts, so the Host name is not a reason to refuse this
    // request.
    request.headers["host"] = "192.168.1.5:18955";
    request.peerAddress = peer;
    TApiReply answer = api_->HandleRequest(request);
    EXPECT_EQ(answer.status, 403) << peer;
    // Several checks answer 403; comparing the body shows that the owner rule gave this one.
    EXPECT_EQ(answer.rawBody, suite::kOwnerOnlyReply) << peer;
  }
}

// The owner replaces a key that may have been seen: the old key stops
// working with the next callback, the new one works, and only the shop
// computer may do it.
TEST_F(GuardTest, TheOwnerReplacesTheCallbackKeyAndTheOldOneStopsAtOnce) {
  const std::string old = api_->C2BKey();
  // The same body is posted with the old and then with the new key, so the key is the only
  // difference between the two answers.
  const json callback = {{"TransID", "RKT1ROTATE1"}, {"TransAmount", "20000.00"}, {"MSISDN", "254712345678"}};
  TApiRequest stranger;
  stranger.method = "POST";
  stranger.path = "/api/c2b-callback-url/rotate";
  stranger.headers["host"] = "192.168.1.5:18955";
  stranger.peerAddress = "192.168.1.20";
  stranger.body = "{}";
  // A device the shop knows (the network trusted) is still not the owner.
  api_->Manager()->devices.SetTrustEveryDevice(true);
  EXPECT_EQ(api_->HandleRequest(stranger).status, 403);
  // Trust is taken back before the owner's own request, so that its success cannot come from the
  // setting.
  api_->Manager()->devices.SetTrustEveryDevice(false);
  // The refused request must not have replaced the key on its way to the 403.
  EXPECT_EQ(api_->C2BKey(), old);

  auto r = Post("/api/c2b-callback-url/rotate", json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string fresh = api_->C2BKey();
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_EQ(r.Json()["url"],
            "http://" + platform::LanIPv4Address() + ":" + std::to_string(port_) + "/api/mpesa/c2b?key=" + fresh);
  EXPECT_NE(r.Json()["message"].get<std::string>().find("old one no longer works"), std::string::npos);
  std::string stored;
  ASSERT_TRUE(platform::ReadWholeFile(api::C2BKeyPath(folder_.Path()), stored));
  // Read from the file, not from the server, since a key changed only in memory would be lost at
  // the next start. Trim takes off the newline stored after it.
  EXPECT_EQ(platform::Trim(stored), fresh) << "the new key survives a restart";

  // The server has not been restarted since the key was replaced, so the change must reach the
  // callback check of the running server.
  EXPECT_EQ(Post("/api/mpesa/c2b?key=" + old, callback).status, 403) << "the old key is refused at once";
  EXPECT_EQ(Post("/api/mpesa/c2b?key=" + fresh, callback).status, 200);
}

// An Origin passes only when scheme, host and port all agree with the address the request was sent
// to; letter case in the host does not matter. Sec-Fetch-Site is a second test that can refuse
// even a matching Origin, and a request with neither header passes.
TEST_F(GuardTest, WritesFromOtherSitesAreRefusedBeforeAnyHandler) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* name;
    std::string method;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"another site", "POST", {{"Origin", "https://attacker.example"}}, 403},
      {"another site over http", "POST", {{"Origin", "http://attacker.example"}}, 403},
      {"an opaque origin", "POST", {{"Origin", "null"}}, 403},
      {"the same host on another port", "POST", {{"Origin", "http://127.0.0.1:8080"}}, 403},
      {"the same host without a port", "POST", {{"Origin", "http://127.0.0.1"}}, 403},
      {"the same host over https", "POST", {{"Origin", "https://127.0.0.1:" + std::to_string(port_)}}, 403},
      {"localhost names another origin than 127.0.0.1",
       "POST",
       {{"Origin", "http://localhost:" + std::to_string(port_)}},
       403},
      {"a cross-site fetch without an origin", "POST", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"own origin but a cross-site fetch", "PUT", {{"Origin", own}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a foreign origin with DELETE", "DELETE", {{"Origin", "https://attacker.example"}}, 403},
      {"the page's own origin", "POST", {{"Origin", own}}, 200},
      {"the page's own origin, same-origin fetch", "POST", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"no origin at all (a tool, not a browser)", "POST", {}, 200},
      {"a user-typed navigation", "POST", {{"Sec-Fetch-Site", "none"}}, 200},
      {"localhost from localhost",
       "POST",
       {{"Host", "localhost:" + std::to_string(port_)}, {"Origin", "http://LOCALHOST:" + std::to_string(port_)}},
       200},
  };
  for (const Case& c : cases) {
    // The body is a valid change of the shop name, so a request that slipped past the check would
    // show in the settings.
    auto r = HttpCall(port_, c.method, "/api/settings", R"({"shopName":"Changed By Request"})", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"ok":false,"error":"Requests from other sites are not accepted."})") << c.name;
      // The name every case starts from. Finding it unchanged shows that the refusal came before
      // the handler wrote anything.
      EXPECT_EQ(db_->GetSettings().shopName, "Our Shop / Business") << c.name;
    } else {
      EXPECT_EQ(r.body, R"({"ok":true})") << c.name;
    }
    if (c.status == 200) {
      // An accepted case has changed the name, so it is put back. Without this, a refused case
      // added after an accepted one would fail the name check above for no fault of its own.
      ASSERT_EQ(PostJson("/api/settings", {{"shopName", "Our Shop / Business"}})["ok"], true);
    }
  }

  // Reading requests carry no risk of a change and stay open to any page.
  auto read = HttpCall(port_, "GET", "/api/state", "", {{"Origin", "https://attacker.example"}});
  EXPECT_EQ(read.status, 200);
  auto options = HttpCall(port_, "OPTIONS", "/api/settings", "", {{"Origin", "https://attacker.example"}});
  // 404 and not 403: OPTIONS is not held to be a write and simply finds no endpoint. A browser's
  // preflight needs a success status, so this answer also grants a foreign page nothing.
  EXPECT_EQ(options.status, 404);
}

// Any IP address is accepted in the Host header, but names must be the machine's own. A foreign
// name can be made to resolve to this machine and a browser would then send that name here, while
// an address typed as such cannot be redirected in that way.
TEST_F(GuardTest, OnlyTheMachinesOwnNamesAreServed) {
  const std::string p = ":" + std::to_string(port_);
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"attacker.example", 403},
      {"attacker.example" + p, 403},
      {"127.0.0.1.attacker.example" + p, 403},
      {"localhost.attacker.example" + p, 403},
      {"", 403},
      {"127.0.0.1:notaport", 403},
      {"127.0.0.1:99999", 403},
      {"[::1" + p, 403},
      {"user@127.0.0.1" + p, 403},
      {"127.0.0.1" + p, 200},
      {"127.0.0.1", 200},
      {"localhost" + p, 200},
      {"LocalHost" + p, 200},
      {"localhost." + p, 200},
      {"192.168.1.20" + p, 200},  // a phone on the shop's network
      {"10.0.0.7" + p, 200},
      {"[::1]" + p, 200},
      {"[fe80::1]" + p, 200},
  };
  for (const Case& c : cases) {
    // The connection goes to the same port whatever the header says, so the Host value is the only
    // thing that varies.
    auto r = HttpCall(port_, "GET", "/api/state", "", {{"Host", c.host}});
    EXPECT_EQ(r.status, c.status) << "Host: " << c.host;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"ok":false,"error":"This server answers only under its own addresses."})") << c.host;
    }
  }
  // These names depend on the machine running the test, so they are asked for here and cannot
  // stand in the table.
  for (const std::string& name : platform::MachineHostNames()) {
    EXPECT_EQ(HttpCall(port_, "GET", "/api/state", "", {{"Host", name + p}}).status, 200) << name;
  }
  // The interface files are behind the same check.
  EXPECT_EQ(HttpCall(port_, "GET", "/", "", {{"Host", "attacker.example" + p}}).status, 403);
  // This write carries no Origin, so the cross-site check has no objection and the Host check must
  // refuse it.
  EXPECT_EQ(HttpCall(port_, "POST", "/api/settings", "{}", {{"Host", "attacker.example" + p}}).status, 403);
}

// A relay forwards the callback under its own name, which the Host check would refuse. The three
// requests share that foreign Host: right path with the key, right path with a wrong key, and
// another path with the right key.
TEST_F(GuardTest, TheKeyedCallbackPassesUnderARelaysName) {
  const json body = Confirmation("QRELAY1");
  auto relayed = HttpCall(port_, "POST", C2BTarget(), body.dump(), {{"Host", "shop-relay.example.net"}});
  EXPECT_EQ(relayed.status, 200);
  EXPECT_EQ(relayed.Json()["ok"], true);
  auto unkeyed = HttpCall(port_, "POST", "/api/mpesa/c2b?key=x", Confirmation("QRELAY2").dump(),
                          {{"Host", "shop-relay.example.net"}});
  EXPECT_EQ(unkeyed.status, 403);
  // The exemption is the callback's alone.
  auto other = HttpCall(port_, "POST", "/api/mpesa/incoming?key=" + api_->C2BKey(),
                        json{{"txCode", "QRELAY3"}, {"amountKES", 5}}.dump(), {{"Host", "shop-relay.example.net"}});
  // The key is correct here, so the path alone decides the refusal.
  EXPECT_EQ(other.status, 403);
  // Only QRELAY1 was stored; neither refused request left a row.
  EXPECT_EQ(InboxCount(*db_), 1);
}

// Calls the parsing helpers directly, with inputs that would be awkward to send through a client.
TEST(RequestGuardParts, HostHeadersQueriesAndLoopbackAddresses) {
  // A port of 0 stands for "none given". Accepted hosts come back trimmed and in lower case, and
  // IPv6 addresses keep their brackets. 65536 is refused because it is one above the highest port,
  // 65535.
  struct HostCase {
    const char* header;
    bool ok;
    const char* host;
    unsigned port;
  } hosts[] = {
      {"127.0.0.1:18955", true, "127.0.0.1", 18955},
      {"Shop-PC", true, "shop-pc", 0},
      {" localhost:80 ", true, "localhost", 80},
      {"[::1]:18955", true, "[::1]", 18955},
      {"[::1]", true, "[::1]", 0},
      {"[::1]x", false, "", 0},
      {"host:", false, "", 0},
      {"host:-1", false, "", 0},
      {"host:65536", false, "", 0},
      {":18955", false, "", 0},
      {"a b", false, "", 0},
      {"a/b", false, "", 0},
  };
  for (const HostCase& c : hosts) {
    std::string host;
    // Starts at a value no row expects, so a 0 for a missing port must have been written by
    // SplitHostHeader and is not a leftover.
    unsigned port = 99;
    EXPECT_EQ(api::SplitHostHeader(c.header, host, port), c.ok) << c.header;
    // After a failure the two outputs are not checked, so callers must not read them either.
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.header;
      EXPECT_EQ(port, c.port) << c.header;
    }
  }
  // IPv6 counts only in brackets, the form it has in a Host header; the bare "::1" is among the
  // refused ones below.
  for (const char* ip : {"127.0.0.1", "192.168.0.1", "[::1]", "[2001:db8::1]"}) EXPECT_TRUE(api::IsIpLiteral(ip)) << ip;
  for (const char* name : {"localhost", "127.1", "2130706433", "::1", "[zz::1]", "1.2.3.4.5"})
    EXPECT_FALSE(api::IsIpLiteral(name)) << name;

  std::string v;
  EXPECT_TRUE(api::QueryParameter("key=abc", "key", v));
  EXPECT_EQ(v, "abc");
  // The value is decoded once: %2B becomes a plus sign, while a bare plus becomes a space, so
  // "a%2Bb+c" reads "a+b c".
  EXPECT_TRUE(api::QueryParameter("a=1&key=a%2Bb+c&key=second", "key", v));
  EXPECT_EQ(v, "a+b c");  // the first one counts
  // %65 is the letter e. Names are decoded before they are compared, so an escaped "key" is still
  // found.
  EXPECT_TRUE(api::QueryParameter("k%65y=x", "key", v));
  EXPECT_EQ(v, "x");
  // A name without "=" counts as present with an empty value. The true result therefore does not
  // mean that there is a value to use.
  EXPECT_TRUE(api::QueryParameter("key", "key", v));
  EXPECT_EQ(v, "");
  // Broken escapes stay as they were sent: "zz" is not hex and "%4" lacks its second digit.
  EXPECT_TRUE(api::QueryParameter("key=%zz%4", "key", v));
  EXPECT_EQ(v, "%zz%4");
  EXPECT_FALSE(api::QueryParameter("", "key", v));
  // The name must match as a whole; "keys" and "akey" only contain it.
  EXPECT_FALSE(api::QueryParameter("keys=1&akey=2", "key", v));

  // The whole 127.x.x.x block is loopback, and a mapped address is judged by the IPv4 address
  // inside it.
  for (const char* a : {"127.0.0.1", "127.5.6.7", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(platform::IsLoopbackAddress(a)) << a;
  // An empty address is not loopback, which is what refuses the peer without an address in the
  // callback-url test. "localhost" is a name, and only addresses are judged here.
  for (const char* a : {"", "128.0.0.1", "192.168.1.2", "::2", "::ffff:10.0.0.1", "localhost", "fe80::1"})
    EXPECT_FALSE(platform::IsLoopbackAddress(a)) << a;
}

TEST(MachineNames, AreLowerCaseAndIncludeTheHostName) {
  auto names = platform::MachineHostNames();
  char buf[256] = {0};
  // One byte less than the buffer is offered, so the last zero stays in place: gethostname need
  // not terminate a name it has to cut short.
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  // Must stop the test when the list is empty, since names[0] is read next.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], platform::LowerCase(buf));
  for (const std::string& n : names) EXPECT_EQ(n, platform::LowerCase(n));
  std::string lan = platform::LanIPv4Address();
  in_addr parsed{};
  // inet_pton returns 1 only for a well-formed address. The callback URL is built from this text,
  // so it must be a usable IPv4 address on any machine.
  EXPECT_EQ(inet_pton(AF_INET, lan.c_str(), &parsed), 1) << lan;
}

// ---- Limits of the server: sizes, time-outs and connection floods. ----

// A raw loopback connection for requests the ordinary client cannot send.
class RawConnection {
 public:
  // To the server on loopback, or on `address` when one is given.
  explicit RawConnection(uint16_t port, const std::string& address = "") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!address.empty()) inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    // A failed socket() ends here too, because connect fails on descriptor -1. Setting fd_ back to
    // -1 lets Connected() report the failure and keeps the destructor from closing the number
    // again.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  // Closing is how a test gives a connection slot back to the server, as when a held connection is
  // popped from its list.
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  // False once the server has closed the connection.
  bool Send(const std::string& data) {
    size_t sent = 0;
    // send may take only part of the data, so the loop goes on from where it stopped.
    while (sent < data.size()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the whole test program. The first send after a close can still succeed, as the
      // kernel merely queues the data, so callers also look at `closed` from ReadUntilClosed.
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything the server sends until it closes the connection or the time
  // runs out; `closed` tells which.
  std::string ReadUntilClosed(int milliseconds, bool& closed) {
    std::string got;
    closed = false;
    // One deadline for the whole read. A server that keeps sending small pieces cannot extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return got;
      pollfd p{fd_, POLLIN, 0};
      // A time-out or an interrupted poll goes back to the top, where the deadline decides whether
      // to stop.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // 0 is an orderly close and -1 a reset; both mean that the server has ended the connection.
      if (n <= 0) {
        closed = true;
        return got;
      }
      got.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

// A server with limits of the test's choosing.
class LimitsTest : public ::testing::Test {
 protected:
  // The database is made once and kept, so settings last across restarts within a test, while the
  // server is new each time and gets its own free port. Limits are set before Start() so that they
  // hold from the first connection.
  void Start(const TServerLimits& limits) {
    if (!db_) db_ = std::make_unique<TShopDB>(folder_.Path() + "data/tendaro.sqlite3");
    api_ = std::make_unique<TTendaroApiThread>(*db_, folder_.Path(), FreePort());
    api_->SetLimits(limits);
    api_->Start();
    // Waits at most 400 * 5 ms, about two seconds, for the server thread to begin serving.
    for (int i = 0; i < 400 && !api_->Serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A failed ASSERT leaves only this helper, not the test that called it; the test then runs on
    // and fails at its first request.
    ASSERT_TRUE(api_->Serving());
    port_ = api_->Port();
  }
  // Asks the server to stop, waits for its thread and only then destroys it. A second call does
  // nothing, so a test may stop the server itself and leave the destructor to call this again.
  void Stop() {
    if (api_) {
      api_->StopServer();
      api_->WaitFor();
      api_.reset();
    }
  }
  // Runs before the members are destroyed, so the server thread has ended while the database it
  // refers to still exists.
  ~LimitsTest() override { Stop(); }
  // Each line in `extra` must bring its own line end; the last "\r\n" here is the empty line that
  // closes the headers. With an empty `extra` the head ends right after Host.
  std::string Head(const std::string& target, const std::string& extra) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + extra + "\r\n";
  }

  // Members are destroyed in reverse order: server, database, then the folder that holds the
  // database file. Keep this order when adding members.
  TempFolder folder_;
  std::unique_ptr<TShopDB> db_;
  std::unique_ptr<TTendaroApiThread> api_;
  uint16_t port_ = 0;
};

TEST_F(LimitsTest, EachPathHasItsBodyLimitCheckedBeforeTheBodyIsRead) {
  Start(TServerLimits{});  // the shop's own limits: 1 MiB, 32 MiB for the CSV imports
  // The limit is inclusive: 1048576 bytes are allowed on an ordinary path and 1048577 are not. An
  // unknown path gets 413 and not 404, so the size is judged before the endpoint is looked up.
  struct Case {
    const char* path;
    uint64_t declared;
    bool refused;
  } cases[] = {
      {"/api/settings", (1 << 20) + 1, true},
      {"/api/settings", 1 << 20, false},
      {"/api/sale", 5 << 20, true},
      {"/api/no-such-endpoint", 2 << 20, true},
      {"/api/state", 2 << 20, true},
      {"/api/import-mpesa-csv", 20 << 20, false},
      {"/api/import-etims-csv", 32 << 20, false},
      {"/api/import-etims-csv", (32 << 20) + 1, true},
      {"/api/import-mpesa-csv", 300ull << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.declared));
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Connected());
    // Not a byte of the body is sent.
    ASSERT_TRUE(conn.Send(
        Head(c.path, "Content-Type: application/json\r\nContent-Length: " + std::to_string(c.declared) + "\r\n")));
    bool closed = false;
    // A refusal ends the read as soon as the server closes, so five seconds is only an upper
    // bound. When the body is allowed the right result is silence, and 300 ms of it is enough.
    std::string reply = conn.ReadUntilClosed(c.refused ? 5000 : 300, closed);
    if (c.refused) {
      // "HTTP/1.1 413" is 12 characters long. An empty reply makes the comparison fail without
      // throwing.
      EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply;
      EXPECT_NE(reply.find(R"({"ok":false,"error":"Request body too large."})"), std::string::npos) << reply;
      EXPECT_TRUE(closed);
    } else {
      EXPECT_EQ(reply, "");  // waiting for the body
      EXPECT_FALSE(closed);
    }
  }
}

// The body allowance counts what has arrived, not what was announced: an
// upload trickling from another device holds only what it has sent, one
// address cannot take more than its share, and this computer's own requests
// keep a part of the allowance no one else may take.
TEST_F(LimitsTest, TheBodyAllowanceCountsWhatArrivesWithAShareForEachAddress) {
  TServerLimits limits;
  // The numbers fit together: of the 300 KiB allowance 100 are kept for this computer, so other
  // devices share 200, and a single address may hold 150 of them.
  limits.maxBodyBytes = 200 * 1024;
  limits.bodyBudgetBytes = 300 * 1024;
  limits.bodyReserveBytes = 100 * 1024;
  limits.perAddressBodyBytes = 150 * 1024;
  limits.smallBodyBytes = 8 * 1024;
  Start(limits);
  api_->OverridePeerAddress("192.168.1.50");
  // About 40 KiB, well above the 8 KiB that still counts as small, so these bodies are measured
  // against the address's share.
  auto big = [](char fill) { return "{\"tagline\":\"" + std::string(40 * 1024, fill) + "\"}"; };
  // A device announces 150 KiB and sends a few bytes: it holds only those.
  RawConnection holder(port_);
  // 153600 is 150 KiB, the address's entire share. If the announced length counted, the next large
  // body would be refused already.
  ASSERT_TRUE(holder.Send(Head("/api/settings", "Content-Length: 153600\r\n") + "{\"shopName\":"));
  // Sending only hands the bytes to the kernel; the pause lets the server read and count them
  // first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Only 503 is ruled out. The request seems to come from another device, so a different rule may
  // still refuse it, and that is not what is tested here.
  EXPECT_NE(HttpCall(port_, "POST", "/api/settings", big('a')).status, 503);
  // Once most of it has arrived, that address's share is nearly spent: a
  // further large body from it is turned away at once, a small one is not.
  ASSERT_TRUE(holder.Send("\"" + std::string(130 * 1024, 'y')));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto begin = std::chrono::steady_clock::now();
  // The holder has now sent 12 + 133121 = 133133 bytes, which leaves 20467 of its 153600. A body
  // of some 40 KiB no longer fits.
  auto busy = HttpCall(port_, "POST", "/api/settings", big('b'));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, R"({"ok":false,"error":"The server is busy. Try again in a moment."})");
  // Guards against a server that gives the right answer only after letting the request wait for
  // room.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_NE(HttpCall(port_, "POST", "/api/settings", R"({"tagline":"Small"})").status, 503);
  // This computer's own requests are served beside it.
  api_->OverridePeerAddress("");
  // Without the override the peer is loopback again, which may use the reserve. An exact 200 is
  // expected, as no rule for other devices applies.
  EXPECT_EQ(HttpCall(port_, "POST", "/api/settings", big('c')).status, 200);
  EXPECT_EQ(HttpCall(port_, "GET", "/api/state").status, 200);
}

TEST_F(LimitsTest, RepeatedOriginHostOrLengthHeadersAreRefusedWith400) {
  Start(TServerLimits{});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string body = R"({"tagline":"Changed"})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // The second "origin" and "content-length" are in lower case because header names ignore case; a
  // check that compared them exactly would miss the repeat. Accept shows that repeating other
  // headers is allowed.
  struct Case {
    const char* name;
    std::string headers;
    const char* refused;  // the header named, or nullptr when served
  } cases[] = {
      {"two hosts", host + "Host: attacker.example\r\n" + length, "Host"},
      {"the same host twice", host + host + length, "Host"},
      {"two origins",
       host + "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\norigin: http://x.example\r\n" + length,
       "Origin"},
      {"two lengths", host + length + "content-length: 5\r\n", "Content-Length"},
      {"one of each", host + "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n" + length, nullptr},
      {"other headers repeated", host + length + "Accept: a\r\nAccept: b\r\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    // "Connection: close" makes the server hang up after its reply, so the read below ends at once
    // and does not wait out its five seconds.
    ASSERT_TRUE(conn.Send("POST /api/settings HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n" + body));
    bool closed = false;
    std::string reply = conn.ReadUntilClosed(5000, closed);
    if (c.refused) {
      EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << reply;
      EXPECT_NE(
          reply.find(std::string(R"({"ok":false,"error":"The request repeats its )") + c.refused + R"( header."})"),
          std::string::npos)
          << reply;
      EXPECT_NE(db_->GetSettings().tagline, "Changed");
    } else {
      EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
      EXPECT_EQ(db_->GetSettings().tagline, "Changed");
      // Puts another tagline in place, so a later "Changed" can only come from the case being run.
      ASSERT_TRUE(HttpCall(port_, "POST", "/api/settings", R"({"tagline":"Back"})").status == 200);
    }
  }
  std::string error;
  // The helper needs only the list of names, in the order received, and can be tested without a
  // connection.
  EXPECT_FALSE(api::CheckHeaderCopies({"Host", "Accept", "HOST"}, error));
  EXPECT_EQ(error, "The request repeats its Host header.");
  EXPECT_TRUE(api::CheckHeaderCopies({"Host", "Origin", "Content-Length", "Accept", "Accept"}, error));
  EXPECT_TRUE(api::CheckHeaderCopies({}, error));
}

TEST_F(LimitsTest, DeeplyNestedJsonIsNoRequestObject) {
  Start(TServerLimits{});
  // About 400 KB, under the 1 MiB limit, so the depth and not the size is what gets this refused.
  // Parsing 200000 levels by recursion could exhaust the stack.
  std::string deep = "{\"shopName\":\"Deep\",\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto r = HttpCall(port_, "POST", "/api/settings", deep);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Unknown request."})");
  // Sixty arrays inside the object are still accepted, so ordinary nested data is not caught by
  // the depth limit.
  std::string nested = "{\"shopName\":\"Nested\",\"x\":" + std::string(60, '[') + std::string(60, ']') + "}";
  EXPECT_EQ(HttpCall(port_, "POST", "/api/settings", nested).status, 200);
  EXPECT_EQ(db_->GetSettings().shopName, "Nested");
}

TEST_F(LimitsTest, ABodyStreamedPastTheLimitWithoutALengthIsCutOff) {
  TServerLimits limits;
  limits.maxBodyBytes = 64 * 1024;
  Start(limits);
  const std::string chunk(16 * 1024, ' ');
  // Encodes the given number of 16 KiB pieces in chunked form, each as its size in hex (16384 is
  // "4000"), the data and a line end. The closing zero chunk is left out, so the caller decides
  // whether the body ever ends.
  auto chunked = [&](int chunks) {
    std::string body;
    for (int i = 0; i < chunks; ++i) {
      char size[16];
      snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      body += size + chunk + "\r\n";
    }
    return body;
  };
  // Within the limit a chunked body is read and answered.
  {
    RawConnection c(port_);
    std::string body = chunked(2);
    // Adds a chunk of one byte and one of two, which makes the body 32768 spaces followed by {"}
    // and so 32771 bytes, under the 65536 allowed. The 404 shows that it was read to its end and
    // handed on.
    body.insert(body.size(), "1\r\n{\r\n2\r\n\"}\r\n");  // not an object: the router's 404
    ASSERT_TRUE(
        c.Send(Head("/api/settings", "Transfer-Encoding: chunked\r\nConnection: close\r\n") + body + "0\r\n\r\n"));
    bool closed = false;
    std::string reply = c.ReadUntilClosed(5000, closed);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 404") << reply;
  }
  // Past it, the connection is closed while the client is still sending.
  RawConnection c(port_);
  // With no length announced there is nothing to refuse in advance; the server can only count what
  // arrives.
  ASSERT_TRUE(c.Send(Head("/api/settings", "Transfer-Encoding: chunked\r\n")));
  bool stillOpen = true;
  // Each round sends 64 KiB, the entire limit, so the second round is already past it. The loop
  // ends early once a send fails.
  for (int i = 0; i < 400 && stillOpen; ++i) stillOpen = c.Send(chunked(4));  // up to 25 MiB
  bool closed = false;
  std::string reply = c.ReadUntilClosed(3000, closed);
  // Either sign will do: a failed send, or a close seen while reading. A reset can discard a reply
  // still on its way, so no particular status is demanded here.
  EXPECT_TRUE(!stillOpen || closed) << "the server read on past the limit";
  EXPECT_EQ(reply.find("200 OK"), std::string::npos) << reply;
  EXPECT_EQ(db_->GetSettings().shopName, "Our Shop / Business");
}

// Two connections are fed in turn, one byte each per round. Neither is ever idle for a full
// second, so the idle time-out cannot be what ends them: one must fall to the header time-out, the
// other to the minimum rate.
TEST_F(LimitsTest, SlowHeadersAndTricklingBodiesAreCutOff) {
  TServerLimits limits;
  limits.idleTimeoutSeconds = 1;
  limits.headerTimeoutSeconds = 1;
  limits.minBodyBytesPerSecond = 1024;
  limits.minRateAfterSeconds = 1;
  Start(limits);
  const auto begin = std::chrono::steady_clock::now();
  // Headers trickled a byte at a time, each well within the idle time-out.
  RawConnection slowHeaders(port_);
  // A body announced in full and then trickled.
  RawConnection slowBody(port_);
  ASSERT_TRUE(slowBody.Send(Head("/api/settings", "Content-Length: 100000\r\n")));
  // Some fifty bytes at about 200 ms each would take around ten seconds, far beyond the header
  // time-out of one second.
  const std::string head = Head("/api/state", "");
  bool headersCut = false, bodyCut = false;
  for (size_t i = 0; i < head.size() && !(headersCut && bodyCut); ++i) {
    if (!headersCut) headersCut = !slowHeaders.Send(head.substr(i, 1));
    // About five bytes a second against the floor of 1024.
    if (!bodyCut) bodyCut = !slowBody.Send("{");
    bool closed = false;
    // The read doubles as the pause between bytes and notices a close that the next send might not
    // yet report.
    slowHeaders.ReadUntilClosed(100, closed);
    headersCut = headersCut || closed;
    slowBody.ReadUntilClosed(100, closed);
    bodyCut = bodyCut || closed;
    if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(8)) break;
  }
  EXPECT_TRUE(headersCut);
  EXPECT_TRUE(bodyCut);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // Cutting off the slow clients must not have harmed the server for anyone else.
  EXPECT_EQ(HttpCall(port_, "GET", "/api/state").status, 200);
}

TEST_F(LimitsTest, ABodyMayNotTakeLongerThanItsTimeHoweverSteadilyItComes) {
  TServerLimits limits;
  limits.idleTimeoutSeconds = 1;
  // The floor is set so low that the steady sender below stays above it; only maxBodySeconds is
  // left to end the upload.
  limits.minBodyBytesPerSecond = 1;
  limits.minRateAfterSeconds = 1;
  limits.maxBodySeconds = 2;
  Start(limits);
  const auto begin = std::chrono::steady_clock::now();
  RawConnection c(port_);
  ASSERT_TRUE(c.Send(Head("/api/settings", "Content-Length: 100000\r\n")));
  bool cut = false;
  while (!cut && std::chrono::steady_clock::now() - begin < std::chrono::seconds(8)) {
    // 200 bytes about every 100 ms is some 2000 a second. The announced 100000 would need around
    // 50 seconds, so the body cannot complete before the two-second limit.
    cut = !c.Send(std::string(200, ' '));  // far above the floor
    bool closed = false;
    c.ReadUntilClosed(100, closed);
    cut = cut || closed;
  }
  EXPECT_TRUE(cut);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

// Eight silent connections fill the limit of eight, so the HttpCall is the ninth. The test then
// waits for the server to free the slots by its own time-outs.
TEST_F(LimitsTest, OverTheConnectionLimitARequestIsAnswered503AtOnce) {
  TServerLimits limits;
  limits.connectionLimit = 8;
  limits.idleTimeoutSeconds = 2;
  limits.headerTimeoutSeconds = 2;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 8; ++i) {
    flood.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(flood.back()->Connected());
  }
  // connect succeeds as soon as the kernel has queued the connection; the pause gives the server
  // time to accept and count all eight.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Every slot is held: a request now is turned away at once, not left
  // waiting.
  auto begin = std::chrono::steady_clock::now();
  auto r = HttpCall(port_, "GET", "/api/state");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"The server is busy. Try again in a moment."})");
  EXPECT_EQ(r.headers["retry-after"], "2");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  // Within the time-out (and a sweep) the idle connections are closed and
  // the server answers again.
  int status = r.status;
  // The loop allows ten seconds so that a slow recovery is measured and reported by the stricter
  // check below.
  while (status != 200 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    status = HttpCall(port_, "GET", "/api/state").status;
  }
  EXPECT_EQ(status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // The test has kept its ends open until here, so a close seen now was made by the server.
  for (auto& c : flood) {
    bool closed = false;
    c->ReadUntilClosed(1000, closed);
    EXPECT_TRUE(closed);
  }
}

// A connection to the server from this machine's address on the shop's
// network: the server sees it as another device, not as loopback.
std::unique_ptr<RawConnection> FromLan(uint16_t port, const std::string& lan) {
  // When a machine connects to its own network address, the kernel uses that same address as the
  // source. That is why the server does not see loopback.
  auto c = std::make_unique<RawConnection>(port, lan);
  // Null in place of an unconnected object, so callers have a single thing to test.
  return c->Connected() ? std::move(c) : nullptr;
}

// An IPv4 address of this machine other than loopback, or "" when none.
std::string OwnNetworkAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    if (!platform::IsLoopbackAddress(buf)) found = buf;
  }
  // The list must be freed on every path after getifaddrs succeeded. `found` is a copy of the text
  // and stays valid.
  freeifaddrs(list);
  return found;
}

TEST_F(LimitsTest, OneDeviceCannotTakeEveryConnectionNorLockOutTheShopComputer) {
  const std::string lan = OwnNetworkAddress();
  // Without a second address every connection would be loopback and the limits for other devices
  // could not be reached.
  if (lan.empty()) GTEST_SKIP() << "no network address besides loopback";
  // Reads port_ at each call, which matters because every Start picks a new port.
  auto lanCall = [&] {
    auto c = FromLan(port_, lan);
    // An empty reply fails the status comparisons in the test, so a refused connection is reported
    // and not overlooked.
    if (!c) return std::string();
    // The icon: served to any device, paired or not.
    c->Send("GET /app-icon.png HTTP/1.1\r\nHost: " + lan + ":" + std::to_string(port_) +
            "\r\nConnection: close\r\n\r\n");
    bool closed = false;
    return c->ReadUntilClosed(3000, closed);
  };
  // In the first row the address limit of 5 applies, well below the 64 - 8 = 56 open to other
  // devices. In the second that limit is 16 and out of reach, so the shared part of 10 - 4 = 6
  // runs out first.
  struct Case {
    const char* name;
    unsigned connectionLimit, loopbackReserve, perAddressLimit;
    int held;  // idle connections the device opens first: all it may hold
  } cases[] = {
      {"the device's own limit", 64, 8, 5, 5},
      {"what all other devices may hold together", 10, 4, 16, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TServerLimits limits;
    limits.connectionLimit = c.connectionLimit;
    limits.loopbackReserve = c.loopbackReserve;
    limits.perAddressLimit = c.perAddressLimit;
    Start(limits);
    // Shows that the device is served while it holds nothing; otherwise the 503 below would prove
    // little.
    ASSERT_EQ(lanCall().substr(0, 12), "HTTP/1.1 200");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // that connection is gone
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < c.held; ++i) {
      held.push_back(FromLan(port_, lan));
      ASSERT_TRUE(held.back());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto begin = std::chrono::steady_clock::now();
    // One connection more than the device may hold: the sixth in the first case, the seventh in
    // the second.
    const std::string refused = lanCall();
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    // The shop computer itself is served meanwhile, over and over.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(HttpCall(port_, "GET", "/api/state").status, 200);
    // A slot given back is the device's again.
    held.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The slot must come back when the client closes, without waiting for a time-out.
    EXPECT_EQ(lanCall().substr(0, 12), "HTTP/1.1 200");
    // The next case starts a new server on the same database, so this one has to be gone first.
    Stop();
  }
}

}  // namespace
