// Devices on the shop's network through the real server: a device that is
// not paired sees the interface and may ask to be paired, nothing more; the
// owner pairs it at the shop computer; its token (header or cookie) then
// opens the counter until the owner revokes it.
#include <filesystem>

#include "paths.h"
#include "test_support.h"
#include "text.h"

using testing_support::HttpCall;
using testing_support::HttpResponse;
using testing_support::ServerTest;

namespace {

// Plays a phone on the network and the shop computer against one server by switching the peer
// address that api_ works with, and checks what each may do. Pairing runs in steps: the phone asks
// and gets a ticket, the owner approves it at the shop computer, and the phone's next poll
// collects a token that later requests carry. Two refusals are told apart by their exact text: one
// for a device that is not known, one for a known device attempting an owner's action. A switch of
// address lasts until the next one, so the side must be set before each group of requests.
constexpr const char* kPairingRequired =
    R"({"ok":false,"pairingRequired":true,"error":"This device is not paired with the shop computer. Ask the owner to pair it there."})";
// Expected once a device has passed the pairing check but is not the shop computer. Seeing this
// text instead of kPairingRequired proves how far the request got.
constexpr const char* kOwnerOnly =
    R"({"ok":false,"rbacDenied":true,"ownerOnly":true,"error":"Only the owner can do this: at the shop computer, or signed in as the owner."})";
// The list of waiting requests must show this same address to the owner.
constexpr const char* kPhone = "192.168.1.50";

class PairingTest : public ServerTest {
 protected:
  PairingTest() {
    // The page must exist before a test asks for "/", which is expected to answer 200 even to an
    // unpaired device. The write is checked with EXPECT because a fatal assertion returns from its
    // function and cannot be used in a constructor.
    std::filesystem::create_directories(folder_.Path() + "ui");
    EXPECT_TRUE(platform::WriteWholeFile(folder_.Path() + "ui/index.html", "<!doctype html><title>t</title>"));
  }
  void FromPhone() { api_->OverridePeerAddress(kPhone); }
  // With an empty address, requests count as coming from the shop computer again. Tests that set
  // no address start out on this side.
  void FromShopComputer() { api_->OverridePeerAddress(""); }
  // Lets a test send headers of its own, which the session, device token and cookie cases need.
  HttpResponse Call(const std::string& method, const std::string& target, const std::string& body,
                    const std::map<std::string, std::string>& headers) {
    return HttpCall(port_, method, target, body, headers);
  }
  int SalesCount() { return db_->OpenQuery("SELECT COUNT(*) AS n FROM sales;")->Int("n"); }
};

TEST_F(PairingTest, ADeviceThatIsNotPairedSeesTheInterfaceAndMayOnlyAskToBePaired) {
  // The owner turns staff access on and signs in; a session alone does not
  // make a device known.
  json owner = {{"id", "usr-admin"}, {"name", "Owner"}, {"username", "admin"}, {"roleId", "admin"}, {"pin", "1234"}};
  // Sent before any switch of address, so it is made from the shop computer. The accounts must
  // exist before the two sign-ins below.
  ASSERT_EQ(Post("/api/orvane/rbac/save", json{{"enabled", true}, {"users", json::array({owner})}}).status, 200);
  FromPhone();
  // A refused sign-in has no token member, so value() yields "". The result is checked further
  // down. The same user and PIN succeed from the shop computer just below, which leaves the device
  // as the only reason for the refusal.
  const std::string session =
      PostJson("/api/orvane/rbac/login", {{"userId", "admin"}, {"pin", "1234"}}).value("token", "");
  FromShopComputer();
  const std::string ownerSession =
      PostJson("/api/orvane/rbac/login", {{"userId", "admin"}, {"pin", "1234"}}).value("token", "");
  // With an empty session, the two cases that carry it would only repeat the plain sale case.
  ASSERT_FALSE(ownerSession.empty());

  const std::string sale = R"({"itemsDesc":"Unga","paymentMode":"Cash","cashKES":200})";
  const std::string c2b = json{{"TransID", "QPAIR00001"}, {"TransAmount", "250.00"}, {"MSISDN", "254708374149"}}.dump();
  // Cases marked 200 are what an unpaired device may reach: the page and its script, the request
  // to be paired, and the callback, which is admitted by the key in its address. An unknown suite
  // path also gets the pairing refusal, not a 404, so the reply does not tell which paths exist.
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    std::map<std::string, std::string> headers;
    int status;  // 403 here means the pairing refusal
  } cases[] = {
      {"the interface page", "GET", "/", "", {}, 200},
      {"the shell script", "GET", "/orvane-shell.js", "", {}, 200},
      {"the state", "GET", "/api/state", "", {}, 403},
      {"a sale", "POST", "/api/sale", sale, {}, 403},
      {"a sale with the owner's session", "POST", "/api/sale", sale, {{"X-Tendaro-Session", ownerSession}}, 403},
      {"a sale with a session in the query", "POST", "/api/sale?_orv_tok=" + ownerSession, sale, {}, 403},
      {"a code check", "POST", "/api/verify-code", R"({"code":"QABC123456"})", {}, 403},
      {"a receipt", "GET", "/api/sale-view", R"({"saleNo":"1"})", {}, 403},
      {"a settings change", "POST", "/api/settings", R"({"shopName":"Mine now"})", {}, 403},
      {"the connections", "POST", "/api/orvane/integrations", "{}", {}, 403},
      {"a backup", "POST", "/api/orvane/backup/run-now", "{}", {}, 403},
      {"the info", "GET", "/api/orvane/info", "", {}, 403},
      {"the staff list", "GET", "/api/orvane/rbac/config", "", {}, 403},
      {"a made-up device token", "GET", "/api/state", "", {{"X-Tendaro-Device", std::string(64, 'a')}}, 403},
      {"an unknown suite path", "GET", "/api/orvane/nothing", "", {}, 403},
      {"asking to be paired", "POST", "/api/orvane/pairing/request", "", {}, 200},
      {"the callback with the shop's key", "POST", C2BTarget(), c2b, {}, 200},
  };
  FromPhone();
  EXPECT_EQ(session, "") << "sign-in is not open to a device that is not paired";
  for (const Case& c : cases) {
    HttpResponse r = Call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // Status 403 alone would also fit the owner-only refusal, so the body is compared as well.
    if (c.status == 403) {
      EXPECT_EQ(r.body, kPairingRequired) << c.name;
    }
  }
  FromShopComputer();
  // Three of the cases tried to sell. Reading the table shows that they were stopped before
  // anything was stored.
  EXPECT_EQ(SalesCount(), 0);
  json state = Call("GET", "/api/state", "", {}).Json();
  EXPECT_NE(state["settings"]["shopName"], "Mine now");
}

