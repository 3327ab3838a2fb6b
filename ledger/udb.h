// The shop ledger: TShopDB over the SQLite database, and the records that
// carry its rows through the program. One .cpp per area of the ledger.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "period.h"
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
  // A voided sale stays in the register with who voided it, when and why;
  // it counts in no total, and its code is released (kept here for show).
  bool voided = false;
  std::string voided_by;
  std::string voided_at;
  std::string void_reason;
  // Money paid into the shop's merchant account ("Paystack", "PayPal"): in
  // neither the drawer nor the till. 0 and empty for every other sale.
  double provider_kes = 0;
  std::string provider;
};

// How a sale (or a credit repayment) is paid, as the ledger's payment gate
// judges it. Every paid sale passes the gate inside its own write.
struct TPayment {
  std::string code;             // the M-Pesa code as typed: any blanks, any letter case
  double mpesaKES = 0;          // the M-Pesa part of the whole sale the code must cover
  bool requireVerified = true;  // false: a code not yet on the till may wait for its confirmation
  std::string paymentMode;      // a Paystack or PayPal mode needs the provider's reference
  std::string providerRef;      // the Paystack or PayPal reference that paid the sale
};

// One line of a basket as the counter asks for it: a catalogue item, how
// many, and optionally the price the cashier charges (within the discount
// the owner allows).
struct TBasketLine {
  int32_t productId = 0;
  int32_t quantity = 0;
  bool hasUnitPrice = false;
  double unitPrice = 0;
};

// One stored line of a basket sale (sale_lines).
struct TSaleLine {
  int32_t productId = 0;
  std::string itemName;
  int32_t quantity = 0;
  double unitPrice = 0;  // the price charged
  double listPrice = 0;  // the catalogue price at the time of the sale
  int32_t taxRate = 16;
  double lineTotal = 0;  // quantity x unit price
  double Discount() const { return (listPrice - unitPrice) * quantity; }
};

// What a sale may carry beside its sales row: the lines of a basket and the
// cash the customer handed over. Empty for a sale that has neither.
struct TSaleExtras {
  std::vector<TSaleLine> lines;
  bool hasTender = false;
  double tenderedKES = 0;
  double changeKES = 0;
};

// A catalogue item as the counter finds it by a scanned or typed code.
struct TProductRecord {
  int32_t id = 0;
  std::string item_code;
  std::string item_name;
  std::string category;
  double unit_price = 0;
  int32_t tax_rate = 16;
  int64_t stock_qty = 0;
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
  // Beside the eighteen: money paid into the merchant accounts, which is
  // neither cash in the drawer nor M-Pesa on the till.
  double providerSalesKES = 0;
  double paystackSalesKES = 0;
  double paypalSalesKES = 0;
};

// What the one-off conversion of an older ledger's stored times to the one
// form did (times_upgrade.cpp).
struct TStoredTimeUpgrade {
  bool done = false;  // the conversion has run on this ledger
  std::string doneAt;
  int changed = 0;     // times rewritten in the stored form
  int unreadable = 0;  // times it could not read, kept as they were
  std::string note;    // where those are: "M-Pesa payments 2 (rows 4, 9)"
  // What the owner is told; empty when every time was read.
  std::string Notice() const;
};

// What an import of a statement or an invoice list did (etims.cpp).
struct TImportReport {
  std::string form;                      // the M-Pesa statement's form: "template" or "portal"
  int added = 0;                         // rows recorded
  int autoVerified = 0;                  // waiting sales verified by the statement
  int duplicates = 0;                    // rows already recorded
  int skipped = 0;                       // lines that hold no row to record (too short, no code, no amount...)
  int failed = 0;                        // rows the ledger could not record
  std::vector<std::string> skipReasons;  // why the first few lines were skipped
  std::string failure;                   // the first failed row's message
};

