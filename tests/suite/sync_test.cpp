// Team sync: the export, the import's actions replayed through the router in
// the process with the importer's identity, the team queue's actions as a
// paired device of their own, the limits of a run, and the push to the
// stand-in suite service.
#include "sync.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "paths.h"
#include "stand_in_suite_service.h"
#include "test_support.h"
#include "uorvane.h"

namespace {

constexpr const char* kPushPath = "/api/suite/tendaro/cloud-sync/push";
constexpr const char* kCustomers = "/api/orvane/customers";

class SyncTest : public testing_support::SuiteServerTest {
 protected:
  // The wait has to come before the clearing: a push from the start-up run that arrived afterwards
  // would spoil the tests that expect no request or exactly one.
  SyncTest() {
    WaitForStartUpRun();
    service_.ClearRequests();
  }
  ojson Integrations() {
    // The server's threads use the same manager, so the lock is held while loading. The result is
    // returned by value and can be read after the lock is released.
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    return Manager().LoadIntegrations();
  }
  void Store(const nlohmann::json& members) {
    // Load, change and save happen under one lock, so a change saved by the server in between
    // cannot be lost. Members that are not named keep their values. Each value passes through its
    // text form because the two JSON types differ.
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    ojson integrations = Manager().LoadIntegrations();
    for (const auto& [name, value] : members.items()) integrations[name] = ojson::parse(value.dump());
    Manager().SaveIntegrations(integrations);
  }
  // The names on the customer cards, sorted.
  std::vector<std::string> CustomerNames() {
    std::vector<std::string> names;
    const nlohmann::json reply = Get(kCustomers).Json();
    for (const auto& card : reply["customers"]) names.push_back(card["name"]);
    // Sorting frees the tests from the order in which the route lists the cards.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every time expected below derives from this pin, such as "2026-03-14 10:30:05" or the short
  // "10:30:05". It is optional so that a test can drop it and pin a later time.
  std::optional<testing_support::PinnedClock> clock_{std::in_place, 2026, 3, 14, 10, 30, 5};
};

TEST_F(SyncTest, TheExportWrapsTheStateWithTheIdentity) {
  auto r = Get("/api/orvane/sync/export");
  ASSERT_EQ(r.status, 200);
  // Parsed as ojson because the member order is checked too, and nlohmann::json would sort the
  // names.
  ojson reply = ojson::parse(r.body);
  std::vector<std::string> names;
  for (const auto& [name, value] : reply.items()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"ok", "appSlug", "appName", "version", "machineId", "exportedAt", "state"}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["appSlug"], "tendaro");
  EXPECT_EQ(reply["version"], "1.2.0");
  EXPECT_EQ(reply["machineId"], Manager().machineId);
  EXPECT_EQ(reply["exportedAt"], "2026-03-14 10:30:05");
  // The state is fetched a second time for this comparison, so nothing may change the shop between
  // the two requests.
  EXPECT_EQ(reply["state"], ojson::parse(Get("/api/state").body));
}

TEST_F(SyncTest, ImportedActionsAreReplayedOneAtATimeWithTheirMethodAndBody) {
  // The counts of each case add up to its list: 8 skipped in the first, and 2 + 1 + 2 = 5 in the
  // last. An action without a method is sent as POST, and a text body is passed on like an object.
  // Blanks around a path and the letter case of a method do not matter, but a blank inside a path
  // or a line break in a method gets the action skipped. An "actions" member that is no list
  // counts as empty, not as an error.
  const struct {
    const char* name;
    nlohmann::json request;
    int applied, skipped, refused;
  } cases[] = {
      {"nothing replayable",
       {{"actions",
         {5,
          "text",
          {{"path", "/api/orvane/sync/import"}},
          {{"path", "/status"}},
          {{"path", "  "}},
          {{"path", "/api/orvane/sync/export"}, {"method", "GET"}},
          {{"path", "/api/orvane/customers x"}},
          {{"method", "GET\r\nX-Other: 1"}, {"path", kCustomers}}}}},
       0,
       8,
       0},
      {"actions not a list", {{"actions", {{"path", kCustomers}}}}, 0, 0, 0},
      {"no actions", nlohmann::json::object(), 0, 0, 0},
      {"the body and method forms",
       {{"actions",
         {{{"path", kCustomers}, {"body", {{"name", "Amina (object body, sent by POST)"}}}},
          {{"method", " get "}, {"path", kCustomers}, {"body", {{"name", "Never saved"}}}},
          {{"method", "post"}, {"path", " /api/orvane/customers "}, {"body", "{\"name\":\"Baraka (text body)\"}"}},
          {{"path", kCustomers}, {"body", 7}},
          {{"path", kCustomers}}}}},
       2,
       1,
       2},
  };
  // The cases share one shop, so the customer check after the loop covers them all: just the two
  // applied cards may exist, and "Never saved" must be missing.
  for (const auto& c : cases) {
    auto r = Post("/api/orvane/sync/import", c.request);
    ASSERT_EQ(r.status, 200) << c.name;
    nlohmann::json reply = r.Json();
    EXPECT_EQ(reply["ok"], true) << c.name;
    EXPECT_EQ(reply["appliedCount"], c.applied) << c.name;
    EXPECT_EQ(reply["skippedCount"], c.skipped) << c.name;
    EXPECT_EQ(reply["refusedCount"], c.refused) << c.name << ": a body that is no card is refused by the route";
    EXPECT_EQ(reply["limitReached"], false) << c.name;
    EXPECT_TRUE(reply["state"].is_object()) << c.name;
  }
  EXPECT_EQ(CustomerNames(), (std::vector<std::string>{"Amina (object body, sent by POST)", "Baraka (text body)"}));
  // An import is purely local and must not contact the suite service.
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(SyncTest, APushNeedsARoomCodeAndPasskeyOfFourCharacters) {
  // The length counts after trimming: " abc " has five characters but only three that matter. The
  // empty object shows that the check also covers values neither sent nor stored before.
  for (const auto& body :
       {nlohmann::json{{"syncRoomCode", "ab1"}, {"syncPasskey", "secret"}},
        nlohmann::json{{"syncRoomCode", "duka1"}, {"syncPasskey", " abc "}}, nlohmann::json::object()}) {
    auto r = Post("/api/orvane/sync/cloud-now", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Json()["error"],
              "Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first.");
  }
  // The check comes before any network call, so the service must have seen nothing.
  EXPECT_EQ(service_.RequestCount(), 0u);
  // A missing member and an empty one both mean that no sync has succeeded yet.
  EXPECT_FALSE(Integrations().contains("lastCloudSyncAt") &&
               !Integrations()["lastCloudSyncAt"].get<std::string>().empty());
}

TEST_F(SyncTest, APushSendsTheStateAndStoresTheRoom) {
  // The room code is trimmed and put in capitals, " duka1 " becoming "DUKA1", while the passkey
  // must keep its letter case.
  auto r =
      Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", " duka1 "}, {"syncPasskey", "PaSs Word"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Compared as text, so the member order and the wording are fixed as well. The reply gives only
  // the time of day, while the stored value further down carries the date too.
  EXPECT_EQ(
      r.body,
      "{\"ok\":true,\"roomCode\":\"DUKA1\",\"appliedMobileActions\":0,\"syncedAt\":\"10:30:05\",\"message\":"
      "\"Cloud Sync completed (0 mobile action(s) merged).\",\"skippedMobileActions\":0,\"refusedMobileActions\":0}");
  auto pushes = service_.RequestsTo(kPushPath);
  ASSERT_EQ(pushes.size(), 1u) << "no queued actions: no second push";
  ojson sent = ojson::parse(pushes[0].body);
  std::vector<std::string> names;
  for (const auto& [name, value] : sent.items()) names.push_back(name);
  // The order of the members sent is part of the check, hence the ordered parse above.
  EXPECT_EQ(names, (std::vector<std::string>{"room_code", "passkey", "machine_id", "consume_queue", "state"}));
  EXPECT_EQ(sent["room_code"], "DUKA1");
  EXPECT_EQ(sent["passkey"], "PaSs Word");
  EXPECT_EQ(sent["machine_id"], Manager().machineId);
  EXPECT_EQ(sent["consume_queue"], true);
  EXPECT_TRUE(sent["state"].is_object());
  ojson stored = Integrations();
  EXPECT_EQ(stored["syncRoomCode"], "DUKA1");
  EXPECT_EQ(stored["syncPasskey"], "PaSs Word");
  EXPECT_EQ(stored["lastCloudSyncAt"], "2026-03-14 10:30:05");
  // The loaded settings give the passkey back in readable form, so only the raw file can show how
  // it is kept on disk.
  std::string onDisk;
  ASSERT_TRUE(platform::ReadWholeFile(Manager().DataFilePath("orvane_integrations.json"), onDisk));
  EXPECT_EQ(onDisk.find("PaSs Word"), std::string::npos) << "the passkey is never stored in the clear";

  // The background run pushes to the stored room with the stored passkey.
  Store({{"cloudSyncEnabled", true}});
  // Forgets the first push, so that the single request expected below can only be the background
  // one.
  service_.ClearRequests();
  // Moves the pinned time from 10:30:05 to 11:00:00, so the later lastCloudSyncAt proves that the
  // tick itself recorded a sync.
  clock_.reset();
  clock_.emplace(2026, 3, 14, 11, 0, 0);
  RunBackgroundTick();
  pushes = service_.RequestsTo(kPushPath);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].Json()["passkey"], "PaSs Word");
  // The tick saved the settings again. The passkey must survive another load and save unchanged,
  // or the next push would be refused.
  EXPECT_EQ(Integrations()["syncPasskey"], "PaSs Word");
  EXPECT_EQ(Integrations()["lastCloudSyncAt"], "2026-03-14 11:00:00");
}