TEST_F(PairingTest, TheOwnerPairsADeviceAtTheShopComputerAndCanRevokeIt) {
  FromPhone();
  HttpResponse asked = Post("/api/orvane/pairing/request", std::string());
  ASSERT_EQ(asked.status, 200) << asked.body;
  json ticket = asked.Json();
  EXPECT_EQ(ticket["ok"], true);
  // Polling needs both the request's id and the key handed out with it; the ticket's code is the
  // part the owner later sees in the waiting list.
  const json poll = {{"requestId", ticket["requestId"]}, {"pollKey", ticket["pollKey"]}};
  EXPECT_EQ(PostJson("/api/orvane/pairing/poll", poll)["status"], "waiting");

  // The device cannot approve itself, nor look at what waits, nor trust the
  // whole network.
  struct OwnerCase {
    // Approve and refuse use the id of the request that is really waiting, so a refusal here
    // cannot come from an unknown id.
    const char* method;
    const char* path;
    json body;
  } ownerCases[] = {
      {"GET", "/api/orvane/pairing/pending", nullptr},
      {"POST", "/api/orvane/pairing/approve", {{"requestId", ticket["requestId"]}, {"name", "Mine"}}},
      {"POST", "/api/orvane/pairing/refuse", {{"requestId", ticket["requestId"]}}},
      {"GET", "/api/orvane/devices", nullptr},
      {"POST", "/api/orvane/devices/trust-network", {{"trust", true}}},
  };
  for (const OwnerCase& c : ownerCases) {
    // A null body in the table is sent as an empty one, for the GET rows.
    HttpResponse r = HttpCall(port_, c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(r.status, 403) << c.path;
    EXPECT_EQ(r.body, kPairingRequired) << c.path << ": a device that is not paired is stopped before";
  }

  FromShopComputer();
  json pending = Get("/api/orvane/pairing/pending").Json();
  // Exactly one request still waits, so the phone's own approve and refuse calls above changed
  // nothing.
  ASSERT_EQ(pending["requests"].size(), 1u);
  EXPECT_EQ(pending["requests"][0]["code"], ticket["code"]);
  EXPECT_EQ(pending["requests"][0]["address"], kPhone);
  HttpResponse approved =
      Post("/api/orvane/pairing/approve", json{{"requestId", ticket["requestId"]}, {"name", "Counter phone"}});
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.Json()["devices"][0]["name"], "Counter phone");

  FromPhone();
  // The same poll that answered "waiting" now hands over the token, because the owner decided in
  // between.
  json collected = PostJson("/api/orvane/pairing/poll", poll);
  EXPECT_EQ(collected["status"], "approved");
  const std::string token = collected.value("deviceToken", "");
  ASSERT_EQ(token.size(), 64u);
  // The whole object is compared, so the second answer has no token member. A device must keep the
  // token from the first approved answer.
  EXPECT_EQ(PostJson("/api/orvane/pairing/poll", poll), json({{"ok", true}, {"status", "expired"}})) << "given once";

  const std::string sale = R"({"itemsDesc":"Unga","paymentMode":"Cash","cashKES":200})";
  EXPECT_EQ(Call("GET", "/api/state", "", {{"X-Tendaro-Device", token}}).status, 200);
  // The token is picked out by name from a cookie header that also holds another cookie.
  EXPECT_EQ(Call("GET", "/api/state", "", {{"Cookie", "theme=dark; tendaro_device=" + token}}).status, 200);
  EXPECT_EQ(Call("POST", "/api/sale", sale, {{"X-Tendaro-Device", token}}).Json()["ok"], true);
  EXPECT_EQ(SalesCount(), 1);
  // A paired device is still not the shop computer.
  HttpResponse stillOwnerOnly =
      Call("POST", "/api/orvane/devices/trust-network", R"({"trust":true})", {{"X-Tendaro-Device", token}});
  EXPECT_EQ(stillOwnerOnly.status, 403);
  // The text is now the owner-only one: the token passed the pairing check, and the request failed
  // at the next one.
  EXPECT_EQ(stillOwnerOnly.body, kOwnerOnly);

  FromShopComputer();
  json devices = Get("/api/orvane/devices").Json();
  ASSERT_EQ(devices["devices"].size(), 1u);
  EXPECT_EQ(devices["trustEveryDevice"], false);
  // The whole reply is searched, so the token may not appear under any member name.
  EXPECT_EQ(devices.dump().find(token), std::string::npos);
  const std::string id = devices["devices"][0]["id"];
  EXPECT_EQ(PostJson("/api/orvane/devices/rename", {{"id", id}, {"name", "Till 2"}})["devices"][0]["name"], "Till 2");
  // Revoking answers with the devices that remain, here an empty list. Doing it again finds no
  // such id and gives 404.
  EXPECT_EQ(PostJson("/api/orvane/devices/revoke", {{"id", id}})["devices"], json::array());
  EXPECT_EQ(Post("/api/orvane/devices/revoke", json{{"id", id}}).status, 404);

  FromPhone();
  // This token opened the same address before. After the revoke, the phone is treated as one that
  // was never paired.
  HttpResponse revoked = Call("GET", "/api/state", "", {{"X-Tendaro-Device", token}});
  EXPECT_EQ(revoked.status, 403);
  EXPECT_EQ(revoked.body, kPairingRequired);
}

