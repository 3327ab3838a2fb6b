// Staff access through the real server: turning it on, sign-in and its
// throttle, the gate in front of every endpoint, the audit log, and what
// another device on the shop's network may do.
#include <sys/stat.h>

#include <regex>

#include "clock.h"
#include "crypto.h"
#include "paths.h"
#include "test_support.h"

using testing_support::HttpResponse;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// The unsalted hash of PIN 1234 for usr-admin, the same value staff_rules_test.cpp expects from
// staff::PinHash. It is a literal, so a change to the old hash form fails the upgrade test instead
// of passing along with it.
constexpr const char* kOwnerHash = "56ae5b0028fb7c14a7e7b77b4b6e757b87da2f0827f8ad309ef778182f047c80";
// These bodies are compared whole, so a changed word or member order fails the tests. rbacRequired
// means no valid session was shown, while rbacDenied means the request was recognised but not
// permitted.
constexpr const char* kSignInRequired =
    R"({"ok":false,"rbacRequired":true,"error":"Please sign in with your staff account to perform this action."})";
constexpr const char* kRestricted =
    R"({"ok":false,"rbacDenied":true,"error":"This action is restricted by your administrator."})";
constexpr const char* kNoExport =
    R"({"ok":false,"rbacDenied":true,"error":"Your account does not have permission to export or download data."})";
constexpr const char* kNoFinancials =
    R"({"ok":false,"rbacDenied":true,"error":"Your account cannot view financial reports and totals."})";
// Expected in two situations: a role other than owner reaching for an owner's action, and another
// device trying to set up staff access while it is still off.
constexpr const char* kOwnerOnly =
    R"({"ok":false,"rbacDenied":true,"ownerOnly":true,"error":"Only the owner can do this: at the shop computer, or signed in as the owner."})";
// A cashier gets this text too when adding a product, although the cashier role may create sales,
// because a new catalogue item needs the edit right.
constexpr const char* kReadOnly =
    R"({"ok":false,"rbacDenied":true,"error":"Your account has read-only access and cannot create or modify records."})";

// The role id goes in exactly as given, so a test can write "ADMIN" to check that case does not
// matter.
json Staff(const char* id, const char* name, const char* username, const char* role, const char* pin) {
  json user = {{"id", id}, {"name", name}, {"username", username}, {"roleId", role}, {"active", true}};
  // A null PIN leaves the member out of the request altogether, which is how the tests describe an
  // account that has no PIN or whose PIN is not being changed.
  if (pin) user["pin"] = pin;
  return user;
}

// The order matters: tests reach accounts by position, with 0 the owner, 1 the cashier, 2 the
// viewer and 3 the manager. A new account belongs at the end, and the checks that expect four
// users must follow.
json ShopStaff() {
  return json::array({Staff("usr-admin", "Admin / Owner", "admin", "admin", "1234"),
                      Staff("usr-mary", "Mary Wanjiku", "mary", "cashier", "2222"),
                      Staff("usr-otieno", "Otieno", "otieno", "viewer", "3333"),
                      Staff("usr-kamau", "Kamau", "kamau", "manager", "4444")});
}

// Tests send requests to the running server, then check both the reply and the configuration file
// on disk. The usual path is Enable, then Token for a session, then requests carrying that token
// as _orv_tok. The place a request comes from is a switch on api_ that stays set until it is
// changed, so a test that moves to another device must move back before it expects the shop
// computer's treatment.
class StaffAccessTest : public ServerTest {
 protected:
  // The parts are joined without a separator, so folder_.Path() has to end with one.
  std::string ConfigPath() const { return folder_.Path() + "data/orvane_rbac.json"; }
  // Reads the disk on each call, so a check made after a request sees what that request really
  // stored, not what its reply claimed.
  json ConfigFile() const {
    std::string text;
    // An unreadable or absent file gives a null value, while text that is not JSON makes parse
    // throw and fails the test.
    if (!platform::ReadWholeFile(ConfigPath(), text)) return json();
    return json::parse(text);
  }
  // Turns staff access on from the shop computer with the owner (PIN 1234),
  // a cashier (2222), a viewer (3333) and a manager (4444).
  HttpResponse Enable() { return Post("/api/orvane/rbac/save", json{{"enabled", true}, {"users", ShopStaff()}}); }
  // The value may be an id such as usr-admin or a username such as mary, since the server looks
  // for either. Nothing is checked here, so refused sign-ins use this as well.
  HttpResponse Login(const std::string& user, const std::string& pin) {
    return Post("/api/orvane/rbac/login", json{{"userId", user}, {"pin", pin}});
  }
  // Each call is a real sign-in that also writes an audit entry, which matters to tests that look
  // at the newest entry or count them. A refusal is recorded as a failure, but the test goes on
  // with an empty token, because a refused reply has no token member to read.
  std::string Token(const std::string& user, const std::string& pin) {
    HttpResponse r = Login(user, pin);
    EXPECT_EQ(r.status, 200) << user << ": " << r.body;
    return r.status == 200 ? r.Json()["token"].get<std::string>() : "";
  }
  // Requests from now on come from another device on the shop's network,
  // one the shop knows (here every device on the network is trusted): what
  // these tests look at is staff access, not pairing.
  void FromAnotherDevice() {
    api_->Manager()->devices.SetTrustEveryDevice(true);
    api_->OverridePeerAddress("192.168.1.50");
  }
  // Only the address is put back. The device setting made by FromAnotherDevice stays on for the
  // rest of the test.
  void FromShopComputer() { api_->OverridePeerAddress(""); }
  // The log is stored newest first, so index 0 is the entry written last. Reading it from the file
  // also shows that the entry was saved.
  std::string Latest(const char* member) { return ConfigFile()["auditLog"][0][member].get<std::string>(); }
};

