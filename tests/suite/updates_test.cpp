// The update check against the stand-in suite service, the verified
// download, and the staged swap script run for real in a temporary folder.
#include "updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "http_client.h"
#include "paths.h"
#include "process.h"
#include "release_signing.h"
#include "stand_in_suite_service.h"
#include "test_support.h"
#include "uorvane.h"
#include "update_script.h"

namespace {

using testing_support::Resigned;
using testing_support::Signed;
using testing_support::TStandInSuiteService;
namespace release = suite::release;
constexpr const char* kManifestPath = "/api/suite/tendaro/update-manifest";
constexpr const char* kDownloadPath = "/files/tendaro-next.bin";
// The script writes its working folder first and then "new", so "answered" shows both that the new
// program ran and where it was started.
const std::string kNewBytes = "#!/bin/sh\npwd > answered\necho new >> answered\n";

std::string Sha256OfText(const std::string& text) { return suite::Sha256HexLower(text); }

// Polls every 50 ms and accepts the file only once it is non-empty and ends in a newline, so a
// file that is created but not yet written does not count. The steady clock keeps the limit
// independent of changes to the system time. On timeout the result is false, and the caller
// decides whether that ends the test.
bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::string text;
    if (platform::ReadWholeFile(path, text) && !text.empty() && text.back() == '\n') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Googletest builds a new fixture for each test, so the constructor and destructor act as set-up
// and tear-down. The small readers below take the manager's lock and return copies, because the
// manager's state may be changed by another thread while a test looks at it.
class UpdatesTest : public testing_support::SuiteServerTest {
 protected:
  // The wait comes first so that a start-up run cannot write over the state reset after it.
  // Clearing the requests then leaves the service's record holding only what the test itself
  // causes.
  UpdatesTest() {
    WaitForStartUpRun();
    ResetState();
    service_.ClearRequests();
    service_.ServeFile(kDownloadPath, kNewBytes);
  }
  // Both overrides are set through free functions and so outlive the fixture. The exit hook also
  // captures a local variable of the test body, which no longer exists here, so it must not stay
  // installed.
  ~UpdatesTest() override {
    suite::OverrideUpdateExecutable(std::nullopt);
    suite::OverrideRestartExit(std::nullopt);
  }
  // Puts the manager back to "nothing found, nothing staged". Clearing pendingUpdate matters most:
  // with an update waiting, a check sends no request, so a later case would never see its own
  // manifest. updateProblem is not touched here, so what Problem() gives after a check comes from
  // the checks.
  void ResetState() {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    Manager().updateStatus = "up_to_date";
    Manager().latestVersion = "1.2.0";
    Manager().releaseNotes.clear();
    Manager().pendingUpdate.clear();
  }
  std::string Status() {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    return Manager().updateStatus;
  }
  std::string Latest() {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    return Manager().latestVersion;
  }
  std::string Pending() {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    return Manager().pendingUpdate;
  }
  std::string Problem() {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    return Manager().updateProblem;
  }
  // A release of `version` signed with the tests' key.
  ojson Offer(const std::string& version) {
    // The manifest is signed over kNewBytes, the same bytes the constructor serves at
    // kDownloadPath, so an unchanged offer passes the whole check.
    return Signed({{"latest_version", version},
                   {"release_notes", "Faster receipts."},
                   {"binary_update_url", service_.Base() + kDownloadPath}},
                  kNewBytes);
  }
  // Stages an update whose script replaces `executable`.
  void Stage(const std::string& executable) {
    // The executable has to be named before the check, because the check writes the swap script
    // and the program's path is part of its text.
    suite::OverrideUpdateExecutable(executable);
    service_.SetManifest(Offer("1.3.0"));
    suite::CheckForUpdate(Manager());
    ASSERT_EQ(Status(), "ready_to_restart");
  }
};

// Runs one check per row and compares status, version, message and files. A version that is not
// newer ends as "up_to_date" without a problem; a newer one must also have an address, a reachable
// download and a matching digest before it is staged.
TEST_F(UpdatesTest, TheManifestDecidesWhatIsStaged) {
  const std::string sum = Sha256OfText(kNewBytes);
  std::string upper = sum;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const std::string url = service_.Base() + kDownloadPath;
  // Signs the manifest, changes one member (an empty value removes it) and signs the result again.
  // The new signature covers the change, so the row is judged on the digest and does not stop
  // earlier at a wrong signature.
  auto signedWith = [&](ojson manifest, const char* member, const std::string& value) {
    manifest = Signed(manifest, kNewBytes);
    if (value.empty()) {
      manifest.erase(member);
    } else {
      manifest[member] = value;
    }
    return Resigned(manifest);
  };
  const struct {
    const char* name;
    ojson manifest;
    const char* status;
    const char* latest;
    bool downloadKept;
    std::string problem;
  } cases[] = {
      {"no version: the current one", ojson::object(), "up_to_date", "1.2.0", false, ""},
      {"same version", {{"latest_version", " 1.2.0 "}}, "up_to_date", "1.2.0", false, ""},
      {"a fourth number is not newer",
       {{"latest_version", "1.2.0.9"}, {"binary_update_url", url}, {"binary_sha256", sum}},
       "up_to_date",
       "1.2.0.9",
       false,
       ""},
      {"newer without a download address", Signed({{"latest_version", "1.3.0"}}, ""), "checking", "1.3.0", false, ""},
      {"a leading v is newer", Signed({{"latest_version", "v1.2.1"}, {"binary_update_url", url}}, kNewBytes),
       "ready_to_restart", "v1.2.1", true, ""},
      {"digest in upper case, address in blanks",
       signedWith({{"latest_version", "1.3.0"}, {"binary_update_url", " " + url + " "}}, "binary_sha256",
                  " " + upper + " "),
       "ready_to_restart", "1.3.0", true, ""},
      {"no digest", signedWith({{"latest_version", "1.3.0"}, {"binary_update_url", url}}, "binary_sha256", ""),
       "up_to_date", "1.3.0", false, release::kDigestMismatch},
      {"another digest",
       signedWith({{"latest_version", "1.3.0"}, {"binary_update_url", url}}, "binary_sha256", std::string(64, 'a')),
       "up_to_date", "1.3.0", false, release::kDigestMismatch},
      {"download missing",
       Signed({{"latest_version", "1.3.0"}, {"binary_update_url", service_.Base() + "/files/none.bin"}}, kNewBytes),
       "up_to_date", "1.3.0", false, "The update could not be downloaded. The next check tries again."},
  };
  for (const auto& c : cases) {
    ResetState();
    service_.SetManifest(c.manifest);
    suite::CheckForUpdate(Manager());
    EXPECT_EQ(Status(), c.status) << c.name;
    EXPECT_EQ(Latest(), c.latest) << c.name;
    EXPECT_EQ(Problem(), c.problem) << c.name;
    // The path is built from the expected version, so a refused or skipped release is also checked
    // for leaving no file behind.
    const std::string download = suite::UpdateDownloadPath(Manager(), c.latest);
    EXPECT_EQ(platform::FileExists(download), c.downloadKept) << c.name;
    if (c.downloadKept) {
      struct stat st {};
      ASSERT_EQ(stat(download.c_str(), &st), 0);
      // 0111 covers the execute bits of owner, group and others.
      EXPECT_EQ(st.st_mode & 0111, 0u) << c.name << ": the download itself is never made executable";
      EXPECT_EQ(Pending(), Manager().UpdatesDir() + "/apply_update.sh") << c.name;
      std::string script;
      ASSERT_TRUE(platform::ReadWholeFile(Pending(), script));
      // No executable is overridden in this test, so the script must name the test program that is
      // running now.
      EXPECT_EQ(script, platform::UpdateScriptText(platform::RunningExecutablePath(), download)) << c.name;
      // Later rows offer 1.3.0 again and expect no file. Without this removal, the download kept
      // by the upper-case digest row would still be there when the "no digest" row looks.
      std::remove(download.c_str());
    } else {
      EXPECT_EQ(Pending(), "") << c.name;
    }
  }
  auto asked = service_.RequestsTo(kManifestPath);
  ASSERT_FALSE(asked.empty());
  // The constructor emptied the record, so the first entry belongs to the first row. The query
  // carries the system and the installed version.
  EXPECT_EQ(asked[0].query, "os=linux64&current=1.2.0");
}

// What a service in the wrong hands, or a path to it, might serve: nothing
// of it is ever staged, and the status says why.
TEST_F(UpdatesTest, UnsignedAndTamperedReleasesAreRefused) {
  const std::string evil = "#!/bin/sh\necho owned > /tmp/owned\n";
  const std::string evilPath = "/files/evil.bin";
  service_.ServeFile(evilPath, evil);
  const ojson good = Offer("1.3.0");
  // Both signatures are removed, while the digest and address are made to fit the other file.
  // Nothing but the missing signature is left as a reason to refuse it.
  ojson unsignedOffer = good;
  unsignedOffer.erase("signature");
  unsignedOffer.erase("binary_signature");
  unsignedOffer["binary_sha256"] = Sha256OfText(evil);
  unsignedOffer["binary_update_url"] = service_.Base() + evilPath;
  ojson pointedElsewhere = good;  // the signed manifest, its download swapped
  pointedElsewhere["binary_update_url"] = service_.Base() + evilPath;
  pointedElsewhere["binary_sha256"] = Sha256OfText(evil);
  // Signed again in the table below, so the signature is valid and only the system name can cause
  // the refusal.
  ojson otherSystem = good;
  otherSystem["os"] = "win64";
  const struct {
    const char* name;
    ojson manifest;
    std::string servedBytes;  // what the download address gives
    std::string problem;
    // True only for the last row: its manifest is intact, so the mismatch shows only after the
    // bytes have been fetched. The other rows must be refused on the manifest alone.
    bool downloaded;
  } cases[] = {
      {"unsigned, with a matching digest", unsignedOffer, evil, release::kUnsignedRelease, false},
      {"signed, then pointed at another file", pointedElsewhere, evil, release::kWrongSignature, false},
      {"signed by another key", Signed(unsignedOffer, evil, testing_support::StrangerSeed()), evil,
       release::kWrongSignature, false},
      {"signed for another system", Resigned(otherSystem), kNewBytes, release::kOtherTarget, false},
      {"signed, but another file served in its place", good, evil, release::kDigestMismatch, true},
  };
  for (const auto& c : cases) {
    ResetState();
    service_.ClearRequests();
    service_.ServeFile(kDownloadPath, c.servedBytes);
    service_.SetManifest(c.manifest);
    suite::CheckForUpdate(Manager());
    EXPECT_EQ(Status(), "up_to_date") << c.name;
    EXPECT_EQ(Problem(), c.problem) << c.name;
    EXPECT_EQ(Pending(), "") << c.name;
    EXPECT_EQ(Get("/api/orvane/info").Json()["update"]["problem"], c.problem) << c.name;
    // Both addresses are counted because some manifests point at evilPath and others at
    // kDownloadPath.
    const size_t downloads = service_.RequestsTo(kDownloadPath).size() + service_.RequestsTo(evilPath).size();
    EXPECT_EQ(downloads, c.downloaded ? 1u : 0u) << c.name << ": a refused manifest downloads nothing";
    EXPECT_FALSE(platform::FileExists(suite::UpdateDownloadPath(Manager(), "1.3.0"))) << c.name;
  }
  // The signed release itself installs.
  service_.ServeFile(kDownloadPath, kNewBytes);
  // Offers the same version that was just refused, which shows that a refusal does not block a
  // later good release. The state is not reset first, so the empty problem below proves that the
  // check clears the earlier message.
  service_.SetManifest(good);
  suite::CheckForUpdate(Manager());
  EXPECT_EQ(Status(), "ready_to_restart");
  EXPECT_EQ(Problem(), "");
}

// The three checks run without a reset in between. From the second on, the expected status differs
// from the one before it, so a status left over from the previous check cannot pass.
TEST_F(UpdatesTest, UnreadableRepliesAndAnAbsentService) {
  service_.SetReply("GET", kManifestPath, 200, "this is not json", "text/plain");
  suite::CheckForUpdate(Manager());
  EXPECT_EQ(Status(), "up_to_date");

  service_.SetReply("GET", kManifestPath, 200, "[1,2]");
  suite::CheckForUpdate(Manager());
  EXPECT_EQ(Status(), "checking") << "a JSON reply that is not an object leaves the check where it was";

  service_.ClearReplies();
  service_.GoAway();
  suite::CheckForUpdate(Manager());
  EXPECT_EQ(Status(), "offline");
  service_.ComeBack();
}

TEST_F(UpdatesTest, AWaitingUpdateMakesNoFurtherRequest) {
  Stage(Manager().baseDir + "stand-in-app");
  // Staging has itself asked for the manifest, so the record is emptied before counting.
  service_.ClearRequests();
  auto r = Post("/api/orvane/check-update", std::string("{}"));
  EXPECT_EQ(r.status, 200);
  // Gives a check set going by the route time to reach the service; counting at once could miss
  // its request.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  WaitForStartUpRun();
  suite::CheckForUpdate(Manager());
  EXPECT_EQ(service_.RequestsTo(kManifestPath).size(), 0u);
  EXPECT_EQ(Status(), "ready_to_restart");
  EXPECT_EQ(Get("/api/orvane/info").Json()["update"]["readyToRestart"], true);
}

TEST_F(UpdatesTest, VersionTextNeverLeavesTheUpdatesFolder) {
  // The quote, the backslashes and the slash each become "_", while dots stay. With no separator
  // left, ".." is only part of a file name and cannot lead to a parent folder.
  EXPECT_EQ(suite::UpdateDownloadPath(Manager(), "1.3.0\"..\\..\\x/y"),
            Manager().UpdatesDir() + "/tendaro_1.3.0_.._.._x_y_linux64.bin");
  Stage(Manager().baseDir + "stand-in-app");  // kept inside the test's folder
  // Drops the update staged just above so that the next check asks the service again; the
  // overridden executable stays in force.
  ResetState();
  service_.SetManifest(Offer("1.3.0\"..\\x"));
  suite::CheckForUpdate(Manager());
  EXPECT_EQ(Status(), "ready_to_restart");
  EXPECT_TRUE(platform::FileExists(Manager().UpdatesDir() + "/tendaro_1.3.0_.._x_linux64.bin"));
}

// A stand-in for the installed program: a shell script that records each
// start in "ran" (in its own folder, where it is started).
const std::string kOldBytes = "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo old >> ran\nsleep 1\n";

// Adds an installed program that can really be replaced and started, so these tests judge the swap
// by the files it leaves.
class UpdateApplyTest : public UpdatesTest {
 protected:
  UpdateApplyTest() {
    // The apostrophe, blanks and "$(x)" all mean something to a shell, so the swap works only if
    // the script quotes its paths correctly.
    folder_ = Manager().baseDir + "shop's till $(x)/";
    platform::ForceDirectories(folder_);
    app_ = folder_ + "tendaro";
    platform::WriteWholeFile(app_, kOldBytes);
    chmod(app_.c_str(), 0755);
  }
  std::string Read(const std::string& path) {
    std::string text;
    platform::ReadWholeFile(path, text);
    return text;
  }
  std::string folder_, app_;
};

TEST_F(UpdateApplyTest, TheRestartRouteSwapsInTheVerifiedDownloadAndStartsIt) {
  // The installed program is running while the update is applied.
  ASSERT_TRUE(platform::StartDetachedProcess(app_, {}));
  ASSERT_TRUE(WaitForFile(folder_ + "ran"));
  Stage(app_);
  // Taken now because applying the update empties the pending path, and the file's removal is
  // checked further down.
  const std::string script = Pending();
  bool exited = false;
  // Records the exit instead of carrying it out, which would end the test program.
  suite::OverrideRestartExit([&exited] { exited = true; });
  auto r = Post("/api/orvane/restart-update", std::string());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json(), nlohmann::json::parse(R"({"ok":true,"restarting":true})"));
  EXPECT_TRUE(exited);
  EXPECT_EQ(Pending(), "") << "a staged update starts once";

