// The router: decides in a fixed order who answers a request.
#include <exception>

#include "caller.h"
#include "endpoints.h"
#include "network.h"
#include "paths.h"
#include "request_guard.h"
#include "staff.h"
#include "suite_hook.h"
#include "text.h"
#include "uapi.h"
#include "ui_files.h"

namespace {

using Right = suite::TRight;

// The shop endpoints in the order they are tried. A handler of nullptr is
// not served.
const TEndpoint kShopEndpoints[] = {
    {"/api/preset", nullptr, false, true, &api::HandlePreset, Right::kOwner},
    {"/api/settings", nullptr, true, true, &api::HandleSettings, Right::kOwner},
    {"/api/product", nullptr, true, true, &api::HandleProduct, Right::kEdit},
    {"/api/mpesa/incoming", "/api/mpesa/c2b", true, true, &api::HandleMpesaIncoming, Right::kManageSettings},
    {"/api/verify-code", nullptr, true, true, &api::HandleVerifyCode, Right::kCreate},
    {"/api/sale", nullptr, true, true, &api::HandleSale, Right::kCreate},
    {"/api/sale-view", nullptr, false, true, &api::HandleSaleView, Right::kKnown},
    {"/api/claim-mpesa", nullptr, true, true, &api::HandleClaimMpesa, Right::kCreate},
    // Needs the delete right or the owner's PIN (the staff gate's
    // delete-right routes).
    {"/api/sale-void", nullptr, true, true, &api::HandleSaleVoid, Right::kDeleteOrOwnerPin},
    {"/api/import-mpesa-csv", nullptr, true, true, &api::HandleImportMpesaCsv, Right::kManageSettings},
    {"/api/import-etims-csv", nullptr, true, true, &api::HandleImportEtimsCsv, Right::kManageSettings},
    {"/api/templates", nullptr, false, false, &api::HandleTemplates, Right::kKnown},
    {"/api/report-preview", nullptr, false, true, &api::HandleReportPreview, Right::kViewFinancials},
    {"/api/credit-sale", nullptr, true, true, &api::HandleCreditSale, Right::kCreate},
    {"/api/credit-pay", nullptr, true, true, &api::HandleCreditPay, Right::kCreate},
    {"/api/stock-return", nullptr, true, true, &api::HandleStockReturn, Right::kCreate},
    {"/api/export-reports", nullptr, true, true, &api::HandleExportReports, Right::kViewFinancials},
    {"/api/c2b-callback-url", nullptr, false, false, &api::HandleC2BCallbackUrl, Right::kOwner},
    {"/api/c2b-callback-url/rotate", nullptr, true, false, &api::HandleC2BKeyRotate, Right::kOwner},
    {"/api/export-file", nullptr, false, false, &api::HandleExportFile, Right::kExport},
    // The basket's catalogue upkeep and the counter's own settings.
    {"/api/product-update", nullptr, true, true, &api::HandleProductUpdate, Right::kManageSettings},
    {"/api/product-restock", nullptr, true, true, &api::HandleProductRestock, Right::kEdit},
    {"/api/product-lookup", nullptr, false, true, &api::HandleProductLookup, Right::kKnown},
    {"/api/counter-settings", nullptr, true, true, &api::HandleCounterSettings, Right::kOwner},
    // The platform's own API: settings and registration are the owner's; a
    // cashier who may record a sale may send and watch a prompt.
    {"/api/mpesa/daraja/status", nullptr, false, false, &api::HandleDarajaStatus, Right::kKnown},
    {"/api/mpesa/daraja/test", nullptr, true, false, &api::HandleDarajaTest, Right::kOwner},
    {"/api/mpesa/daraja/register", nullptr, true, false, &api::HandleDarajaRegister, Right::kOwner},
    {"/api/mpesa/stk/push", nullptr, true, true, &api::HandleStkPush, Right::kCreate},
    {"/api/mpesa/stk/status", nullptr, false, false, &api::HandleStkStatus, Right::kCreate},
    {"/api/mpesa/stk/cancel", nullptr, true, true, &api::HandleStkCancel, Right::kCreate},
};

// The paths whose body may be larger than a JSON request's, and their limit;
// every other path has `maxBodyBytes`.
struct TBodyLimit {
  const char* path;
  uint64_t TServerLimits::*limit;
};
const TBodyLimit kBodyLimits[] = {
    {"/api/import-mpesa-csv", &TServerLimits::maxUploadBytes},
    {"/api/import-etims-csv", &TServerLimits::maxUploadBytes},
    {"/api/orvane/backup/restore", &TServerLimits::maxRestoreBytes},
};

// Endpoints that only read the ledger and may run for seconds on a large one:
// they read a snapshot on a connection of their own, outside the API lock,
// so that the counter never waits for them.
const char* const kSnapshotEndpoints[] = {"/api/report-preview", "/api/export-reports"};

// Endpoints that write in short parts and take the API lock for each part
// themselves (the statement and invoice imports).
const char* const kPartedEndpoints[] = {"/api/import-mpesa-csv", "/api/import-etims-csv",
                                        // They call the platform, and take the lock only to record.
                                        "/api/mpesa/daraja/status", "/api/mpesa/daraja/test",
                                        "/api/mpesa/daraja/register", "/api/mpesa/stk/push", "/api/mpesa/stk/status",
                                        "/api/mpesa/stk/cancel"};

bool OutsideLock(const std::string& path) {
  for (const char* p : kSnapshotEndpoints) {
    if (path == p) return true;
  }
  for (const char* p : kPartedEndpoints) {
    if (path == p) return true;
  }
  return false;
}

bool IsWriteMethod(const std::string& method) { return method == "POST" || method == "PUT" || method == "DELETE"; }

void ErrorReply(TApiReply& reply, const std::string& message, int status) {
  // Assembled directly so that no message can break the JSON.
  TTendaroApiThread::SendJson(reply, "{\"ok\":false,\"error\":\"" + api::JsonEscape(message) + "\"}", status);
}

// A shop request that came while a restore held the ledger past the wait.
void LedgerHeldReply(TApiReply& reply) {
  ErrorReply(reply, TTendaroApiThread::kLedgerHeldMessage, 503);
  reply.headers["Retry-After"] = "2";
}

}  // namespace