TEST_F(SyncTest, QueuedActionsAreMergedAndTheNewStatePushedOnce) {
  // One action that can be replayed and one outside the API, giving one applied and one skipped.
  service_.QueueActions({{{"path", kCustomers}, {"body", {{"name", "From the phone"}}}}, {{"path", "/status"}}});
  auto r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "DUKA"}, {"syncPasskey", "pass1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["appliedMobileActions"], 1);
  EXPECT_EQ(r.Json()["message"], "Cloud Sync completed (1 mobile action(s) merged).");
  EXPECT_EQ(r.Json()["skippedMobileActions"], 1);
  EXPECT_EQ(CustomerNames(), std::vector<std::string>{"From the phone"});
  auto pushes = service_.RequestsTo(kPushPath);
  // The first push fetched the queue, and the applied action changed the state, so a second push
  // carries the result. It does not ask to consume the queue, because its reply is not used for
  // another round of merging.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[1].Json()["consume_queue"], false);
  // Equal to the state read now, so the merged customer was already in the second push.
  EXPECT_EQ(pushes[1].Json()["state"], ojson::parse(Get("/api/state").body));
}

TEST_F(SyncTest, ServiceRefusalsAndFailuresStoreNothing) {
  // The stand-in keeps a room's first passkey; another one gets 403.
  ASSERT_EQ(
      Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "first"}}).status,
      200);
  // Blanks what the successful push stored, so that the last two checks of this test reveal any
  // failed push that records a time or a room.
  Store({{"lastCloudSyncAt", ""}, {"syncRoomCode", ""}});
  auto r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "second"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json()["ok"], false);
  EXPECT_TRUE(r.Json().contains("error"));

  // Success needs an object whose "ok" is the boolean true; the text "yes" is not enough. An
  // object that fails this is handed on unchanged with 422, whatever the service's own 200 said,
  // while a reply that is no object becomes a 502 with the shop's own message.
  const struct {
    const char* name;
    int serviceStatus;
    const char* serviceBody;
    int status;
    const char* body;
  } cases[] = {
      {"ok false with 200", 200, R"({"ok":false,"error":"Room closed."})", 422,
       R"({"ok":false,"error":"Room closed."})"},
      {"ok not a true", 200, R"({"ok":"yes"})", 422, R"({"ok":"yes"})"},
      {"not an object", 200, "[1]", 502,
       R"({"ok":false,"error":"Could not complete Cloud Sync right now. Please try again."})"},
  };
  for (const auto& c : cases) {
    service_.SetReply("POST", kPushPath, c.serviceStatus, c.serviceBody);
    // Uses the passkey the room accepted before, so the failure can only come from the reply set
    // above.
    r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "first"}});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
  service_.SetReply("POST", kPushPath, 200, "not json", "text/plain");
  r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "first"}});
  // A failure inside the route is answered, not left as a dropped connection.
  EXPECT_EQ(r.status, 500);
  // rfind with position 0 tests for a prefix: the rest of the message comes from the error and is
  // left open.
  EXPECT_EQ(r.body.rfind("{\"ok\":false,\"error\":\"Request error: ", 0), 0u) << r.body;
  // The fixed reply is removed before the service goes away, so the next push meets a failed
  // connection and not a bad answer.
  service_.ClearReplies();
  service_.GoAway();
  r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "first"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Json()["error"], "Could not connect to Orvane Cloud Sync. Please check your internet connection.");
  service_.ComeBack();
  EXPECT_EQ(Integrations()["lastCloudSyncAt"], "");
  EXPECT_EQ(Integrations()["syncRoomCode"], "");
}

