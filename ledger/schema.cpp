// Opening and closing the ledger, the schema and the statement patterns.
#include "kept_totals.h"
#include "paths.h"
#include "secure_files.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using ledger::TSqlError;
using ledger::TTransaction;

namespace {

// How long a statement waits for a lock held by another connection (a
// backup, a second copy of the program, a reader) before it gives up. Set
// before anything else, so the opening itself waits too.
constexpr int kBusyTimeoutMs = 5000;

// "synchronous=FULL": a commit is on the disk before the write returns, so a
// sale that was answered survives a power cut, and with it the lock on its
// M-Pesa code.
const char* const kOpenPragmas =
    "PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; "
    "PRAGMA foreign_keys=ON;";

// A read-only view keeps the ledger's cache and timing; the journal mode is
// the ledger's own.
const char* const kReaderPragmas =
    "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; PRAGMA busy_timeout=5000;";

const char* const kClosePragmas = "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA optimize;";

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS shop_settings ("
    "id INTEGER PRIMARY KEY CHECK (id = 1),"
    "shop_name TEXT NOT NULL,"
    "business_type TEXT NOT NULL,"
    "tagline TEXT NOT NULL,"
    "address_line TEXT NOT NULL,"
    "phone_email TEXT NOT NULL,"
    "kra_pin TEXT NOT NULL,"
    "till_paybill TEXT NOT NULL,"
    "receipt_footer TEXT NOT NULL,"
    "logo_data_uri TEXT NOT NULL DEFAULT '',"
    "brand_color TEXT NOT NULL DEFAULT '#0f766e',"
    "item_singular TEXT NOT NULL,"
    "item_plural TEXT NOT NULL,"
    "sign1_title TEXT NOT NULL,"
    "sign2_title TEXT NOT NULL,"
    "sign3_title TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS products ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "item_code TEXT NOT NULL UNIQUE,"
    "item_name TEXT NOT NULL,"
    "category TEXT NOT NULL DEFAULT 'General',"
    "unit_price REAL NOT NULL,"
    "tax_rate INTEGER NOT NULL DEFAULT 16,"
    "stock_qty INTEGER NOT NULL DEFAULT 0,"
    "created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS mpesa_inbox ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "tx_code TEXT NOT NULL UNIQUE,"
    "sender_phone TEXT NOT NULL,"
    "sender_name TEXT NOT NULL,"
    "amount_kes REAL NOT NULL,"
    "tx_time TEXT NOT NULL,"
    "status TEXT NOT NULL DEFAULT 'UNCLAIMED',"
    "linked_sale_no TEXT NOT NULL DEFAULT '');",

    "CREATE TABLE IF NOT EXISTS sales ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "sale_no TEXT NOT NULL UNIQUE,"
    "customer_name TEXT NOT NULL,"
    "items_summary TEXT NOT NULL,"
    "payment_mode TEXT NOT NULL,"
    "mpesa_code TEXT UNIQUE,"
    "cash_kes REAL NOT NULL DEFAULT 0,"
    "mpesa_kes REAL NOT NULL DEFAULT 0,"
    "total_kes REAL NOT NULL,"
    "vatable_kes REAL NOT NULL DEFAULT 0,"
    "vat_kes REAL NOT NULL DEFAULT 0,"
    "etims_cu_no TEXT NOT NULL DEFAULT '',"
    "verified_mpesa INTEGER NOT NULL DEFAULT 0,"
    "cashier_note TEXT NOT NULL DEFAULT '',"
    "created_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS etims_log ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "cu_invoice_no TEXT NOT NULL UNIQUE,"
    "sale_no TEXT NOT NULL DEFAULT '',"
    "buyer_pin TEXT NOT NULL DEFAULT '',"
    "gross_kes REAL NOT NULL,"
    "vat_kes REAL NOT NULL DEFAULT 0,"
    "issued_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS fraud_attempts ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "attempted_code TEXT NOT NULL,"
    "claimed_kes REAL NOT NULL DEFAULT 0,"
    "alert_kind TEXT NOT NULL,"
    "details TEXT NOT NULL,"
    "recorded_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS credit_accounts ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "customer_name TEXT NOT NULL,"
    "phone TEXT NOT NULL DEFAULT '',"
    "credit_limit_kes REAL NOT NULL DEFAULT 0,"
    "balance_kes REAL NOT NULL DEFAULT 0,"
    "due_date TEXT NOT NULL DEFAULT '',"
    "last_activity TEXT NOT NULL DEFAULT '',"
    "notes TEXT NOT NULL DEFAULT '');",

    "CREATE TABLE IF NOT EXISTS stock_returns ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "return_date TEXT NOT NULL,"
    "return_type TEXT NOT NULL,"
    "product_id INTEGER NOT NULL DEFAULT 0,"
    "product_name TEXT NOT NULL,"
    "qty INTEGER NOT NULL DEFAULT 1,"
    "amount_kes REAL NOT NULL DEFAULT 0,"
    "reason TEXT NOT NULL DEFAULT '',"
    "authorized_by TEXT NOT NULL DEFAULT '');",

    // Reports of a period read only its rows by their times: at 300,000
    // sales a month's closing figures cost about a fifth of the CPU of
    // reading every row, for about 0.005 ms more per sale written.
    "CREATE INDEX IF NOT EXISTS sales_created_at ON sales (created_at);",
    "CREATE INDEX IF NOT EXISTS mpesa_inbox_tx_time ON mpesa_inbox (tx_time);",
    "CREATE INDEX IF NOT EXISTS etims_log_issued_at ON etims_log (issued_at);",
};

// Tables beside the eight above, for the basket, barcodes, restocking and the
// counter's own settings. The eight are never altered for them: these refer
// to their rows by id and are read only by the operations that use them.
const char* const kCounterTables[] = {
    "CREATE TABLE IF NOT EXISTS sale_lines ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "sale_id INTEGER NOT NULL,"
    "product_id INTEGER NOT NULL,"
    "item_name TEXT NOT NULL,"
    "qty INTEGER NOT NULL,"
    "unit_price REAL NOT NULL,"
    "list_price REAL NOT NULL,"
    "tax_rate INTEGER NOT NULL,"
    "line_total REAL NOT NULL);",
    "CREATE INDEX IF NOT EXISTS sale_lines_by_sale ON sale_lines (sale_id);",

    "CREATE TABLE IF NOT EXISTS sale_cash_tendered ("
    "sale_id INTEGER PRIMARY KEY,"
    "tendered_kes REAL NOT NULL,"
    "change_kes REAL NOT NULL);",

    "CREATE TABLE IF NOT EXISTS product_barcodes ("
    "barcode TEXT PRIMARY KEY,"
    "product_id INTEGER NOT NULL);",
    "CREATE INDEX IF NOT EXISTS product_barcodes_by_product ON product_barcodes (product_id);",

    "CREATE TABLE IF NOT EXISTS product_stock_levels ("
    "product_id INTEGER PRIMARY KEY,"
    "low_stock_level INTEGER NOT NULL);",

    "CREATE TABLE IF NOT EXISTS stock_deliveries ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "product_id INTEGER NOT NULL,"
    "qty INTEGER NOT NULL,"
    "stock_before INTEGER NOT NULL,"
    "stock_after INTEGER NOT NULL,"
    "note TEXT NOT NULL DEFAULT '',"
    "received_at TEXT NOT NULL);",

    "CREATE TABLE IF NOT EXISTS counter_settings ("
    "id INTEGER PRIMARY KEY CHECK (id = 1),"
    "max_line_discount_pct REAL NOT NULL DEFAULT 0);",

    // Voids: a voided sale keeps its row; this says who voided it, when
    // and why, and keeps the code the void released from the sale.
    "CREATE TABLE IF NOT EXISTS sale_voids ("
    "sale_id INTEGER PRIMARY KEY,"
    "sale_no TEXT NOT NULL UNIQUE,"
    "mpesa_code TEXT NOT NULL DEFAULT '',"
    "voided_by TEXT NOT NULL,"
    "reason TEXT NOT NULL,"
    "voided_at TEXT NOT NULL);",

    // The units each sale took from counted stock, which a void returns.
    "CREATE TABLE IF NOT EXISTS sale_stock_taken ("
    "sale_id INTEGER NOT NULL,"
    "product_id INTEGER NOT NULL,"
    "qty INTEGER NOT NULL);",
    "CREATE INDEX IF NOT EXISTS sale_stock_taken_by_sale ON sale_stock_taken (sale_id);",

    // Paystack and PayPal references that paid a sale: one pays one.
    "CREATE TABLE IF NOT EXISTS provider_payments ("
    "reference TEXT PRIMARY KEY,"
    "sale_no TEXT NOT NULL,"
    "recorded_at TEXT NOT NULL);",
    "CREATE INDEX IF NOT EXISTS provider_payments_by_sale ON provider_payments (sale_no);",

    // Where each payment in the inbox came from (see payment_sources.h). A
    // payment recorded before sources were kept has no row.
    "CREATE TABLE IF NOT EXISTS mpesa_inbox_sources ("
    "tx_code TEXT PRIMARY KEY,"
    "source TEXT NOT NULL);",

    // M-Pesa prompts seen paid. The query that says so names no receipt, so
    // the payment is kept under the checkout id (payment_code) and the same
    // money arriving later under its receipt must pay this sale and no
    // other: receipt_code is that receipt once it came ('' until then).
    "CREATE TABLE IF NOT EXISTS stk_paid_prompts ("
    "checkout_id TEXT PRIMARY KEY,"
    "payment_code TEXT NOT NULL UNIQUE,"
    "sale_no TEXT NOT NULL DEFAULT '',"
    "phone TEXT NOT NULL,"
    "amount_kes REAL NOT NULL,"
    "paid_at TEXT NOT NULL,"
    "receipt_code TEXT NOT NULL DEFAULT '');",

    // The one-off conversions of an older ledger's rows, each done once.
    "CREATE TABLE IF NOT EXISTS ledger_upgrades ("
    "name TEXT PRIMARY KEY,"
    "done_at TEXT NOT NULL,"
    "changed INTEGER NOT NULL DEFAULT 0,"
    "unreadable INTEGER NOT NULL DEFAULT 0,"
    "note TEXT NOT NULL DEFAULT '');",
};

// Columns added to a table after its first layout. An older ledger gets them
// when it is opened; its rows read the default.
struct TAddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
const TAddedColumn kAddedColumns[] = {
    // Money paid into the shop's merchant account (Paystack, PayPal): neither
    // cash in the drawer nor M-Pesa on the till.
    {"sales", "provider_kes", "REAL NOT NULL DEFAULT 0"},
    {"sales", "provider", "TEXT NOT NULL DEFAULT ''"},
    // The largest credit limit a cashier may give; above it the owner or a
    // manager must (0: no cap).
    {"counter_settings", "credit_limit_without_manager_kes", "REAL NOT NULL DEFAULT 5000"},
};

bool HasColumn(TSqlConnection& connection, const char* table, const char* column) {
  TQuery q(connection, std::string("PRAGMA table_info(") + table + ");");
  for (q.Open(); !q.Eof(); q.Next())
    if (q.Text("name") == column) return true;
  return false;
}

void AddMissingColumns(TSqlConnection& connection) {
  for (const TAddedColumn& added : kAddedColumns)
    if (!HasColumn(connection, added.table, added.column))
      connection.Exec(std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " +
                      added.definition + ";");
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The ledger holds customers' phones and the credit book: its file, and the
// write-ahead log and index SQLite makes beside it with the file's own mode,
// are for the shop's user only.
void KeepLedgerFilesPrivate(const std::string& path) {
  platform::CreatePrivateFile(path);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) platform::MakeFilePrivate(path + suffix);
}

// Write-ahead logging is what lets readers go on beside a write; a ledger
// that cannot switch to it is not opened.
void UseWriteAheadLog(TSqlConnection& connection) {
  TQuery q(connection, "PRAGMA journal_mode=WAL;");
  q.Open();
  const std::string mode = q.Eof() ? std::string() : q.Text("journal_mode");
  if (mode != "wal") throw TSqlError("The ledger cannot use write-ahead logging (journal mode \"" + mode + "\").");
}

}  // namespace

