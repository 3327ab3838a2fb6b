// The M-Pesa statement and eTIMS invoice readers on arbitrary files: the
// line and field splitting, the amount reading, the statement's two forms
// (the template and the business portal's), and the two imports into a
// ledger.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "csv.h"
#include "fuzz_support.h"
#include "paths.h"
#include "statement.h"
#include "times.h"
#include "udb.h"

namespace {

TShopDB& Ledger() {
  static TShopDB db(fuzzing::ScratchFolder() + "data/tendaro.sqlite3");
  return db;
}

void Check(bool condition) {
  if (!condition) abort();
}

void CheckSplitting(const std::string& text) {
  size_t total = 0;
  for (const std::string& line : ledger::SplitCsvLines(text)) {
    Check(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    total += line.size();
    const auto fields = ledger::SplitCsvFields(line);
    Check(!fields.empty());
    size_t fieldBytes = 0;
    for (const auto& f : fields) fieldBytes += f.size();
    Check(fieldBytes <= line.size());
    if (line.find('"') == std::string::npos) {
      // Without quotes the fields are exactly the text between the commas.
      std::string joined;
      for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + fields[i];
      Check(joined == line);
    }
    for (const auto& f : fields) Check(std::isfinite(ledger::ParseCsvAmount(f)));
  }
  Check(total <= text.size());
}

const char* const kPortalHeader =
    "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,Balance,"
    "Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.\n";

// Whatever a statement holds, every payment read from it has a code and an
// amount above 0, and every line is a line of the file.
void CheckStatement(const std::string& text) {
  const size_t lineCount = ledger::SplitCsvLines(text).size();
  for (const ledger::TStatementLine& line : ledger::ReadMpesaStatement(text).lines) {
    Check(line.lineNo >= 1 && static_cast<size_t>(line.lineNo) <= lineCount);
    if (line.skipped) {
      Check(!line.reason.empty());
      continue;
    }
    Check(!line.code.empty() && line.amount > 0 && std::isfinite(line.amount));
    std::string normalised;
    if (ledger::NormaliseTime(line.time, normalised)) Check(normalised.size() == 19);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckSplitting(text);
  CheckStatement(text);
  // The same lines read by the portal's column names.
  const std::string portal = kPortalHeader + text;
  CheckStatement(portal);

  TShopDB& db = Ledger();
  const std::string path = fuzzing::ScratchFolder() + "import.csv";
  Check(platform::WriteWholeFile(path, text));
  int added = 0, verified = 0, duplicates = 0, imported = 0, etimsDuplicates = 0;
  std::string error;
  Check(db.ImportMpesaCSV(path, added, verified, duplicates, error) || !error.empty());
  Check(db.ImportEtimsCSV(path, imported, etimsDuplicates, error) || !error.empty());
  Check(platform::WriteWholeFile(path, portal));
  TImportReport report;
  // A refusal is only ever a row the ledger could not record, and says so.
  Check(db.ImportMpesaCSV(path, report, error) || (report.failed > 0 && !error.empty()));
  Check(report.form == "portal" && report.added >= 0 && report.skipped >= 0);
  Check(added >= 0 && duplicates >= 0 && imported >= 0 && etimsDuplicates >= 0);

  // Whatever the file held, what went into the ledger is sound money.
  auto bad = db.OpenQuery(
      "SELECT (SELECT COUNT(*) FROM mpesa_inbox WHERE NOT (amount_kes > 0) OR amount_kes > 1e308) + "
      "(SELECT COUNT(*) FROM etims_log WHERE NOT (gross_kes > 0) OR gross_kes > 1e308 OR vat_kes < 0 "
      "OR vat_kes > 1e308) AS n;");
  Check(bad->Int("n") == 0);

  // Keep the ledger small so that every run is as quick as the first.
  std::string ignored;
  db.RunWrite(ignored, [](ledger::TSqlConnection& c) {
    ledger::TQuery(c, "DELETE FROM mpesa_inbox;").Execute();
    ledger::TQuery(c, "DELETE FROM etims_log;").Execute();
  });
  return 0;
}
