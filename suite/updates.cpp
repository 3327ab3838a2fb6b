// The update check against the suite service, the verified download, and the
// script that swaps the executables once the program has ended.
#include "updates.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "http_client.h"
#include "network.h"
#include "paths.h"
#include "staff.h"
#include "suite_service.h"
#include "text.h"
#include "update_script.h"
#include "update_signature.h"

namespace suite {

namespace {

std::mutex overrideMutex;
std::optional<std::string> executableOverride;
std::optional<std::function<void()>> restartExitOverride;

std::string UpdateExecutable() {
  std::lock_guard<std::mutex> guard(overrideMutex);
  return executableOverride ? *executableOverride : platform::RunningExecutablePath();
}

// The largest release file a check reads to verify it.
constexpr size_t kLargestRelease = 512u << 20;

void SetStatus(TOrvaneManager& m, const char* status, const std::string& problem = "") {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  m.updateStatus = status;
  m.updateProblem = problem;
}

// Verifies a download against the signed manifest; why it is refused, or
// empty text.
std::string CheckDownload(const ojson& manifest, const std::string& download) {
  std::string bytes;
  struct stat info {};
  if (stat(download.c_str(), &info) != 0 || static_cast<uint64_t>(info.st_size) > kLargestRelease ||
      !platform::ReadWholeFile(download, bytes))
    return release::kDigestMismatch;
  return release::DownloadRefusal(manifest, release::TrustedUpdateKeys(), bytes);
}

// Steps after the manifest has come back; an error ends the check with
// "up_to_date" (the caller). An update is staged only when the manifest and
// the downloaded file are both signed by a trusted release key.
void UseManifest(TOrvaneManager& m, const std::string& replyText) {
  ojson manifest = ojson::parse(replyText);  // raises when the reply is not JSON
  if (!manifest.is_object()) return;         // the status stays "checking"
  const std::string version = platform::Trim(ReadText(manifest, "latest_version", kSuiteVersion));
  const std::string url = platform::Trim(ReadText(manifest, "binary_update_url", ""));
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    m.latestVersion = version;
    m.releaseNotes = ReadText(manifest, "release_notes", "");
  }
  if (CompareVersions(version, kSuiteVersion) != 1) {
    SetStatus(m, "up_to_date");
    return;
  }
  const std::string refusal =
      release::ManifestRefusal(manifest, release::TrustedUpdateKeys(), m.appSlug, PlatformName());
  if (!refusal.empty()) {
    SetStatus(m, "up_to_date", refusal);
    return;
  }
  // Offered without a download, or to a copy the package manager updates:
  // the status stays "checking" and nothing is downloaded.
  if (url.empty() || platform::PackageManaged()) return;
  SetStatus(m, "downloading");
  const std::string download = UpdateDownloadPath(m, version);
  if (!DownloadFile(m, url, download)) {
    std::remove(download.c_str());
    SetStatus(m, "up_to_date", "The update could not be downloaded. The next check tries again.");
    return;
  }
  const std::string fileRefusal = CheckDownload(manifest, download);
  if (!fileRefusal.empty()) {
    std::remove(download.c_str());
    SetStatus(m, "up_to_date", fileRefusal);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    m.pendingUpdate = PrepareUpdateScript(m, download, version);
    m.updateStatus = "ready_to_restart";
    m.updateProblem.clear();
  }
  m.NotifyUser(m.appName + " Update Ready (v" + version + ")",
               "Verified update downloaded in background. Restart anytime to apply.", false, "update");
}

}  // namespace

std::string UpdateDownloadPath(const TOrvaneManager& manager, const std::string& version) {
  std::string safe = version;
  for (char& c : safe) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) c = '_';
  }
  return platform::WithTrailingSeparator(manager.UpdatesDir()) + manager.appSlug + "_" + safe + "_" + PlatformName() +
         ".bin";
}

std::string PrepareUpdateScript(TOrvaneManager& manager, const std::string& downloadPath, const std::string&) {
  const std::string script = platform::WithTrailingSeparator(manager.UpdatesDir()) + platform::kUpdateScriptName;
  platform::ForceDirectories(manager.UpdatesDir());
  if (!platform::WriteUpdateScript(script, UpdateExecutable(), downloadPath))
    throw std::runtime_error("the update script could not be written");
  return script;
}

void CheckForUpdate(TOrvaneManager& m) {
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    if (m.updateStatus == "ready_to_restart" && !m.pendingUpdate.empty()) return;
    m.updateStatus = "checking";
  }
  std::string replyText;
  if (!HttpJson(m, "GET", UpdateManifestUrl(m), "", replyText)) {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    if (m.updateStatus == "checking") m.updateStatus = "offline";
    return;
  }
  try {
    UseManifest(m, replyText);
  } catch (...) {
    SetStatus(m, "up_to_date");
  }
}

bool ApplyPendingUpdate(TOrvaneManager& m) {
  std::string script;
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    script.swap(m.pendingUpdate);
  }
  if (script.empty() || !platform::FileExists(script)) return false;
  return platform::StartUpdateScript(script);
}

void HandleRestartUpdate(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  // Installing an update replaces the program: an owner's action, taken at
  // the shop computer itself, never from another device or a cashier.
  if (!AtShopComputer(call) || !OwnerSignedIn(m, call)) {
    ReplyJson(reply,
              "{\"ok\":false,\"restarting\":false,\"error\":\"Only the owner, at the shop computer, can install an "
              "update.\"}",
              403);
    return;
  }
  if (!ApplyPendingUpdate(m)) {
    // Nothing staged (or the script could not start): the program keeps
    // running rather than ending with nothing to take its place.
    ReplyJson(reply, "{\"ok\":false,\"restarting\":false,\"error\":\"No verified update is waiting to be installed.\"}",
              409);
    return;
  }
  ReplyJson(reply, "{\"ok\":true,\"restarting\":true}");
  std::optional<std::function<void()>> exitAction;
  {
    std::lock_guard<std::mutex> guard(overrideMutex);
    exitAction = restartExitOverride;
  }
  if (exitAction) {
    (*exitAction)();
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

void OverrideUpdateExecutable(std::optional<std::string> path) {
  std::lock_guard<std::mutex> guard(overrideMutex);
  executableOverride = std::move(path);
}

void OverrideRestartExit(std::optional<std::function<void()>> exitAction) {
  std::lock_guard<std::mutex> guard(overrideMutex);
  restartExitOverride = std::move(exitAction);
}

}  // namespace suite