TEST_F(PairingTest, ARefusedDeviceIsToldAndStaysOut) {
  FromPhone();
  json ticket = PostJson("/api/orvane/pairing/request", json::object());
  FromShopComputer();
  EXPECT_EQ(PostJson("/api/orvane/pairing/refuse", {{"requestId", ticket["requestId"]}})["ok"], true);
  // A refusal is final: the request can no longer be approved, even by the owner.
  EXPECT_EQ(Post("/api/orvane/pairing/approve", json{{"requestId", ticket["requestId"]}, {"name", "X"}}).status, 404);
  FromPhone();
  json poll =
      PostJson("/api/orvane/pairing/poll", {{"requestId", ticket["requestId"]}, {"pollKey", ticket["pollKey"]}});
  // The device learns the outcome from its own poll, and the exact comparison shows that no token
  // comes with it.
  EXPECT_EQ(poll, json({{"ok", true}, {"status", "refused"}}));
  EXPECT_EQ(Get("/api/state").status, 403);
}

TEST_F(PairingTest, WithTheWholeNetworkTrustedEveryDevicePasses) {
  HttpResponse on = Post("/api/orvane/devices/trust-network", json{{"trust", true}});
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.Json()["trustEveryDevice"], true);
  EXPECT_NE(on.Json()["warning"].get<std::string>().find("without being paired"), std::string::npos);
  // The setting takes only a JSON boolean, so the text "yes" is rejected with 422. The phone gets
  // in right after this, so the rejected value left the setting on.
  EXPECT_EQ(Post("/api/orvane/devices/trust-network", json{{"trust", "yes"}}).status, 422);

  FromPhone();
  // Sent without a token: the network setting alone lets the phone in.
  EXPECT_EQ(Get("/api/state").status, 200);
  EXPECT_EQ(Post("/api/sale", std::string(R"({"itemsDesc":"Unga","paymentMode":"Cash","cashKES":200})")).Json()["ok"],
            true);
  // Trusting the network does not make a device the shop computer.
  EXPECT_EQ(Post("/api/orvane/devices/trust-network", json{{"trust", false}}).body, kOwnerOnly);

  FromShopComputer();
  EXPECT_EQ(PostJson("/api/orvane/devices/trust-network", {{"trust", false}})["trustEveryDevice"], false);
  FromPhone();
  // The phone was admitted only by the setting and holds no token, so switching it off shuts the
  // phone out at its next request.
  EXPECT_EQ(Get("/api/state").body, kPairingRequired);
}

}  // namespace
