/*
 * Opens real SQLite files through TShopDB and checks what creating, reopening, failing, locking
 * and closing leave on disk. The LedgerOpen tests make a temporary folder and open the ledger by
 * path. Several close it at the end of an inner block and open it again, so that what they read
 * has come from the file. The LedgerWrites tests work on the fixture's db_ and write through
 * RunWrite, or through the raw connection and TTransaction. Table names, index names and messages
 * are compared literally, so a schema change needs a matching change here.
 */
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "paths.h"
#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::TempFolder;

namespace {

// The result is read by column name, so each query passed in must alias its count AS n.
int64_t Count(TShopDB& db, const std::string& sql) { return db.OpenQuery(sql)->Int("n"); }

// The permission bits of a file or folder; -1 when there is none.
int Mode(const std::string& path) {
  struct stat st {};
  // Masking with 0777 drops the file-type bits, so the result compares directly with an octal
  // literal such as 0600.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// It gives values for four columns only. item_code is unique, so running it twice in one ledger
// fails; a second row needs another code, as with ITM-0002 below.
const char* const kInsertProduct =
    "INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0001','A',1,'t');";

// Returns -1 for a missing file, which keeps it apart from an existing empty one at 0.
off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(LedgerOpen, CreatesTheFolderTheTablesAndOneSettingsRow) {
  TempFolder folder;
  // Neither nested nor nested/data exists yet, so opening has to create the whole chain and not
  // just the last folder.
  std::string path = folder.Path() + "nested/data/tendaro.sqlite3";
  TShopDB db(path);
  EXPECT_TRUE(platform::FileExists(path));
  // In a fresh ledger the rowid order of sqlite_master is the order of creation, so the expected
  // string fixes the sequence as well as the names. SQLite's internal tables are filtered out by
  // their sqlite_ prefix.
  auto q = db.OpenQuery(
      "SELECT group_concat(name, ',') AS names FROM (SELECT name FROM sqlite_master "
      "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid);");
  // The shop's eight tables first, then the counter's own beside them.
  EXPECT_EQ(q->Text("names"),
            "shop_settings,products,mpesa_inbox,sales,etims_log,fraud_attempts,credit_accounts,stock_returns,"
            "sale_lines,sale_cash_tendered,product_barcodes,product_stock_levels,stock_deliveries,counter_settings,"
            "sale_voids,sale_stock_taken,provider_payments,mpesa_inbox_sources,stk_paid_prompts,ledger_upgrades");
  // Nothing has been saved yet, so this row was put there by opening the ledger.
  EXPECT_EQ(Count(db, "SELECT COUNT(*) AS n FROM shop_settings;"), 1);
  // Beside the tables' own keys: the indexes that let a period's reports read
  // only its rows, and those of the counter's own tables.
  auto indexes = db.OpenQuery(
      "SELECT group_concat(name, ',') AS names FROM (SELECT name FROM sqlite_master "
      "WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid);");
  // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have a NULL sql column, so the
  // filter leaves only those made with CREATE INDEX.
  EXPECT_EQ(indexes->Text("names"),
            "sales_created_at,mpesa_inbox_tx_time,etims_log_issued_at,sale_lines_by_sale,product_barcodes_by_product,"
            "sale_stock_taken_by_sale,provider_payments_by_sale");
}

// A ledger made before the counter's own tables existed gains them, and its
// eight tables keep their definitions and rows exactly.
TEST(LedgerOpen, AnOlderLedgerGainsTheCounterTablesAndKeepsItsEightAsTheyAre) {
  TempFolder folder;
  std::string path = folder.Path() + "data/tendaro.sqlite3";
  std::string eightBefore;
  // Joins the stored CREATE text of the eight tables. Run before and after the upgrade, it shows
  // even a small change in a column definition.
  const char* eightSql =
      "SELECT group_concat(sql, ';') AS s FROM (SELECT sql FROM sqlite_master WHERE type = 'table' AND name IN "
      "('shop_settings','products','mpesa_inbox','sales','etims_log','fraud_attempts','credit_accounts',"
      "'stock_returns') ORDER BY rowid);";
  {
    TShopDB db(path);
    std::string error;
    // The older ledger is imitated by dropping six tables from a new one. The counter's remaining
    // tables, sale_voids among them, stay in place, so only these six are made anew on reopening.
    ASSERT_TRUE(db.RunWrite(error, [](ledger::TSqlConnection& c) {
      for (const char* t : {"sale_lines", "sale_cash_tendered", "product_barcodes", "product_stock_levels",
                            "stock_deliveries", "counter_settings"})
        c.Exec(std::string("DROP TABLE ") + t + ";");
    })) << error;
    eightBefore = db.OpenQuery(eightSql)->Text("s");
  }
  TShopDB again(path);
  EXPECT_EQ(again.OpenQuery(eightSql)->Text("s"), eightBefore);
  // A query on a missing table throws, so a count of 0 shows that sale_lines is back and empty.
  EXPECT_EQ(Count(again, "SELECT COUNT(*) AS n FROM sale_lines;"), 0);
  EXPECT_DOUBLE_EQ(again.MaxLineDiscountPct(), 0);
}

// The count would show a second row being added, and the changed name would show the first row
// being seeded again, since that would bring back the default name.
TEST(LedgerOpen, ReopeningKeepsRowsAndAddsNoSecondSettingsRow) {
  TempFolder folder;
  std::string path = folder.Path() + "data/tendaro.sqlite3";
  {
    TShopDB db(path);
    TShopSettings s = db.GetSettings();
    s.shopName = "Mama Mboga Stores";
    std::string error;
    ASSERT_TRUE(db.SaveSettings(s, error)) << error;
  }
  TShopDB again(path);
  EXPECT_EQ(Count(again, "SELECT COUNT(*) AS n FROM shop_settings;"), 1);
  EXPECT_EQ(again.GetSettings().shopName, "Mama Mboga Stores");
}

// In write-ahead mode a commit goes to the -wal file first and reaches the main file at a
// checkpoint. Closing the last connection is expected to finish that work.
TEST(LedgerOpen, ClosingFoldsTheWriteAheadLogBack) {
  TempFolder folder;
  std::string path = folder.Path() + "data/tendaro.sqlite3";
  {
    TShopDB db(path);
    std::string error;
    ASSERT_TRUE(db.RunWrite(error, [](ledger::TSqlConnection& c) {
      c.Exec("INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0001','A',1,'t');");
    }));
    // Shows that the log was really in use while open; without this the check after closing would
    // also pass for a ledger that never had a log.
    EXPECT_GT(FileSize(path + "-wal"), 0);
  }
  off_t wal = FileSize(path + "-wal");
  // Both ends are accepted: the log emptied (0) or removed (-1).
  EXPECT_TRUE(wal == 0 || wal == -1) << wal;
}

TEST(LedgerOpen, AnUnopenableFileRaises) {
  TempFolder folder;
  // A folder where the database file should be cannot be opened as one.
  ASSERT_TRUE(platform::ForceDirectories(folder.Path() + "data/tendaro.sqlite3"));
  // No method is called on the temporary object, so the error has to come from the constructor
  // itself.
  EXPECT_THROW(TShopDB(folder.Path() + "data/tendaro.sqlite3"), ledger::TSqlError);
}

using LedgerWrites = LedgerTest;

// The first insert succeeds and the second repeats its item_code. A count of 0 therefore shows
// that the whole transaction was undone, not just the statement that failed.
TEST_F(LedgerWrites, AFailedWriteLeavesNothingAndTheNextWriteWorks) {
  std::string error;
  bool ok = db_->RunWrite(error, [](ledger::TSqlConnection& c) {
    c.Exec("INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0001','A',1,'t');");
    c.Exec("INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0001','B',1,'t');");
  });
  EXPECT_FALSE(ok);
  // RunWrite reports the database's failure through its false result and this text; the exception
  // does not reach the caller.
  EXPECT_NE(error.find("UNIQUE constraint failed: products.item_code"), std::string::npos) << error;
  EXPECT_EQ(Count(*db_, "SELECT COUNT(*) AS n FROM products;"), 0);
  // SQLite does not nest transactions, so one left open here would stop the next RunWrite from
  // beginning.
  EXPECT_FALSE(db_->Connection().InTransaction());

  ok = db_->RunWrite(error, [](ledger::TSqlConnection& c) {
    c.Exec("INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0001','A',1,'t');");
  });
  EXPECT_TRUE(ok) << error;
  // The variable still held the message of the first failure, so a successful write has to clear
  // it.
  EXPECT_EQ(error, "");
  EXPECT_EQ(Count(*db_, "SELECT COUNT(*) AS n FROM products;"), 1);
}

TEST_F(LedgerWrites, TheSchemaRefusesWhatTheLedgerMustNeverHold) {
  // SQLite treats NULLs as distinct under a UNIQUE rule, so two cash sales may both lack an M-Pesa
  // code, while QAB1 used twice is refused. The cases share one ledger and accepted rows stay,
  // hence the different sale numbers INV-1 to INV-4.
  struct Case {
    const char* name;
    const char* sql;
    bool accepted;
  } cases[] = {
      {"second settings row",
       "INSERT INTO shop_settings (id, shop_name, business_type, tagline, address_line, "
       "phone_email, kra_pin, till_paybill, receipt_footer, item_singular, item_plural, sign1_title, sign2_title, "
       "sign3_title) VALUES (2,'a','b','c','d','e','f','g','h','i','j','k','l','m');",
       false},
      {"two cash sales with NULL codes",
       "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, total_kes, created_at) "
       "VALUES ('INV-1','a','b','Cash',NULL,1,'t'), ('INV-2','a','b','Cash',NULL,1,'t');",
       true},
      {"two sales with one code",
       "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, total_kes, created_at) "
       "VALUES ('INV-3','a','b','M-Pesa','QAB1',1,'t'), ('INV-4','a','b','M-Pesa','QAB1',1,'t');",
       false},
  };
  for (const Case& c : cases) {
    std::string error;
    bool ok = db_->RunWrite(error, [&](ledger::TSqlConnection& conn) { conn.Exec(c.sql); });
    EXPECT_EQ(ok, c.accepted) << c.name << ": " << error;
  }
}

TEST_F(LedgerWrites, AWriteThatThrowsMidwayLeavesNothingBehind) {
  std::string error;
  bool ok = db_->RunWrite(error, [](ledger::TSqlConnection& c) {
    c.Exec(kInsertProduct);
    throw std::runtime_error("the printer ran out of paper");
  });
  EXPECT_FALSE(ok);
  // The what() text arrives in error unchanged, with no prefix added.
  EXPECT_EQ(error, "the printer ran out of paper");
  EXPECT_EQ(Count(*db_, "SELECT COUNT(*) AS n FROM products;"), 0);
  EXPECT_FALSE(db_->Connection().InTransaction());

  // An exception of no standard type still rolls the write back as it passes.
  EXPECT_THROW(db_->RunWrite(error,
                             [](ledger::TSqlConnection& c) {
                               c.Exec(kInsertProduct);
                               // An int is not a std::exception and has no text to report, so
                               // RunWrite lets it through to the caller.
                               throw 42;
                             }),
               int);
  EXPECT_EQ(Count(*db_, "SELECT COUNT(*) AS n FROM products;"), 0);
  EXPECT_FALSE(db_->Connection().InTransaction());
}

TEST_F(LedgerWrites, ATransactionRollsBackUnlessCommittedAndLeavesOthersAlone) {
  ledger::TSqlConnection& c = db_->Connection();
  {
    // Never committed: leaving the block runs the destructor, which has to roll the insert back.
    ledger::TTransaction t(c);
    c.Exec(kInsertProduct);
  }
  EXPECT_EQ(Count(*db_, "SELECT COUNT(*) AS n FROM products;"), 0);
  {
    ledger::TTransaction t(c);
    c.Exec(kInsertProduct);
    // A second write cannot begin inside the first, and failing to begin
    // does not end the first.
    EXPECT_THROW(ledger::TTransaction inner(c), ledger::TSqlError);
    // The inner constructor threw, so no inner object exists whose destructor could roll back the
    // outer transaction.
    EXPECT_TRUE(c.InTransaction());
    t.Commit();
    EXPECT_THROW(t.Commit(), ledger::TSqlError);
  }
  // The row survives both the refused second Commit and the destructor that ran after it.
  EXPECT_EQ(Count(*db_, "SELECT COUNT(*) AS n FROM products;"), 1);
  // Commit with no transaction open is a fault, not a silent success.
  EXPECT_THROW(c.Commit(), ledger::TSqlError);
}

TEST_F(LedgerWrites, AFailedReadInsideAWriteDoesNotEndTheWrite) {
  std::string error;
  bool ok = db_->RunWrite(error, [&](ledger::TSqlConnection& c) {
    c.Exec(kInsertProduct);
    // The exception is caught inside the callback, so RunWrite sees a normal return and commits
    // both products.
    EXPECT_THROW(db_->OpenQuery("SELECT nothing FROM nowhere;"), ledger::TSqlError);
    EXPECT_TRUE(c.InTransaction());
    c.Exec("INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0002','B',1,'t');");
  });
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(Count(*db_, "SELECT COUNT(*) AS n FROM products;"), 2);
}

TEST(LedgerOpen, ClosingWithAHalfDoneWriteKeepsNoneOfIt) {
  TempFolder folder;
  const std::string path = folder.Path() + "data/tendaro.sqlite3";
  {
    TShopDB db(path);
    // Begin is called directly, with no RunWrite or TTransaction to clean up, so closing the
    // connection is what ends this transaction.
    db.Connection().Begin();
    db.Connection().Exec(kInsertProduct);
  }
  TShopDB again(path);
  EXPECT_EQ(Count(again, "SELECT COUNT(*) AS n FROM products;"), 0);
}

// Asks the open connection which values are in force. SQLite keeps write-ahead mode in the file,
// but synchronous, busy_timeout and foreign_keys belong to the connection and must be set on each
// opening.
TEST(LedgerOpen, WriteAheadLogAndFullSyncAreInForce) {
  TempFolder folder;
  TShopDB db(folder.Path() + "data/tendaro.sqlite3");
  EXPECT_EQ(db.OpenQuery("PRAGMA journal_mode;")->Text("journal_mode"), "wal");
  EXPECT_EQ(db.OpenQuery("PRAGMA synchronous;")->Int("synchronous"), 2);  // FULL
  EXPECT_EQ(db.OpenQuery("PRAGMA busy_timeout;")->Int("timeout"), 5000);
  EXPECT_EQ(db.OpenQuery("PRAGMA foreign_keys;")->Int("foreign_keys"), 1);
}

TEST(LedgerOpen, TheFolderAndTheLedgerFilesAreTheUsersOnly) {
  TempFolder folder;
  const std::string path = folder.Path() + "shop/data/tendaro.sqlite3";
  {
    TShopDB db(path);
    std::string error;
    ASSERT_TRUE(db.RunWrite(error, [](ledger::TSqlConnection& c) { c.Exec(kInsertProduct); })) << error;
    // The modes are read while the ledger is open, because the -wal and -shm files normally go
    // away when it closes.
    EXPECT_EQ(Mode(folder.Path() + "shop/data"), 0700);
    EXPECT_EQ(Mode(folder.Path() + "shop"), 0755);  // only the ledger's own folder is closed
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_EQ(Mode(path + "-wal"), 0600);
    EXPECT_EQ(Mode(path + "-shm"), 0600);
  }
  // A ledger an older version left readable by everyone is narrowed on opening.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  TShopDB again(path);
  // The file already existed with 0644, so opening must narrow its mode and not only set one at
  // creation.
  EXPECT_EQ(Mode(path), 0600);
}

TEST(LedgerOpen, OpeningWaitsForALedgerBrieflyLockedElsewhere) {
  // Another program holds a lock for a moment, as a reader, a backup or a
  // second copy of the program would: opening waits instead of failing.
  const struct {
    const char* name;
    const char* journalMode;  // the file as that program left it
    const char* lock;
  } cases[] = {
      {"a reader of a ledger in rollback-journal mode", "DELETE", "BEGIN; SELECT COUNT(*) FROM shop_settings;"},
      {"a writer of a ledger in write-ahead mode", "WAL", "BEGIN EXCLUSIVE;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder.Path() + "data/tendaro.sqlite3";
    { TShopDB first(path); }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // The mode is set before the lock is taken, since SQLite cannot switch into or out of
    // write-ahead mode inside a transaction.
    ASSERT_EQ(sqlite3_exec(other, (std::string("PRAGMA journal_mode=") + c.journalMode + ";").c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // A plain BEGIN takes no lock until something is read, which is why the reader's case also
    // runs a SELECT. Its shared lock then lasts until COMMIT.
    ASSERT_EQ(sqlite3_exec(other, c.lock, nullptr, nullptr, nullptr), SQLITE_OK);
    // The lock is released from another thread because the constructor below may block this one.
    // The 400 ms hold is far below the 5000 ms busy timeout.
    std::thread release([other] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TShopDB> db;
    std::string failure;
    try {
      db = std::make_unique<TShopDB>(path);
    } catch (const std::exception& e) {
      // Kept as text so that the join below is always reached; letting the exception out would
      // destroy a joinable thread and end the process.
      failure = e.what();
    }
    // Join first, so that the thread's COMMIT has finished before its handle is closed.
    release.join();
    sqlite3_close(other);
    EXPECT_EQ(failure, "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    ASSERT_TRUE(db);
    // In the first case the file was left in DELETE mode, so opening has to turn it back to
    // write-ahead mode.
    EXPECT_EQ(db->OpenQuery("PRAGMA journal_mode;")->Text("journal_mode"), "wal");
    EXPECT_EQ(Count(*db, "SELECT COUNT(*) AS n FROM shop_settings;"), 1);
  }
}

}  // namespace