  ASSERT_TRUE(WaitForFile(folder_ + "answered")) << "the new program was started";
  // folder_ ends in a slash and pwd prints none, so the last character is cut before comparing.
  EXPECT_EQ(Read(folder_ + "answered"), folder_.substr(0, folder_.size() - 1) + "\nnew\n")
      << "started in its own folder";
  EXPECT_EQ(Read(app_), kNewBytes);
  EXPECT_EQ(Read(app_ + ".bak"), kOldBytes);
  struct stat st {};
  ASSERT_EQ(stat(app_.c_str(), &st), 0);
  // The download had no execute bit, so the swap must have set it.
  EXPECT_NE(st.st_mode & 0100, 0u);
  // The new program can answer before the script has removed itself, so this allows up to 100
  // waits of 50 ms, about 5 s.
  for (int i = 0; i < 100 && platform::FileExists(script); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(platform::FileExists(script)) << "the script deletes itself";
  // The single line comes from the start at the top of the test; another start would have appended
  // a second "old".
  EXPECT_EQ(Read(folder_ + "ran"), "old\n") << "the old program was not started again";

  exited = false;
  r = Post("/api/orvane/restart-update", std::string());
  EXPECT_EQ(r.status, 409) << "nothing staged any more: the program keeps running";
  EXPECT_EQ(r.Json()["ok"], false);
  EXPECT_FALSE(exited);
}

// Installing replaces the program: only the owner at the shop computer may.
TEST_F(UpdateApplyTest, OnlyTheOwnerAtTheShopComputerRestartsIntoAnUpdate) {
  Stage(app_);
  bool exited = false;
  suite::OverrideRestartExit([&exited] { exited = true; });
  // A device on the shop's network, paired or not, is never the shop computer.
  TSuiteCall paired;
  paired.method = "POST";
  paired.path = "/api/orvane/restart-update";
  paired.peerAddress = paired.caller.peerAddress = "192.168.1.50";
  paired.caller.deviceId = "dev-tablet";
  // The call goes straight to the manager because a request over HTTP from this test would come
  // from the shop computer itself; here the address can be set by hand.
  TSuiteReply fromWifi = Manager().HandleSuiteRequest(paired);
  EXPECT_EQ(fromWifi.status, 403) << "a paired device on the shop's network";
  EXPECT_EQ(nlohmann::json::parse(fromWifi.body)["ownerOnly"], true) << fromWifi.body;
  fromWifi = Manager().HandleSuiteRequest("POST", "/api/orvane/restart-update", "", "", "192.168.1.50");
  EXPECT_EQ(fromWifi.status, 403) << "a device that is not paired";

  const nlohmann::json staff = nlohmann::json::array({{{"id", "usr-admin"},
                                                       {"name", "Owner"},
                                                       {"username", "admin"},
                                                       {"roleId", "admin"},
                                                       {"active", true},
                                                       {"pin", "1234"}},
                                                      {{"id", "usr-mary"},
                                                       {"name", "Mary"},
                                                       {"username", "mary"},
                                                       {"roleId", "cashier"},
                                                       {"active", true},
                                                       {"pin", "2222"}}});
  // From here on accounts are in force, so the requests below are judged by their session as well
  // as by where they come from.
  ASSERT_EQ(Post("/api/orvane/rbac/save", nlohmann::json{{"enabled", true}, {"users", staff}}).status, 200);
  // A refused login carries no token, and get then throws, so the test stops here instead of going
  // on with an empty session.
  auto token = [&](const char* user, const char* pin) {
    return Post("/api/orvane/rbac/login", nlohmann::json{{"userId", user}, {"pin", pin}})
        .Json()["token"]
        .get<std::string>();
  };
  const std::string cashier = token("usr-mary", "2222"), owner = token("usr-admin", "1234");
  auto r = Post("/api/orvane/restart-update?_orv_tok=" + cashier, std::string());
  EXPECT_EQ(r.status, 403) << "a signed-in cashier at the shop computer: " << r.body;
  r = Post("/api/orvane/restart-update", std::string());
  EXPECT_NE(r.status, 200) << "no session at all";
  EXPECT_FALSE(exited);
  EXPECT_NE(Pending(), "") << "still staged";
  // The same call as before, now with the owner's session: the role alone does not make up for the
  // wrong place.
  paired.caller.sessionToken = owner;
  fromWifi = Manager().HandleSuiteRequest(paired);
  EXPECT_EQ(fromWifi.status, 403) << "the owner's session from a paired device: " << fromWifi.body;
  EXPECT_FALSE(exited);

  r = Post("/api/orvane/restart-update?_orv_tok=" + owner, std::string());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(exited);
  ASSERT_TRUE(WaitForFile(folder_ + "answered"));
}

TEST_F(UpdateApplyTest, ANormalQuitStartsTheStagedUpdate) {
  Stage(app_);
  // No route is called and no exit hook is set, so only the shutdown can have started the script.
  // app_ and folder_ belong to the fixture and remain usable afterwards.
  api_.reset();  // the program's normal end: the API thread and its suite shell go
  ASSERT_TRUE(WaitForFile(folder_ + "answered"));
  EXPECT_EQ(Read(app_), kNewBytes);
  EXPECT_EQ(Read(app_ + ".bak"), kOldBytes);
}

TEST_F(UpdateApplyTest, AFailedMoveKeepsAndRestartsTheOldProgram) {
  Stage(app_);
  // With the staged file gone, the script has nothing to move into place and must fall back to the
  // old program.
  std::remove(suite::UpdateDownloadPath(Manager(), "1.3.0").c_str());
  ASSERT_TRUE(suite::ApplyPendingUpdate(Manager()));
  // The first call used up the pending update, so a second one finds nothing to start.
  EXPECT_FALSE(suite::ApplyPendingUpdate(Manager()));
  ASSERT_TRUE(WaitForFile(folder_ + "ran")) << "the old program is started again";
  EXPECT_EQ(Read(folder_ + "ran"), "old\n");
  EXPECT_EQ(Read(app_), kOldBytes);
  EXPECT_FALSE(platform::FileExists(app_ + ".bak"));
}

}  // namespace
