// Every route's right through the real server: route x caller x role ->
// passes the gate or is refused, with staff access off and on. The rows
// include what a probe from the shop's Wi-Fi managed before the gate knew
// each route's right: each of them is refused now.
#include "paths.h"
#include "test_support.h"

using testing_support::HttpResponse;
using testing_support::ServerTest;

namespace {

// One user entry as the rbac/save route takes it. The display name is made from the id, and role
// is a role id such as "cashier", on which the rights of the session depend.
json Staff(const char* id, const char* role, const char* pin) {
  return json{{"id", id},  {"name", std::string("Staff ") + id}, {"username", id}, {"roleId", role}, {"active", true},
              {"pin", pin}};
}

enum class TWho { kShop, kStranger };

// What the gate said: "pass" when no refusal of its own answered.
std::string GateVerdict(const HttpResponse& r) {
  // The search is on the raw body, so it matches only compact JSON such as "ownerOnly":true, with
  // no space after the colon. If a body held several markers, the first in this list would be the
  // verdict.
  for (const char* marker : {"pairingRequired", "ownerOnly", "rbacRequired", "rbacDenied"})
    if (r.body.find(std::string("\"") + marker + "\":true") != std::string::npos) return marker;
  // A pass does not mean the call succeeded: the status is not looked at, so an error from the
  // route's own handler also counts as passing the gate.
  return "pass";
}

struct Row {
  const char* name;
  const char* method;
  const char* path;
  const char* body;
  TWho who;
  // Otherwise a key of tokens_, so EnableStaff must run before a row that names a role is called.
  const char* role;  // nullptr: no session
  const char* verdict;
};

// Runs tables of rows against the fixture's server: EnableStaff fills tokens_, Call sends one row
// as its caller and role, and Check compares the gate's verdict with the expected one.
class RouteRightsTest : public ServerTest {
 protected:
  // Turns staff access on with one user for each role the rows use, signs each in and keeps the
  // session tokens. Call it from the shop computer while staff access is still off: it saves
  // without a session, and once staff access is on, rbac/save is for the owner only.
  void EnableStaff() {
    HttpResponse r =
        Post("/api/orvane/rbac/save",
             json{{"enabled", true},
                  {"users",
                   json::array({Staff("usr-admin", "admin", "90817"), Staff("usr-mary", "cashier", "22229"),
                                Staff("usr-kamau", "manager", "44461"), Staff("usr-wanja", "accountant", "55573")})}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The ids and PINs repeat those saved above and must be changed together with them. The
    // sessions have to stay valid side by side, since the rows switch between roles.
    for (auto [role, user, pin] :
         {std::tuple{"admin", "usr-admin", "90817"}, std::tuple{"cashier", "usr-mary", "22229"},
          std::tuple{"manager", "usr-kamau", "44461"}, std::tuple{"accountant", "usr-wanja", "55573"}}) {
      HttpResponse login = Post("/api/orvane/rbac/login", json{{"userId", user}, {"pin", pin}});
      ASSERT_EQ(login.status, 200) << login.body;
      // ASSERT_EQ leaves only this function, so after a failed login the remaining roles have no
      // token and at() in Call throws for them.
      tokens_[role] = login.Json()["token"].get<std::string>();
    }
  }

  HttpResponse Call(const Row& row) {
    // An empty override means the shop computer itself. Address and session are set independently,
    // which lets a row pair a stranger's address with the owner's token.
    api_->OverridePeerAddress(row.who == TWho::kStranger ? "192.168.1.50" : "");
    std::map<std::string, std::string> headers;
    if (row.role) headers["X-Tendaro-Session"] = tokens_.at(row.role);
    HttpResponse r = testing_support::HttpCall(port_, row.method, row.path, row.body, headers);
    // Put back at once, so that later calls of the test count as coming from the shop computer
    // again.
    api_->OverridePeerAddress("");
    return r;
  }

  // The rows run in order against one server, so what an earlier row changed, such as a sale, is
  // still there for the later ones. EXPECT_EQ lets the table go on after a mismatch, and the
  // message names the row and the phase.
  void Check(const Row* rows, size_t count, const char* when) {
    for (size_t i = 0; i < count; ++i) {
      const HttpResponse r = Call(rows[i]);
      EXPECT_EQ(GateVerdict(r), rows[i].verdict) << rows[i].name << " (" << when << "): " << r.status << " " << r.body;
    }
  }

  std::map<std::string, std::string> tokens_;
};

const TWho shop = TWho::kShop, stranger = TWho::kStranger;

TEST_F(RouteRightsTest, WithStaffAccessOffTheShopComputerIsTheOwnerAndAStrangerGetsNothing) {
  // No one has signed in here, so role is nullptr throughout and the caller's address and the
  // route decide the verdict.
  const Row rows[] = {
      {"shop reads the state", "GET", "/api/state", "", shop, nullptr, "pass"},
      {"shop saves the integrations", "POST", "/api/orvane/integrations", "{}", shop, nullptr, "pass"},
      {"shop previews the closing", "GET", "/api/report-preview?kind=summary", "", shop, nullptr, "pass"},
      // The probe from the Wi-Fi, staff access off.
      {"stranger types a confirmation", "POST", "/api/mpesa/incoming",
       R"({"txCode":"SLK4H7PQ2X","amount":100,"phone":"0712345678"})", stranger, nullptr, "pairingRequired"},
      {"stranger sells", "POST", "/api/sale", R"({"paymentMode":"Cash","cashKES":100})", stranger, nullptr,
       "pairingRequired"},
      {"stranger verifies a code", "POST", "/api/verify-code", R"({"code":"SLK4H7PQ2X"})", stranger, nullptr,
       "pairingRequired"},
      {"stranger reads unclaimed codes", "GET", "/api/state", "", stranger, nullptr, "pairingRequired"},
      {"stranger changes the settings", "POST", "/api/settings", R"({"shopName":"X"})", stranger, nullptr,
       "pairingRequired"},
      {"stranger changes the integrations", "POST", "/api/orvane/integrations", "{}", stranger, nullptr,
       "pairingRequired"},
      {"stranger downloads the ledger", "POST", "/api/orvane/backup/run-now", R"({"downloadBase64":true})", stranger,
       nullptr, "pairingRequired"},
      {"stranger exports reports", "POST", "/api/export-reports", "{}", stranger, nullptr, "pairingRequired"},
      {"stranger opens a URL", "POST", "/api/orvane/open-url", R"({"url":"https://example.com"})", stranger, nullptr,
       "pairingRequired"},
      {"stranger posts a notification", "POST", "/api/orvane/notify", R"({"title":"Paid","body":"KES 20,000"})",
       stranger, nullptr, "pairingRequired"},
      {"stranger replays through sync", "POST", "/api/orvane/sync/import", R"({"actions":[]})", stranger, nullptr,
       "pairingRequired"},
      {"stranger restores", "POST", "/api/orvane/backup/restore", "{}", stranger, nullptr, "pairingRequired"},
      {"stranger reads the callback key", "GET", "/api/c2b-callback-url", "", stranger, nullptr, "pairingRequired"},
      // A device is paired before it signs in; it may load the interface and ask.
      {"stranger reads the PIN pad", "GET", "/api/orvane/rbac/config", "", stranger, nullptr, "pairingRequired"},
      {"stranger signs in", "POST", "/api/orvane/rbac/login", R"({"userId":"admin","pin":"1234"})", stranger, nullptr,
       "pairingRequired"},
      {"stranger loads the interface", "GET", "/", "", stranger, nullptr, "pass"},
      {"stranger asks to be paired", "POST", "/api/orvane/pairing/request", "{}", stranger, nullptr, "pass"},
  };
  Check(rows, std::size(rows), "staff access off");
}

// The rows pin down which refusal wins. An unpaired address gives pairingRequired even with the
// owner's session; a call from the shop that needs a session and has none gives rbacRequired; a
// signed-in role gets ownerOnly on the owner's routes and rbacDenied where it lacks a right. So a
// manager passes on a restock, gets rbacDenied on a price and ownerOnly on a restore.
TEST_F(RouteRightsTest, WithStaffAccessOnEachRouteNeedsItsOneRight) {
  EnableStaff();
  // The bodies need only reach the gate: whether product 999 or prompt id x exists does not
  // matter, because the handler's own answer still reads as a pass.
  const Row rows[] = {
      // The shop computer before anyone signs in: reads only.
      {"shop reads the state", "GET", "/api/state", "", shop, nullptr, "pass"},
      {"shop sells unsigned", "POST", "/api/sale", R"({"paymentMode":"Cash","cashKES":100})", shop, nullptr,
       "rbacRequired"},
      {"shop previews unsigned", "GET", "/api/report-preview?kind=summary", "", shop, nullptr, "rbacRequired"},
      {"shop downloads a backup unsigned", "GET", "/api/orvane/backup/download?file=x", "", shop, nullptr,
       "rbacRequired"},
      // A cashier.
      {"cashier sells", "POST", "/api/sale", R"({"paymentMode":"Cash","cashKES":100})", shop, "cashier", "pass"},
      {"cashier restocks", "POST", "/api/product-restock", R"({"productID":1,"qty":5})", shop, "cashier", "rbacDenied"},
      {"cashier sets a price to 1", "POST", "/api/product-update", R"({"productID":1,"unitPrice":1})", shop, "cashier",
       "rbacDenied"},
      {"cashier downloads the register", "GET", "/api/export-file?name=sales.csv", "", shop, "cashier", "rbacDenied"},
      {"cashier previews the closing", "GET", "/api/report-preview?kind=closing", "", shop, "cashier", "rbacDenied"},
      {"cashier previews the register", "GET", "/api/report-preview?kind=register", "", shop, "cashier", "rbacDenied"},
      {"cashier exports reports", "POST", "/api/export-reports", "{}", shop, "cashier", "rbacDenied"},
      {"cashier saves staff access", "POST", "/api/orvane/rbac/save", R"({"enabled":true})", shop, "cashier",
       "ownerOnly"},
      {"cashier restores", "POST", "/api/orvane/backup/restore", "{}", shop, "cashier", "ownerOnly"},
      {"cashier runs a backup", "POST", "/api/orvane/backup/run-now", R"({"downloadBase64":true})", shop, "cashier",
       "ownerOnly"},
      {"cashier changes the integrations", "POST", "/api/orvane/integrations", "{}", shop, "cashier", "ownerOnly"},
      {"cashier changes the counter settings", "POST", "/api/counter-settings", R"({"maxDiscountPct":100})", shop,
       "cashier", "ownerOnly"},
      {"cashier restarts into an update", "POST", "/api/orvane/restart-update", "{}", shop, "cashier", "ownerOnly"},
      {"cashier opens a URL", "POST", "/api/orvane/open-url", R"({"url":"https://example.com"})", shop, "cashier",
       "ownerOnly"},
      {"cashier posts a notification", "POST", "/api/orvane/notify", R"({"title":"Paid"})", shop, "cashier",
       "ownerOnly"},
      {"cashier reads the callback key", "GET", "/api/c2b-callback-url", "", shop, "cashier", "ownerOnly"},
      {"cashier prints", "POST", "/api/orvane/hardware/print", R"({"printer":""})", shop, "cashier", "pass"},
      {"cashier sends an M-Pesa prompt", "POST", "/api/mpesa/stk/push", R"({"phone":"0722000111"})", shop, "cashier",
       "pass"},
      {"cashier watches a prompt", "GET", "/api/mpesa/stk/status?id=x", "", shop, "cashier", "pass"},
      {"cashier stops watching a prompt", "POST", "/api/mpesa/stk/cancel", R"({"id":"x"})", shop, "cashier", "pass"},
      {"cashier tests the Daraja keys", "POST", "/api/mpesa/daraja/test", "{}", shop, "cashier", "ownerOnly"},
      {"cashier registers for Pull", "POST", "/api/mpesa/daraja/register", "{}", shop, "cashier", "ownerOnly"},
      {"stranger sends an M-Pesa prompt", "POST", "/api/mpesa/stk/push", R"({"phone":"0722000111"})", stranger,
       "cashier", "pairingRequired"},
      // A manager: stock and reports, not prices or the owner's actions.
      {"manager restocks", "POST", "/api/product-restock", R"({"productID":1,"qty":5})", shop, "manager", "pass"},
      {"manager previews the closing", "GET", "/api/report-preview?kind=closing", "", shop, "manager", "pass"},
      {"manager sets a price", "POST", "/api/product-update", R"({"productID":1,"unitPrice":1})", shop, "manager",
       "rbacDenied"},
      {"manager restores", "POST", "/api/orvane/backup/restore", "{}", shop, "manager", "ownerOnly"},
      // An accountant downloads; the owner does the owner's.
      {"accountant downloads the register", "GET", "/api/export-file?name=sales.csv", "", shop, "accountant", "pass"},
      {"owner sets a price", "POST", "/api/product-update", R"({"productID":999,"unitPrice":1})", shop, "admin",
       "pass"},
      {"owner reads the callback key", "GET", "/api/c2b-callback-url", "", shop, "admin", "pass"},
      {"owner restarts into an update", "POST", "/api/orvane/restart-update", "{}", shop, "admin", "pass"},
      // A stranger with a session is still a stranger.
      {"stranger with the owner's session", "GET", "/api/state", "", stranger, "admin", "pairingRequired"},
      {"stranger with a cashier's session sells", "POST", "/api/sale", R"({"paymentMode":"Cash","cashKES":100})",
       stranger, "cashier", "pairingRequired"},
  };
  Check(rows, std::size(rows), "staff access on");
}

}  // namespace

namespace {

// Books one sale and then reads the same state with each role's session, so a difference between
// the replies comes from the role.
TEST_F(RouteRightsTest, TheStateShowsMoneyTotalsOnlyToThoseWhoMayViewFinancials) {
  EnableStaff();
  // The sale needs a session because staff access is on. Here the token travels in the body as
  // _orvToken instead of in the X-Tendaro-Session header. This one sale is the saleCount of 1
  // expected below.
  ASSERT_EQ(
      PostJson("/api/sale", json{{"paymentMode", "Cash"}, {"cashKES", 250}, {"_orvToken", tokens_["admin"]}})["ok"],
      true);
  struct Case {
    const char* role;
    bool financials;
  } cases[] = {{"admin", true}, {"manager", true}, {"accountant", true}, {"cashier", false}};
  for (const Case& c : cases) {
    HttpResponse r =
        testing_support::HttpCall(port_, "GET", "/api/state", "", {{"X-Tendaro-Session", tokens_[c.role]}});
    ASSERT_EQ(r.status, 200) << c.role;
    // state is const, so operator[] may only be used on keys that are present: kpis and
    // defaultReportHTML have to be in each reply, the cashier's included.
    const json state = r.Json();
    EXPECT_EQ(state["financials"], c.financials) << c.role;
    // For a cashier the totals must be absent, not zero or null, so the test asks for the key and
    // not its value. The report differs: its key stays and its text is empty.
    EXPECT_EQ(state["kpis"].contains("totalSalesKES"), c.financials) << c.role;
    EXPECT_EQ(state.contains("totalCreditBookKES"), c.financials) << c.role;
    EXPECT_EQ(state["defaultReportHTML"].get<std::string>().empty(), !c.financials) << c.role;
    EXPECT_EQ(state["kpis"]["saleCount"], 1) << c.role << ": counts stay";
  }
}

}  // namespace