// One row of an import as read from its file: an M-Pesa confirmation or an
// eTIMS invoice, or a line passed over and why.
struct TImportRow {
  bool skipped = false;
  std::string reason;  // why it was passed over
  std::string where;   // "line N (CODE)", naming the row in a failure
  std::string code;    // M-Pesa code or CU invoice number
  std::string time;
  std::string phone, name;       // M-Pesa
  std::string saleNo, buyerPin;  // eTIMS
  double amount = 0;             // M-Pesa amount or eTIMS gross
  double vat = 0;                // eTIMS
};

// An import read from its file and recorded part by part: reading needs no
// ledger, and each part is one transaction, so a caller can let other work
// in between parts. The report counts every row, whatever the parts.
struct TPendingImport {
  static constexpr size_t kPartRows = 500;
  bool mpesa = true;
  std::vector<TImportRow> rows;
  size_t next = 0;            // the first row not yet recorded
  int unverifiedBefore = -1;  // waiting M-Pesa sales when the first part began
  TImportReport report;
  bool Done() const { return next >= rows.size(); }
};

// The one object that owns the shop's ledger. Not thread-safe: the API lock
// serialises every caller. Operations return true when done, or false with
// the message to show in `error`.
class TShopDB {
 public:
  // Opens or creates the database (and its folder), creates the schema and
  // seeds the settings row. Raises ledger::TSqlError when it cannot.
  explicit TShopDB(const std::string& databasePath);
  // A second, read-only view of an existing ledger on a connection of its
  // own. With write-ahead logging it reads while the ledger writes; inside
  // ReadSnapshot every read sees the ledger as it was when the first began.
  struct TReadOnly {};
  TShopDB(const std::string& databasePath, TReadOnly);
  // Commits, folds the write-ahead log back into the file and closes (a
  // read-only view only closes).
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
  // Runs `reads` inside one read transaction: all of them see the same
  // state of the database, whatever other connections commit meanwhile.
  void ReadSnapshot(const std::function<void()>& reads);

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
  // Records a payment that reached the shop; `source` says how it came in
  // (ledger::kSourceTyped and the others of payment_sources.h).
  bool AddInbox(const std::string& code, const std::string& phone, const std::string& senderName, double amount,
                const std::string& txTime, bool& duplicate, std::string& error, const std::string& source);
  // Records the payment of an M-Pesa prompt seen paid, in the inbox under
  // `receipt` (the checkout id upper-cased when the platform named none)
  // and among the paid prompts. The gate notes the prompt's sale when it
  // links the payment to it; the same money arriving later under its
  // receipt is then linked to that sale, never left unclaimed.
  bool AddPromptPayment(const std::string& checkoutId, const std::string& receipt, const std::string& phone,
                        double amount, bool& duplicate, std::string& error);
  // How a recorded payment came in; empty when the code is not in the inbox,
  // ledger::kSourceUnknown when it was recorded before sources were kept.
  std::string InboxSource(const std::string& code);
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
  // The same sale paid through a Paystack or PayPal request: one provider
  // reference pays one sale.
  bool CreateSale(int productId, int quantity, const std::string& itemsText, const std::string& customerName,
                  const std::string& paymentMode, const std::string& mpesaCode, double cashAmount, double mpesaAmount,
                  int taxRate, const std::string& etimsCuNo, const std::string& cashierNote, bool requireVerified,
                  const std::string& providerRef, TSaleRecord& sale, std::string& error);
  // The merchant-account provider a payment mode names ("Paystack M-Pesa" and
  // "Paystack": "Paystack"; "PayPal": "PayPal"), without regard to case;
  // empty for every other mode. Such a sale has no M-Pesa part, and its
  // other part is the provider's, not cash.
  static std::string ProviderOfMode(const std::string& paymentMode);
  bool ClaimInbox(int inboxId, const std::string& itemsText, const std::string& etimsCuNo, int taxRate,
                  TSaleRecord& sale, std::string& error);

