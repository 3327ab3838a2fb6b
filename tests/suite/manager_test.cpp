#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "integrations.h"
#include "paths.h"
#include "suite_support.h"

namespace {

using suite_testing::ManagerTest;
using testing_support::FakeProgram;

TEST_F(ManagerTest, IdentityAndFolders) {
  EXPECT_EQ(manager_->appSlug, "tendaro");
  EXPECT_EQ(manager_->appName, "Tendaro Shop");
  EXPECT_EQ(manager_->baseDir, folder_.Path());
  for (const char* f : {"data", "updates", "backups"}) EXPECT_TRUE(platform::DirectoryExists(folder_.Path() + f)) << f;
  // The base folder ends in a slash, as the plain joins here show, but the backups folder comes
  // back without one.
  EXPECT_EQ(manager_->BackupsDir(), folder_.Path() + "backups");
  EXPECT_EQ(manager_->DataFilePath("orvane_rbac.json"), folder_.Path() + "data/orvane_rbac.json");
  EXPECT_EQ(manager_->updateStatus, "up_to_date");
  EXPECT_EQ(manager_->latestVersion, "1.2.0");
  EXPECT_EQ(manager_->hardwareCache, "{\"printers\":[],\"modems\":[]}");
  EXPECT_FALSE(manager_->lanAddress.empty());
  EXPECT_STREQ(suite::PlatformName(), "linux64");
}

TEST_F(ManagerTest, DataFilesArePrettyWithCrLfAndDamagedFilesReadAsTheirDefault) {
  manager_->SaveDataFile("orvane_business.json", ojson{{"name", "Duka"}, {"tags", {1, 2}}});
  // Keys keep the order they were given in, the indent is two spaces, and the last line ends in CR
  // LF too.
  EXPECT_EQ(Read(DataFile("orvane_business.json")),
            "{\r\n  \"name\": \"Duka\",\r\n  \"tags\": [\r\n    1,\r\n    2\r\n  ]\r\n}\r\n");
  EXPECT_EQ(manager_->LoadDataFile("orvane_business.json", ojson::object())["name"], "Duka");

  // Two of these are not valid JSON at all; the other two parse well but are not the array a
  // notification list must be.
  struct Case {
    const char* name;
    const char* text;
  } damaged[] = {{"broken", "{\"title\": "}, {"an object", "{\"a\":1}"}, {"empty", ""}, {"a number", "42"}};
  for (const Case& c : damaged) {
    ASSERT_TRUE(platform::WriteWholeFile(DataFile("orvane_notifications.json"), c.text));
    EXPECT_EQ(manager_->LoadNotifications(), ojson::array()) << c.name;
    // A read that put the default back on disk would destroy text the owner might still recover.
    EXPECT_EQ(Read(DataFile("orvane_notifications.json")), c.text) << c.name << ": nothing written on a read";
  }
  // The reverse case: settings must be an object, so a valid array gives the defaults.
  ASSERT_TRUE(platform::WriteWholeFile(DataFile("orvane_integrations.json"), "[1,2]"));
  EXPECT_EQ(manager_->LoadIntegrations(), suite::DefaultIntegrations());
  EXPECT_EQ(manager_->LoadDataFile("missing.json", ojson::object()), ojson::object());
}

TEST_F(ManagerTest, TheNotificationLogKeepsTheNewest25AndTheSmsLogTheNewest50) {
  // A fixed clock lets createdAt be compared as exact text.
  testing_support::PinnedClock clock(2026, 3, 14, 9, 5, 7);
  // One more than the limit: 26 go in, newest first, so Title 26 leads, Title 2 closes the list
  // and Title 1 is gone.
  for (int i = 1; i <= 26; ++i) manager_->AddNotification("Title " + std::to_string(i), "Body", "info");
  ojson list = manager_->LoadNotifications();
  ASSERT_EQ(list.size(), 25u);
  EXPECT_EQ(list.front(),
            (ojson{{"createdAt", "2026-03-14 09:05:07"}, {"title", "Title 26"}, {"body", "Body"}, {"kind", "info"}}));
  EXPECT_EQ(list.back()["title"], "Title 2");  // the first one was pushed out

  // The last argument is the recipient count, hence 51 in the newest entry. Comparing the dumped
  // text also fixes the order of the keys.
  for (int i = 1; i <= 51; ++i) manager_->AddSmsLog("mspace", "sent", "Message " + std::to_string(i), i);
  ojson sms = manager_->LoadSmsLog();
  ASSERT_EQ(sms.size(), 50u);
  EXPECT_EQ(sms.front().dump(), R"({"createdAt":"2026-03-14 09:05:07","channel":"mspace","recipients":51,)"
                                R"("status":"sent","summary":"Message 51"})");
  EXPECT_EQ(sms.back()["summary"], "Message 2");
}

TEST_F(ManagerTest, NotifyUserLogsEveryNotificationAndShowsItWhenOnOrForced) {
  FakeProgram notifier("notify-send");
  // An empty body: nothing logged, nothing shown.
  EXPECT_FALSE(manager_->NotifyUser("Backup", "   "));
  EXPECT_EQ(manager_->LoadNotifications(), ojson::array());

  // Shown, with the title and body as separate arguments; an apostrophe and
  // a leading dash stay intact; an empty title becomes the app's name.
  EXPECT_TRUE(manager_->NotifyUser(" -Juma's shop ", " Backup saved 'today' ", false, "backup"));
  EXPECT_TRUE(manager_->NotifyUser("", "Update ready"));
  // Each call is logged as its argument count, then one argument a line in brackets. The [--] ends
  // the options, so notify-send cannot take the title -Juma's shop for one.
  EXPECT_EQ(notifier.Logged(),
            "5\n[-a]\n[Tendaro Shop]\n[--]\n[-Juma's shop]\n[Backup saved 'today']\n"
            "5\n[-a]\n[Tendaro Shop]\n[--]\n[Tendaro Shop]\n[Update ready]\n");
  // Newest first: log[1] is the first call, and log[0] the second, which took the default kind.
  ojson log = manager_->LoadNotifications();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["title"], "-Juma's shop");
  EXPECT_EQ(log[1]["kind"], "backup");
  EXPECT_EQ(log[0]["title"], "Tendaro Shop");
  EXPECT_EQ(log[0]["kind"], "info");

