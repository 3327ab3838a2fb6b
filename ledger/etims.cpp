// The KRA eTIMS invoice register, the M-Pesa statement and eTIMS invoice
// imports, and the blank templates of both CSV formats.
#include <cmath>
#include <stdexcept>
#include <string>

#include "amounts.h"
#include "clock.h"
#include "csv.h"
#include "paths.h"
#include "secure_files.h"
#include "statement.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using platform::Trim;
using platform::UpperCase;

namespace {

constexpr const char* kMpesaHeader = "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES";
constexpr const char* kEtimsHeader = "CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES,VatAmountKES,BuyerKRAPin";

// Reads a whole import file; a file that exists but cannot be read raises.
std::string ReadCsvFile(const std::string& path) {
  std::string content;
  if (!platform::ReadWholeFile(path, content)) throw std::runtime_error("Cannot open file \"" + path + "\".");
  return content;
}

// How many skipped lines an import explains by line.
constexpr size_t kSkipReasonsShown = 5;

void NoteSkipped(TImportReport& report, const std::string& reason) {
  ++report.skipped;
  if (report.skipReasons.size() < kSkipReasonsShown) report.skipReasons.push_back(reason);
}

void NoteFailed(TImportReport& report, const std::string& message) {
  if (report.failed++ == 0) report.failure = message;
}

// An import with rows the ledger could not record has failed, even though
// the rows before and after them were recorded.
bool Outcome(const TImportReport& report, std::string& error) {
  if (report.failed == 0) return true;
  std::string message = report.failure;
  if (!message.empty() && message.back() != '.') message += '.';
  error = std::to_string(report.failed) + " row(s) could not be recorded: " + message +
          " The other rows were imported; importing the same file again adds only the missing rows.";
  return false;
}

// Writes a template: exactly the header line, replacing any older file.
bool WriteTemplate(const std::string& path, const std::string& header) {
  auto slash = path.rfind(platform::kPathSeparator);
  if (slash != std::string::npos && slash > 0)
    platform::ForceDirectories(path.substr(0, slash), platform::kPrivateFolderMode);
  if (!platform::WritePrivateFile(path, header + "\r\n"))
    throw std::runtime_error("Cannot create file \"" + path + "\".");
  return true;
}

// The closing figure "unverifiedSaleCount" on its own: the import compares
// it before and after, and needs none of the other totals.
int UnverifiedSaleCount(TShopDB& db) {
  return static_cast<int>(
      db.OpenQuery("SELECT COUNT(*) AS cnt FROM sales WHERE mpesa_kes > 0 AND verified_mpesa = 0;")->Int("cnt"));
}

bool IsEtimsHeader(const std::string& firstField) {
  const std::string f = Trim(firstField);
  return platform::SameTextIgnoringCase(f, "CUInvoiceNo") || platform::SameTextIgnoringCase(f, "InvoiceNo");
}

}  // namespace

bool TShopDB::AddEtimsInvoice(const std::string& cuNo, const std::string& saleNo, const std::string& buyerPin,
                              double gross, double vat, const std::string& issuedAt, bool& duplicate,
                              std::string& error) {
  duplicate = false;
  error.clear();
  const std::string cu = UpperCase(Trim(cuNo));
  if (cu.empty()) {
    error = "Please enter the KRA eTIMS Invoice Number.";
    return false;
  }
  // A non-finite amount would poison every total; it is refused like 0.
  if (!(gross > 0) || !std::isfinite(gross)) {
    error = "eTIMS invoice amount must be greater than KES 0.";
    return false;
  }
  if (!(vat > 0) || !std::isfinite(vat)) vat = 0;
  if (!ledger::CheckAmountBound(gross, "eTIMS gross amount", error) ||
      !ledger::CheckAmountBound(vat, "eTIMS VAT amount", error))
    return false;
  std::string issued = Trim(issuedAt);
  if (issued.empty()) issued = platform::NowText("%Y-%m-%d %H:%M:%S");

  {
    auto q = NewQuery("SELECT id FROM etims_log WHERE cu_invoice_no = :cu LIMIT 1;");
    q->BindText(":cu", cu);
    q->Open();
    if (!q->Eof()) {
      duplicate = true;
      error = "eTIMS Invoice " + cu + " is already recorded.";
      return false;
    }
  }

  return RunWrite(error, [&](TSqlConnection& c) {
    TQuery w(c,
             "INSERT INTO etims_log (cu_invoice_no, sale_no, buyer_pin, gross_kes, vat_kes, issued_at) "
             "VALUES (:cu, :sno, :pin, :gross, :vat, :issued);");
    w.BindText(":cu", cu)
        .BindText(":sno", Trim(saleNo))
        .BindText(":pin", UpperCase(Trim(buyerPin)))
        .BindFloat(":gross", gross)
        .BindFloat(":vat", vat)
        .BindText(":issued", issued);
    w.Execute();
  });
}