// Nothing has been saved at this point, so the configuration in the reply is the built-in one.
TEST_F(StaffAccessTest, WhileOffEveryRequestPassesAndTheOwnerIsCurrent) {
  HttpResponse r = Get("/api/orvane/rbac/config");
  ASSERT_EQ(r.status, 200);
  json config = r.Json();
  EXPECT_EQ(config["enabled"], false);
  EXPECT_EQ(config["roles"].size(), 5u);
  EXPECT_EQ(config["currentUser"]["id"], "usr-admin");
  EXPECT_EQ(config["currentUser"]["hasPin"], false);
  EXPECT_FALSE(config.contains("token"));
  // This has to come before anything that may save, as it shows that asking for the configuration
  // does not create the file.
  EXPECT_FALSE(std::filesystem::exists(ConfigPath())) << "reading writes nothing";

  // The shop computer goes first because the switch to another device stays in force. Both passes
  // expect the same answers.
  for (bool device : {false, true}) {
    if (device) FromAnotherDevice();
    EXPECT_EQ(Post("/api/product", json{{"name", "Unga 2kg"}, {"unitPrice", 210}}).Json()["ok"], true);
    EXPECT_EQ(Get("/api/state").status, 200);
    // Only a demand to sign in is ruled out; any other status is accepted here.
    EXPECT_EQ(Get("/api/orvane/backup/status").status == 401, false);
  }
}

// Each refused save must leave no file behind. The same request is then tried from two places to
// show that the place decides.
TEST_F(StaffAccessTest, SavesThatWouldLockTheShopOutAreRefused) {
  json inactiveOwner = Staff("usr-admin", "Admin / Owner", "admin", "admin", "1234");
  inactiveOwner["active"] = false;
  struct Case {
    const char* name;
    json body;
    const char* error;
  } cases[] = {
      {"only owner suspended",
       {{"users", json::array({inactiveOwner})}},
       "At least one active Owner / Administrator account must remain enabled."},
      {"no owner",
       {{"users", json::array({Staff("usr-mary", "Mary", "mary", "cashier", "2222")})}},
       "At least one active Owner / Administrator account must remain enabled."},
      {"on without an owner PIN",
       {{"enabled", true}, {"users", json::array({Staff("usr-admin", "Owner", "admin", "admin", nullptr)})}},
       "Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access."},
      {"PIN of 3 digits",
       {{"users", json::array({Staff("usr-admin", "Owner", "admin", "admin", "123")})}},
       "A staff PIN must be 4 to 8 digits."},
      {"PIN of 9 digits",
       {{"users", json::array({Staff("usr-admin", "Owner", "admin", "admin", "123456789")})}},
       "A staff PIN must be 4 to 8 digits."},
      {"PIN with letters",
       {{"users", json::array({Staff("usr-admin", "Owner", "admin", "ADMIN", "12ab")})}},
       "A staff PIN must be 4 to 8 digits."},
  };
  // The cases share one server. As none of them is saved, each one meets the same untouched
  // configuration, and a single check for the file afterwards covers them all.
  for (const Case& c : cases) {
    HttpResponse r = Post("/api/orvane/rbac/save", c.body);
    EXPECT_EQ(r.status, 422) << c.name;
    // The expected JSON is put together by hand, which works as long as the messages hold no
    // quotes or backslashes that would need escaping.
    EXPECT_EQ(r.body, std::string(R"({"ok":false,"error":")") + c.error + "\"}") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(ConfigPath())) << "nothing saved";

  // While staff access is off, only the shop computer may set it up.
  FromAnotherDevice();
  // The same body is accepted below from the shop computer, so this refusal is about where the
  // request came from and not about its contents.
  HttpResponse r = Enable();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, kOwnerOnly);
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
  FromShopComputer();
  EXPECT_EQ(Enable().status, 200);
}