suite::TRight api::RouteRight(const std::string& method, const std::string& path) {
  if (!platform::StartsWith(path, "/api/")) return Right::kOpen;
  for (const TEndpoint& endpoint : kShopEndpoints) {
    if (path == endpoint.path || (endpoint.alternatePath && path == endpoint.alternatePath)) return endpoint.right;
  }
  if (const TSuiteRoute* route = FindSuiteRoute(method, path)) return route->right;
  return Right::kKnown;
}

const TEndpoint* ShopEndpoints(size_t& count) {
  count = std::size(kShopEndpoints);
  return kShopEndpoints;
}

uint64_t TTendaroApiThread::BodyLimit(const std::string& path) const {
  for (const TBodyLimit& entry : kBodyLimits) {
    if (path == entry.path) return limits_.*entry.limit;
  }
  return limits_.maxBodyBytes;
}

TApiReply TTendaroApiThread::HandleRequest(TApiRequest& request) {
  TApiReply reply;
  const std::string& path = request.path;

  // The checks every request passes before anything answers it.
  std::string refusal;
  if (!api::CheckRequest(request, api::TGuardContext{C2BKey(), platform::MachineHostNames()}, refusal)) {
    ErrorReply(reply, refusal, 403);
    return reply;
  }
  // The body is parsed once, outside any lock, for the gate, the suite
  // shell and the shop endpoints alike.
  request.hasObject = platform::ParseRequestObject(request.body, request.parsedBody);
  // A request the program replays for a caller keeps that caller; nothing
  // from the wire can set `replayed` (see api/replay.cpp).
  if (!request.caller.replayed) request.caller = api::IdentifyCaller(*this, request);
  // A device the shop does not know (not this computer, not paired, and the
  // network not trusted) sees the interface and may ask to be paired;
  // nothing else, whatever session it carries.
  if (!request.caller.Known() && !api::OpenToStrangers(request, api::IsAuthenticatedCallback(request, C2BKey()))) {
    SendJson(reply, suite::kPairingRequiredReply, 403);
    return reply;
  }
  // The suite shell answers its own paths first, outside the API lock. A
  // failure inside it (a data file that cannot be written) is answered, not
  // left as a dropped connection the client cannot tell from a lost save.
  try {
    if (api::OfferToSuite(*this, request, reply)) return reply;
  } catch (const std::exception& failure) {
    reply = TApiReply();
    ErrorReply(reply, std::string("Request error: ") + failure.what(), 500);
    return reply;
  }

  const std::string ui = platform::InterfaceFolder(baseFolder_);
  if (path.empty() || path == "/") {
    SendFile(reply, ui + "index.html", "text/html; charset=utf-8");
    return reply;
  }
  if (path == "/fonts/fontawesome.ttf") {
    SendFile(reply, ui + "fontawesome.ttf", "font/ttf");
    return reply;
  }
  // The interface's scripts, styles and images: read-only, plain names only.
  if (request.method == "GET" || request.method == "HEAD") {
    std::string relative, contentType;
    if (api::ResolveUiFile(path, relative, contentType)) {
      SendFile(reply, ui + relative, contentType);
      return reply;
    }
  }

  try {
    if (path == "/api/state") {
      if (!WaitForLedger()) {
        LedgerHeldReply(reply);
        return reply;
      }
      // The money figures only for those who may see them.
      const bool financials = !manager_ || suite::CallerMay(*manager_, request.caller, suite::TRight::kViewFinancials);
      ojson state;
      {
        std::lock_guard<std::mutex> guard(lock_);
        state = BuildStateJson(financials);
      }
      SendJson(reply, api::DumpJson(state), 200);
      return reply;
    }
    bool converted = false;
    for (const TEndpoint& endpoint : kShopEndpoints) {
      if (!endpoint.handler) continue;
      if (path != endpoint.path && !(endpoint.alternatePath && path == endpoint.alternatePath)) continue;
      // The shop endpoints read the parsed body in their own JSON type.
      if (!converted && request.hasObject) request.object = json(request.parsedBody);
      converted = true;
      if (endpoint.needsObject && !request.hasObject) continue;
      if (endpoint.write && !IsWriteMethod(request.method)) continue;
      TApiReply answer;
      if (OutsideLock(path)) {
        endpoint.handler(*this, request, answer);
      } else {
        if (!WaitForLedger()) {
          LedgerHeldReply(reply);
          return reply;
        }
        std::lock_guard<std::mutex> guard(lock_);
        endpoint.handler(*this, request, answer);
      }
      if (!answer.raw) {
        std::string text = api::DumpJson(answer.body);
        answer.body = ojson();  // large documents are held once, as text
        SendJson(answer, std::move(text), answer.status);
      }
      return answer;
    }
    ErrorReply(reply, "Unknown request.", 404);
  } catch (const std::exception& e) {
    ErrorReply(reply, std::string("Request error: ") + e.what(), 500);
  } catch (...) {
    ErrorReply(reply, "Request error: unknown failure", 500);
  }
  return reply;
}
