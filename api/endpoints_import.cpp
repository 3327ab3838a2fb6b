// "/api/import-mpesa-csv", "/api/import-etims-csv" and "/api/templates": the
// uploads are saved to fixed files in "exports" and imported from there.
#include <stdexcept>
#include <string>

#include "endpoints.h"
#include "paths.h"
#include "secure_files.h"

namespace {

// The uploaded text with every line ended by CR LF, whatever line breaks it
// came with. An empty text stays empty.
std::string WithCrLfLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  size_t i = 0;
  size_t start = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out.append(text, start, i - start);
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) {
    out.append(text, start, std::string::npos);
    out += "\r\n";
  }
  return out;
}

// Saves an upload under the base folder's "exports" and returns its path.
std::string SaveUpload(TTendaroApiThread& api, const TApiRequest& request, const char* fileName) {
  const std::string folder = api.BaseFolder() + "exports";
  platform::ForceDirectories(folder, platform::kPrivateFolderMode);
  const std::string path = folder + "/" + fileName;
  if (!platform::WritePrivateFile(path, WithCrLfLines(api::ReadText(request.object, "csvText", ""))))
    throw std::runtime_error("Cannot create file \"" + path + "\".");
  return path;
}

// The lines an import passed over and the rows it could not record, so that
// "0 added" never hides a file that could not be read.
void AddLineCounts(const TImportReport& report, TApiReply& reply) {
  reply.body["skipped"] = report.skipped;
  reply.body["skipReasons"] = report.skipReasons;
  if (report.failed > 0) reply.body["failed"] = report.failed;
}

}  // namespace

namespace api {

void HandleImportMpesaCsv(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const std::string path = SaveUpload(api, request, "uploaded_mpesa_statement.csv");
  TImportReport report;
  std::string error;
  const bool ok = api.Ledger().ImportMpesaCSV(path, report, error);
  reply.body["ok"] = ok;
  if (!ok) reply.body["error"] = error;
  if (ok || report.failed > 0) {
    reply.body["added"] = report.added;
    reply.body["autoVerified"] = report.autoVerified;
    reply.body["dupes"] = report.duplicates;
    AddLineCounts(report, reply);
    reply.body["form"] = report.form;
  }
}

void HandleImportEtimsCsv(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const std::string path = SaveUpload(api, request, "uploaded_etims_invoices.csv");
  TImportReport report;
  std::string error;
  const bool ok = api.Ledger().ImportEtimsCSV(path, report, error);
  reply.body["ok"] = ok;
  if (!ok) reply.body["error"] = error;
  if (ok || report.failed > 0) {
    reply.body["imported"] = report.added;
    reply.body["dupes"] = report.duplicates;
    AddLineCounts(report, reply);
  }
}

void HandleTemplates(TTendaroApiThread& api, const TApiRequest&, TApiReply& reply) {
  const std::string mpesaPath = api.BaseFolder() + "exports/mpesa_statement_template.csv";
  const std::string etimsPath = api.BaseFolder() + "exports/etims_invoices_template.csv";
  api.Ledger().WriteMpesaTemplate(mpesaPath);
  api.Ledger().WriteEtimsTemplate(etimsPath);
  reply.body["ok"] = true;
  reply.body["mpesaTemplate"] = mpesaPath;
  reply.body["etimsTemplate"] = etimsPath;
}

}  // namespace api
