// The request hook: the shell's icon, stylesheet and script, the staff
// gate, and the route table of everything under "/api/orvane/".
#include "backup_runs.h"
#include "browser.h"
#include "devices_routes.h"
#include "hardware.h"
#include "integrations.h"
#include "messaging.h"
#include "network.h"
#include "paths.h"
#include "payments.h"
#include "profile.h"
#include "restore.h"
#include "staff.h"
#include "staff_rules.h"
#include "sync.h"
#include "text.h"
#include "tickets.h"
#include "uorvane.h"
#include "updates.h"

namespace suite {

// The other overloads end here. It sets body, status and content type but not handled, which
// HandleSuiteRequest sets for the routes it serves.
void ReplyJson(TSuiteReply& reply, const std::string& text, int status) {
  reply.body = text;
  reply.status = status;
  reply.contentType = "application/json; charset=utf-8";
}

// A string literal could convert to std::string or to ojson. This overload matches it directly, so
// the literal is sent as finished JSON text and not wrapped as a JSON string.
void ReplyJson(TSuiteReply& reply, const char* text, int status) { ReplyJson(reply, std::string(text), status); }

void ReplyJson(TSuiteReply& reply, const ojson& document, int status) {
  ReplyJson(reply, platform::DumpJson(document), status);
}

// Gives the 404 answer for a path under "/api/orvane/" that has no matching route.
void ReplyNotAvailable(TSuiteReply& reply) { ReplyJson(reply, kNotAvailableReply, 404); }

void HandleNotAvailable(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

namespace {

// --- The rows this file answers itself.

void HandleInfo(TOrvaneManager& m, const TSuiteCall&, TSuiteReply& reply) { ReplyJson(reply, m.BuildInfo()); }

void HandlePing(TOrvaneManager& m, const TSuiteCall&, TSuiteReply& reply) {
  // The port is read once, so the port field and the phone address in the same reply cannot
  // disagree.
  const std::string port = std::to_string(m.port.load());
  ReplyJson(reply, "{\"ok\":true,\"appSlug\":\"" + m.appSlug + "\",\"appName\":\"" + platform::JsonEscape(m.appName) +
                       "\",\"version\":\"" + kSuiteVersion + "\",\"machineId\":\"" + m.machineId +
                       "\",\"port\":" + port + ",\"lanPhoneURL\":\"http://" + m.lanAddress + ":" + port + "/\"}");
}

void HandleCheckUpdate(TOrvaneManager& m, const TSuiteCall&, TSuiteReply& reply) {
  // The check runs on in the background, so ok here means only that it was asked for, not that an
  // update exists or that the server was reached.
  m.StartBackgroundTick();
  ojson answer = {{"ok", true}, {"message", "Checking " + SuiteApiHost() + " for latest updates in background..."}};
  ReplyJson(reply, answer);
}

void HandleOpenUrl(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  // OpenUrl gives false for an address it refuses and also when opening the browser fails. Both
  // cases get this one error text with status 422.
  if (m.OpenUrl(platform::Trim(ReadText(call.object, "url", "")))) {
    ReplyJson(reply, "{\"ok\":true,\"opened\":true}");
  } else {
    ReplyJson(reply, "{\"ok\":false,\"opened\":false,\"error\":\"Invalid or unsupported browser URL.\"}", 422);
  }
}

using R = TSuiteRoute;
using Right = TRight;

// The routes in the order they are tried: the GET and DELETE routes, the
// two update routes, then the POST routes that read the body.
const TSuiteRoute kRoutes[] = {
    {R::kGet, "/api/orvane/rbac/config", false, &HandleRbacConfig, Right::kOpen},
    {R::kGet, "/api/orvane/info", false, &HandleInfo, Right::kKnown},
    {R::kGet, "/api/orvane/customer-paystack/verify", false, &HandlePaystackVerify, Right::kKnown},
    {R::kGet, "/api/orvane/customer-paypal/verify", false, &HandlePaypalVerify, Right::kKnown},
    {R::kGet | R::kPost, "/api/orvane/hardware/scan", false, &HandleHardwareScan, Right::kKnown},
    {R::kGet, "/api/orvane/sync/ping", false, &HandlePing, Right::kKnown},
    {R::kGet, "/api/orvane/sync/export", false, &HandleSyncExport, Right::kExport},
    {R::kGet, "/api/orvane/backup/status", false, &HandleBackupStatus, Right::kKnown},
    {R::kGet, "/api/orvane/backup/download", false, &HandleBackupDownload, Right::kOwner},
    {R::kGet, "/api/orvane/business-profile", false, &HandleBusinessProfile, Right::kKnown},
    {R::kGet, "/api/orvane/customers", false, &HandleCustomers, Right::kKnown},
    {R::kDelete, "/api/orvane/customers", false, &HandleCustomers, Right::kDelete},
    {R::kPost, "/api/orvane/check-update", false, &HandleCheckUpdate, Right::kManageSettings},
    {R::kPost, "/api/orvane/restart-update", false, &HandleRestartUpdate, Right::kOwner},
    {R::kPost, "/api/orvane/open-url", true, &HandleOpenUrl, Right::kOwner},
    {R::kPost, "/api/orvane/support-ticket", true, &HandleSupportTicket, Right::kKnown},
    {R::kPost, "/api/orvane/integrations", true, &HandleIntegrations, Right::kOwner},
    {R::kPost, "/api/orvane/hardware/print", true, &HandleHardwarePrint, Right::kPrint},
    {R::kPost, "/api/orvane/sms/send", true, &HandleSmsSend, Right::kCreate},
    {R::kPost, "/api/orvane/customer-paystack/charge", true, &HandlePaystackCharge, Right::kCreate},
    {R::kPost, "/api/orvane/customer-paypal/create", true, &HandlePaypalCreate, Right::kCreate},
    {R::kPost, "/api/orvane/sync/import", true, &HandleSyncImport, Right::kCreate},
    {R::kPost, "/api/orvane/sync/cloud-now", true, &HandleSyncCloudNow, Right::kManageSettings},
    {R::kPost, "/api/orvane/notify", true, &HandleNotify, Right::kOwner},
    {R::kPost, "/api/orvane/backup/config", true, &HandleBackupConfig, Right::kOwner},
    {R::kPost, "/api/orvane/backup/pick-folder", true, &HandleBackupPickFolder, Right::kOwner},
    {R::kPost, "/api/orvane/backup/run-now", true, &HandleBackupRunNow, Right::kOwner},
    {R::kPost, "/api/orvane/backup/restore", true, &HandleBackupRestore, Right::kOwner},
    {R::kPost, "/api/orvane/backup/cloud/status", true, &HandleCloudBackupStatus, Right::kOwner},
    {R::kPost, "/api/orvane/backup/cloud/restore", true, &HandleCloudBackupRestore, Right::kOwner},
    {R::kPost, "/api/orvane/backup/cloud/delete", true, &HandleCloudBackupDelete, Right::kOwner},
    {R::kPost, "/api/orvane/business-profile", true, &HandleBusinessProfile, Right::kOwner},
    {R::kPost, "/api/orvane/customers", true, &HandleCustomers, Right::kCreate},
    {R::kPost, "/api/orvane/messaging/send", true, &HandleMessagingSend, Right::kCreate},
    {R::kPost, "/api/orvane/provider-request", true, &HandleProviderRequest, Right::kCreate},
    {R::kPost, "/api/orvane/hardware/cash-drawer", true, &HandleCashDrawer, Right::kPrint},
    {R::kPost, "/api/orvane/error-report", true, &HandleErrorReport, Right::kKnown},
    {R::kPost, "/api/orvane/rbac/login", true, &HandleRbacLogin, Right::kOpen},
    {R::kPost, "/api/orvane/rbac/logout", true, &HandleRbacLogout, Right::kOpen},
    {R::kPost, "/api/orvane/rbac/save", true, &HandleRbacSave, Right::kOwner},
    {R::kPost, "/api/orvane/rbac/audit", true, &HandleRbacAudit, Right::kKnown},
    {R::kPost, "/api/orvane/pairing/request", false, &HandlePairingRequest, Right::kOpen},
    {R::kPost, "/api/orvane/pairing/poll", true, &HandlePairingPoll, Right::kOpen},
    {R::kGet, "/api/orvane/pairing/pending", false, &HandlePairingPending, Right::kShopComputer},
    {R::kPost, "/api/orvane/pairing/approve", true, &HandlePairingApprove, Right::kShopComputer},
    {R::kPost, "/api/orvane/pairing/refuse", true, &HandlePairingRefuse, Right::kShopComputer},
    {R::kGet, "/api/orvane/devices", false, &HandleDevicesList, Right::kShopComputer},
    {R::kPost, "/api/orvane/devices/rename", true, &HandleDeviceRename, Right::kShopComputer},
    {R::kPost, "/api/orvane/devices/revoke", true, &HandleDeviceRevoke, Right::kShopComputer},
    {R::kPost, "/api/orvane/devices/trust-network", true, &HandleTrustNetwork, Right::kShopComputer},
};

// Gives the bit that a route's methods mask is tested against. The comparison is exact, so "get"
// is unknown, and an unknown method gives 0, which matches no row.
unsigned MethodBit(const std::string& method) {
  if (method == "GET") return R::kGet;
  if (method == "POST") return R::kPost;
  if (method == "DELETE") return R::kDelete;
  return 0;
}

// The built-in icon: the brand initial on a green rounded square.
std::string BuiltInIcon() {
  // The first piece has to be a std::string: adding a character to a bare literal would move a
  // pointer instead of appending the letter.
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
             "<rect width=\"64\" height=\"64\" rx=\"16\" fill=\"#047857\"/>"
             "<text x=\"32\" y=\"42\" text-anchor=\"middle\" font-family=\"sans-serif\" font-weight=\"900\" "
             "font-size=\"28\" fill=\"#ffffff\">") +
         kBrandWord[0] + "</text></svg>";
}

// A shell file from the "ui" folder, else from the "common" folder beside
// the installation (shared by sibling applications).
void ServeShellFile(const TOrvaneManager& m, const char* name, const char* contentType, const char* missingBody,
                    TSuiteReply& reply) {
  // The status is 200 even when the file is found in neither folder. The body is then a short
  // comment, which is valid in both a stylesheet and a script, so the page receives something it
  // can load.
  reply.handled = true;
  reply.contentType = contentType;
  reply.status = 200;
  // The interface folder wins over the shared one. The second path is joined without a separator,
  // so baseDir must end with one: "/opt/shop/" gives "/opt/shop/../common/", which is
  // "/opt/common/". A file that exists but cannot be read sends the loop on to the next folder.
  for (const std::string& folder : {platform::InterfaceFolder(m.baseDir), m.baseDir + "../common/"}) {
    if (platform::FileExists(folder + name) && platform::ReadWholeFile(folder + name, reply.body)) return;
  }
  reply.body = missingBody;
}

}  // namespace

}  // namespace suite

