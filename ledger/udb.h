// The shop ledger: TShopDB over the SQLite database, and the records that
// carry its rows through the program. One .cpp per area of the ledger.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sqlite_db.h"

namespace ledger {
struct TKeptTotals;
}

// The shop's fifteen text settings, named by their JSON keys (settings.cpp).
struct TShopSettings {
  std::string shopName;
  std::string businessType;
  std::string tagline;
  std::string addressLine;
  std::string phoneEmail;
  std::string kraPin;
  std::string tillPaybill;
  std::string receiptFooter;
  std::string logoDataURI;
  std::string brandColor;
  std::string itemSingular;
  std::string itemPlural;
  std::string sign1Title;
  std::string sign2Title;
  std::string sign3Title;
};

// One row of the sales table (sales.cpp).
struct TSaleRecord {
  int32_t id = 0;
  std::string sale_no;
  std::string customer_name;
  std::string items_summary;
  std::string payment_mode;
  std::string mpesa_code;  // empty when the sale has no M-Pesa part
  double cash_kes = 0;
  double mpesa_kes = 0;
  double total_kes = 0;
  double vatable_kes = 0;
  double vat_kes = 0;
  std::string etims_cu_no;
  bool verified_mpesa = false;
  std::string cashier_note;
  std::string created_at;  // "yyyy-mm-dd hh:nn:ss"
};

// The eighteen closing figures (summary.cpp), published under these names.
struct TShopSummary {
  double totalSalesKES = 0;
  double cashSalesKES = 0;
  double mpesaSalesKES = 0;
  double verifiedMpesaKES = 0;
  double unverifiedMpesaKES = 0;
  double mpesaInboxTotalKES = 0;
  double unclaimedMpesaKES = 0;
  double etimsDeclaredKES = 0;
  double totalVatKES = 0;
  double salesVsMpesaVarianceKES = 0;
  double salesVsEtimsVarianceKES = 0;
  int32_t saleCount = 0;
  int32_t productCount = 0;
  int32_t unclaimedMpesaCount = 0;
  int32_t unverifiedSaleCount = 0;
  int32_t fraudBlockedCount = 0;
  int32_t etimsInvoiceCount = 0;
  double totalCreditBookKES = 0;
};

// The one object that owns the shop's ledger. Not thread-safe: the API lock
// serialises every caller. Operations return true when done, or false with
// the message to show in `error`.
class TShopDB {
 public:
  // Opens or creates the database (and its folder), creates the schema and
  // seeds the settings row. Raises ledger::TSqlError when it cannot.
  explicit TShopDB(const std::string& databasePath);
  // Commits, folds the write-ahead log back into the file and closes.
  ~TShopDB();
  TShopDB(const TShopDB&) = delete;
  TShopDB& operator=(const TShopDB&) = delete;

  const std::string& DatabasePath() const { return databasePath_; }
  ledger::TSqlConnection& Connection() { return *connection_; }

  // ---- statement patterns (schema.cpp) ----
  // Parameterless read: a fresh statement, opened on its first row; one retry.
  std::unique_ptr<ledger::TQuery> OpenQuery(const std::string& sql);
  // Read with parameters: a fresh statement, not yet opened.
  std::unique_ptr<ledger::TQuery> NewQuery(const std::string& sql);
  // Write: runs `statements` in one transaction, committed whole or rolled
  // back with the database's message in `error`.
  bool RunWrite(std::string& error, const std::function<void(ledger::TSqlConnection&)>& statements);

  // ---- settings and presets (settings.cpp) ----
  TShopSettings GetSettings();
  bool SaveSettings(const TShopSettings& settings, std::string& error);
  static void ApplyPreset(const std::string& businessType, TShopSettings& settings);
  // A brand colour documents may use: "#" and 3 or 6 hexadecimal digits,
  // blanks around it allowed.
  static bool IsBrandColour(const std::string& text);