TShopDB::TShopDB(const std::string& databasePath) : databasePath_(databasePath) {
  std::string folder = FolderOf(databasePath);
  if (!folder.empty() && !platform::ForceDirectories(folder, platform::kPrivateFolderMode))
    throw TSqlError("Cannot create the folder " + folder);
  KeepLedgerFilesPrivate(databasePath);
  connection_ = std::make_unique<TSqlConnection>(databasePath);
  if (sqlite3_busy_timeout(connection_->Handle(), kBusyTimeoutMs) != SQLITE_OK)
    throw TSqlError(sqlite3_errmsg(connection_->Handle()));
  UseWriteAheadLog(*connection_);
  connection_->Exec(kOpenPragmas);
  EnsureSchema();
  SeedDefaultSettings();
  WatchKeptTotals();
}

TShopDB::TShopDB(const std::string& databasePath, TReadOnly) : databasePath_(databasePath), readOnly_(true) {
  connection_ = std::make_unique<TSqlConnection>(databasePath, /*readOnly=*/true);
  connection_->ExecIgnoringResult(kReaderPragmas);
  WatchKeptTotals();
}

TShopDB::~TShopDB() {
  if (!connection_) return;
  if (readOnly_) {
    connection_->Rollback();
    connection_.reset();
    return;
  }
  // Every write commits on its own; one still open here was never finished
  // and is not kept.
  connection_->Rollback();
  connection_->ExecIgnoringResult(kClosePragmas);
  connection_.reset();
}

