// "/api/import-mpesa-csv", "/api/import-etims-csv" and "/api/templates": the
// uploads are saved to fixed files in "exports" and imported from there,
// beside the counter: read without the API lock, recorded in short parts.
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "endpoints.h"
#include "paths.h"
#include "secure_files.h"
#include "text.h"

namespace {

// Saves an upload under the base folder's "exports" and returns its path.
std::string SaveUpload(TTendaroApiThread& api, const TApiRequest& request, const char* fileName) {
  const std::string folder = api.BaseFolder() + "exports";
  platform::ForceDirectories(folder, platform::kPrivateFolderMode);
  const std::string path = folder + "/" + fileName;
  if (!platform::WritePrivateFile(path, platform::CrlfLines(api::ReadText(request.object, "csvText", ""))))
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

// One import of each kind at a time: each has one upload file.
std::mutex mpesaImportMutex;
std::mutex etimsImportMutex;

// The longest an import gives way between two parts to requests that keep
// coming.
constexpr int kMaxGiveWayMs = 200;

// Records an import read outside the API lock in parts of a few hundred
// rows, taking the lock for each part only, so sales go on between parts.
bool RecordInParts(TTendaroApiThread& api, TPendingImport& import, std::string& error) {
  auto underLock = [&api](const std::function<void()>& work) {
    while (!api.WaitForLedger()) {
    }
    std::lock_guard<std::mutex> guard(api.Lock());
    work();
  };
  while (!import.Done()) {
    underLock([&] { api.Ledger().RecordImportPart(import, TPendingImport::kPartRows); });
    // The lock is not fair: without giving way this thread would take it
    // again at once, ahead of the sales waiting for it. It waits while any
    // request waits (a steady stream of them for at most kMaxGiveWayMs).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxGiveWayMs);
    do {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (api.RequestsWaiting() > 0 && std::chrono::steady_clock::now() < until);
  }
  bool ok = false;
  underLock([&] { ok = api.Ledger().FinishImport(import, error); });
  return ok;
}

}  // namespace

namespace api {

void HandleImportMpesaCsv(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  std::lock_guard<std::mutex> one(mpesaImportMutex);
  const std::string path = SaveUpload(api, request, "uploaded_mpesa_statement.csv");
  TPendingImport import;
  std::string error;
  const bool ok = TShopDB::ReadMpesaImport(path, import, error) && RecordInParts(api, import, error);
  const TImportReport& report = import.report;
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
  std::lock_guard<std::mutex> one(etimsImportMutex);
  const std::string path = SaveUpload(api, request, "uploaded_etims_invoices.csv");
  TPendingImport import;
  std::string error;
  const bool ok = TShopDB::ReadEtimsImport(path, import, error) && RecordInParts(api, import, error);
  const TImportReport& report = import.report;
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