  // ---- money, numbering and words (money.cpp) ----
  static std::string FormatKES(double amount);
  static std::string FormatMoney(double amount);  // "#,##0.00" without the prefix
  static std::string AmountInWords(double amount);
  static std::string WordsBelowThousand(int n);
  static std::string NormalisePhone(const std::string& text);
  std::string NextSaleNo();
  std::string NextItemCode();

  // ---- M-Pesa confirmations, code verification, fraud log (mpesa.cpp) ----
  // An M-Pesa code as the ledger stores and compares it: every blank removed,
  // wherever it stands ("slk4 h7pq 2x" is SLK4H7PQ2X), and upper-cased.
  static std::string NormaliseCode(const std::string& text);
  bool VerifyCode(const std::string& code, double claimed, bool log, std::string& status, std::string& title,
                  std::string& detail, double& actual);
  bool AddInbox(const std::string& code, const std::string& phone, const std::string& senderName, double amount,
                const std::string& txTime, bool& duplicate, std::string& error);
  void LogFraudAttempt(const std::string& code, double claimed, const std::string& alertKind,
                       const std::string& details);

  // ---- counter sales (sales.cpp) ----
  bool AddProduct(const std::string& name, const std::string& category, double unitPrice, int taxRate, int stockQty,
                  std::string& itemCode, std::string& error);
  bool CreateSale(int productId, int quantity, const std::string& itemsText, const std::string& customerName,
                  const std::string& paymentMode, const std::string& mpesaCode, double cashAmount, double mpesaAmount,
                  int taxRate, const std::string& etimsCuNo, const std::string& cashierNote, bool requireVerified,
                  TSaleRecord& sale, std::string& error);
  bool GetSale(const std::string& saleNo, TSaleRecord& sale);
  bool ClaimInbox(int inboxId, const std::string& itemsText, const std::string& etimsCuNo, int taxRate,
                  TSaleRecord& sale, std::string& error);

  // ---- eTIMS register and statement imports (etims.cpp) ----
  bool AddEtimsInvoice(const std::string& cuNo, const std::string& saleNo, const std::string& buyerPin, double gross,
                       double vat, const std::string& issuedAt, bool& duplicate, std::string& error);
  bool ImportMpesaCSV(const std::string& filePath, int& added, int& autoVerified, int& duplicates, std::string& error);
  bool ImportEtimsCSV(const std::string& filePath, int& imported, int& duplicates, std::string& error);
  bool WriteMpesaTemplate(const std::string& filePath);
  bool WriteEtimsTemplate(const std::string& filePath);

  // ---- credit book and stock returns (credit.cpp) ----
  bool CreditSale(int accountId, const std::string& customerName, const std::string& phone, double creditLimit,
                  double amount, const std::string& dueDate, const std::string& notes, int& outAccountId,
                  double& newBalance, std::string& error);
  bool CreditPay(int accountId, const std::string& customerName, const std::string& phone, double amount,
                 const std::string& paymentMethod, const std::string& reference, const std::string& notes,
                 double& newBalance, std::string& error);
  bool StockReturn(const std::string& returnDate, const std::string& returnType, int productId,
                   const std::string& productName, int quantity, double amount, const std::string& reason,
                   const std::string& authorisedBy, int& returnId, std::string& error);

  // ---- closing figures (summary.cpp) ----
  TShopSummary GetSummary();

 private:
  void EnsureSchema();
  void SeedDefaultSettings();
  void WatchKeptTotals();
  static void RowChanged(void* self, int op, const char* database, const char* table, sqlite3_int64 rowid);
  static int StatementPrepared(void* self, int action, const char* a, const char* b, const char* c, const char* d);

  std::unique_ptr<ledger::TSqlConnection> connection_;
  std::string databasePath_;
  // The closing figures' sums over older rows, kept between calls so a
  // snapshot reads only the newest rows (summary.cpp).
  std::unique_ptr<ledger::TKeptTotals> keptTotals_;
};