  // ---- voids (voids.cpp) ----
  // Voids a sale in one write: it stays in the register marked void with
  // who, when and why; its M-Pesa payment returns to UNCLAIMED and its
  // provider reference is freed, so either can pay a corrected sale; its
  // stock returns; it leaves every total. A reason is required; a void sale
  // cannot be voided again.
  bool VoidSale(const std::string& saleNo, const std::string& reason, const std::string& voidedBy, TSaleRecord& sale,
                std::string& error);

  // ---- basket sales and cash tendered (basket.cpp) ----
  // Several catalogue items on one payment: each line priced from the
  // catalogue and checked against its counted stock, the VAT summed line by
  // line at each item's own rate, and the sale, its lines, the stock, the
  // inbox link and the cash tendered written as one. `cashTendered` of 0
  // records no tender; a tender is kept only beside a cash part it covers.
  bool CreateBasketSale(const std::vector<TBasketLine>& lines, const std::string& customerName,
                        const std::string& paymentMode, const std::string& mpesaCode, double cashAmount,
                        double mpesaAmount, const std::string& etimsCuNo, const std::string& cashierNote,
                        bool requireVerified, double cashTendered, TSaleRecord& sale, TSaleExtras& extras,
                        std::string& error);
  bool CreateBasketSale(const std::vector<TBasketLine>& lines, const std::string& customerName,
                        const std::string& paymentMode, const std::string& mpesaCode, double cashAmount,
                        double mpesaAmount, const std::string& etimsCuNo, const std::string& cashierNote,
                        bool requireVerified, double cashTendered, const std::string& providerRef, TSaleRecord& sale,
                        TSaleExtras& extras, std::string& error);
  // A line as the items text and the receipts show it: "2 x Sugar (@ 180.00)".
  static std::string BasketLineText(const TSaleLine& line);
  // The lines and the tender of a stored sale (both empty for most sales).
  TSaleExtras GetSaleExtras(int64_t saleId);
  // Records the cash handed over for a sale already written; refused when it
  // does not cover the sale's cash part.
  bool RecordCashTendered(int64_t saleId, double tendered, TSaleExtras& extras, std::string& error);

  // ---- catalogue upkeep: barcodes, corrections, restocking (catalogue.cpp) ----
  // AddProduct together with the product's barcodes and low-stock level, in
  // one write.
  bool AddProductWithBarcodes(const std::string& name, const std::string& category, double unitPrice, int taxRate,
                              int stockQty, const std::vector<std::string>& barcodes, int lowStockLevel,
                              std::string& itemCode, std::string& error);
  bool GetProduct(int64_t productId, TProductRecord& product);
  // Corrects a product; `barcodes` (when given) replaces its barcodes and
  // `lowStockLevel` (when given) its low-stock level, 0 for none.
  bool UpdateProduct(int64_t productId, const std::string& name, const std::string& category, double unitPrice,
                     int taxRate, const std::vector<std::string>* barcodes, const int* lowStockLevel,
                     std::string& error);
  // Receives stock: adds the quantity (an uncounted stock starts counting
  // from it) and logs the delivery with its note.
  bool RestockProduct(int64_t productId, int quantity, const std::string& note, int64_t& newStock, std::string& error);
  // A scanned barcode, or an item code typed in any case, to its product.
  bool FindProductByCode(const std::string& code, TProductRecord& product);
  // The largest discount off the catalogue price a cashier may give on a
  // line, in percent (0, the default: none).
  double MaxLineDiscountPct();
  bool SetMaxLineDiscountPct(double percent, std::string& error);
  // The largest credit limit an account may be opened with or raised to
  // without the owner or a manager (default KES 5,000; 0: no cap).
  double CreditLimitWithoutManagerKES();
  // Sets the counter's settings that are given (nullptr keeps one as it is),
  // both checked before either is written; false with the error otherwise.
  bool SetCounterSettings(const double* maxLineDiscountPct, const double* creditLimitWithoutManagerKES,
                          std::string& error);

