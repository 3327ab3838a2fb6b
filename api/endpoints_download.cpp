// "/api/export-file?name=...": a file that the export and template
// endpoints wrote into "exports", sent to the browser as a download, so a
// phone at the counter gets the same file as the shop computer's folder.
// Only those files are offered: never an uploaded statement or anything
// else in the folder.
#include <string>

#include "endpoints.h"
#include "request_guard.h"
#include "text.h"

namespace api {

namespace {

constexpr size_t kMaxNameLength = 120;

bool KindChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True when `name` is `prefix`, at least `minMiddle` plain characters, then
// `suffix`.
bool PlainName(const std::string& name, const std::string& prefix, const std::string& suffix, size_t minMiddle) {
  if (name.size() > kMaxNameLength || name.size() < prefix.size() + minMiddle + suffix.size()) return false;
  if (!platform::StartsWith(name, prefix) || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
    if (!KindChar(name[i])) return false;
  return true;
}

// The content type of a file the exports may offer, or "" for any other
// name: the sales register (of every sale, or with a period's dates in its
// name), the two templates, and report pages "official_closing_<kind>.html"
// (the kind already reduced to plain characters by the export, perhaps with
// a period's dates).
std::string OfferedType(const std::string& name) {
  if (name == "mpesa_statement_template.csv" || name == "etims_invoices_template.csv" ||
      PlainName(name, "counter_sales_register", ".csv", 0))
    return "text/csv; charset=utf-8";
  if (PlainName(name, "official_closing_", ".html", 1)) return "text/html; charset=utf-8";
  return "";
}

}  // namespace

void HandleExportFile(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  std::string name;
  QueryParameter(request.query, "name", name);
  const std::string type = OfferedType(name);
  if (type.empty()) {
    reply.status = 404;
    reply.body["ok"] = false;
    reply.body["error"] = "No such export.";
    return;
  }
  TTendaroApiThread::SendFile(reply, api.BaseFolder() + "exports/" + name, type);
  if (reply.status != 200) {
    // Not written yet: said as JSON, like every other refusal.
    reply = TApiReply();
    reply.status = 404;
    reply.body["ok"] = false;
    reply.body["error"] = "This file has not been exported yet.";
    return;
  }
  reply.headers["Content-Disposition"] = "attachment; filename=\"" + name + "\"";
}

}  // namespace api