// Collects the replies that describe users and searches them for the hashes read from disk, then
// checks when a save keeps a hash and when it replaces it.
TEST_F(StaffAccessTest, PinsAreStoredAsHashesThatNoReplyShows) {
  HttpResponse r = Enable();
  ASSERT_EQ(r.status, 200) << r.body;
  json reply = r.Json();
  EXPECT_EQ(reply["enabled"], true);
  // The token is a fixed prefix and 24 uppercase hex digits, which is 12 bytes.
  EXPECT_TRUE(std::regex_match(reply["token"].get<std::string>(), std::regex("ORVSESS-[0-9A-F]{24}")));
  EXPECT_EQ(reply["currentUser"]["id"], "usr-admin") << "a save without a token signs the owner in";
  EXPECT_EQ(reply["auditLog"][0]["event"], "Updated staff users, roles & screen permissions");
  for (const json& user : reply["users"]) EXPECT_EQ(user["hasPin"], true) << user["id"];

  json file = ConfigFile();
  // Four parts separated by dollar signs: the label, the number of iterations, a salt of 32 hex
  // digits (16 bytes) and a hash of 64 hex digits (32 bytes).
  const std::regex salted(R"(pbkdf2-sha256\$[0-9]+\$[0-9a-f]{32}\$[0-9a-f]{64})");
  for (const json& user : file["users"])
    EXPECT_TRUE(std::regex_match(user["pinHash"].get<std::string>(), salted)) << user["pinHash"];
  // Kept in the order of the users, because the later checks compare hash and account by index.
  std::vector<std::string> hashes;
  for (const json& user : file["users"]) {
    EXPECT_FALSE(user.contains("pin")) << user["id"];
    hashes.push_back(user["pinHash"]);
  }
  const std::string owner = reply["token"];
  // The order counts: entry 2 is the configuration as the owner sees it, and its user list is sent
  // back in the save below. The last entry asks without any session.
  std::vector<HttpResponse> replies = {r, Login("mary", "2222"), Get("/api/orvane/rbac/config?_orv_tok=" + owner),
                                       Get("/api/orvane/rbac/config")};
  // A save that sends the users back as the interface shows them (no PIN)
  // keeps every stored hash.
  json shown = replies[2].Json()["users"];
  replies.push_back(Post("/api/orvane/rbac/save", json{{"token", owner}, {"users", shown}}));
  ASSERT_EQ(replies.back().status, 200) << replies.back().body;
  // Searching for the member name alone would miss a hash sent under another name, so the hash
  // values are searched for as well.
  for (const HttpResponse& each : replies) {
    EXPECT_EQ(each.body.find("pinHash"), std::string::npos) << each.body;
    for (const std::string& hash : hashes) EXPECT_EQ(each.body.find(hash), std::string::npos) << each.body;
  }
  // Salts are random, so an unchanged value shows that the stored hash was kept and not worked out
  // again from the PIN.
  for (size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(ConfigFile()["users"][i]["pinHash"], hashes[i]) << i;
  EXPECT_EQ(Login("mary", "2222").status, 200);

  // A new PIN replaces the hash.
  shown[1]["pin"] = "56789";
  ASSERT_EQ(Post("/api/orvane/rbac/save", json{{"token", owner}, {"users", shown}}).status, 200);
  EXPECT_NE(ConfigFile()["users"][1]["pinHash"], hashes[1]);
  // One wrong PIN is below the three that start a wait, so the next sign-in is answered at once.
  EXPECT_EQ(Login("mary", "2222").status, 401);
  EXPECT_EQ(Login("mary", "56789").status, 200);
}

// Tries the three ways to approve a save in turn: a session of the wrong role, a wrong owner PIN
// and the right one.
TEST_F(StaffAccessTest, SavingNeedsAnOwnerSessionOrTheOwnerPin) {
  ASSERT_EQ(Enable().status, 200);
  const std::string cashier = Token("mary", "2222");
  // The cashier is known but lacks the right, hence 403. The wrong owner PIN below identifies
  // nobody, hence 401.
  HttpResponse r = Post("/api/orvane/rbac/save", json{{"token", cashier}, {"autoLockMinutes", 5}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, kOwnerOnly);
  r = Post("/api/orvane/rbac/save", json{{"adminPin", "9999"}, {"autoLockMinutes", 5}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, kSignInRequired);
  // Read from the file, so it shows that neither refused save stored its 5 minutes.
  EXPECT_EQ(ConfigFile()["autoLockMinutes"], 0);

  // No session is sent. The owner PIN alone approves the save and makes the owner both the current
  // user of the reply and the actor in the log. The auditNote replaces the standard text of the
  // entry.
  r = Post("/api/orvane/rbac/save", json{{"adminPin", "1234"}, {"autoLockMinutes", 5}, {"auditNote", "Lock after 5"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["autoLockMinutes"], 5);
  EXPECT_EQ(r.Json()["currentUser"]["id"], "usr-admin");
  EXPECT_EQ(Latest("event"), "Lock after 5");
  EXPECT_EQ(Latest("actor"), "Admin / Owner");
}

// One request for the gate to judge. The who member is a key into the test's token map and has to
// match one of its names.
struct GateCase {
  const char* name;
  const char* method;
  const char* target;
  const char* who;  // "" no token
  int status;
  // When this is null the request should get past the gate, and the body must then hold no member
  // starting with "rbac".
  const char* reply = nullptr;  // the refusal, when refused
};

TEST_F(StaffAccessTest, TheGateChecksEveryRequestAgainstTheSignedInRole) {
  ASSERT_EQ(Enable().status, 200);
  // The sign-ins come first so that one session per role serves the whole table. A name not listed
  // here would be inserted by operator[] with an empty token, and its case would run without a
  // session.
  std::map<std::string, std::string> tokens = {{"cashier", Token("mary", "2222")},
                                               {"viewer", Token("otieno", "3333")},
                                               {"manager", Token("kamau", "4444")},
                                               {"owner", Token("admin", "1234")},
                                               {"", ""}};
  // These requests come from the shop computer, where the listed reads pass without a session but
  // the write and the backup download do not. A cashier lacks both the export and the financial
  // right: export-reports answers with the financial refusal, export-file with the export one.
  const GateCase cases[] = {
      {"state without a session", "GET", "/api/state", "", 200},
      {"a read without a session", "GET", "/api/sale-view", "", 200},
      {"a write without a session", "POST", "/api/sale", "", 401, kSignInRequired},
      {"backup status without a session", "GET", "/api/orvane/backup/status", "", 200},
      {"a backup download without a session", "GET", "/api/orvane/backup/download", "", 401, kSignInRequired},
      {"cashier sells", "POST", "/api/sale", "cashier", 200},
      {"cashier verifies a code", "POST", "/api/verify-code", "cashier", 200},
      {"cashier exports", "POST", "/api/export-reports", "cashier", 403, kNoFinancials},
      {"cashier downloads the register", "GET", "/api/export-file", "cashier", 403, kNoExport},
      {"cashier changes settings", "POST", "/api/settings", "cashier", 403, kOwnerOnly},
      {"cashier types a confirmation", "POST", "/api/mpesa/incoming", "cashier", 403, kRestricted},
      {"cashier imports a statement", "POST", "/api/import-mpesa-csv", "cashier", 403, kRestricted},
      {"cashier deletes a customer", "DELETE", "/api/orvane/customers", "cashier", 403, kRestricted},
      {"viewer adds a product", "POST", "/api/product", "viewer", 403, kReadOnly},
      {"viewer previews a report", "POST", "/api/report-preview", "viewer", 403, kNoFinancials},
      {"manager previews a report", "POST", "/api/report-preview", "manager", 200},
      {"manager changes settings", "POST", "/api/settings", "manager", 403, kOwnerOnly},
      {"manager exports", "POST", "/api/export-reports", "manager", 200},
      {"owner changes settings", "POST", "/api/settings", "owner", 200},
      {"owner types a confirmation", "POST", "/api/mpesa/incoming", "owner", 200},
  };
  // The same body goes with each request, whatever the endpoint reads from it. An endpoint may
  // still turn it down for its own reasons, which does not count as a refusal by the gate.
  const std::string body = R"({"mpesaCode":"QGATE00001","txCode":"QGATE00001","amountKES":10,"csvText":""})";
  for (const GateCase& c : cases) {
    const std::string& token = tokens[c.who];
    const std::string target = std::string(c.target) + (token.empty() ? "" : "?_orv_tok=" + token);
    HttpResponse r = testing_support::HttpCall(port_, c.method, target, body);
    if (c.reply) {
      EXPECT_EQ(r.status, c.status) << c.name;
      EXPECT_EQ(r.body, c.reply) << c.name;
    } else {
      EXPECT_EQ(r.body.find("\"rbac"), std::string::npos) << c.name << ": " << r.body;
    }
  }

  // The token from the query wins over the one in the body (a new catalogue
  // item needs the edit right: the manager's, not the cashier's).
  const json product = {{"name", "Sukari 1kg"}, {"unitPrice", 180}};
  // The two tokens are given both ways round. With the manager in the query and the viewer in the
  // body the product is accepted; with the places swapped it is refused.
  json withViewer = product;
  withViewer["_orvToken"] = tokens["viewer"];
  EXPECT_EQ(Post("/api/product?_orv_tok=" + tokens["manager"], withViewer).Json()["ok"], true);
  json withManager = product;
  withManager["name"] = "Sukari 2kg";
  withManager["_orvToken"] = tokens["manager"];
  // The identical body is accepted on the next line once the query token is gone, so the refusal
  // comes from the viewer's token in the query.
  EXPECT_EQ(Post("/api/product?_orv_tok=" + tokens["viewer"], withManager).body, kReadOnly);
  EXPECT_EQ(Post("/api/product", withManager).Json()["ok"], true) << "the body's token alone";
  EXPECT_EQ(Post("/api/product?_orv_tok=" + tokens["cashier"], withManager).body, kReadOnly);

  // An owner whose role id is written "ADMIN" keeps every right after the
  // admin role is gone.
  json users = ShopStaff();
  // Leaving the PIN out makes the save keep the owner's stored hash.
  users[0].erase("pin");
  users[0]["roleId"] = "ADMIN";
  // Asked for with the owner's token, because without a session the reply lists no roles.
  json roles = Get("/api/orvane/rbac/config?_orv_tok=" + tokens["owner"]).Json()["roles"];
  ASSERT_EQ(roles.size(), 5u);
  // The admin role comes first among the built-in ones, so this takes away the role the owner's
  // account refers to.
  roles.erase(0);
  ASSERT_EQ(Post("/api/orvane/rbac/save", json{{"token", tokens["owner"]}, {"roles", roles}, {"users", users}}).status,
            200);
  EXPECT_EQ(Post("/api/settings?_orv_tok=" + tokens["owner"], json{{"shopName", "Duka"}}).Json()["ok"], true);
  // No customer is named, so the endpoint may answer with an error of its own; only a refusal by
  // the gate is ruled out.
  EXPECT_EQ(testing_support::HttpCall(port_, "DELETE", "/api/orvane/customers?_orv_tok=" + tokens["owner"])
                .body.find("rbacDenied"),
            std::string::npos);
}

// Goes through an account's life in order: unknown, wrong PIN, signed in, suspended, signed out.
// After the steps that write an entry, the newest one is checked for event and actor.
TEST_F(StaffAccessTest, SignInsAndFailuresAreAuditedAndSuspendedAccountsRefusedFirst) {
  ASSERT_EQ(Enable().status, 200);
  HttpResponse r = Login("usr-nobody", "1234");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"User account not found."})");

  r = Login("mary", "2223");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Incorrect PIN. Please try again."})");
  EXPECT_EQ(Latest("event"), "Failed PIN sign-in attempt blocked");
  EXPECT_EQ(Latest("actor"), "Mary Wanjiku");

  // The username is in capitals and the PIN has blanks around it; both are still recognised.
  r = Post("/api/orvane/rbac/login", json{{"username", "MARY"}, {"pin", " 2222 "}});
  ASSERT_EQ(r.status, 200) << r.body;
  json reply = r.Json();
  EXPECT_EQ(reply["user"]["id"], "usr-mary");
  EXPECT_EQ(reply["config"]["currentUser"]["id"], "usr-mary");
  EXPECT_EQ(reply["config"]["token"], reply["token"]);
  EXPECT_EQ(Latest("event"), "Signed in (cashier)");

  // A suspended account is refused before its PIN is looked at, and its
  // open session stops counting at once.
  const std::string viewer = Token("otieno", "3333");
  json users = ShopStaff();
  // Without PINs in the request the stored hashes stay, so the suspension is the only change to
  // these accounts.
  for (json& u : users) u.erase("pin");
  users[2]["active"] = false;
  ASSERT_EQ(Post("/api/orvane/rbac/save", json{{"adminPin", "1234"}, {"users", users}}).status, 200);
  // Taken after the save, because the save adds an entry of its own.
  const size_t entries = ConfigFile()["auditLog"].size();
  // 0000 is not this account's PIN. Had it been compared, a failed attempt would have been logged,
  // so the unchanged count below shows that the suspension was looked at first.
  r = Login("otieno", "0000");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"This staff account is currently suspended. Contact your administrator."})");
  EXPECT_EQ(ConfigFile()["auditLog"].size(), entries) << "no PIN was tried";
  // With a live session a viewer would be told that financial reports are not allowed. Being asked
  // to sign in instead shows that the session itself no longer counts.
  EXPECT_EQ(Post("/api/report-preview?_orv_tok=" + viewer, json{{"kind", "summary"}}).body, kSignInRequired);

  // Signing out ends the session.
  const std::string cashier = reply["token"];
  EXPECT_EQ(Post("/api/orvane/rbac/logout", json{{"token", cashier}}).body, R"({"ok":true})");
  EXPECT_EQ(Latest("event"), "Signed out / locked workstation");
  // The request carries only the token, so the name must be taken from the session before it is
  // ended.
  EXPECT_EQ(Latest("actor"), "Mary Wanjiku");
  EXPECT_EQ(Post("/api/sale?_orv_tok=" + cashier, json{{"productID", 1}}).body, kSignInRequired);
}