// Hands out the static table itself, not a copy, so the pointer stays valid while the program
// runs. count tells the caller where the rows end.
const TSuiteRoute* SuiteRoutes(size_t& count) {
  count = std::size(suite::kRoutes);
  return suite::kRoutes;
}

const TSuiteRoute* FindSuiteRoute(const std::string& method, const std::string& path) {
  const unsigned bit = suite::MethodBit(method);
  // The first row whose mask and path both fit is taken. The path must be equal to the last
  // character, so a trailing slash finds nothing. The customers path has separate GET, DELETE and
  // POST rows, and the method bit selects among them, each with its own right.
  for (const TSuiteRoute& route : suite::kRoutes)
    if ((route.methods & bit) && path == route.path) return &route;
  return nullptr;
}

// Builds a TSuiteCall from plain strings and passes it to the overload below. A caller that uses
// that overload directly has to fill in the parsed object and the caller details itself, because
// the handlers read them from there.
TSuiteReply TOrvaneManager::HandleSuiteRequest(const std::string& method, const std::string& path,
                                               const std::string& query, const std::string& body,
                                               const std::string& peerAddress, bool callbackAuthenticated) {
  // The values are matched to the members of TSuiteCall by position, so this list has to follow
  // the order in which they are declared.
  TSuiteCall call{method, path, query, body, peerAddress, callbackAuthenticated, ojson::object(), {}, {}};
  platform::ParseRequestObject(body, call.object);
  call.caller.peerAddress = peerAddress;
  call.caller.shopComputer = platform::IsLoopbackAddress(peerAddress);
  // The token is looked for in the query and in the parsed object, so the body has to be parsed
  // before this step.
  call.caller.sessionToken = suite::staff::RequestToken(query, call.object);
  return HandleSuiteRequest(std::move(call));
}

