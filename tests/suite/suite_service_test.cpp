// The suite service's addresses, and the stand-in service answering them
// through the real client.
#include "suite_service.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "http_client.h"
#include "stand_in_suite_service.h"
#include "test_support.h"
#include "uorvane.h"

namespace {

using nlohmann::json;

class SuiteServiceTest : public ::testing::Test {
 protected:
  SuiteServiceTest() {
    service_.PointEnvironment();
    manager_ = std::make_unique<TOrvaneManager>("Tendaro", "Tendaro", folder_.Path(), 18955);
  }
  testing_support::TempFolder folder_;
  testing_support::TStandInSuiteService service_;
  std::unique_ptr<TOrvaneManager> manager_;
};

TEST_F(SuiteServiceTest, AddressesFollowTheBaseButTheVaultNever) {
  // The blanks and the final slash belong to the case: the addresses below must hold neither a
  // blank nor a double slash.
  setenv("ORVANE_API_BASE", " https://staging.example.test/ ", 1);
  EXPECT_EQ(suite::SupportTicketUrl(), "https://staging.example.test/api/suite/support-ticket");
  EXPECT_EQ(suite::ErrorReportUrl(), "https://staging.example.test/api/suite/error-report");
  EXPECT_EQ(suite::UpdateManifestUrl(*manager_),
            "https://staging.example.test/api/suite/tendaro/"
            "update-manifest?os=linux64&current=1.2.0");
  EXPECT_EQ(suite::CloudSyncPushUrl(*manager_), "https://staging.example.test/api/suite/tendaro/cloud-sync/push");

  // The staging base is still set here, so a vault address that followed it would fail these
  // checks.
  const std::string vault = std::string(suite::kDefaultSuiteApiBase) + "/api/suite/tendaro/cloud-backup/";
  EXPECT_EQ(suite::kDefaultSuiteApiBase, std::string("https://suite.orvanecode.co.ke"));
  EXPECT_EQ(suite::CloudBackupUploadUrl(*manager_), vault + "upload");
  EXPECT_EQ(suite::CloudBackupStatusUrl(*manager_), vault + "status");
  EXPECT_EQ(suite::CloudBackupDownloadUrl(*manager_, "BK-7_a~b"), vault + "download/BK-7_a~b");
  EXPECT_EQ(suite::CloudBackupDeleteUrl(*manager_, "9f3e"), vault + "delete/9f3e");
  // Left as it is, this identifier would give download/../delete/BK-1, which resolves to
  // delete/BK-1. With the dots and slashes encoded it stays one path segment.
  EXPECT_EQ(suite::CloudBackupDownloadUrl(*manager_, "../delete/BK-1"), vault + "download/%2E%2E%2Fdelete%2FBK-1")
      << "an identifier cannot reach another call";
  EXPECT_EQ(suite::CloudBackupDownloadUrl(*manager_, "x?y#z"), vault + "download/x%3Fy%23z");
}

TEST_F(SuiteServiceTest, TheStandInAnswersEveryCall) {
  // Vault addresses ignore ORVANE_API_BASE, so they need a redirection of their own before the
  // backup calls below.
  service_.PointVault();
  std::string reply;
  ASSERT_TRUE(suite::HttpJson(*manager_, "GET", suite::UpdateManifestUrl(*manager_), "", reply));
  EXPECT_EQ(json::parse(reply)["latest_version"], "1.2.0");
  EXPECT_EQ(service_.RequestsTo("/api/suite/tendaro/update-manifest").back().query, "os=linux64&current=1.2.0");

  service_.QueueActions(json::array({{{"method", "POST"}, {"path", "/api/sale"}}}));
  const std::string push =
      R"({"room_code":"DUKA1","passkey":"pass1","machine_id":"m","consume_queue":true,"state":{}})";
  ASSERT_TRUE(suite::HttpJson(*manager_, "POST", suite::CloudSyncPushUrl(*manager_), push, reply));
  EXPECT_EQ(json::parse(reply)["queued_actions"].size(), 1u);
  ASSERT_TRUE(suite::HttpJson(*manager_, "POST", suite::CloudSyncPushUrl(*manager_), push, reply));
  EXPECT_EQ(json::parse(reply)["queued_actions"].size(), 0u) << "the queue was consumed";
  // HttpRequest is used where the status itself is checked. The pushes above tied DUKA1 to
  // "pass1", so "other" gets 403.
  suite::THttpReply wrong =
      suite::HttpRequest(*manager_, "POST", suite::CloudSyncPushUrl(*manager_),
                         R"({"room_code":"DUKA1","passkey":"other"})", "application/json", "application/json");
  EXPECT_EQ(wrong.status, 403);

  const json proof = {{"email", "owner@duka.co.ke"}, {"machine_id", manager_->machineId}, {"vault_proof", "p1"}};
  json upload = proof;
  upload["filename"] = "tendaro_2026.orvbkp";
  upload["backup_base64"] = "T1JWQktQ";
  ASSERT_TRUE(suite::HttpJson(*manager_, "POST", suite::CloudBackupUploadUrl(*manager_), upload.dump(), reply));
  const std::string id = json::parse(reply)["backup_id"];
  ASSERT_TRUE(suite::HttpJson(*manager_, "POST", suite::CloudBackupStatusUrl(*manager_), proof.dump(), reply));
  EXPECT_EQ(json::parse(reply)["backups"][0]["filename"], "tendaro_2026.orvbkp");
  json download = proof;
  download["as_json"] = true;
  ASSERT_TRUE(suite::HttpJson(*manager_, "POST", suite::CloudBackupDownloadUrl(*manager_, id), download.dump(), reply));
  EXPECT_EQ(json::parse(reply)["backup_base64"], "T1JWQktQ");
  // Only the proof differs from the accepted status call, so the 403 must come from it.
  json badProof = proof;
  badProof["vault_proof"] = "p2";
  EXPECT_EQ(suite::HttpRequest(*manager_, "POST", suite::CloudBackupStatusUrl(*manager_), badProof.dump(),
                               "application/json", "")
                .status,
            403);
  ASSERT_TRUE(suite::HttpJson(*manager_, "POST", suite::CloudBackupDeleteUrl(*manager_, id), proof.dump(), reply));
  EXPECT_TRUE(service_.VaultBackups().empty());
  // Deleting the same identifier again gives 404, not a second success.
  EXPECT_EQ(suite::HttpRequest(*manager_, "POST", suite::CloudBackupDeleteUrl(*manager_, id), proof.dump(),
                               "application/json", "")
                .status,
            404);
}

}  // namespace