// The replay's own fixture: a product to sell, and staff access to turn on.
class ReplayTest : public SyncTest {
 protected:
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  ReplayTest() {
    EXPECT_EQ(PostJson("/api/product", {{"name", "Sugar 1kg"}, {"unitPrice", 50}, {"stockQty", 10}})["ok"], true);
  }
  // Product 1 is the one the constructor adds to the fresh shop, and 50 in cash pays exactly for
  // one unit.
  nlohmann::json Sale() const {
    return {{"path", "/api/sale"}, {"body", {{"productID", 1}, {"qty", 1}, {"paymentMode", "Cash"}, {"cashKES", 50}}}};
  }
  size_t SaleCount() { return Get("/api/state").Json()["sales"].size(); }
  // Reads the file itself, not a route, so tests see what was saved. Without a file the result is
  // an empty object, which lets callers ask for a member with a default.
  nlohmann::json StaffConfig() {
    std::string text;
    return platform::ReadWholeFile(Manager().DataFilePath("orvane_rbac.json"), text) ? nlohmann::json::parse(text)
                                                                                     : nlohmann::json::object();
  }
  // Staff access on with the owner (PIN 1234) and a cashier (2222).
  void EnableStaffAccess() {
    auto staff = nlohmann::json::array(
        {{{"id", "usr-admin"}, {"name", "Owner"}, {"username", "admin"}, {"roleId", "admin"}, {"pin", "1234"}},
         {{"id", "usr-mary"}, {"name", "Mary"}, {"username", "mary"}, {"roleId", "cashier"}, {"pin", "2222"}}});
    // A failed ASSERT leaves only this helper; the calling test would go on.
    ASSERT_EQ(Post("/api/orvane/rbac/save", nlohmann::json{{"enabled", true}, {"users", staff}}).status, 200);
  }
  std::string Token(const std::string& user, const std::string& pin) {
    // A function that returns a value cannot use ASSERT, so a failed login is reported and yields
    // an empty token, which stands for no session.
    auto r = Post("/api/orvane/rbac/login", nlohmann::json{{"userId", user}, {"pin", pin}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.Json()["token"].get<std::string>() : "";
  }
};

TEST_F(ReplayTest, AnImportReplaysOnlyCounterActions) {
  const nlohmann::json attackerStaff = {{{"id", "usr-admin"}, {"roleId", "admin"}, {"pin", "9999"}}};
  // Of these twelve actions only the plain sale is applied. Ten are skipped: the administrative
  // routes, the void, and the three paths written in another form. "/api/%73ale" decodes to
  // "/api/sale", yet the path is judged as written, so neither encoding nor an added query gets it
  // through. The repayment is a permitted action that its own route turns down, so it counts as
  // refused.
  const nlohmann::json actions = {
      {{"path", "/api/orvane/rbac/save"}, {"body", {{"enabled", true}, {"users", attackerStaff}}}},
      {{"path", "/api/orvane/integrations"}, {"body", {{"syncRoomCode", "THEIRS"}}}},
      {{"path", "/api/orvane/backup/config"}, {"body", {{"enabled", true}}}},
      {{"path", "/api/orvane/backup/restore"}, {"body", nlohmann::json::object()}},
      {{"path", "/api/orvane/restart-update"}},
      {{"path", "/api/settings"}, {"body", {{"shopName", "Taken over"}}}},
      {{"path", "/api/sale-void"}, {"body", {{"saleNo", "S-1"}, {"reason", "gone"}}}},
      {{"path", "/api/orvane/%73ync/import"}, {"body", {{"actions", {Sale()}}}}},
      {{"path", "/api/%73ale"}, {"body", Sale()["body"]}},
      {{"path", "/api/sale?_orv_tok=x"}, {"body", Sale()["body"]}},
      {{"path", "/api/credit-pay"}, {"body", {{"accountID", 77}, {"amountKES", 10}}}},
      Sale(),
  };
  auto r = Post("/api/orvane/sync/import", nlohmann::json{{"actions", actions}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["appliedCount"], 1) << r.body;
  EXPECT_EQ(r.Json()["skippedCount"], 10) << r.body;
  EXPECT_EQ(r.Json()["refusedCount"], 1) << "the repayment of an unknown account: " << r.body;
  // The encoded sale and the one with a query carry the same body as the plain one, so any of them
  // slipping through would raise this above one.
  EXPECT_EQ(SaleCount(), 1u);
  // The counts alone could hide a side effect, so the settings that the skipped actions aimed at
  // are read back as well.
  EXPECT_NE(StaffConfig().value("enabled", false), true) << "staff access stays off";
  EXPECT_EQ(Integrations().value("syncRoomCode", ""), "");
  EXPECT_NE(Get("/api/state").Json()["settings"]["shopName"], "Taken over");
}

TEST_F(ReplayTest, ReplayedActionsActAsTheImporterAndNoMore) {
  EnableStaffAccess();
  // Logged in before the peer address is changed, so the token exists by the time the device needs
  // it.
  const std::string cashier = Token("usr-mary", "2222");
  const nlohmann::json actions = {Sale(), {{"path", kCustomers}, {"body", {{"name", "Wanjiru"}}}}};

  // Another device without a session: the import applies nothing, whether
  // the gate turns the import away or its actions are refused one by one.
  api_->OverridePeerAddress("192.168.1.50");
  auto r = Post("/api/orvane/sync/import", nlohmann::json{{"actions", actions}});
  if (r.status == 200) {
    EXPECT_EQ(r.Json()["appliedCount"], 0) << r.body;
  }
  // Restored before counting the sales, so that the state is not requested as the other device.
  api_->OverridePeerAddress("");
  EXPECT_EQ(SaleCount(), 0u);

  // Calls the replay directly, past the import route and its gate, so the result depends on the
  // check made for each action. Being paired is not enough: without a session both actions are
  // refused, not skipped.
  suite::TCaller device;
  device.peerAddress = "192.168.1.50";
  device.deviceId = "dev-tablet";  // a paired device
  suite::TReplayCount count = suite::ApplyQueuedActions(Manager(), device, actions);
  EXPECT_EQ(count.applied, 0);
  EXPECT_EQ(count.refused, 2);
  EXPECT_EQ(SaleCount(), 0u);

  // The same device with the cashier's session acts as the cashier.
  device.sessionToken = cashier;
  // Only the session token has changed since the refused run, so the session is what lets the sale
  // through. json::array is spelled out because plain braces around a single JSON value can be
  // taken for the value itself.
  count = suite::ApplyQueuedActions(Manager(), device, nlohmann::json::array({Sale()}));
  EXPECT_EQ(count.applied, 1);
  EXPECT_EQ(SaleCount(), 1u);
}

TEST_F(ReplayTest, TheTeamQueueActsAsAPairedDeviceOfItsOwn) {
  // The queue passes the same filter as an import: the restock is applied, while the change to
  // staff access is skipped.
  service_.QueueActions({{{"path", "/api/product-restock"}, {"body", {{"productID", 1}, {"qty", 5}}}},
                         {{"path", "/api/orvane/rbac/save"}, {"body", {{"enabled", true}}}}});
  auto r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "DUKA"}, {"syncPasskey", "pass1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["appliedMobileActions"], 1);
  EXPECT_EQ(r.Json()["skippedMobileActions"], 1);
  // Expects the newest entry at the front of the log. Its figure follows from the fixture's stock:
  // 10 + 5 = 15.
  const nlohmann::json latest = StaffConfig()["auditLog"][0];
  EXPECT_EQ(latest["actor"], "Team sync queue");
  EXPECT_EQ(latest["event"], "Stock of Sugar 1kg: +5 (restock), now 15");

  // The queue must never pass for the shop's own computer, nor borrow a session; its fixed device
  // id sets it apart from the other devices.
  const suite::TCaller queue = suite::TeamQueueCaller();
  EXPECT_FALSE(queue.shopComputer);
  EXPECT_TRUE(queue.sessionToken.empty());
  EXPECT_EQ(queue.deviceId, "team-sync");

  // With staff access on, the queue holds no session: its actions are refused.
  EnableStaffAccess();
  // While staff access was off, the same caller could restock. Now its sale is refused, so the
  // outcome depends on the shop's setting and not on the queue alone.
  const suite::TReplayCount count = suite::ApplyQueuedActions(Manager(), queue, nlohmann::json::array({Sale()}));
  EXPECT_EQ(count.applied, 0);
  EXPECT_EQ(count.refused, 1);
  EXPECT_EQ(SaleCount(), 0u);
}

TEST_F(ReplayTest, ARunStopsAtItsLimits) {
  const nlohmann::json card = {{"path", kCustomers}, {"body", {{"name", "Otieno"}}}};
  // The shop's own computer is the caller, so no action is refused for its identity and only the
  // limits decide.
  suite::TCaller shop;
  shop.peerAddress = "127.0.0.1";
  shop.shopComputer = true;
  // Each case replays three equal cards. Actions left over when a limit is reached count as
  // skipped, so applied and skipped always add up to 3: with two allowed it is 2 + 1, and with no
  // time at all 0 + 3.
  const struct {
    const char* name;
    suite::TReplayLimits limits;
    int applied, skipped;
    bool limitReached;
  } cases[] = {
      {"within both", {5, std::chrono::milliseconds(30000)}, 3, 0, false},
      {"two actions at most", {2, std::chrono::milliseconds(30000)}, 2, 1, true},
      {"no time left", {5, std::chrono::milliseconds(0)}, 0, 3, true},
  };
  for (const auto& c : cases) {
    const suite::TReplayCount count =
        suite::ApplyQueuedActions(Manager(), shop, nlohmann::json::array({card, card, card}), c.limits);
    EXPECT_EQ(count.applied, c.applied) << c.name;
    EXPECT_EQ(count.skipped, c.skipped) << c.name;
    EXPECT_EQ(count.refused, 0) << c.name;
    EXPECT_EQ(count.limitReached, c.limitReached) << c.name;
  }

  // An import looks at its first 500 elements only.
  nlohmann::json actions = nlohmann::json::array();
  // The 500 numbers can never be replayed, yet they use up the limit, because it counts the
  // elements looked at and not those applied. The valid sale in place 501 is therefore left out,
  // which makes 500 + 1 = 501 skipped.
  for (int i = 0; i < 500; ++i) actions.push_back(i);
  actions.push_back(Sale());
  auto r = Post("/api/orvane/sync/import", nlohmann::json{{"actions", actions}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["appliedCount"], 0);
  EXPECT_EQ(r.Json()["skippedCount"], 501);
  EXPECT_EQ(r.Json()["limitReached"], true);
  EXPECT_EQ(SaleCount(), 0u);
}

// A port held by another program: the server listens on a later one; the
// addresses given to devices use that one, and the replayed actions, which
// never go through a port, still reach the shop.
TEST(SyncPortTest, ReplaysAndAddressesUseThePortTheServerBound) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Bound on every local address, so the server cannot take this port on any of them.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(testing_support::FreePort());
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  const uint16_t taken = ntohs(addr.sin_port);

  testing_support::TempFolder folder;
  {
    // The inner block ends the server and then the database before the port is released and the
    // folder goes away.
    TShopDB db(folder.Path() + "data/tendaro.sqlite3");
    TTendaroApiThread api(db, folder.Path(), taken);
    api.Start();
    // Waits at most 400 times 5 ms, about two seconds, and stops early once the server either
    // serves or has failed to bind.
    for (int i = 0; i < 400 && !api.Serving() && !api.BindFailed(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(api.Serving());
    // Read only once the server is serving, because the port it ends up with differs from the one
    // it was given.
    const uint16_t port = api.Port();
    ASSERT_NE(port, taken);

    // Devices learn the address from this reply, so it must name the port really bound and not the
    // one asked for.
    auto ping = testing_support::HttpCall(port, "GET", "/api/orvane/sync/ping").Json();
    EXPECT_EQ(ping["port"], port);
    auto imported =
        testing_support::HttpCall(
            port, "POST", "/api/orvane/sync/import",
            R"({"actions":[{"path":"/api/stock-return","body":{"productName":"Salt 500g","qty":2,"amountKES":80}}]})")
            .Json();
    EXPECT_EQ(imported["appliedCount"], 1);
    bool found = false;
    // Looks for the product by name, so the check does not depend on where the new row stands in
    // the list.
    for (const auto& row : imported["state"]["stockReturns"]) found = found || row["productName"] == "Salt 500g";
    EXPECT_TRUE(found);
    // The server is told to stop and then waited for while the database it uses still exists.
    api.StopServer();
    api.WaitFor();
  }
  close(holder);
}

}  // namespace
