// "/api/report-preview" and "/api/export-reports": a report as an HTML
// fragment, or the report page and the sales register written into the
// "exports" folder under the base folder.
#include "document_reply.h"
#include "endpoints.h"
#include "report_scratch.h"
#include "ureceipt.h"

namespace api {

namespace {

// The kind as it may appear in a file name: every character that is not an
// ASCII letter, digit, "-" or "_" becomes "_", so no kind can name a folder
// or step out of "exports".
std::string KindFileName(const std::string& kind) {
  std::string name = kind;
  for (char& ch : name) {
    const bool keep =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!keep) ch = '_';
  }
  return name;
}

std::string ReadKind(const TApiRequest& request) { return ReadText(request.object, "kind", "summary"); }

// The optional "from" and "to" dates; false with the refusal in the reply
// when either is not a date.
bool ReadPeriod(const TApiRequest& request, ledger::TReportPeriod& period, TApiReply& reply) {
  std::string error;
  if (ledger::ParseReportPeriod(ReadText(request.object, "from", ""), ReadText(request.object, "to", ""), period,
                                error))
    return true;
  reply.body["ok"] = false;
  reply.body["error"] = error;
  return false;
}

// A place in the scratch budget for a document of this request's address;
// null, with the refusal in the reply, when there is none.
std::shared_ptr<TScratchTicket> TakeScratch(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  auto ticket = api.ScratchBudget().Take(request.peerAddress);
  if (ticket) return ticket;
  reply.status = 503;
  reply.headers["Retry-After"] = "2";
  reply.body["ok"] = false;
  reply.body["error"] = TScratchBudget::kRefusal;
  return nullptr;
}

}  // namespace

// Both run on a snapshot of the ledger outside the API lock (the router
// calls them without it): a register of a large ledger takes seconds.
void HandleReportPreview(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  ledger::TReportPeriod period;
  if (!ReadPeriod(request, period, reply)) return;
  const std::string kind = ReadKind(request);
  auto ticket = TakeScratch(api, request, reply);
  if (!ticket) return;
  reply.body["ok"] = true;
  api.ReadSnapshot([&](TShopDB& ledger) {
    SendJsonWithDocument(reply, "reportHTML", api.ScratchFolder(),
                         [&](TTextSink& out) { TReceiptFormatter::WriteReportHtml(ledger, kind, out, period); });
  });
  if (reply.file) ticket->SetBytes(reply.file->size);
  reply.hold = std::move(ticket);
}

void HandleExportReports(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  ledger::TReportPeriod period;
  if (!ReadPeriod(request, period, reply)) return;
  const std::string kind = ReadKind(request);
  const std::string exports = api.BaseFolder() + "exports/";
  // A period's files carry it in their names, so one period's export never
  // replaces another's.
  const std::string htmlPath = exports + "official_closing_" + KindFileName(kind) + period.FileSuffix() + ".html";
  const std::string csvPath = exports + "counter_sales_register" + period.FileSuffix() + ".csv";
  auto ticket = TakeScratch(api, request, reply);  // held while the files are written
  if (!ticket) return;
  api.ReadSnapshot([&](TShopDB& ledger) {
    TReceiptFormatter::ExportReportPage(ledger, kind, htmlPath, period);
    TReceiptFormatter::ExportSalesRegisterCsv(ledger, csvPath, period);
  });
  reply.body["ok"] = true;
  reply.body["htmlPath"] = htmlPath;
  reply.body["csvPath"] = csvPath;
}

}  // namespace api