  // Notifications off: logged, not shown, unless forced.
  suite::SaveIntegrationSettings(*manager_, ojson{{"notificationsEnabled", false}});
  EXPECT_FALSE(manager_->NotifyUser("Quiet", "Not shown"));
  EXPECT_TRUE(manager_->NotifyUser("Loud", "Shown anyway", true));
  // Two from before plus Quiet and Loud: the switch stops the display, not the log.
  EXPECT_EQ(manager_->LoadNotifications().size(), 4u);
  EXPECT_EQ(notifier.Logged().find("Not shown"), std::string::npos);
  EXPECT_NE(notifier.Logged().find("[Shown anyway]"), std::string::npos);
}

TEST_F(ManagerTest, AFailingOrMissingNotifierReportsNotShown) {
  {
    // Exits with status 1, which must count as not shown.
    FakeProgram failing("notify-send", 1);
    EXPECT_FALSE(manager_->NotifyUser("Title", "Body"));
  }
  testing_support::TempFolder empty;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string oldPath = std::getenv("PATH");
  setenv("PATH", empty.Path().c_str(), 1);
  bool shown = manager_->NotifyUser("Title", "Body");
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(shown);
  EXPECT_EQ(manager_->LoadNotifications().size(), 2u);  // logged all the same
}

// Two flags steer the threads: runs tells that the job has been entered, and release lets it
// leave.
TEST_F(ManagerTest, OneBackgroundRunAtATimeAndBusyClearsAfterAFailure) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  manager_->extraTickWork = [&] {
    ++runs;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::thread first([&] { manager_->BackgroundTick(); });
  while (runs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Were this call to wait for the first run, the test would hang, since release is set only
  // further down.
  manager_->BackgroundTick();  // returns at once: the first still runs
  EXPECT_EQ(runs, 1);
  {
    // The first run is still alive on the other thread, so busy is read under the manager's lock;
    // after join no lock is needed.
    std::lock_guard<std::recursive_mutex> guard(manager_->lock);
    EXPECT_TRUE(manager_->busy);
  }
  release = true;
  first.join();
  EXPECT_FALSE(manager_->busy);

  // Replaced only after join, when no run can be using the old function.
  manager_->extraTickWork = [&] {
    ++runs;
    throw std::runtime_error("service down");
  };
  EXPECT_THROW(manager_->BackgroundTick(), std::runtime_error);
  EXPECT_FALSE(manager_->busy);
  EXPECT_THROW(manager_->BackgroundTick(), std::runtime_error);  // a later run goes ahead
  // One run from the first part and two that threw; the refused tick added none.
  EXPECT_EQ(runs, 3);
}

TEST(ManagerLifetime, ShutdownWaitsForARunningOneShotAndDropsAWaitingOne) {
  suite_testing::PrivateConfig config;
  testing_support::TempFolder folder;
  std::atomic<int> started{0}, finished{0};
  {
    TOrvaneManager m("tendaro", "Tendaro", folder.Path(), 18955);
    m.extraTickWork = [&] {
      ++started;
      // Far longer than the 10 ms poll below, so the manager is destroyed while the job still
      // sleeps.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      ++finished;
    };
    m.StartBackgroundTick();
    // A one-shot that never starts fails the test after ten seconds instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(started, 1);
  }  // destroyed while the one-shot runs
  // Can be 1 only if the destructor waited for the job to end.
  EXPECT_EQ(finished, 1);

  const auto start = std::chrono::steady_clock::now();
  {
    TOrvaneManager m("tendaro", "Tendaro", folder.Path(), 18955);
    m.extraTickWork = [&] { ++started; };
    m.StartBackgroundTick();  // still in its 1.2 s wait when the manager goes
  }
  // Under a second means the destructor cut the 1.2 s wait short; started staying at 1 means the
  // job was dropped, not run early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(started, 1);
}

TEST_F(ManagerTest, AOneShotRunsTheBackgroundJobAboutASecondLater) {
  std::atomic<int> runs{0};
  manager_->extraTickWork = [&] { ++runs; };
  const auto start = std::chrono::steady_clock::now();
  manager_->StartBackgroundTick();
  while (runs == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(runs, 1);
  // Slightly below the 1.2 s wait, to leave room for clock differences.
  EXPECT_GE(took, std::chrono::milliseconds(1150));
}

}  // namespace
