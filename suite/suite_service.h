// The addresses of the maker's suite service. Every call goes to
// SuiteApiBase (ORVANE_API_BASE or the maker's service), except the four
// calls of the remote backup vault, which always go to the maker's own
// service: a changed environment never sends backups elsewhere.
#pragma once
#include <optional>
#include <string>

class TOrvaneManager;

namespace suite {

// POST: a support ticket (first send and re-sends).
std::string SupportTicketUrl();
// POST: an error report from the interface.
std::string ErrorReportUrl();
// GET: the update manifest for this platform and version.
std::string UpdateManifestUrl(const TOrvaneManager& manager);
// POST: the team sync push.
std::string CloudSyncPushUrl(const TOrvaneManager& manager);

// The vault's base: the maker's service (kDefaultSuiteApiBase).
std::string VaultBase();
// POST: the vault calls. A backup identifier is percent-encoded (dots too),
// so that no identifier can reach another call ("../delete/...").
std::string CloudBackupUploadUrl(const TOrvaneManager& manager);
std::string CloudBackupStatusUrl(const TOrvaneManager& manager);
std::string CloudBackupDownloadUrl(const TOrvaneManager& manager, const std::string& id);
std::string CloudBackupDeleteUrl(const TOrvaneManager& manager, const std::string& id);

// Points the vault at another base (a stand-in service in tests);
// std::nullopt returns to the maker's service. Not reachable from the
// environment or any request.
void OverrideVaultBase(std::optional<std::string> base);

}  // namespace suite
