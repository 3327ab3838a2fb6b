// "/api/import-mpesa-csv", "/api/import-etims-csv" and "/api/templates": the
// uploads are saved to fixed files in "exports" and imported from there.
#include <stdexcept>
#include <string>

#include "endpoints.h"
#include "paths.h"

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
  platform::ForceDirectories(folder);
  const std::string path = folder + "/" + fileName;
  if (!platform::WriteWholeFile(path, WithCrLfLines(api::ReadText(request.object, "csvText", ""))))
    throw std::runtime_error("Cannot create file \"" + path + "\".");
  return path;
}

}  // namespace

namespace api {

void HandleImportMpesaCsv(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const std::string path = SaveUpload(api, request, "uploaded_mpesa_statement.csv");
  int added = 0, autoVerified = 0, dupes = 0;
  std::string error;
  if (api.Ledger().ImportMpesaCSV(path, added, autoVerified, dupes, error)) {
    reply.body["ok"] = true;
    reply.body["added"] = added;
    reply.body["autoVerified"] = autoVerified;
    reply.body["dupes"] = dupes;
  } else {
    reply.body["ok"] = false;
    reply.body["error"] = error;
  }
}

void HandleImportEtimsCsv(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const std::string path = SaveUpload(api, request, "uploaded_etims_invoices.csv");
  int imported = 0, dupes = 0;
  std::string error;
  if (api.Ledger().ImportEtimsCSV(path, imported, dupes, error)) {
    reply.body["ok"] = true;
    reply.body["imported"] = imported;
    reply.body["dupes"] = dupes;
  } else {
    reply.body["ok"] = false;
    reply.body["error"] = error;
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