// Moves a pinned clock through the whole series of waits, so an hour's worth of rules is checked
// without real waiting.
TEST_F(StaffAccessTest, WrongPinsAreThrottledWithoutWaitingForTheClock) {
  PinnedClock clock(2026, 12, 15, 9, 0, 0);
  int elapsed = 0;
  // Adds up the seconds since 9:00:00 and passes the total as the seconds argument, so
  // MakeLocalTime has to carry values above 59. After the waits 1, 2, 4, 8, 16 and 32 the total is
  // 63, meaning 9:01:03.
  auto after = [&](int seconds) {
    elapsed += seconds;
    platform::PinClock(platform::MakeLocalTime(2026, 12, 15, 9, 0, elapsed));
  };
  ASSERT_EQ(Enable().status, 200);
  // The first three wrong PINs are answered without any wait between them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login("mary", "0000").status, 401) << i;
  // The fourth try waits, even with the right PIN; another account does not.
  HttpResponse r = Login("mary", "2222");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.Json()["error"], "Too many incorrect PINs. Please wait 1 second before trying again.");
  EXPECT_EQ(r.Json()["retryAfterSeconds"], 1);
  EXPECT_EQ(Login("kamau", "4444").status, 200);
  // Each further wrong PIN doubles the wait.
  int failures = 3;
  // Each try comes exactly when its wait runs out. The answer 401 instead of 429 shows that the
  // PIN was really compared, and so counted as another failure. The six rounds bring the count
  // from three to nine.
  for (int wait : {1, 2, 4, 8, 16, 32}) {
    after(wait);
    EXPECT_EQ(Login("mary", "0000").status, 401) << wait;
    ++failures;
  }
  r = Login("mary", "2222");
  // The step after 32 seconds is 60, not 64. A wait of exactly 60 is still worded in seconds.
  EXPECT_EQ(r.Json()["error"], "Too many incorrect PINs. Please wait 60 seconds before trying again.");
  after(60);
  EXPECT_EQ(Login("mary", "0000").status, 401);
  EXPECT_EQ(++failures, 10);
  // Ten within the hour pause the account for 15 minutes.
  r = Login("mary", "2222");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.Json()["error"], "Too many incorrect PINs. Please wait 15 minutes before trying again.");
  // The refused try just above came after the pause was logged, yet the pause is still the newest
  // entry, so tries made during a wait are not logged.
  EXPECT_EQ(ConfigFile()["auditLog"][0]["event"], "Sign-in paused for 15 minutes after repeated incorrect PINs");
  // One minute short of the pause the right PIN is still refused. The further 60 seconds complete
  // the 15 minutes.
  after(14 * 60);
  EXPECT_EQ(Login("mary", "2222").status, 429);
  after(60);
  EXPECT_EQ(Login("mary", "2222").status, 200) << "the right PIN after the pause";
  // If the earlier failures still counted, this wrong PIN would start a wait and the sign-in on
  // the next line would get 429.
  EXPECT_EQ(Login("mary", "0000").status, 401) << "and the count starts again";
  EXPECT_EQ(Login("mary", "2222").status, 200);

  // Guessing the owner PIN through a save is throttled the same way.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Post("/api/orvane/rbac/save", json{{"adminPin", "9999"}}).status, 401) << i;
  // The right PIN is refused because three wrong ones came before it; one second later it is
  // accepted.
  r = Post("/api/orvane/rbac/save", json{{"adminPin", "1234"}});
  EXPECT_EQ(r.status, 429);
  after(1);
  EXPECT_EQ(Post("/api/orvane/rbac/save", json{{"adminPin", "1234"}}).status, 200);
}