bool TShopDB::ImportMpesaCSV(const std::string& filePath, TImportReport& report, std::string& error) {
  report = TImportReport();
  report.form = ledger::StatementFormName(ledger::TStatementForm::Template);
  error.clear();
  if (!platform::FileExists(filePath)) {
    error = "CSV file not found: " + filePath;
    return false;
  }
  const ledger::TStatementReading reading = ledger::ReadMpesaStatement(ReadCsvFile(filePath));
  report.form = ledger::StatementFormName(reading.form);
  const int before = UnverifiedSaleCount(*this);

  for (const ledger::TStatementLine& line : reading.lines) {
    if (line.skipped) {
      NoteSkipped(report, line.reason);
      continue;
    }
    bool duplicate = false;
    std::string rowError;
    if (AddInbox(line.code, line.phone, line.name, line.amount, line.time, duplicate, rowError))
      ++report.added;
    else if (duplicate)
      ++report.duplicates;
    else
      NoteFailed(report, rowError);
  }

  const int after = UnverifiedSaleCount(*this);
  if (after < before) report.autoVerified = before - after;
  return Outcome(report, error);
}

bool TShopDB::ImportEtimsCSV(const std::string& filePath, TImportReport& report, std::string& error) {
  report = TImportReport();
  error.clear();
  if (!platform::FileExists(filePath)) {
    error = "eTIMS CSV file not found: " + filePath;
    return false;
  }

  const std::vector<std::string> lines = ledger::SplitCsvLines(ReadCsvFile(filePath));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (ledger::IsBlankCsvLine(line)) continue;
    const std::vector<std::string> f = ledger::SplitCsvFields(line);
    if (IsEtimsHeader(f[0])) continue;
    const std::string where = "line " + std::to_string(i + 1);
    if (f.size() < 4) {
      NoteSkipped(report, where + ": too short (" + std::to_string(f.size()) + " of 4 columns)");
      continue;
    }
    const std::string cu = UpperCase(Trim(f[0]));
    if (cu.empty()) {
      NoteSkipped(report, where + ": no invoice number");
      continue;
    }
    const double gross = ledger::ParseCsvAmount(f[3]);
    if (gross <= 0) {
      NoteSkipped(report, where + " (" + cu + "): amount \"" + Trim(f[3]) + "\" unreadable, 0 or less");
      continue;
    }
    // Without a VAT column the invoice is taken as standard-rated.
    const double vat = f.size() >= 5 ? ledger::ParseCsvAmount(f[4]) : gross - gross / 1.16;
    const std::string buyerPin = f.size() >= 6 ? Trim(f[5]) : std::string();

    bool duplicate = false;
    std::string rowError;
    if (AddEtimsInvoice(cu, Trim(f[2]), buyerPin, gross, vat, Trim(f[1]), duplicate, rowError))
      ++report.added;
    else if (duplicate)
      ++report.duplicates;
    else
      NoteFailed(report, rowError);
  }
  return Outcome(report, error);
}

bool TShopDB::ImportMpesaCSV(const std::string& filePath, int& added, int& autoVerified, int& duplicates,
                             std::string& error) {
  TImportReport report;
  const bool ok = ImportMpesaCSV(filePath, report, error);
  added = report.added;
  autoVerified = report.autoVerified;
  duplicates = report.duplicates;
  return ok;
}

bool TShopDB::ImportEtimsCSV(const std::string& filePath, int& imported, int& duplicates, std::string& error) {
  TImportReport report;
  const bool ok = ImportEtimsCSV(filePath, report, error);
  imported = report.added;
  duplicates = report.duplicates;
  return ok;
}

bool TShopDB::WriteMpesaTemplate(const std::string& filePath) { return WriteTemplate(filePath, kMpesaHeader); }

bool TShopDB::WriteEtimsTemplate(const std::string& filePath) { return WriteTemplate(filePath, kEtimsHeader); }
