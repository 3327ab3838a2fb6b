// The router: decides in a fixed order who answers a request.
#include <exception>

#include "endpoints.h"
#include "network.h"
#include "request_guard.h"
#include "suite_hook.h"
#include "text.h"
#include "uapi.h"
#include "ui_files.h"

namespace {

// The shop endpoints in the order they are tried. A handler of nullptr is
// not served.
const TEndpoint kShopEndpoints[] = {
    {"/api/preset", nullptr, false, true, &api::HandlePreset},
    {"/api/settings", nullptr, true, true, &api::HandleSettings},
    {"/api/product", nullptr, true, true, &api::HandleProduct},
    {"/api/mpesa/incoming", "/api/mpesa/c2b", true, true, &api::HandleMpesaIncoming},
    {"/api/verify-code", nullptr, true, true, &api::HandleVerifyCode},
    {"/api/sale", nullptr, true, true, &api::HandleSale},
    {"/api/sale-view", nullptr, false, true, &api::HandleSaleView},
    {"/api/claim-mpesa", nullptr, true, true, &api::HandleClaimMpesa},
    {"/api/import-mpesa-csv", nullptr, true, true, &api::HandleImportMpesaCsv},
    {"/api/import-etims-csv", nullptr, true, true, &api::HandleImportEtimsCsv},
    {"/api/templates", nullptr, false, false, &api::HandleTemplates},
    {"/api/report-preview", nullptr, false, true, &api::HandleReportPreview},
    {"/api/credit-sale", nullptr, true, true, &api::HandleCreditSale},
    {"/api/credit-pay", nullptr, true, true, &api::HandleCreditPay},
    {"/api/stock-return", nullptr, true, true, &api::HandleStockReturn},
    {"/api/export-reports", nullptr, true, true, &api::HandleExportReports},
    {"/api/c2b-callback-url", nullptr, false, false, &api::HandleC2BCallbackUrl},
};

bool IsWriteMethod(const std::string& method) { return method == "POST" || method == "PUT" || method == "DELETE"; }

void ParseRequestObject(TApiRequest& request) {
  request.hasObject = false;
  if (platform::Trim(request.body).empty()) return;
  json parsed = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    request.object = std::move(parsed);
    request.hasObject = true;
  }
}

void ErrorReply(TApiReply& reply, const std::string& message, int status) {
  // Assembled directly so that no message can break the JSON.
  TTendaroApiThread::SendJson(reply, "{\"ok\":false,\"error\":\"" + api::JsonEscape(message) + "\"}", status);
}

}  // namespace

const TEndpoint* ShopEndpoints(size_t& count) {
  count = std::size(kShopEndpoints);
  return kShopEndpoints;
}

TApiReply TTendaroApiThread::HandleRequest(TApiRequest& request) {
  TApiReply reply;
  const std::string& path = request.path;

  // The checks every request passes before anything answers it.
  std::string refusal;
  if (!api::CheckRequest(request, api::TGuardContext{c2bKey_, platform::MachineHostNames()}, refusal)) {
    ErrorReply(reply, refusal, 403);
    return reply;
  }
  // The suite shell answers its own paths first, outside the API lock.
  if (api::OfferToSuite(*this, request, reply)) return reply;

  if (path.empty() || path == "/") {
    SendFile(reply, baseFolder_ + "ui/index.html", "text/html; charset=utf-8");
    return reply;
  }
  if (path == "/fonts/fontawesome.ttf") {
    SendFile(reply, baseFolder_ + "ui/fontawesome.ttf", "font/ttf");
    return reply;
  }
  // The interface's scripts, styles and images: read-only, plain names only.
  if (request.method == "GET" || request.method == "HEAD") {
    std::string relative, contentType;
    if (api::ResolveUiFile(path, relative, contentType)) {
      SendFile(reply, baseFolder_ + "ui/" + relative, contentType);
      return reply;
    }
  }

  std::lock_guard<std::mutex> guard(lock_);
  try {
    if (path == "/api/state") {
      SendJson(reply, api::DumpJson(BuildStateJson()), 200);
      return reply;
    }
    ParseRequestObject(request);
    for (const TEndpoint& endpoint : kShopEndpoints) {
      if (!endpoint.handler) continue;
      if (path != endpoint.path && !(endpoint.alternatePath && path == endpoint.alternatePath)) continue;
      if (endpoint.needsObject && !request.hasObject) continue;
      if (endpoint.write && !IsWriteMethod(request.method)) continue;
      TApiReply answer;
      endpoint.handler(*this, request, answer);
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