// Staff access is left off here, and the shop computer may write entries without a session.
TEST_F(StaffAccessTest, TheAuditLogKeepsTheNewestHundredEntries) {
  // One entry more than the log holds, so "Till opened 1" must drop out and 2 becomes the oldest.
  for (int i = 1; i <= 101; ++i)
    ASSERT_EQ(
        Post("/api/orvane/rbac/audit", json{{"event", "Till opened " + std::to_string(i)}, {"actor", "Till 1"}}).body,
        R"({"ok":true})");
  // A blank event is answered with ok but not stored. Otherwise it would be entry 0, and the
  // oldest one left would be number 3.
  EXPECT_EQ(Post("/api/orvane/rbac/audit", json{{"event", "  "}}).body, R"({"ok":true})");
  json log = ConfigFile()["auditLog"];
  ASSERT_EQ(log.size(), 100u);
  EXPECT_EQ(log[0]["event"], "Till opened 101");
  EXPECT_EQ(log[0]["actor"], "Shop computer") << "a name in the request is no actor";
  EXPECT_EQ(log[99]["event"], "Till opened 2");
}

// Each request claims the owner's name in its body; what differs is the place and the session, and
// these alone decide the actor.
TEST_F(StaffAccessTest, TheAuditActorIsWhoTheRequestShowsItselfToBe) {
  ASSERT_EQ(Enable().status, 200);
  const std::string cashier = Token("mary", "2222");
  struct Case {
    const char* name;
    bool device;
    std::string token;
    int status;
    const char* actor;  // nullptr: nothing written
  } cases[] = {
      {"cashier names the owner", true, cashier, 200, "Mary Wanjiku"},
      {"cashier at the counter", false, cashier, 200, "Mary Wanjiku"},
      {"shop computer without a session", false, "", 200, "Shop computer"},
      {"device without a session", true, "", 401, nullptr},
      {"device with an unknown session", true, "ORVSESS-000000000000000000000000", 401, nullptr},
  };
  // The place is set and put back within each pass, so one case does not influence the next.
  for (const Case& c : cases) {
    if (c.device) FromAnotherDevice();
    // Comparing sizes shows a new entry only while the log is below its limit of 100, which holds
    // for the few entries written here.
    const size_t before = ConfigFile()["auditLog"].size();
    std::map<std::string, std::string> headers;
    // Here the session travels in a header, not in the query or body. Without a token the header
    // is left out and not sent empty.
    if (!c.token.empty()) headers["X-Tendaro-Session"] = c.token;
    HttpResponse r = testing_support::HttpCall(port_, "POST", "/api/orvane/rbac/audit",
                                               json{{"event", c.name}, {"actor", "Admin / Owner"}}.dump(), headers);
    FromShopComputer();
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    const json log = ConfigFile()["auditLog"];
    if (c.actor) {
      EXPECT_EQ(log[0]["event"], c.name);
      EXPECT_EQ(log[0]["actor"], c.actor) << c.name;
    } else {
      EXPECT_EQ(log.size(), before) << c.name;
      EXPECT_EQ(r.body, kSignInRequired) << c.name;
    }
  }
}

