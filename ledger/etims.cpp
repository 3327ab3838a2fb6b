// The KRA eTIMS invoice register, the M-Pesa statement and eTIMS invoice
// imports, and the blank templates of both CSV formats.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "amounts.h"
#include "clock.h"
#include "csv.h"
#include "paths.h"
#include "payment_sources.h"
#include "secure_files.h"
#include "statement.h"
#include "text.h"
#include "times.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using platform::Trim;
using platform::UpperCase;

namespace {

constexpr const char* kMpesaHeader = "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES";
// ReadEtimsImport reads its columns by position, so the order here must match its f[0] to f[5].
// IsEtimsHeader knows the first name, which lets a filled-in template be imported with its header
// line still in place.
constexpr const char* kEtimsHeader = "CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES,VatAmountKES,BuyerKRAPin";

// Reads a whole import file; a file that exists but cannot be read raises.
std::string ReadCsvFile(const std::string& path) {
  std::string content;
  if (!platform::ReadWholeFile(path, content)) throw std::runtime_error("Cannot open file \"" + path + "\".");
  return content;
}

// How many skipped lines an import explains by line.
constexpr size_t kSkipReasonsShown = 5;

// The count goes on after the reasons stop: eight skipped lines give a count of 8 and the first
// five reasons.
void NoteSkipped(TImportReport& report, const std::string& reason) {
  ++report.skipped;
  if (report.skipReasons.size() < kSkipReasonsShown) report.skipReasons.push_back(reason);
}

void NoteFailed(TImportReport& report, const std::string& message) {
  // The post-increment tests the old count, so the message of the first failure is kept and later
  // ones are only counted.
  if (report.failed++ == 0) report.failure = message;
}

// An import with rows the ledger could not record has failed, even though
// the rows before and after them were recorded.
bool Outcome(const TImportReport& report, std::string& error) {
  if (report.failed == 0) return true;
  std::string message = report.failure;
  // A refusal usually brings its own full stop; one is added only where it is missing, since
  // another sentence follows.
  if (!message.empty() && message.back() != '.') message += '.';
  error = std::to_string(report.failed) + " row(s) could not be recorded: " + message +
          " The other rows were imported; importing the same file again adds only the missing rows.";
  return false;
}

// Writes a template: exactly the header line, replacing any older file.
bool WriteTemplate(const std::string& path, const std::string& header) {
  // A bare file name, or a separator only at the very start, leaves no folder to create.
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

// Judges a line by its first field alone and accepts "InvoiceNo" as well as the template's own
// name. The import asks this for each line, so a header repeated further down is passed over too.
bool IsEtimsHeader(const std::string& firstField) {
  const std::string f = Trim(firstField);
  return platform::SameTextIgnoringCase(f, "CUInvoiceNo") || platform::SameTextIgnoringCase(f, "InvoiceNo");
}

}  // namespace

// A false result has two meanings that `duplicate` tells apart: the invoice is already recorded,
// or it was refused or could not be written. RecordImportPart counts the two separately.
bool TShopDB::AddEtimsInvoice(const std::string& cuNo, const std::string& saleNo, const std::string& buyerPin,
                              double gross, double vat, const std::string& issuedAt, bool& duplicate,
                              std::string& error) {
  duplicate = false;
  error.clear();
  // Upper-casing makes numbers that differ only in case the same invoice, both in the duplicate
  // check and in the row stored.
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
  // Unlike the gross amount, a VAT that is negative, NaN or infinite does not refuse the invoice;
  // it is recorded as 0.
  if (!(vat > 0) || !std::isfinite(vat)) vat = 0;
  if (!ledger::CheckAmountBound(gross, "eTIMS gross amount", error) ||
      !ledger::CheckAmountBound(vat, "eTIMS VAT amount", error))
    return false;
  // No time is now; a time that cannot be read is refused below, once the
  // invoice is known not to be recorded already.
  std::string issued = platform::NowText("%Y-%m-%d %H:%M:%S");
  // An empty text ends the test early and leaves `issued` at the current time set above; any other
  // text has to be readable.
  const bool timeRead = Trim(issuedAt).empty() || ledger::NormaliseTime(issuedAt, issued);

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
  // Refusing the time only after the duplicate check lets an import count a row already in the
  // register as a duplicate, even if its time is unreadable.
  if (!timeRead) {
    error = ledger::UnreadableTimeMessage("The invoice time", Trim(issuedAt));
    return false;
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

// Only reads the file into pending rows; nothing reaches the ledger before RecordImportPart. A
// missing file returns false, while one that cannot be opened raises from ReadCsvFile. The form is
// preset, so the report names one even when the file is missing.
bool TShopDB::ReadMpesaImport(const std::string& filePath, TPendingImport& import, std::string& error) {
  import = TPendingImport();
  import.report.form = ledger::StatementFormName(ledger::TStatementForm::Template);
  error.clear();
  if (!platform::FileExists(filePath)) {
    error = "CSV file not found: " + filePath;
    return false;
  }
  ledger::TStatementReading reading = ledger::ReadMpesaStatement(ReadCsvFile(filePath));
  import.report.form = ledger::StatementFormName(reading.form);
  import.rows.reserve(reading.lines.size());
  for (ledger::TStatementLine& line : reading.lines) {
    TImportRow row;
    row.skipped = line.skipped;
    row.reason = std::move(line.reason);
    row.code = std::move(line.code);
    row.time = std::move(line.time);
    row.phone = std::move(line.phone);
    row.name = std::move(line.name);
    row.amount = line.amount;
    // Uses `row.code` because `line.code` has been moved from by now.
    row.where = "line " + std::to_string(line.lineNo) + " (" + row.code + ")";
    import.rows.push_back(std::move(row));
  }
  return true;
}

// Turns each line into a pending row without writing to the ledger. A line that cannot be imported
// becomes a skipped row with its reason, which RecordImportPart later adds to the report; blank
// lines and headers leave no row at all.
bool TShopDB::ReadEtimsImport(const std::string& filePath, TPendingImport& import, std::string& error) {
  import = TPendingImport();
  import.mpesa = false;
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
    TImportRow row;
    // A row starts out as skipped and only the last branch clears that, so each branch before it
    // just has to give a reason.
    row.skipped = true;
    // The order of the branches matters: f[3] may be read only once four columns are known to
    // exist. The conditions also fill `row.code` and `row.amount`, which the later messages and
    // the accepted row use.
    if (f.size() < 4) {
      row.reason = where + ": too short (" + std::to_string(f.size()) + " of 4 columns)";
    } else if ((row.code = UpperCase(Trim(f[0]))).empty()) {
      row.reason = where + ": no invoice number";
    } else if ((row.amount = ledger::ParseCsvAmount(f[3])) <= 0) {
      row.reason = where + " (" + row.code + "): amount \"" + Trim(f[3]) + "\" unreadable, 0 or less";
    } else {
      // With four columns, a gross of 1,160 gives 1,160 - 1,160 / 1.16 = 160 of VAT. A fifth
      // column that is present but empty or unreadable gives 0 instead.
      row.skipped = false;
      // Without a VAT column the invoice is taken as standard-rated.
      row.vat = f.size() >= 5 ? ledger::ParseCsvAmount(f[4]) : row.amount - row.amount / 1.16;
      row.buyerPin = f.size() >= 6 ? Trim(f[5]) : std::string();
      row.saleNo = Trim(f[2]);
      row.time = Trim(f[1]);
      row.where = where + " (" + row.code + ")";
    }
    import.rows.push_back(std::move(row));
  }
  return true;
}

// Records up to `rows` more rows, starting where the last call stopped, so a long import can be
// done in parts. Call it until the import is done, then call FinishImport.
void TShopDB::RecordImportPart(TPendingImport& import, size_t rows) {
  // A value below 0 means "not counted yet". The count has to be taken before the first row is
  // recorded, since FinishImport measures the effect of the import against it.
  if (import.mpesa && import.unverifiedBefore < 0) import.unverifiedBefore = UnverifiedSaleCount(*this);
  // Keeps the last part within the list: 120 rows taken 50 at a time end at 50, 100 and 120.
  const size_t end = std::min(import.rows.size(), import.next + rows);
  // The rows of a part share one transaction; each row is a part of it of
  // its own, so a row that fails leaves the others of its part recorded.
  const bool grouped = !connection_->InTransaction();
  // If the caller already has a transaction open, the part joins it, and commit or rollback stays
  // with the caller.
  if (grouped) connection_->Begin();
  try {
    for (; import.next < end; ++import.next) {
      const TImportRow& row = import.rows[import.next];
      if (row.skipped) {
        NoteSkipped(import.report, row.reason);
        continue;
      }
      bool duplicate = false;
      std::string rowError;
      const bool added = import.mpesa ? AddInbox(row.code, row.phone, row.name, row.amount, row.time, duplicate,
                                                 rowError, ledger::kSourceStatement)
                                      : AddEtimsInvoice(row.code, row.saleNo, row.buyerPin, row.amount, row.vat,
                                                        row.time, duplicate, rowError);
      // A duplicate also comes back as not added, so it has to be tested before the row is counted
      // as failed.
      if (added)
        ++import.report.added;
      else if (duplicate)
        ++import.report.duplicates;
      else
        NoteFailed(import.report, row.where + ": " + rowError);
    }
    if (grouped) connection_->Commit();
  } catch (...) {
    // An exception, unlike a refused row, undoes the whole part and goes on to the caller.
    if (grouped) connection_->Rollback();
    throw;
  }
}

// Call it after the last part. It completes the M-Pesa figures and returns false if any row
// failed, although the other rows stay recorded.
bool TShopDB::FinishImport(TPendingImport& import, std::string& error) {
  error.clear();
  if (import.mpesa) {
    // An import that never went through RecordImportPart, such as one without rows, has no earlier
    // count. Taking it now makes the difference 0.
    if (import.unverifiedBefore < 0) import.unverifiedBefore = UnverifiedSaleCount(*this);
    const int after = UnverifiedSaleCount(*this);
    // Seven unverified sales before and four after give 3 verified by the import. If the number
    // has risen meanwhile, the report is left alone instead of showing a negative count.
    if (after < import.unverifiedBefore) import.report.autoVerified = import.unverifiedBefore - after;
  }
  return Outcome(import.report, error);
}

namespace {

// An import read (`read` true) recorded whole, part after part.
bool RecordWhole(TShopDB& db, bool read, TPendingImport& import, TImportReport& report, std::string& error) {
  // A failed read records nothing, but the report is still handed over below, so the caller does
  // not keep the figures of an earlier import.
  bool ok = read;
  if (ok) {
    while (!import.Done()) db.RecordImportPart(import, TPendingImport::kPartRows);
    ok = db.FinishImport(import, error);
  }
  report = std::move(import.report);
  return ok;
}

}  // namespace

bool TShopDB::ImportMpesaCSV(const std::string& filePath, TImportReport& report, std::string& error) {
  TPendingImport import;
  // The read is an argument of the call, so it has finished and filled `import` before RecordWhole
  // starts to use it.
  return RecordWhole(*this, ReadMpesaImport(filePath, import, error), import, report, error);
}

bool TShopDB::ImportEtimsCSV(const std::string& filePath, TImportReport& report, std::string& error) {
  TPendingImport import;
  return RecordWhole(*this, ReadEtimsImport(filePath, import, error), import, report, error);
}

bool TShopDB::ImportMpesaCSV(const std::string& filePath, int& added, int& autoVerified, int& duplicates,
                             std::string& error) {
  TImportReport report;
  const bool ok = ImportMpesaCSV(filePath, report, error);
  // The counts are copied on failure too, because an import with some failed rows has still
  // recorded the others.
  added = report.added;
  autoVerified = report.autoVerified;
  duplicates = report.duplicates;
  return ok;
}

// The short form of the import above: skipped lines and their reasons are not passed on, so a
// caller who needs them must use the TImportReport version.
bool TShopDB::ImportEtimsCSV(const std::string& filePath, int& imported, int& duplicates, std::string& error) {
  TImportReport report;
  const bool ok = ImportEtimsCSV(filePath, report, error);
  imported = report.added;
  duplicates = report.duplicates;
  return ok;
}

// Gives true or raises: WriteTemplate reports a file it cannot create by an exception and not by
// false.
bool TShopDB::WriteMpesaTemplate(const std::string& filePath) { return WriteTemplate(filePath, kMpesaHeader); }

bool TShopDB::WriteEtimsTemplate(const std::string& filePath) { return WriteTemplate(filePath, kEtimsHeader); }