  // ---- eTIMS register and statement imports (etims.cpp) ----
  bool AddEtimsInvoice(const std::string& cuNo, const std::string& saleNo, const std::string& buyerPin, double gross,
                       double vat, const std::string& issuedAt, bool& duplicate, std::string& error);
  // An import is refused (false) when the file is missing, and fails (false,
  // with the rows done so far kept and counted) when any row could not be
  // recorded.
  bool ImportMpesaCSV(const std::string& filePath, TImportReport& report, std::string& error);
  bool ImportEtimsCSV(const std::string& filePath, TImportReport& report, std::string& error);
  bool ImportMpesaCSV(const std::string& filePath, int& added, int& autoVerified, int& duplicates, std::string& error);
  // The same imports in parts (the two above read and record all parts at
  // once): Read* needs no ledger; RecordImportPart records the next `rows`
  // rows in one transaction; FinishImport counts the sales the statement
  // verified and gives the outcome as the imports above do.
  static bool ReadMpesaImport(const std::string& filePath, TPendingImport& import, std::string& error);
  static bool ReadEtimsImport(const std::string& filePath, TPendingImport& import, std::string& error);
  void RecordImportPart(TPendingImport& import, size_t rows);
  bool FinishImport(TPendingImport& import, std::string& error);
  bool ImportEtimsCSV(const std::string& filePath, int& imported, int& duplicates, std::string& error);
  bool WriteMpesaTemplate(const std::string& filePath);
  bool WriteEtimsTemplate(const std::string& filePath);

  // ---- credit book and stock returns (credit.cpp) ----
  bool CreditSale(int accountId, const std::string& customerName, const std::string& phone, double creditLimit,
                  double amount, const std::string& dueDate, const std::string& notes, int& outAccountId,
                  double& newBalance, std::string& error);
  // The account a credit sale with these details would charge, found as
  // CreditSale finds it (by id, else by name or phone): its name and limit.
  // False when the sale would open a new account.
  bool FindCreditAccount(int accountId, const std::string& customerName, const std::string& phone,
                         std::string& accountName, double& creditLimit);
  bool CreditPay(int accountId, const std::string& customerName, const std::string& phone, double amount,
                 const std::string& paymentMethod, const std::string& reference, const std::string& notes,
                 double& newBalance, std::string& error);
  bool StockReturn(const std::string& returnDate, const std::string& returnType, int productId,
                   const std::string& productName, int quantity, double amount, const std::string& reason,
                   const std::string& authorisedBy, int& returnId, std::string& error);

  // ---- closing figures (summary.cpp) ----
  TShopSummary GetSummary();
  // The figures of the sales, confirmations, eTIMS invoices and blocked
  // attempts of one period (by their times); the catalogue count and the
  // credit book are as they stand. The whole ledger gives GetSummary().
  TShopSummary GetSummary(const ledger::TReportPeriod& period);
  // Starts this view's reads (inside ReadSnapshot) and takes over the kept
  // sums of `ledger`, brought up to date first, so that GetSummary here reads
  // only the newest rows. The caller sees to it that nothing is written to
  // the ledger meanwhile, so that both read the same state.
  void AdoptKeptTotals(TShopDB& ledger);

  // ---- stored times (times_upgrade.cpp) ----
  // What the one-off conversion of an older ledger's times did.
  TStoredTimeUpgrade StoredTimeUpgrade();

