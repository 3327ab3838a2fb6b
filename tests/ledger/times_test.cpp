// The one form of stored times: every form a time comes in, converted or
// refused; and the one-off conversion of an older ledger's stored times.
#include "times.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "test_support.h"

using testing_support::TempFolder;

namespace {

TEST(StoredTimeTest, ConvertsEveryFormATimeComesInAndRefusesTheRest) {
  struct Case {
    const char* text;
    const char* normalised;  // empty: refused
  } cases[] = {
      // The stored form itself, and a statement portal's forms.
      {"2026-12-15 09:30:12", "2026-12-15 09:30:12"},
      {"15-12-2026 09:30:12", "2026-12-15 09:30:12"},
      {"15/12/2026 09:30", "2026-12-15 09:30:00"},
      {" 5/1/2026 9:05 ", "2026-01-05 09:05:00"},
      {"15.12.2026 23:59:59", "2026-12-15 23:59:59"},
      {"2026/12/15 09:30", "2026-12-15 09:30:00"},
      // The template as a spreadsheet saves it again.
      {"14/03/2025 10:20", "2025-03-14 10:20:00"},
      {"14-03-2025 10:20", "2025-03-14 10:20:00"},
      // 12-hour times.
      {"15/12/2026 9:30 PM", "2026-12-15 21:30:00"},
      {"15/12/2026 12:10 am", "2026-12-15 00:10:00"},
      {"15/12/2026 12:10:09 PM", "2026-12-15 12:10:09"},
      {"15/12/2026 9:30PM", "2026-12-15 21:30:00"},
      {"15/12/2026 13:00 PM", ""},
      {"15/12/2026 0:10 AM", ""},
      // ISO with a T, a fraction of a second.
      {"2026-12-15T09:30:12", "2026-12-15 09:30:12"},
      {"2026-12-15T09:30:12.250", "2026-12-15 09:30:12"},
      {"2026-12-15T09:30", "2026-12-15 09:30:00"},
      // The mobile-money platform's compact time.
      {"20261215093012", "2026-12-15 09:30:12"},
      {"20240229235959", "2024-02-29 23:59:59"},
      {"20260229120000", ""},
      {"20261215246000", ""},
      {"2026121509301", ""},
      // A date alone is its midnight.
      {"15/12/2026", "2026-12-15 00:00:00"},
      // Impossible dates and times, and what is no time at all.
      {"29-02-2024 10:00:00", "2024-02-29 10:00:00"},
      {"29-02-2026 10:00:00", ""},
      {"2026-13-01 10:00:00", ""},
      {"3/14/2025 10:20", ""},  // a month 14: month-first dates are not read
      {"15-12-2026 24:00:00", ""},
      {"15-12-2026 10:60", ""},
      {"15-12-26 10:00", ""},  // a two-digit year is ambiguous
      {"15-12/2026 10:00", ""},
      {"15/12/2026 10:00 tomorrow", ""},
      {"0001-01-01 00:00:00", ""},
      {"yesterday", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string normalised = "stale";
    EXPECT_EQ(ledger::NormaliseTime(c.text, normalised), *c.normalised != '\0') << c.text;
    EXPECT_EQ(normalised, c.normalised) << c.text;
  }
}

// A time with its offset from UTC is this computer's local time once stored.
TEST(StoredTimeTest, AnIsoTimeWithAnOffsetBecomesLocalTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "EAT-3", 1);  // Nairobi: three hours ahead of UTC all year
  tzset();
  struct Case {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"2026-12-15T06:30:12Z", "2026-12-15 09:30:12"},
      {"2026-12-15T06:30:12.000Z", "2026-12-15 09:30:12"},
      {"2026-12-15T09:30:12+03:00", "2026-12-15 09:30:12"},
      {"2026-12-15T22:00:00-02:00", "2026-12-16 03:00:00"},
      {"2026-12-31T23:00:00+0000", "2027-01-01 02:00:00"},
      {"2026-12-15T09:30:12+3", ""},
      {"2026-12-15T09:30:12+25:00", ""},
  };
  for (const Case& c : cases) {
    std::string normalised;
    EXPECT_EQ(ledger::NormaliseTime(c.text, normalised), *c.normalised != '\0') << c.text;
    EXPECT_EQ(normalised, c.normalised) << c.text;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(StoredTimeTest, KnowsTheStoredForm) {
  EXPECT_TRUE(ledger::IsStoredTimeForm("2026-12-15 09:30:12"));
  EXPECT_FALSE(ledger::IsStoredTimeForm("2026-12-15 09:30"));
  EXPECT_FALSE(ledger::IsStoredTimeForm("2026-02-30 09:30:12"));
  EXPECT_FALSE(ledger::IsStoredTimeForm(" 2026-12-15 09:30:12"));
}

// ---- the conversion of an older ledger ----

void RunSql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

// A ledger file as an earlier version left it: the sales table without the
// merchant-account columns, and times kept as they were typed.
void WriteOlderLedger(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  RunSql(db,
         "CREATE TABLE mpesa_inbox (id INTEGER PRIMARY KEY AUTOINCREMENT, tx_code TEXT NOT NULL UNIQUE,"
         "sender_phone TEXT NOT NULL, sender_name TEXT NOT NULL, amount_kes REAL NOT NULL, tx_time TEXT NOT NULL,"
         "status TEXT NOT NULL DEFAULT 'UNCLAIMED', linked_sale_no TEXT NOT NULL DEFAULT '');"
         "CREATE TABLE sales (id INTEGER PRIMARY KEY AUTOINCREMENT, sale_no TEXT NOT NULL UNIQUE,"
         "customer_name TEXT NOT NULL, items_summary TEXT NOT NULL, payment_mode TEXT NOT NULL, mpesa_code TEXT UNIQUE,"
         "cash_kes REAL NOT NULL DEFAULT 0, mpesa_kes REAL NOT NULL DEFAULT 0, total_kes REAL NOT NULL,"
         "vatable_kes REAL NOT NULL DEFAULT 0, vat_kes REAL NOT NULL DEFAULT 0, etims_cu_no TEXT NOT NULL DEFAULT '',"
         "verified_mpesa INTEGER NOT NULL DEFAULT 0, cashier_note TEXT NOT NULL DEFAULT '',"
         "created_at TEXT NOT NULL);"
         "CREATE TABLE etims_log (id INTEGER PRIMARY KEY AUTOINCREMENT, cu_invoice_no TEXT NOT NULL UNIQUE,"
         "sale_no TEXT NOT NULL DEFAULT '', buyer_pin TEXT NOT NULL DEFAULT '', gross_kes REAL NOT NULL,"
         "vat_kes REAL NOT NULL DEFAULT 0, issued_at TEXT NOT NULL);"
         "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time) VALUES "
         "('QA1', '254712345678', 'A', 100, '14/03/2025 10:20'),"
         "('QA2', '254712345678', 'B', 200, '2025-03-14 11:00:00'),"
         "('QA3', '254712345678', 'C', 300, '20250314120501'),"
         "('QA4', '254712345678', 'D', 400, 'last Tuesday'),"
         "('QA5', '254712345678', 'E', 500, '14/03/2025 1:05 PM');"
         "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, cash_kes, total_kes, created_at) "
         "VALUES ('INV-2025-0001', 'W', 'Goods', 'Paystack M-Pesa', 1000, 1000, '2025-03-14 10:21:00');"
         "INSERT INTO etims_log (cu_invoice_no, gross_kes, issued_at) VALUES "
         "('CU1', 116, '14-03-2025 10:25:00'), ('CU2', 116, '31/02/2025 10:00');");
  sqlite3_close(db);
}

std::string TxTime(TShopDB& db, const char* code) {
  auto q = db.NewQuery("SELECT tx_time FROM mpesa_inbox WHERE tx_code = :c;");
  q->BindText(":c", code);
  q->Open();
  return q->Text("tx_time");
}

TEST(StoredTimeUpgradeTest, AnOlderLedgerIsConvertedOnceAndTellsWhatItCouldNotRead) {
  TempFolder folder;
  const std::string path = folder.Path() + "tendaro.sqlite3";
  WriteOlderLedger(path);
  {
    TShopDB db(path);
    EXPECT_EQ(TxTime(db, "QA1"), "2025-03-14 10:20:00");
    EXPECT_EQ(TxTime(db, "QA2"), "2025-03-14 11:00:00");
    EXPECT_EQ(TxTime(db, "QA3"), "2025-03-14 12:05:01");
    EXPECT_EQ(TxTime(db, "QA4"), "last Tuesday");  // kept as it was
    EXPECT_EQ(TxTime(db, "QA5"), "2025-03-14 13:05:00");
    EXPECT_EQ(db.OpenQuery("SELECT issued_at FROM etims_log WHERE cu_invoice_no = 'CU1';")->Text("issued_at"),
              "2025-03-14 10:25:00");
    const TStoredTimeUpgrade upgrade = db.StoredTimeUpgrade();
    EXPECT_TRUE(upgrade.done);
    EXPECT_EQ(upgrade.changed, 4);
    EXPECT_EQ(upgrade.unreadable, 2);
    EXPECT_EQ(upgrade.note, "M-Pesa payments 1 (row 4); eTIMS invoices 1 (row 2)");
    EXPECT_EQ(upgrade.Notice(),
              "2 stored time(s) from an older version could not be read and are kept as they were typed: M-Pesa "
              "payments 1 (row 4); eTIMS invoices 1 (row 2). Reports of a period may leave them out.");

    // The older sale reads 0 in the merchant-account part: it stays in cash.
    TSaleRecord sale;
    ASSERT_TRUE(db.GetSale("INV-2025-0001", sale));
    EXPECT_DOUBLE_EQ(sale.provider_kes, 0);
    EXPECT_EQ(sale.provider, "");
    EXPECT_DOUBLE_EQ(db.GetSummary().cashSalesKES, 1000);
    EXPECT_DOUBLE_EQ(db.GetSummary().providerSalesKES, 0);

    // A payment converted falls in its day's period.
    const TShopSummary day = db.GetSummary(ledger::TReportPeriod{"2025-03-14", "2025-03-14"});
    EXPECT_DOUBLE_EQ(day.mpesaInboxTotalKES, 100 + 200 + 300 + 500);
    EXPECT_DOUBLE_EQ(db.GetSummary(ledger::TReportPeriod{"", "2025-03-13"}).mpesaInboxTotalKES, 0);
    // The one it could not read is in no period, open-ended or not.
    EXPECT_DOUBLE_EQ(db.GetSummary(ledger::TReportPeriod{"2025-03-14", ""}).mpesaInboxTotalKES, 1100);
    EXPECT_DOUBLE_EQ(db.GetSummary(ledger::TReportPeriod{"", "2099-12-31"}).mpesaInboxTotalKES, 1100);
    EXPECT_DOUBLE_EQ(db.GetSummary().mpesaInboxTotalKES, 1500);  // the whole ledger holds it
  }
  // Opened again, nothing is converted or counted a second time.
  TShopDB again(path);
  const TStoredTimeUpgrade upgrade = again.StoredTimeUpgrade();
  EXPECT_EQ(upgrade.changed, 4);
  EXPECT_EQ(upgrade.unreadable, 2);
  EXPECT_EQ(again.OpenQuery("SELECT COUNT(*) AS n FROM ledger_upgrades;")->Int("n"), 1);
  EXPECT_EQ(TxTime(again, "QA4"), "last Tuesday");
}

TEST(StoredTimeUpgradeTest, ANewLedgerHasNothingToTell) {
  TempFolder folder;
  TShopDB db(folder.Path() + "tendaro.sqlite3");
  const TStoredTimeUpgrade upgrade = db.StoredTimeUpgrade();
  EXPECT_TRUE(upgrade.done);
  EXPECT_EQ(upgrade.changed, 0);
  EXPECT_EQ(upgrade.unreadable, 0);
  EXPECT_EQ(upgrade.Notice(), "");
}

}  // namespace
