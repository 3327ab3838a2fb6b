/*
 * Builds the request addresses as plain text; nothing is sent from here. Calls made for a manager
 * go through SlugCall, which sets its appSlug between the base and the call's name. The base is
 * read anew for each address: SuiteApiBase for support, error reports, updates and sync, VaultBase
 * for backups. The vault override is shared by the whole process, so both its reader and its
 * writer hold vaultMutex.
 */
#include "suite_service.h"

#include <mutex>

#include "uorvane.h"

namespace suite {

namespace {

std::mutex vaultMutex;
std::optional<std::string> vaultOverride;

std::string SlugCall(const std::string& base, const TOrvaneManager& manager, const std::string& call) {
  return base + "/api/suite/" + manager.appSlug + "/" + call;
}

std::string EncodedId(const std::string& id) {
  std::string out;
  // UrlEncode leaves dots as they are, so they are replaced here: "../x" becomes "%2E%2E%2Fx", a
  // single path segment.
  for (char c : UrlEncode(id)) out += c == '.' ? std::string("%2E") : std::string(1, c);
  return out;
}

}  // namespace

std::string SupportTicketUrl() { return SuiteApiBase() + "/api/suite/support-ticket"; }

std::string ErrorReportUrl() { return SuiteApiBase() + "/api/suite/error-report"; }

std::string UpdateManifestUrl(const TOrvaneManager& manager) {
  return SlugCall(SuiteApiBase(), manager, "update-manifest") + "?os=" + PlatformName() + "&current=" + kSuiteVersion;
}

std::string CloudSyncPushUrl(const TOrvaneManager& manager) {
  return SlugCall(SuiteApiBase(), manager, "cloud-sync/push");
}

std::string VaultBase() {
  std::lock_guard<std::mutex> guard(vaultMutex);
  // The text is copied out while the guard is still held.
  return vaultOverride ? *vaultOverride : std::string(kDefaultSuiteApiBase);
}

std::string CloudBackupUploadUrl(const TOrvaneManager& manager) {
  return SlugCall(VaultBase(), manager, "cloud-backup/upload");
}

std::string CloudBackupStatusUrl(const TOrvaneManager& manager) {
  return SlugCall(VaultBase(), manager, "cloud-backup/status");
}

std::string CloudBackupDownloadUrl(const TOrvaneManager& manager, const std::string& id) {
  return SlugCall(VaultBase(), manager, "cloud-backup/download/" + EncodedId(id));
}

std::string CloudBackupDeleteUrl(const TOrvaneManager& manager, const std::string& id) {
  return SlugCall(VaultBase(), manager, "cloud-backup/delete/" + EncodedId(id));
}

void OverrideVaultBase(std::optional<std::string> base) {
  std::lock_guard<std::mutex> guard(vaultMutex);
  vaultOverride = std::move(base);
}

}  // namespace suite