// Tries the request in a fixed order: icons, stylesheet and script, then the access gate, then the
// route table. The call is taken by value because its parsed object may be emptied before the
// handler runs. The references to method, path and peerAddress stay valid, since only the object
// is replaced.
TSuiteReply TOrvaneManager::HandleSuiteRequest(TSuiteCall call) {
  const std::string& method = call.method;
  const std::string& path = call.path;
  TSuiteReply reply;
  const std::string& peerAddress = call.peerAddress;
  // Noted before any decision, so a device whose request is refused by the gate is recorded too.
  recentDevices.Seen(peerAddress, suite::SteadySeconds());
  if (method == "GET" && (path == "/favicon.ico" || path == "/app-icon.png")) {
    reply.handled = true;
    const std::string icon = platform::InterfaceFolder(baseDir) + "app-icon.png";
    if (platform::FileExists(icon) && platform::ReadWholeFile(icon, reply.body)) {
      reply.contentType = "image/png";
    } else if (path == "/favicon.ico") {
      reply.status = 404;
      reply.contentType = "text/plain";
      reply.body.clear();
    } else {
      reply.contentType = "image/svg+xml";
      reply.body = suite::BuiltInIcon();
    }
    return reply;
  }
  if (method == "GET" && path == "/orvane-mobile-first.css") {
    suite::ServeShellFile(*this, "orvane-mobile-first.css", "text/css; charset=utf-8",
                          "/* orvane-mobile-first.css not found */", reply);
    return reply;
  }
  if (method == "GET" && path == "/orvane-shell.js") {
    suite::ServeShellFile(*this, "orvane-shell.js", "application/javascript; charset=utf-8",
                          "/* orvane-shell not found */", reply);
    return reply;
  }

  // The shell files above are answered before this gate, so they load without signing in. From
  // here on it covers each path, also those outside "/api/orvane/", which is why it stands before
  // the prefix test. On refusal the gate supplies the body and status, and handled stops the
  // request from going further.
  if (!suite::AccessGate(*this, call, reply)) {
    reply.handled = true;
    reply.contentType = "application/json; charset=utf-8";
    return reply;
  }
  // A path outside the API is returned without marking it handled, which leaves the answer to the
  // calling server.
  if (!platform::StartsWith(path, "/api/orvane/")) return reply;

  reply.handled = true;
  if (const TSuiteRoute* route = FindSuiteRoute(method, path)) {
    // The body was parsed once, by the router (or above); a route that does
    // not read it sees an empty object.
    if (!route->readsBody) call.object = ojson::object();
    route->handler(*this, call, reply);
    // Set again after the handler, so a matched route counts as handled whatever the handler did
    // to the reply.
    reply.handled = true;
    return reply;
  }
  // An unknown path and a known path with the wrong method get the same 404. A DELETE on the info
  // route ends here, for example.
  suite::ReplyNotAvailable(reply);
  return reply;
}

bool TOrvaneManager::OpenUrl(const std::string& url) {
  const std::string u = platform::Trim(url);
  const std::string lower = platform::LowerCase(u);
  if (!platform::StartsWith(lower, "https://") && !platform::StartsWith(lower, "http://")) return false;
  for (unsigned char c : u) {
    // Quotes, the dollar sign and the backtick have a meaning in a shell command line, and control
    // characters have no place in an address; one of them is enough to refuse it. The loop reads
    // unsigned bytes, so the bytes of a UTF-8 letter are not taken for values below 32.
    if (c < 32 || c == '"' || c == '$' || c == '\'' || c == '`') return false;
  }
  return platform::OpenInBrowser(u);
}