// Compares what four askers see: nobody signed in, a cashier, the owner, and a device while staff
// access is off.
TEST_F(StaffAccessTest, BeforeSignInTheConfigurationShowsOnlyWhatThePinPadNeeds) {
  json users = ShopStaff();
  users[2]["active"] = false;  // the viewer is suspended
  ASSERT_EQ(Post("/api/orvane/rbac/save", json{{"enabled", true}, {"autoLockMinutes", 5}, {"users", users}}).status,
            200);
  // Both sessions are opened at the shop computer and then used from the other device as well, so
  // a session is not tied to the address where it began.
  const std::string cashier = Token("mary", "2222");
  const std::string owner = Token("admin", "1234");
  for (bool device : {false, true}) {
    if (device) FromAnotherDevice();
    const json config = Get("/api/orvane/rbac/config").Json();
    EXPECT_EQ(config["enabled"], true);
    EXPECT_EQ(config["autoLockMinutes"], 5);
    // While staff access is on, a request without a session has no current user; while it is off,
    // the owner is reported instead.
    EXPECT_EQ(config["currentUser"], nullptr);
    EXPECT_FALSE(config.contains("auditLog")) << device;
    EXPECT_EQ(config["roles"], json::array()) << device;
    // The lists are compared whole, so an extra member such as a username or role would fail. The
    // suspended viewer is left out, which makes Kamau the third.
    EXPECT_EQ(config["users"], json::array({json{{"id", "usr-admin"}, {"name", "Admin / Owner"}},
                                            json{{"id", "usr-mary"}, {"name", "Mary Wanjiku"}},
                                            json{{"id", "usr-kamau"}, {"name", "Kamau"}}}))
        << device;

    // A cashier sees their own account and role, nothing of the others'.
    const json own = Get("/api/orvane/rbac/config?_orv_tok=" + cashier).Json();
    EXPECT_EQ(own["currentUser"]["id"], "usr-mary");
    ASSERT_EQ(own["roles"].size(), 1u);
    EXPECT_EQ(own["roles"][0]["id"], "cashier");
    EXPECT_FALSE(own.contains("auditLog"));
    EXPECT_FALSE(own["users"][0].contains("username"));

    // The owner sees it all.
    const json full = Get("/api/orvane/rbac/config?_orv_tok=" + owner).Json();
    // Unlike the PIN pad's list, the owner's includes the suspended account.
    EXPECT_EQ(full["users"].size(), 4u);
    EXPECT_EQ(full["users"][1]["username"], "mary");
    EXPECT_EQ(full["users"][1]["hasPin"], true);
    EXPECT_EQ(full["roles"].size(), 5u);
    EXPECT_TRUE(full["auditLog"].is_array());
  }

  // With staff access off, the full reply is the shop computer's alone.
  FromShopComputer();
  ASSERT_EQ(Post("/api/orvane/rbac/save", json{{"token", owner}, {"enabled", false}}).status, 200);
  EXPECT_EQ(Get("/api/orvane/rbac/config").Json()["users"].size(), 4u);
  FromAnotherDevice();
  // The device gets the short list again, without the suspended viewer, even though no sign-in is
  // needed at this point.
  const json fromPhone = Get("/api/orvane/rbac/config").Json();
  EXPECT_EQ(fromPhone["users"].size(), 3u);
  EXPECT_FALSE(fromPhone.contains("auditLog"));
  // The outer parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(fromPhone["currentUser"], (json{{"id", "usr-admin"}, {"name", "Admin / Owner"}}));
}

