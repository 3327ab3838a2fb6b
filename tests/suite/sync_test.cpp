// Team sync: the export, the import's replayed actions through the program's
// own server, and the push to the stand-in suite service.
#include "sync.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "paths.h"
#include "stand_in_suite_service.h"
#include "test_support.h"
#include "uorvane.h"

namespace {

constexpr const char* kPushPath = "/api/suite/tendaro/cloud-sync/push";
constexpr const char* kProfile = "/api/orvane/business-profile";

class SyncTest : public testing_support::SuiteServerTest {
 protected:
  SyncTest() {
    WaitForStartUpRun();
    service_.ClearRequests();
  }
  ojson Integrations() {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    return Manager().LoadIntegrations();
  }
  void Store(const nlohmann::json& members) {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    ojson integrations = Manager().LoadIntegrations();
    for (const auto& [name, value] : members.items()) integrations[name] = ojson::parse(value.dump());
    Manager().SaveIntegrations(integrations);
  }
  nlohmann::json Profile() { return Get(kProfile).Json()["profile"]; }
  std::optional<testing_support::PinnedClock> clock_{std::in_place, 2026, 3, 14, 10, 30, 5};
};

TEST_F(SyncTest, TheExportWrapsTheStateWithTheIdentity) {
  auto r = Get("/api/orvane/sync/export");
  ASSERT_EQ(r.status, 200);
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
  EXPECT_EQ(reply["state"], ojson::parse(Get("/api/state").body));
}

TEST_F(SyncTest, ImportedActionsAreReplayedOneAtATimeWithTheirMethodAndBody) {
  const struct {
    const char* name;
    nlohmann::json request;
    int applied;
  } cases[] = {
      {"nothing replayable",
       {{"actions",
         {5,
          "text",
          {{"path", "/api/orvane/sync/import"}},
          {{"path", "/status"}},
          {{"path", "  "}},
          {{"path", "/api/orvane/sync/export"}, {"method", "GET"}},
          {{"path", "/api/orvane/business-profile x"}},
          {{"method", "GET\r\nX-Other: 1"}, {"path", kProfile}}}}},
       0},
      {"actions not a list", {{"actions", {{"path", kProfile}}}}, 0},
      {"no actions", nlohmann::json::object(), 0},
      {"the four body and method forms",
       {{"actions",
         {{{"path", kProfile}, {"body", {{"shopA", "object body, sent by POST"}}}},
          {{"method", " get "}, {"path", kProfile}, {"body", {{"shopB", "never saved"}}}},
          {{"method", "post"}, {"path", " /api/orvane/business-profile "}, {"body", "{\"shopC\":\"text body\"}"}},
          {{"path", kProfile}, {"body", 7}},
          {{"path", kProfile}}}}},
       5},
  };
  for (const auto& c : cases) {
    auto r = Post("/api/orvane/sync/import", c.request);
    ASSERT_EQ(r.status, 200) << c.name;
    nlohmann::json reply = r.Json();
    EXPECT_EQ(reply["ok"], true) << c.name;
    EXPECT_EQ(reply["appliedCount"], c.applied) << c.name;
    EXPECT_TRUE(reply["state"].is_object()) << c.name;
  }
  nlohmann::json profile = Profile();
  EXPECT_EQ(profile["shopA"], "object body, sent by POST");
  EXPECT_EQ(profile["shopC"], "text body");
  EXPECT_FALSE(profile.contains("shopB")) << "the GET action read the profile and changed nothing";
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(SyncTest, APushNeedsARoomCodeAndPasskeyOfFourCharacters) {
  for (const auto& body :
       {nlohmann::json{{"syncRoomCode", "ab1"}, {"syncPasskey", "secret"}},
        nlohmann::json{{"syncRoomCode", "duka1"}, {"syncPasskey", " abc "}}, nlohmann::json::object()}) {
    auto r = Post("/api/orvane/sync/cloud-now", body);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_EQ(r.Json()["error"],
              "Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first.");
  }
  EXPECT_EQ(service_.RequestCount(), 0u);
  EXPECT_FALSE(Integrations().contains("lastCloudSyncAt") &&
               !Integrations()["lastCloudSyncAt"].get<std::string>().empty());
}

TEST_F(SyncTest, APushSendsTheStateAndStoresTheRoom) {
  auto r =
      Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", " duka1 "}, {"syncPasskey", "PaSs Word"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            "{\"ok\":true,\"roomCode\":\"DUKA1\",\"appliedMobileActions\":0,\"syncedAt\":\"10:30:05\",\"message\":"
            "\"Cloud Sync completed (0 mobile action(s) merged).\"}");
  auto pushes = service_.RequestsTo(kPushPath);
  ASSERT_EQ(pushes.size(), 1u) << "no queued actions: no second push";
  ojson sent = ojson::parse(pushes[0].body);
  std::vector<std::string> names;
  for (const auto& [name, value] : sent.items()) names.push_back(name);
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
  std::string onDisk;
  ASSERT_TRUE(platform::ReadWholeFile(Manager().DataFilePath("orvane_integrations.json"), onDisk));
  EXPECT_EQ(onDisk.find("PaSs Word"), std::string::npos) << "the passkey is never stored in the clear";

  // The background run pushes to the stored room with the stored passkey.
  Store({{"cloudSyncEnabled", true}});
  service_.ClearRequests();
  clock_.reset();
  clock_.emplace(2026, 3, 14, 11, 0, 0);
  RunBackgroundTick();
  pushes = service_.RequestsTo(kPushPath);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].Json()["passkey"], "PaSs Word");
  EXPECT_EQ(Integrations()["syncPasskey"], "PaSs Word");
  EXPECT_EQ(Integrations()["lastCloudSyncAt"], "2026-03-14 11:00:00");
}