void TShopDB::EnsureSchema() {
  TTransaction transaction(*connection_);
  for (const char* sql : kSchema) connection_->Exec(sql);
  for (const char* sql : kCounterTables) connection_->Exec(sql);
  AddMissingColumns(*connection_);
  UpgradeStoredTimes();
  transaction.Commit();
}

std::unique_ptr<TQuery> TShopDB::OpenQuery(const std::string& sql) {
  // Every statement outside a write runs in autocommit mode, so a read
  // always starts fresh and sees everything committed so far. A failed read
  // is tried once more; inside a write it is not, and it never ends that
  // write: the write's own transaction decides what is kept.
  if (connection_->InTransaction()) {
    auto query = std::make_unique<TQuery>(*connection_, sql);
    query->Open();
    return query;
  }
  try {
    auto query = std::make_unique<TQuery>(*connection_, sql);
    query->Open();
    return query;
  } catch (const TSqlError&) {
  }
  auto query = std::make_unique<TQuery>(*connection_, sql);
  query->Open();
  return query;
}

void TShopDB::ReadSnapshot(const std::function<void()>& reads) {
  connection_->Exec("BEGIN DEFERRED;");
  try {
    reads();
    connection_->Commit();
  } catch (...) {
    connection_->Rollback();
    throw;
  }
}

std::unique_ptr<TQuery> TShopDB::NewQuery(const std::string& sql) {
  return std::make_unique<TQuery>(*connection_, sql);
}

bool TShopDB::RunWrite(std::string& error, const std::function<void(TSqlConnection&)>& statements) {
  error.clear();
  // Inside another write, this one is a part of it: a savepoint that is
  // undone on its own when it fails, and committed only with the whole.
  if (connection_->InTransaction()) {
    try {
      connection_->Exec("SAVEPOINT inner_write;");
      statements(*connection_);
      connection_->Exec("RELEASE inner_write;");
      return true;
    } catch (const std::exception& e) {
      connection_->ExecIgnoringResult("ROLLBACK TO inner_write; RELEASE inner_write;");
      error = e.what();
      return false;
    }
  }
  try {
    TTransaction transaction(*connection_);
    statements(*connection_);
    transaction.Commit();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}
