// A copy of the program that the package manager installed never downloads
// or stages a new executable of its own: it tells which version is out, and
// the info reply says updates come from the package manager.
#include <gtest/gtest.h>

#include "paths.h"
#include "release_signing.h"
#include "stand_in_suite_service.h"
#include "test_support.h"
#include "uorvane.h"
#include "updates.h"

namespace {

constexpr const char* kDownloadPath = "/files/tendaro-next.bin";

class PackageManagedTest : public testing_support::SuiteServerTest {
 protected:
  PackageManagedTest() {
    WaitForStartUpRun();
    service_.ClearRequests();
    service_.ServeFile(kDownloadPath, "new program");
    platform::SetPackageManaged(true);
  }
  ~PackageManagedTest() override { platform::SetPackageManaged(false); }
};

TEST_F(PackageManagedTest, ANewerVersionIsToldButNeverDownloadedOrStaged) {
  service_.SetManifest(testing_support::Signed({{"latest_version", "1.3.0"},
                                                {"binary_update_url", service_.Base() + kDownloadPath},
                                                {"binary_sha256", suite::Sha256HexLower("new program")}},
                                               "new program"));
  suite::CheckForUpdate(Manager());
  {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    EXPECT_EQ(Manager().updateStatus, "checking");
    EXPECT_EQ(Manager().latestVersion, "1.3.0");
    EXPECT_EQ(Manager().pendingUpdate, "");
  }
  EXPECT_TRUE(service_.RequestsTo(kDownloadPath).empty());
  EXPECT_FALSE(platform::FileExists(suite::UpdateDownloadPath(Manager(), "1.3.0")));
  EXPECT_FALSE(suite::ApplyPendingUpdate(Manager()));

  const nlohmann::json info = Get("/api/orvane/info").Json();
  EXPECT_EQ(info["update"]["packageManaged"], true);
  EXPECT_EQ(info["update"]["readyToRestart"], false);
  EXPECT_EQ(info["dataFolder"], folder_.Path().substr(0, folder_.Path().size() - 1));
  // The restart route has nothing to put in place.
  EXPECT_EQ(Post("/api/orvane/restart-update", std::string("{}")).status, 409);
}

}  // namespace