// Failures are counted per account and place, so ten wrong PINs from one device must leave other
// places free to sign in.
TEST_F(StaffAccessTest, GuessesFromTheWifiNeverLockTheShopComputer) {
  ASSERT_EQ(Enable().status, 200);
  FromAnotherDevice();
  PinnedClock clock(2026, 12, 15, 9, 0, 0);
  int elapsed = 0;
  for (int i = 0; i < 10; ++i) {
    // A minute is the longest wait before the pause, so stepping by 60 seconds lets each guess be
    // compared and counted. All ten fall within ten minutes, well inside the hour that leads to
    // the pause.
    elapsed += 60;
    platform::PinClock(platform::MakeLocalTime(2026, 12, 15, 9, 0, elapsed));
    EXPECT_EQ(Login("admin", "0000").status, 401) << i;
  }
  EXPECT_EQ(Login("admin", "1234").status, 429) << "the Wi-Fi device waits";
  api_->OverridePeerAddress("192.168.1.77");
  EXPECT_EQ(Login("admin", "1234").status, 200) << "another device counts apart";
  FromShopComputer();
  EXPECT_EQ(Login("admin", "1234").status, 200) << "the owner at the counter is not locked out";

  // The counts are kept on disk, readable by the shop's user only.
  struct stat st {};
  ASSERT_EQ(stat((folder_.Path() + "data/orvane_signin_counts.json").c_str(), &st), 0);
  // The mask removes the file type bits. 0600 leaves read and write to the file's owner and
  // nothing to group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string counts;
  ASSERT_TRUE(platform::ReadWholeFile(folder_.Path() + "data/orvane_signin_counts.json", counts));
  // The sign-ins used the username admin, but the count is kept under the account's id, so both
  // spellings share one count.
  EXPECT_NE(counts.find("usr-admin@192.168.1.50"), std::string::npos) << counts;
}

TEST_F(StaffAccessTest, AnAccountWithoutAPinSignsInOnlyAtTheShopComputer) {
  json users = ShopStaff();
  users[1].erase("pin");  // the cashier has no PIN
  // Turning staff access on asks for a PIN on the owner's account; the cashier's may lack one.
  ASSERT_EQ(Post("/api/orvane/rbac/save", json{{"enabled", true}, {"users", users}}).status, 200);
  FromAnotherDevice();
  HttpResponse r = Login("mary", "");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json()["error"],
            "This account has no PIN, so it can sign in only at the shop computer. Ask the owner to set a PIN for it.");
  // The answer is again 403 and not 401, so a PIN typed for such an account is not treated as a
  // wrong guess.
  EXPECT_EQ(Login("mary", "1234").status, 403) << "nor with any PIN";
  FromShopComputer();
  EXPECT_EQ(Login("mary", "").status, 200);
}