TEST_F(SyncTest, QueuedActionsAreMergedAndTheNewStatePushedOnce) {
  service_.QueueActions({{{"path", kProfile}, {"body", {{"teamNote", "from the phone"}}}}, {{"path", "/status"}}});
  auto r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "DUKA"}, {"syncPasskey", "pass1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["appliedMobileActions"], 1);
  EXPECT_EQ(r.Json()["message"], "Cloud Sync completed (1 mobile action(s) merged).");
  EXPECT_EQ(Profile()["teamNote"], "from the phone");
  auto pushes = service_.RequestsTo(kPushPath);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[1].Json()["consume_queue"], false);
  EXPECT_EQ(pushes[1].Json()["state"], ojson::parse(Get("/api/state").body));
}

TEST_F(SyncTest, ServiceRefusalsAndFailuresStoreNothing) {
  // The stand-in keeps a room's first passkey; another one gets 403.
  ASSERT_EQ(
      Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "first"}}).status,
      200);
  Store({{"lastCloudSyncAt", ""}, {"syncRoomCode", ""}});
  auto r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "second"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json()["ok"], false);
  EXPECT_TRUE(r.Json().contains("error"));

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
    r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "first"}});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
  service_.SetReply("POST", kPushPath, 200, "not json", "text/plain");
  r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "first"}});
  // A failure inside the route is answered, not left as a dropped connection.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.rfind("{\"ok\":false,\"error\":\"Request error: ", 0), 0u) << r.body;
  service_.ClearReplies();
  service_.GoAway();
  r = Post("/api/orvane/sync/cloud-now", nlohmann::json{{"syncRoomCode", "ROOM"}, {"syncPasskey", "first"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Json()["error"], "Could not connect to Orvane Cloud Sync. Please check your internet connection.");
  service_.ComeBack();
  EXPECT_EQ(Integrations()["lastCloudSyncAt"], "");
  EXPECT_EQ(Integrations()["syncRoomCode"], "");
}

// A port held by another program: the server listens on a later one, and
// the replayed actions and the addresses given to devices use that one, not
// the taken port where another program answers.
TEST(SyncPortTest, ReplaysAndAddressesUseThePortTheServerBound) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(testing_support::FreePort());
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  const uint16_t taken = ntohs(addr.sin_port);

  testing_support::TempFolder folder;
  {
    TShopDB db(folder.Path() + "data/tendaro.sqlite3");
    TTendaroApiThread api(db, folder.Path(), taken);
    api.Start();
    for (int i = 0; i < 400 && !api.Serving() && !api.BindFailed(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(api.Serving());
    const uint16_t port = api.Port();
    ASSERT_NE(port, taken);

    auto ping = testing_support::HttpCall(port, "GET", "/api/orvane/sync/ping").Json();
    EXPECT_EQ(ping["port"], port);
    auto imported =
        testing_support::HttpCall(
            port, "POST", "/api/orvane/sync/import",
            R"({"actions":[{"path":"/api/product","body":{"name":"Salt 500g","unitPrice":40,"stockQty":9}}]})")
            .Json();
    EXPECT_EQ(imported["appliedCount"], 1);
    bool found = false;
    for (const auto& product : imported["state"]["products"]) found = found || product["name"] == "Salt 500g";
    EXPECT_TRUE(found);
    api.StopServer();
    api.WaitFor();
  }
  close(holder);
}

}  // namespace
