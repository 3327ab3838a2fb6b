// Changes of prices, stock and credit limits through the real server: each
// is in the staff audit log with who made it, and a credit limit above the
// owner's setting needs the owner or a manager.
#include "devices.h"
#include "paths.h"
#include "test_support.h"

using nlohmann::json;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Makes changes through the HTTP endpoints and then reads the staff audit log from the
// configuration file on disk, so the tests see what was really saved. The constructor adds one
// product, which is why the log already has an entry when a test begins. Who made a change depends
// on the peer address set on the server or on the token in the request body, and CreditSale() lets
// a test vary that token. The tests run in sequence against one ledger, so later expectations
// build on earlier calls.
class ChangeAuditTest : public ServerTest {
 protected:
  // clock_ is already pinned here, since members are initialised before the constructor body runs.
  // EXPECT is used because GoogleTest's ASSERT macros cannot be used in a constructor.
  ChangeAuditTest() {
    EXPECT_EQ(PostJson("/api/product", {{"name", "Sugar 1kg"}, {"unitPrice", 120}, {"stockQty", 10}})["ok"], true);
  }
  // Gives a null JSON value when the file cannot be read, which Audit() turns into an empty list.
  // Text that is not JSON makes json::parse throw.
  json StaffConfig() const {
    std::string text;
    return platform::ReadWholeFile(folder_.Path() + "data/orvane_rbac.json", text) ? json::parse(text) : json();
  }
  // The audit log's events, oldest first, each "actor: event".
  std::vector<std::string> Audit() const {
    std::vector<std::string> lines;
    const json config = StaffConfig();
    // Needed because config is const: operator[] must not be used on a const JSON value for a key
    // it lacks.
    if (!config.contains("auditLog")) return lines;
    // The file holds the newest entry first, so inserting each one at the front reverses the
    // order.
    for (const auto& entry : config["auditLog"])
      lines.insert(lines.begin(), entry["actor"].get<std::string>() + ": " + entry["event"].get<std::string>());
    return lines;
  }
  // The HTTP status is added to the reply so that one comparison can cover both. Without a token
  // the member is left out, not sent empty.
  json CreditSale(const std::string& name, double limit, double amount, const std::string& token = "") {
    json body = {{"customerName", name}, {"creditLimitKES", limit}, {"amountKES", amount}};
    if (!token.empty()) body["_orvToken"] = token;
    auto r = Post("/api/credit-sale", body);
    json reply = r.Json();
    reply["status"] = r.status;
    return reply;
  }
  PinnedClock clock_{2026, 3, 14, 9, 0, 0};
};

TEST_F(ChangeAuditTest, PriceStockAndLimitChangesAreAuditedWithWhoMadeThem) {
  ASSERT_EQ(PostJson("/api/product-update", {{"productID", 1}, {"unitPrice", 100}})["ok"], true);
  ASSERT_EQ(PostJson("/api/product-update", {{"productID", 1}, {"name", "Sugar 1 kg"}})["ok"], true)
      << "a correction that keeps the price";
  ASSERT_EQ(PostJson("/api/product-restock", {{"productID", 1}, {"qty", 5}, {"note", "Mumias delivery"}})["ok"], true);
  ASSERT_EQ(PostJson("/api/stock-return", {{"productID", 1}, {"qty", 2}})["ok"], true);
  ASSERT_EQ(PostJson("/api/stock-return", {{"productID", 1}, {"qty", 3}, {"returnType", "Supplier Return"}})["ok"],
            true);
  ASSERT_EQ(PostJson("/api/stock-return", {{"productName", "Loose item"}, {"qty", 1}})["ok"], true)
      << "no catalogue item: no stock changes";
  ASSERT_EQ(CreditSale("Juma", 2000, 500)["ok"], true);
  // A limit of 0 on an existing account leaves its 2,000 alone, and the name finds that account
  // whatever its case.
  ASSERT_EQ(CreditSale("juma", 0, 100)["ok"], true) << "the limit kept";
  ASSERT_EQ(CreditSale("Juma", 4000, 100)["ok"], true);
  ASSERT_EQ(PostJson("/api/counter-settings", {{"creditLimitWithoutManagerKES", 0}})["ok"], true);

  api_->Manager()->devices.SetTrustEveryDevice(true);  // a device the shop knows
  // Requests from here on count as coming from this address, until the empty string ends the
  // override.
  api_->OverridePeerAddress("192.168.1.50");
  ASSERT_EQ(PostJson("/api/product-update", {{"productID", 1}, {"unitPrice", 1}})["ok"], true);
  api_->OverridePeerAddress("");

  // The list is compared whole, so it also proves what is not logged: the rename, the loose item
  // and the kept limit. The stock runs 10 + 5 = 15, + 2 = 17, - 3 = 14.
  EXPECT_EQ(Audit(), (std::vector<std::string>{
                         "Shop computer: Item Sugar 1kg added at KES 120.00, stock 10",
                         "Shop computer: Price of Sugar 1kg changed from KES 120.00 to KES 100.00",
                         "Shop computer: Stock of Sugar 1 kg: +5 (restock: Mumias delivery), now 15",
                         "Shop computer: Stock of Sugar 1 kg: +2 (customer return), now 17",
                         "Shop computer: Stock of Sugar 1 kg: -3 (supplier return), now 14",
                         "Shop computer: Credit account for Juma opened with a limit of KES 2,000.00",
                         "Shop computer: Credit limit of Juma changed from KES 2,000.00 to KES 4,000.00",
                         "Shop computer: Credit limit allowed without a manager changed from KES 5,000.00 to no cap",
                         "Device at 192.168.1.50: Price of Sugar 1 kg changed from KES 100.00 to KES 1.00",
                     }));
}