// Replaces the stored hashes with the old form and follows two ways to renew them: a sign-in and a
// save approved by PIN.
TEST_F(StaffAccessTest, AnOldPinHashIsStoredAnewAtTheNextSignIn) {
  ASSERT_EQ(Enable().status, 200);
  // A configuration saved by an earlier version: unsalted hashes.
  json config = ConfigFile();
  config["users"][0]["pinHash"] = kOwnerHash;
  // The hashed text is spelled out instead of calling staff::PinHash, so the layout of the old
  // form is checked independently.
  config["users"][1]["pinHash"] = platform::HexLower(platform::Sha256Bytes("ORVPINHASH01tendaro|usr-mary|2222"));
  // The file changes underneath the running server, so the test depends on the server reading it
  // again for the next request.
  ASSERT_TRUE(platform::WriteWholeFile(ConfigPath(), config.dump()));

  EXPECT_EQ(Login("mary", "2223").status, 401);
  // The failed attempt does write an audit entry to this same file, yet the old hash must come
  // through unchanged.
  EXPECT_EQ(ConfigFile()["users"][1]["pinHash"], config["users"][1]["pinHash"]) << "a wrong PIN changes nothing";
  EXPECT_EQ(Login("mary", "2222").status, 200);
  const std::string upgraded = ConfigFile()["users"][1]["pinHash"];
  // rfind with position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(upgraded.rfind("pbkdf2-sha256$", 0), 0u) << upgraded;
  EXPECT_EQ(Login("mary", "2222").status, 200);
  // Hashing the PIN again would give a new salt and a different text, so equality shows that the
  // second sign-in left the hash alone.
  EXPECT_EQ(ConfigFile()["users"][1]["pinHash"], upgraded) << "stored once";

  // The owner's PIN approving a save upgrades the owner's hash, and the
  // save keeps it.
  HttpResponse r = Post("/api/orvane/rbac/save", json{{"adminPin", "1234"}, {"autoLockMinutes", 3}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The upgrade happens while the PIN is checked and the save follows it, so the save must not
  // write back the hash as it was before.
  EXPECT_EQ(ConfigFile()["users"][0]["pinHash"].get<std::string>().rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_EQ(Login("admin", "1234").status, 200);
}

// Uses the session just inside the limit twice and then exactly at it.
TEST_F(StaffAccessTest, SessionsEndAfterTheIdleMinutes) {
  PinnedClock clock(2026, 12, 15, 9, 0, 0);
  ASSERT_EQ(
      Post("/api/orvane/rbac/save", json{{"enabled", true}, {"autoLockMinutes", 5}, {"users", ShopStaff()}}).status,
      200);
  const std::string cashier = Token("mary", "2222");
  const json sale = {{"itemsDesc", "Unga"}, {"paymentMode", "Cash"}, {"cashKES", 10}};
  // Sets a time counted from 9:00:00, not a step from the previous one.
  auto at = [](int minute, int second) {
    platform::PinClock(platform::MakeLocalTime(2026, 12, 15, 9, minute, second));
  };
  at(4, 59);
  EXPECT_EQ(Post("/api/sale?_orv_tok=" + cashier, sale).body.find("rbac"), std::string::npos);
  // 9:58 is 4 minutes 59 seconds after the last use, but almost ten minutes after the sign-in. The
  // session passes only because the use at 4:59 started its idle time again.
  at(9, 58);
  EXPECT_EQ(Post("/api/sale?_orv_tok=" + cashier, sale).body.find("rbac"), std::string::npos) << "use keeps it alive";
  // Exactly five minutes after the use at 9:58, so the limit itself already ends the session.
  at(14, 58);
  EXPECT_EQ(Post("/api/sale?_orv_tok=" + cashier, sale).body, kSignInRequired);
  // The configuration is still answered, as the sign-in screen needs it; the ended session just
  // yields no current user.
  EXPECT_EQ(Get("/api/orvane/rbac/config?_orv_tok=" + cashier).Json()["currentUser"], nullptr);
}

TEST_F(StaffAccessTest, AnOwnerPinEasyToGuessIsSavedWithAWarning) {
  struct Case {
    const char* pin;
    bool warned;
  } cases[] = {{"1234", true}, {"2580", true}, {"4821", false}};
  for (const Case& c : cases) {
    json users = ShopStaff();
    users[0]["pin"] = c.pin;
    // Staff access stays off, so the shop computer needs no token and each pass can replace the
    // owner's PIN set by the one before.
    const json reply = Post("/api/orvane/rbac/save", json{{"users", users}}).Json();
    EXPECT_EQ(reply["ok"], true) << c.pin;
    EXPECT_EQ(reply.contains("warning"), c.warned) << c.pin;
    EXPECT_EQ(Login("admin", c.pin).status, 200) << "saved all the same: " << c.pin;
  }
}

// The first and last paths here are answered without a session at the shop computer, as the gate
// test shows; from another device they need one.
TEST_F(StaffAccessTest, AnotherDeviceNeedsASessionForEveryShopPath) {
  ASSERT_EQ(Enable().status, 200);
  FromAnotherDevice();
  for (const char* path : {"/api/state", "/api/orvane/info", "/api/orvane/sync/ping", "/api/sale-view"}) {
    HttpResponse r = Get(path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, kSignInRequired) << path;
  }
  EXPECT_EQ(Post("/api/orvane/rbac/audit", json{{"event", "forged"}, {"actor", "Owner"}}).status, 401);
  // The sign-in routes stay open.
  EXPECT_EQ(Get("/api/orvane/rbac/config").Json()["users"].size(), 4u);
  const std::string cashier = Token("mary", "2222");
  HttpResponse state = Get("/api/state?_orv_tok=" + cashier);
  EXPECT_EQ(state.status, 200);
  EXPECT_TRUE(state.Json().contains("kpis"));

  // A cashier's device can neither type a confirmation nor import a
  // statement; the owner's can.
  const json typed = {{"txCode", "QFAKE00001"}, {"amountKES", 500}, {"phone", "0712345678"}};
  // Only the heading line and no payments, which is enough to see whether the gate lets the import
  // through.
  const json statement = {{"csvText", "Receipt No.,Completion Time,Details,Paid In\r\n"}};
  EXPECT_EQ(Post("/api/mpesa/incoming?_orv_tok=" + cashier, typed).body, kRestricted);
  EXPECT_EQ(Post("/api/import-mpesa-csv?_orv_tok=" + cashier, statement).body, kRestricted);
  // Must come before the owner's post below, which stores this same code.
  EXPECT_FALSE(testing_support::ReadInboxRow(*db_, "QFAKE00001").found);
  const std::string owner = Token("admin", "1234");
  EXPECT_EQ(Post("/api/mpesa/incoming?_orv_tok=" + owner, typed).Json()["ok"], true);
  EXPECT_EQ(Post("/api/import-mpesa-csv?_orv_tok=" + owner, statement).body.find("rbac"), std::string::npos);

  // Once staff access is on, the owner PIN authorises a save from here too.
  HttpResponse r = Post("/api/orvane/rbac/save", json{{"adminPin", "1234"}, {"requireLoginOnStart", true}});
  EXPECT_EQ(r.status, 200) << r.body;

  // The platform's callback with the shop's key needs no staff session.
  r = Post(C2BTarget(), json{{"TransID", "QC2BDEV001"}, {"TransAmount", "250.00"}, {"MSISDN", "254708374149"}});
  EXPECT_EQ(r.Json()["ok"], true) << r.body;
}

// Looks in the inbox as well as at the reply, so a callback counts as accepted only when its
// payment was stored, and as refused only when it was not.
TEST_F(StaffAccessTest, TheCallbackWithTheShopsKeyPassesTheGate) {
  ASSERT_EQ(Enable().status, 200);
  const json confirmation = {{"TransID", "QC2BGATE01"}, {"TransAmount", "250.00"}, {"MSISDN", "254708374149"}};
  HttpResponse r = Post(C2BTarget(), confirmation);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["ok"], true) << r.body;
  EXPECT_TRUE(testing_support::ReadInboxRow(*db_, "QC2BGATE01").found);
  // Sent to the plain path, without what C2BTarget() supplies.
  r = Post("/api/mpesa/c2b", json{{"TransID", "QC2BGATE02"}, {"TransAmount", "250.00"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_FALSE(testing_support::ReadInboxRow(*db_, "QC2BGATE02").found);
}

TEST_F(StaffAccessTest, AConfigurationThatCannotBeWrittenAnswers500) {
  // Writing to a folder fails even for root, whereas taking away write permission would not stop a
  // test run as root.
  ASSERT_TRUE(std::filesystem::create_directory(ConfigPath()));  // a folder where the file should be
  const char* kLost = R"({"ok":false,"error":"Staff access could not be saved: Could not write orvane_rbac.json"})";
  // The built-in owner has no PIN, so an empty one is right at the shop computer. The sign-in
  // fails all the same, because it has to be recorded in the file.
  HttpResponse r = Login("usr-admin", "");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, kLost);
  r = Enable();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, kLost);
  EXPECT_EQ(Post("/api/orvane/rbac/audit", json{{"event", "x"}}).status, 500);
}

}  // namespace
