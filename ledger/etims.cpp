// The KRA eTIMS invoice register, the M-Pesa statement and eTIMS invoice
// imports, and the blank templates of both CSV formats.
#include <cmath>
#include <stdexcept>
#include <string>

#include "amounts.h"
#include "clock.h"
#include "csv.h"
#include "paths.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using platform::Trim;
using platform::UpperCase;

namespace {

constexpr const char* kMpesaHeader = "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES";
constexpr const char* kEtimsHeader = "CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES,VatAmountKES,BuyerKRAPin";

// Reads a whole import file as lines; a file that exists but cannot be read
// raises.
std::vector<std::string> ReadCsvFile(const std::string& path) {
  std::string content;
  if (!platform::ReadWholeFile(path, content)) throw std::runtime_error("Cannot open file \"" + path + "\".");
  return ledger::SplitCsvLines(content);
}

// Writes a template: exactly the header line, replacing any older file.
bool WriteTemplate(const std::string& path, const std::string& header) {
  auto slash = path.rfind(platform::kPathSeparator);
  if (slash != std::string::npos && slash > 0) platform::ForceDirectories(path.substr(0, slash));
  if (!platform::WriteWholeFile(path, header + "\r\n"))
    throw std::runtime_error("Cannot create file \"" + path + "\".");
  return true;
}

bool IsMpesaHeader(const std::string& firstField) {
  const std::string f = Trim(firstField);
  return platform::SameTextIgnoringCase(f, "ReceiptNo") || platform::SameTextIgnoringCase(f, "TxCode") ||
         platform::SameTextIgnoringCase(f, "Receipt No.");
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

bool TShopDB::ImportMpesaCSV(const std::string& filePath, int& added, int& autoVerified, int& duplicates,
                             std::string& error) {
  added = 0;
  autoVerified = 0;
  duplicates = 0;
  error.clear();
  if (!platform::FileExists(filePath)) {
    error = "CSV file not found: " + filePath;
    return false;
  }
  const int before = UnverifiedSaleCount(*this);

  for (const std::string& line : ReadCsvFile(filePath)) {
    if (ledger::IsBlankCsvLine(line)) continue;
    const std::vector<std::string> f = ledger::SplitCsvFields(line);
    if (f.size() < 5 || IsMpesaHeader(f[0])) continue;
    const std::string code = UpperCase(Trim(f[0]));
    if (code.empty()) continue;
    const double amount = ledger::ParseCsvAmount(f[4]);
    if (amount <= 0) continue;

    bool duplicate = false;
    std::string rowError;
    if (AddInbox(code, Trim(f[2]), Trim(f[3]), amount, Trim(f[1]), duplicate, rowError))
      ++added;
    else if (duplicate)
      ++duplicates;
    // Any other refusal (a database failure on this row) passes over it.
  }

  const int after = UnverifiedSaleCount(*this);
  if (after < before) autoVerified = before - after;
  return true;
}

bool TShopDB::ImportEtimsCSV(const std::string& filePath, int& imported, int& duplicates, std::string& error) {
  imported = 0;
  duplicates = 0;
  error.clear();
  if (!platform::FileExists(filePath)) {
    error = "eTIMS CSV file not found: " + filePath;
    return false;
  }

  for (const std::string& line : ReadCsvFile(filePath)) {
    if (ledger::IsBlankCsvLine(line)) continue;
    const std::vector<std::string> f = ledger::SplitCsvFields(line);
    if (f.size() < 4 || IsEtimsHeader(f[0])) continue;
    const std::string cu = UpperCase(Trim(f[0]));
    if (cu.empty()) continue;
    const double gross = ledger::ParseCsvAmount(f[3]);
    if (gross <= 0) continue;
    // Without a VAT column the invoice is taken as standard-rated.
    const double vat = f.size() >= 5 ? ledger::ParseCsvAmount(f[4]) : gross - gross / 1.16;
    const std::string buyerPin = f.size() >= 6 ? Trim(f[5]) : std::string();

    bool duplicate = false;
    std::string rowError;
    if (AddEtimsInvoice(cu, Trim(f[2]), buyerPin, gross, vat, Trim(f[1]), duplicate, rowError))
      ++imported;
    else if (duplicate)
      ++duplicates;
  }
  return true;
}

bool TShopDB::WriteMpesaTemplate(const std::string& filePath) { return WriteTemplate(filePath, kMpesaHeader); }

bool TShopDB::WriteEtimsTemplate(const std::string& filePath) { return WriteTemplate(filePath, kEtimsHeader); }