TEST_F(ChangeAuditTest, ACreditLimitAboveTheSettingNeedsTheOwnerOrAManager) {
  const std::string refusal =
      "Only the owner or a manager can give a credit limit above KES 5,000.00. Ask them to approve KES 1,000,000.00.";
  // Staff access off: the shop computer is the owner.
  api_->Manager()->devices.SetTrustEveryDevice(true);  // a device the shop knows
  api_->OverridePeerAddress("192.168.1.50");
  json r = CreditSale("Wafula", 1000000, 50000);
  EXPECT_EQ(r, json({{"ok", false}, {"rbacDenied", true}, {"error", refusal}, {"status", 403}}));
  EXPECT_EQ(CreditSale("Wafula", 5000, 1000)["ok"], true) << "up to the setting";
  r = CreditSale("Wafula", 8000, 1000);
  EXPECT_EQ(r["status"], 403) << "raising an account above it";
  api_->OverridePeerAddress("");
  EXPECT_EQ(CreditSale("Wafula", 1000000, 50000)["ok"], true);
  // Only the accepted sales are owed: 1,000 + 50,000. Either refused sale would have raised the
  // sum.
  EXPECT_EQ(Get("/api/state").Json()["totalCreditBookKES"], 51000.0);

  // Staff access on: a cashier is refused, a manager may.
  const json staff = json::array(
      {{{"id", "usr-admin"}, {"name", "Owner"}, {"username", "admin"}, {"roleId", "admin"}, {"pin", "1234"}},
       {{"id", "usr-mary"}, {"name", "Mary"}, {"username", "mary"}, {"roleId", "cashier"}, {"pin", "2222"}},
       {{"id", "usr-kamau"}, {"name", "Kamau"}, {"username", "kamau"}, {"roleId", "manager"}, {"pin", "4444"}}});
  ASSERT_EQ(Post("/api/orvane/rbac/save", json{{"enabled", true}, {"users", staff}}).status, 200);
  // Logs in with the PIN and returns the token that later requests send as _orvToken.
  auto token = [this](const char* user, const char* pin) {
    return PostJson("/api/orvane/rbac/login", {{"userId", user}, {"pin", pin}})["token"].get<std::string>();
  };
  const std::string mary = token("usr-mary", "2222"), kamau = token("usr-kamau", "4444");
  // No address override is active now, so with staff access on the cashier's role decides, even at
  // the shop computer.
  EXPECT_EQ(CreditSale("Akinyi", 1000000, 100, mary)["status"], 403);
  EXPECT_EQ(CreditSale("Akinyi", 1000000, 100, kamau)["ok"], true);
  // The last entry is the newest. It says "opened", so Mary's refused attempt had left no account
  // behind.
  EXPECT_EQ(Audit().back(), "Kamau: Credit account for Akinyi opened with a limit of KES 1,000,000.00");
  ASSERT_EQ(PostJson("/api/counter-settings",
                     {{"creditLimitWithoutManagerKES", 0}, {"_orvToken", token("usr-admin", "1234")}})["ok"],
            true);
  EXPECT_EQ(CreditSale("Odhiambo", 1000000, 100, mary)["ok"], true) << "0: no cap";
}

TEST_F(ChangeAuditTest, TheCounterSettingIsCheckedAndShown) {
  // One value below the range, one number sent as text and one above the upper bound of 1e9.
  for (const json& body : {json{{"creditLimitWithoutManagerKES", -1}}, json{{"creditLimitWithoutManagerKES", "9000"}},
                           json{{"creditLimitWithoutManagerKES", 2e9}}}) {
    EXPECT_EQ(PostJson("/api/counter-settings", body),
              json({{"ok", false}, {"error", "Please enter a credit limit from KES 0 (no cap) to KES 1,000,000,000."}}))
        << body;
  }
  // The credit limit of 9000 is valid by itself. Both settings must be checked before either is
  // saved, or the 5000 below would already be 9000.
  ASSERT_EQ(
      PostJson("/api/counter-settings", {{"maxLineDiscountPct", 150}, {"creditLimitWithoutManagerKES", 9000}})["ok"],
      false);
  EXPECT_EQ(Get("/api/state").Json()["catalogueExtras"]["creditLimitWithoutManagerKES"], 5000.0)
      << "a refused discount saves nothing";
  ASSERT_EQ(PostJson("/api/counter-settings", {{"creditLimitWithoutManagerKES", 9000}})["ok"], true);
  const json extras = Get("/api/state").Json()["catalogueExtras"];
  EXPECT_EQ(extras["creditLimitWithoutManagerKES"], 9000.0);
  EXPECT_EQ(extras["maxLineDiscountPct"], 0.0) << "a setting not given is kept";
}

}  // namespace