 private:
  // AddInbox, and for a prompt's payment (`promptId` its checkout id) the
  // paid prompt's row in the same write.
  bool AddInboxRow(const std::string& code, const std::string& phone, const std::string& senderName, double amount,
                   const std::string& txTime, bool& duplicate, std::string& error, const std::string& source,
                   const std::string& promptId);
  // Notes a paid prompt and pairs it with its receipt if that came first;
  // gives the sale that receipt already pays, if any, in `saleNo`.
  static void NotePaidPrompt(ledger::TSqlConnection& conn, const std::string& checkoutId, const std::string& code,
                             std::string& saleNo, const std::string& phone, double amount, const std::string& paidAt);
  // Pairs a payment arriving under its receipt `code` with the paid prompt
  // whose money it is, if any; true when that prompt has a sale (then in
  // `saleNo`).
  static bool ClaimPaidPrompt(ledger::TSqlConnection& conn, const std::string& code, const std::string& phone,
                              double amount, const std::string& time, std::string& saleNo);
  void EnsureSchema();
  // Converts, once, the stored times of an older ledger to the one form.
  void UpgradeStoredTimes();
  // The fraud row of a confirmation that arrived short for a waiting sale.
  void LogShortArrival(const std::string& code, double amount, double due, const std::string& senderName,
                       const std::string& senderPhone, const std::string& saleNo);
  // What the payment gate found for a payment (payment_gate.cpp).
  struct TGateVerdict {
    std::string code;  // the normalised M-Pesa code; empty without an M-Pesa part
    bool verified = false;
    std::string providerRef;
    std::string fraudCode, fraudKind, fraudDetail;  // a row for the fraud log, if any
  };
  // Runs `write` behind the payment gate in one transaction: the code
  // normalised once and judged against the inbox and the reuse lock (and a
  // provider reference against the references already used), then `write`
  // stores the sale (or repayment) and returns the name the payment is
  // linked to, and the payment is linked. A refusal writes nothing but its
  // fraud row.
  bool WriteThroughGate(const TPayment& payment,
                        const std::function<std::string(ledger::TSqlConnection&, const TGateVerdict&)>& write,
                        std::string& error);
  bool JudgePayment(const TPayment& payment, TGateVerdict& verdict, std::string& refusal);
  static void LinkPayment(ledger::TSqlConnection& c, const TGateVerdict& verdict, const std::string& payee);
  // When `code` is a paid prompt's payment, or the receipt paired with it:
  // notes the prompt's sale and links the other of the two to it.
  static void LinkPairedPayment(ledger::TSqlConnection& c, const std::string& code, const std::string& saleNo);
  // Frees what paid a sale: its inbox row back to UNCLAIMED, its provider
  // reference forgotten (voids.cpp uses it).
  static void ReleasePayment(ledger::TSqlConnection& c, const std::string& saleNo);
  // The record of a sale about to be written: a new sale number, the walk-in
  // name for a blank customer, the VAT split of `total` with `vatable`, and now as its
  // time (sales.cpp).
  TSaleRecord NewSaleRecord(const std::string& customerName, const std::string& items, const std::string& paymentMode,
                            const std::string& code, double cash, double mpesa, double total, double vatable,
                            const std::string& etimsCuNo, bool verified, const std::string& cashierNote);
  // Writes the sales row of `sale` and returns its id (sales.cpp).
  static int64_t InsertSaleRow(ledger::TSqlConnection& c, const TSaleRecord& sale);
  // Takes a sale's units from stock and notes how many were taken, so that
  // a void can put them back.
  static void TakeFromStock(ledger::TSqlConnection& c, int64_t saleId, int64_t productId, int64_t quantity);
  // After the sale's write: its eTIMS number into the register (sales.cpp).
  void RegisterSaleEtims(const TSaleRecord& sale);
  void InsertBarcodes(ledger::TSqlConnection& c, int64_t productId, const std::vector<std::string>& barcodes);
  void WriteLowStockLevel(ledger::TSqlConnection& c, int64_t productId, int level);
  bool CheckBarcodes(const std::vector<std::string>& barcodes, int64_t productId, std::vector<std::string>& clean,
                     std::string& error);
  void SeedDefaultSettings();
  void WatchKeptTotals();
  static void RowChanged(void* self, int op, const char* database, const char* table, sqlite3_int64 rowid);
  static int StatementPrepared(void* self, int action, const char* a, const char* b, const char* c, const char* d);

  std::unique_ptr<ledger::TSqlConnection> connection_;
  std::string databasePath_;
  bool readOnly_ = false;
  // The closing figures' sums over older rows, kept between calls so a
  // snapshot reads only the newest rows (summary.cpp).
  std::unique_ptr<ledger::TKeptTotals> keptTotals_;
};
