// How the counter holds up as the ledger grows: ledgers of 1,000, 100,000
// and 300,000 sales, each served by the built program on loopback, and the
// figures the cashier and the owner feel, printed as one table.
//
//   tendaro_bench [--sizes=1000,100000,300000] [--quick] [--only=STEP,...] [--keep] [--dir=FOLDER]
//                 [--program=PATH]
//
// The steps, in the order they run at each size: counter (sales, state,
// verification, statement import), reports, beside (sales beside a register
// preview), backup (a backup of the whole ledger and its restore), then
// restore, import and uploads (heavy work beside selling cashiers,
// heavy_bench.cpp), staff (sales with staff access on; last, since it leaves
// staff access on).
// --only runs just the steps named; seeding and the server always run.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_seed.h"
#include "bench_support.h"
#include "clock.h"
#include "heavy_bench.h"
#include "udb.h"

#ifndef TENDARO_PROGRAM
// This bare name is only the fallback. When the build defines the macro, that value wins, and
// --program= replaces either at run time. main checks the result with fs::exists, so a relative
// name is looked up from the current folder.
#define TENDARO_PROGRAM "tendaro"
#endif

namespace fs = std::filesystem;
using bench::Summarise;
using bench::TStats;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// ParseOptions accepts a name after --only= just when it is listed here, and its error text
// repeats the list by hand, so a new step has to be added in both places. The order here decides
// nothing; MeasureSize fixes the running order.
const std::vector<std::string> kSteps = {"counter", "reports", "beside",  "backup",
                                         "restore", "import",  "uploads", "staff"};

// What the command line leaves out keeps these defaults. The sizes run in the order given, and
// PrintTable judges its targets on the last of them.
struct TOptions {
  std::vector<int64_t> sizes{1000, 100000, 300000};
  bool quick = false;
  std::set<std::string> only;  // empty: every step
  // When set, both the ledger folder of each size and the temporary root stay on disk after the
  // run.
  bool keep = false;
  // Left empty, main makes a temporary folder and removes it afterwards. A named folder itself
  // stays; only the ledger folders inside it are deleted.
  std::string dir;
  std::string program = TENDARO_PROGRAM;
};

// A measured series: wall time per request and the processor time the
// process doing the work spent on each, which the machine's load disturbs
// far less.
struct TSeries {
  TStats wall;
  // A mean, the whole loop's processor time divided by the number of requests, because the clock
  // is read only before and after the loop. It has no median or p99.
  double cpuMs = 0;  // per request
};

// Everything measured at one ledger size.
struct TRun {
  // The size asked for, used for headings and the folder name. Checks and the ledger rows of the
  // table use seeded.sales, what the seeding reports.
  int64_t size = 0;
  bench::TSeededLedger seeded;
  // A series stays at its defaults when its step did not run, so read it only after looking in
  // steps. direct and ledgerSale carry the processor time of the benchmark's own thread; the
  // others carry the server's.
  TSeries sale, basketSale, staffSale, direct, ledgerSale, state, verify, verifyFake, registerPreview, summaryPreview,
      exportReports;
  TSeries monthRegister, monthSummary;
  // Sales made while a register preview is being built beside them.
  TStats saleBesidePreview;
  // The mean over the previews that ran beside the sales, not a median.
  double previewBesideSalesMs = 0;
  // Size of the last reply, since each request in the series overwrites it. The other reply sizes
  // below work the same way.
  double stateKiB = 0;
  double registerMiB = 0;
  double monthRegisterKiB = 0;
  double monthSummaryKiB = 0;
  double importSeconds = 0;
  double importCpuSeconds = 0;
  int importRows = 0;
  int importAdded = 0;
  int importAutoVerified = 0;
  // Read at the end of the counter step, while peakKiB is read after the reports. Nothing resets
  // the server's peak between the two, so peakKiB includes the counter work when both steps ran.
  long peakCounterKiB = 0;
  long peakKiB = 0;
  // A backup of the whole ledger through "/api/orvane/backup/run-now", then
  // its restore through "/api/orvane/backup/restore". The server's peak
  // memory is started afresh before each, from what it holds at that moment.
  double ledgerMiB = 0;   // the database file when the backup ran
  double archiveMiB = 0;  // the sealed backup file
  double backupSeconds = 0;
  double backupCpuSeconds = 0;
  double restoreSeconds = 0;
  double restoreCpuSeconds = 0;
  // The baselines that PrintTable subtracts from the two peaks to show what the backup or the
  // restore added.
  long residentBeforeBackupKiB = 0;
  long residentBeforeRestoreKiB = 0;
  long backupPeakKiB = 0;
  long restorePeakKiB = 0;
  // Each name goes in at the end of its block, once its figures are complete, and PrintTable fills
  // a cell only if it finds the name here. The heavy steps keep their figures in heavy instead.
  std::set<std::string> steps;  // the steps that ran
  bench::THeavyFigures heavy;   // restore, import and uploads beside the counter (heavy_bench.cpp)
  double loadBefore = 0;
  double loadAfter = 0;
};

// Clock is the steady clock, so a correction of the system time during a run cannot bend a
// measurement.
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Puts a comma wherever the digits still to come are a multiple of three: in 300000 that happens
// at i = 3, giving 300,000, and the i > 0 test keeps a comma from leading the number. Meant for
// counts of zero or more.
std::string Grouped(int64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Goes to stderr, so stdout holds just the tables and can be redirected to a file.
void Progress(const std::string& text) { std::cerr << "  " << text << std::endl; }

// The request members of last month on this computer's calendar:
// "from":"yyyy-mm-01","to":"yyyy-mm-<last day>".
std::string LastMonthPeriod() {
  const time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::tm first{};
  // January has no earlier month in its own year, so it steps back to December (month 11, as tm
  // counts from 0) of the year before.
  first.tm_year = t.tm_mon == 0 ? t.tm_year - 1 : t.tm_year;
  first.tm_mon = t.tm_mon == 0 ? 11 : t.tm_mon - 1;
  first.tm_mday = 1;
  std::tm last = first;
  // Day 0 of the following month is normalised by mktime to the last day of this one, leap years
  // included: for February 2024 it starts as March 0 and becomes 2024-02-29. December gives month
  // 12, which mktime carries into the next year before stepping back to December 31.
  last.tm_mon += 1;
  last.tm_mday = 0;  // the day before the first of this month
  // A value of -1 leaves it to mktime to work out whether daylight saving applies on each date.
  first.tm_isdst = last.tm_isdst = -1;
  // Called for its side effect: it rewrites the fields into a real calendar date, which strftime
  // then prints.
  std::mktime(&first);
  std::mktime(&last);
  char from[32], to[32];
  std::strftime(from, sizeof from, "%Y-%m-%d", &first);
  std::strftime(to, sizeof to, "%Y-%m-%d", &last);
  // Two members without braces, so that a caller can splice them into a request body after its own
  // "kind" member.
  return std::string("\"from\":\"") + from + "\",\"to\":\"" + to + "\"";
}

// A failure throws to main, which prints the message and returns 1. The remaining sizes and all
// tables are then skipped, and the ledger folder stays on disk because its removal is not reached.
// Callers build the message even when the condition holds, so inside a timed request the time is
// taken first.
void Check(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("check failed: " + what);
}

// An empty set means no --only was given, and then each step runs.
bool Runs(const TOptions& options, const std::string& step) { return options.only.empty() || options.only.count(step); }

double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }
double KiBToMiB(long kib) { return static_cast<double>(kib) / 1024.0; }

// ---- the sale written directly with SQLite ----

// The statements CreateSale runs for a catalogue M-Pesa sale with a verified
// code: the product, the two code look-ups, the next number, then the sale,
// the stock and the inbox link, all in one transaction on a connection with
// the ledger's settings. No HTTP, no lock, no documents.
class TDirectSale {
 public:
  // Without the CREATE flag a wrong path fails here, where it would otherwise produce a new empty
  // database.
  explicit TDirectSale(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path);
    // In WAL mode synchronous=FULL syncs the log at each commit, so Sell pays for a durable write.
    // Weaker settings would make this baseline cheaper and inflate the ratio PrintTable sets
    // against it.
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA temp_store=MEMORY; "
                 "PRAGMA cache_size=-8000; PRAGMA mmap_size=33554432; PRAGMA busy_timeout=5000; "
                 "PRAGMA foreign_keys=ON;",
                 nullptr, nullptr, nullptr);
  }
  // This body runs before held_ is destroyed, so the last statement may still be open.
  // sqlite3_close_v2 allows that and puts off the real close until the statement is finalized;
  // plain sqlite3_close would refuse with SQLITE_BUSY.
  ~TDirectSale() { sqlite3_close_v2(db_); }

  // Throws as soon as any part fails and leaves the transaction open. The exception ends the run,
  // and SQLite rolls the transaction back when the connection closes.
  void Sell(int productId, const std::string& code) {
    // IMMEDIATE takes the write lock at the start, so no other writer can claim the same next
    // number between the MAX(id) query and the insert.
    Run("BEGIN IMMEDIATE;");
    double price = 0;
    // The price is read by position from SELECT *, so column 4 must remain the price if the
    // table's layout changes. The inbox look-up below depends on column 4 in the same way for the
    // amount paid.
    Query("SELECT * FROM products WHERE id = " + std::to_string(productId) + ";", {},
          [&](sqlite3_stmt* s) { price = sqlite3_column_double(s, 4); });
    bool used = false;
    Query("SELECT sale_no, created_at, total_kes FROM sales WHERE mpesa_code = :c LIMIT 1;", {code},
          [&](sqlite3_stmt*) { used = true; });
    double actual = 0;
    Query("SELECT * FROM mpesa_inbox WHERE tx_code = :c LIMIT 1;", {code},
          [&](sqlite3_stmt* s) { actual = sqlite3_column_double(s, 4); });
    // The 0.009 absorbs rounding in the doubles yet is less than one cent: for a price of 210, a
    // payment stored as 209.995 passes (210.004), while 209.99 is refused (209.999). A code
    // missing from the inbox leaves actual at 0 and is refused for any real price.
    if (used || actual + 0.009 < price) throw std::runtime_error("direct sale: code " + code + " not usable");
    int64_t next = 0;
    // COALESCE turns the NULL that MAX gives on an empty table into 0, so the first sale gets
    // number 1.
    Query("SELECT COALESCE(MAX(id), 0) + 1 AS nxt FROM sales;", {},
          [&](sqlite3_stmt* s) { next = sqlite3_column_int64(s, 0); });
    char saleNo[48];
    // The precision of 4 pads short numbers and does not cut long ones: 7 becomes 0007, and 300001
    // is printed whole.
    std::snprintf(saleNo, sizeof saleNo, "INV-%s-%.4lld", platform::NowText("%Y").c_str(),
                  static_cast<long long>(next));
    sqlite3_stmt* s = Prepare(
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, "
        "mpesa_kes, total_kes, vatable_kes, vat_kes, etims_cu_no, verified_mpesa, cashier_note, created_at) "
        "VALUES (:sno, :cust, :items, :mode, :code, :cash, :mpesa, :total, :vatable, :vat, :cu, :ver, :note, "
        ":at);");
    BindText(s, ":sno", saleNo);
    BindText(s, ":cust", "Walk-In Customer");
    BindText(s, ":items", "1 x Unga Jogoo 2kg (@ " + TShopDB::FormatMoney(price) + ")");
    BindText(s, ":mode", "M-Pesa");
    BindText(s, ":code", code);
    sqlite3_bind_double(s, sqlite3_bind_parameter_index(s, ":cash"), 0);
    sqlite3_bind_double(s, sqlite3_bind_parameter_index(s, ":mpesa"), price);
    sqlite3_bind_double(s, sqlite3_bind_parameter_index(s, ":total"), price);
    // The price already contains the tax, so it is divided, not multiplied: 116 splits into 100
    // vatable and 16 VAT. Taking the VAT as the remainder keeps the two parts adding up to the
    // price.
    sqlite3_bind_double(s, sqlite3_bind_parameter_index(s, ":vatable"), price / 1.16);
    sqlite3_bind_double(s, sqlite3_bind_parameter_index(s, ":vat"), price - price / 1.16);
    BindText(s, ":cu", "");
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":ver"), 1);
    BindText(s, ":note", "");
    BindText(s, ":at", platform::NowText("%Y-%m-%d %H:%M:%S"));
    Step(s);
    // The insert has to be stepped before this call, because Prepare finalizes the statement it
    // held. The CASE stops stock at 0 when less than :q is left, and :q is one parameter although
    // it appears three times.
    s = Prepare(
        "UPDATE products SET stock_qty = CASE WHEN stock_qty >= :q THEN stock_qty - :q ELSE 0 END WHERE id = :pid;");
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":q"), 1);
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":pid"), productId);
    Step(s);
    // Marks the payment as spent by this sale. Being in the same transaction, the link and the
    // sale are stored together or not at all.
    s = Prepare("UPDATE mpesa_inbox SET status = 'LINKED', linked_sale_no = :sno WHERE tx_code = :c;");
    BindText(s, ":sno", saleNo);
    BindText(s, ":c", code);
    Step(s);
    // The log is synced to disk here, so much of what Sell measures can lie in this one call.
    Run("COMMIT;");
  }

 private:
  // For statements with neither parameters nor rows to read, here BEGIN and COMMIT.
  void Run(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("direct sale: ") + sqlite3_errmsg(db_));
  }
  // held_ owns one statement at a time. Storing the new one finalizes the one before, so a pointer
  // from an earlier call is dead once Prepare succeeds again, and callers must be done with it.
  // The SQL is compiled afresh on each call, with no statement cache.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("direct sale: ") + sqlite3_errmsg(db_));
    held_.reset(s);
    return s;
  }
  static void BindText(sqlite3_stmt* s, const char* name, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Several callers pass
    // temporaries, such as the formatted time, which are gone before the statement is stepped.
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, name), v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // Steps until SQLITE_DONE, so that the write has finished before the caller moves on; any other
  // ending throws.
  void Step(sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("direct sale: ") + sqlite3_errmsg(db_));
  }
  // Hands at most the first row to onRow. With no row the callback is not called, and the caller's
  // starting value (0 or false) stands for "not found". Parameters are bound by position from 1,
  // whatever their names in the SQL. The statement stays open until the next Prepare replaces it,
  // which in Sell happens before COMMIT.
  void Query(const std::string& sql, const std::vector<std::string>& params,
             const std::function<void(sqlite3_stmt*)>& onRow) {
    sqlite3_stmt* s = Prepare(sql);
    for (size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(s, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                        SQLITE_TRANSIENT);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
      onRow(s);
    else if (rc != SQLITE_DONE)
      throw std::runtime_error(std::string("direct sale: ") + sqlite3_errmsg(db_));
  }

  // Lets unique_ptr release statements through SQLite, which allocated them, in place of delete.
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* db_ = nullptr;
  // Owner of the statement most recently prepared; the raw pointers that Prepare returns only
  // borrow it.
  std::unique_ptr<sqlite3_stmt, Finalizer> held_;
};

// ---- one size ----

// The storage class of every column of the first row of `table` that
// `whereAndOrder` selects, e.g. "text,real,null,...".
std::string TypeSignature(TShopDB& db, const std::string& table, const std::string& whereAndOrder) {
  // The first query lists the table's columns and builds one expression from them, such as
  // typeof(id) || ',' || typeof(sale_no). For a NULL column typeof gives the text 'null', so one
  // empty value does not turn the whole signature into NULL. Reading the columns from the database
  // means a new column is compared without a change here.
  std::string columns;
  for (auto q = db.OpenQuery("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid;"); !q->Eof();
       q->Next()) {
    if (!columns.empty()) columns += " || ',' || ";
    columns += "typeof(" + q->Text("name") + ")";
  }
  // The condition is placed in the SQL as text so that it can bring its own ORDER BY, with LIMIT 1
  // following it. Callers pass fixed strings.
  auto row = db.OpenQuery("SELECT " + columns + " AS sig FROM " + table + " WHERE " + whereAndOrder + " LIMIT 1;");
  Check(!row->Eof(), "a row of " + table);
  return row->Text("sig");
}

std::string SaleBody(int productId, const std::string& code) {
  return json{{"productID", productId}, {"qty", 1}, {"mpesaCode", code}}.dump();
}

// A ten-line basket: one unit of each of the seeded basket's products.
std::string BasketBody(const bench::TSeededLedger& seeded, const std::string& code) {
  json lines = json::array();
  for (int id : seeded.basketProductIds) lines.push_back({{"productID", id}, {"qty", 1}});
  return json{{"lines", lines}, {"mpesaCode", code}}.dump();
}

// Builds exactly `rows` data rows: up to one in a hundred pays a waiting sale, and generated
// payments fill the rest. For 10,000 rows that is at most 100 waiting sales and at least 9,900
// others. MeasureSize repeats this share when it checks how many sales the import verified, so the
// two must change together.
std::string StatementCsv(const bench::TSeededLedger& seeded, int rows) {
  std::string csv = "ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\r\n";
  int written = 0;
  // Payments of sales that waited for their confirmation come first.
  for (const auto& [code, amount] : seeded.waitingSales) {
    if (written >= rows / 100) break;
    char line[160];
    // The amount is quoted so that a thousands separator in it would not split the CSV field.
    std::snprintf(line, sizeof line, "%s,2025-06-30 09:%02d:00,0712%06d,STATEMENT PAYER,\"%s\"\r\n", code.c_str(),
                  written % 60, written, TShopDB::FormatMoney(amount).c_str());
    csv += line;
    ++written;
  }
  // k starts from 0 whatever the first loop wrote, so the generated codes run from the start of
  // their series, while written alone decides when to stop.
  for (int k = 0; written < rows; ++k, ++written) {
    char line[160];
    // The time is spread from k: for k = 3700 the minute is 61 % 60 = 1 and the second 40, giving
    // 10:01:40. Amounts run from 50 to 5,049 and then repeat.
    std::snprintf(line, sizeof line, "%s,2025-06-30 10:%02d:%02d,0722%06d,CUSTOMER %d,\"%s\"\r\n",
                  bench::MpesaCode(8, k).c_str(), (k / 60) % 60, k % 60, k, k % 97,
                  TShopDB::FormatMoney(50.0 + k % 5000).c_str());
    csv += line;
  }
  return csv;
}

// Calls once(i) count times, with i letting each call pick its own code. once returns the wall
// time it measured, so checks made after it stops its clock stay out of the wall figures. cpuClock
// covers the whole loop: with the server's clock the benchmark's own work is left out, with the
// thread's clock it is included. count must be above 0, since the mean divides by it; 400 requests
// using 600 ms come to 1.5 ms each.
TSeries Measure(int count, const std::function<double()>& cpuClock, const std::function<double(int)>& once) {
  std::vector<double> ms;
  const double cpu0 = cpuClock();
  for (int i = 0; i < count; ++i) ms.push_back(once(i));
  TSeries s;
  s.cpuMs = (cpuClock() - cpu0) / count;
  s.wall = Summarise(ms);
  return s;
}

// Takes one ledger through its whole life: seed, check, sell in-process, serve, measure, stop and
// remove. The steps share one database and one server, so sales made by an earlier step are still
// there for later ones.
TRun MeasureSize(int64_t size, const TOptions& options, const std::string& root) {
  TRun run;
  run.size = size;
  run.loadBefore = bench::LoadAverage();
  const std::string folder = root + "/ledger-" + std::to_string(size);
  // Clears what a kept or interrupted run left under the same name, so seeding starts from an
  // empty folder.
  fs::remove_all(folder);
  fs::create_directories(folder + "/data");
  const std::string dbPath = folder + "/data/tendaro.sqlite3";

  bench::TSeedPlan plan;
  plan.sales = size;
  // The last codes are kept for the sales made beside a register preview.
  const int besidePreview = options.quick ? 20 : 100;
  // A full run reserves 400 + 100 = 500 codes and a quick one 60 + 20 = 80. The counter step uses
  // them from the front, and the step beside the preview takes the tail.
  plan.httpSales = (options.quick ? 60 : 400) + besidePreview;
  plan.staffSales = options.quick ? 60 : 400;
  plan.ledgerSales = options.quick ? 60 : 400;
  plan.directSales = options.quick ? 60 : 400;
  // Fewer than the verifications made in a full run; the codes are used in rotation.
  plan.verifyCodes = 50;
  plan.basketSales = options.quick ? 60 : 400;
  Progress("seeding " + Grouped(size) + " sales");
  run.seeded = bench::SeedLedger(dbPath, plan);
  const bench::TSeededLedger& seeded = run.seeded;

  // The seeded ledger reads back as the ledger's own.
  {
    // The block closes this connection before the measurements start.
    TShopDB db(dbPath);
    const TShopSummary s = db.GetSummary();
    Check(s.saleCount == seeded.sales, "sale count after seeding");
    Check(s.unverifiedSaleCount == static_cast<int>(seeded.waitingSales.size()), "waiting sales after seeding");
    std::string status, title, detail;
    double actual = 0;
    // Expects REUSED, which shows that the seeded sales really occupy their codes.
    db.VerifyCode(bench::MpesaCode(1, 0), 0, false, status, title, detail, actual);
    Check(status == "REUSED", "a seeded code is on a sale");
    // Uses the first reserved code before any sale has spent it. The counter's first HTTP sale
    // needs the same code later, so verifying must not use it up.
    db.VerifyCode(seeded.httpSaleCodes.front(), seeded.productPrice, false, status, title, detail, actual);
    Check(status == "VERIFIED", "a reserved code verifies");
  }

  if (Runs(options, "counter")) {
    // The same sale written directly with SQLite, then through the ledger.
    {
      Progress("direct SQLite sale writes");
      TDirectSale direct(dbPath);
      // The work happens on this thread, so its own processor clock is the one to read. Each sale
      // gets a fresh code because Sell refuses one that is already on a sale.
      run.direct = Measure(static_cast<int>(seeded.directSaleCodes.size()), bench::ThreadCpuMs, [&](int i) {
        const auto t0 = Clock::now();
        direct.Sell(seeded.productId, seeded.directSaleCodes[static_cast<size_t>(i)]);
        return MsSince(t0);
      });
    }
    {
      Progress("ledger CreateSale in-process");
      TShopDB db(dbPath);
      run.ledgerSale = Measure(static_cast<int>(seeded.ledgerSaleCodes.size()), bench::ThreadCpuMs, [&](int i) {
        TSaleRecord sale;
        std::string error;
        const auto t0 = Clock::now();
        const bool ok =
            db.CreateSale(seeded.productId, 1, "", "", "M-Pesa", seeded.ledgerSaleCodes[static_cast<size_t>(i)], 0, 0,
                          16, "", "", true, sale, error);
        // The time is taken before Check, so building its message is not counted as part of the
        // sale.
        const double ms = MsSince(t0);
        Check(ok && sale.verified_mpesa, "ledger sale: " + error);
        return ms;
      });
      // A seeded row and a row the ledger just wrote store the same kinds of
      // values in every column.
      Check(TypeSignature(db, "sales", "verified_mpesa = 1 AND cash_kes = 0 ORDER BY id ASC") ==
                TypeSignature(db, "sales", "1 ORDER BY id DESC"),
            "seeded sales are stored like the ledger's own");
      Check(TypeSignature(db, "mpesa_inbox", "status = 'LINKED' ORDER BY id ASC") ==
                TypeSignature(db, "mpesa_inbox", "status = 'LINKED' ORDER BY id DESC"),
            "seeded confirmations are stored like the ledger's own");
    }
  }

  // The built program over this folder.
  Progress("starting the server");
  // Started after the in-process sales, whose connections are closed by now. This one process
  // serves all the remaining steps, so its memory and caches carry over from one to the next.
  bench::TServerChild server(options.program, folder);
  const uint16_t port = server.Port();
  const auto serverCpu = [&server] { return server.CpuMs(); };
  {
    const json state = json::parse(bench::Http(port, "GET", "/api/state").body);
    // The direct and in-process sales were added after seeding, so they count too: a full run with
    // 1,000 seeded sales expects 1,000 + 400 + 400 = 1,800.
    const int64_t madeBefore = Runs(options, "counter") ? plan.directSales + plan.ledgerSales : 0;
    Check(state["kpis"]["saleCount"].get<int64_t>() == seeded.sales + madeBefore, "the server serves this ledger");
  }

  // Leaves out the codes reserved for the step beside the preview: 500 - 100 = 400 in a full run.
  const int counterSales = static_cast<int>(seeded.httpSaleCodes.size()) - besidePreview;
  if (Runs(options, "counter")) {
    Progress("/api/state");
    for (int i = 0; i < 3; ++i) bench::Http(port, "GET", "/api/state");  // warm the caches
    // The largest ledgers get fewer requests, which keeps the run's length within bounds.
    run.state = Measure(options.quick ? 20 : (size >= 300000 ? 100 : 200), serverCpu, [&](int) {
      auto r = bench::Http(port, "GET", "/api/state");
      Check(r.status == 200, "state status");
      run.stateKiB = static_cast<double>(r.body.size()) / 1024.0;
      return r.ms;
    });

    Progress("/api/sale");
    run.sale = Measure(counterSales, serverCpu, [&](int i) {
      auto r = bench::Http(port, "POST", "/api/sale",
                           SaleBody(seeded.productId, seeded.httpSaleCodes[static_cast<size_t>(i)]));
      // rfind with position 0 tests only the start of the reply, so the body need not be parsed.
      // Status 200 alone is not taken as a sale made; the reply must say ok.
      Check(r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0, "sale refused: " + r.body.substr(0, 300));
      return r.ms;
    });

    Progress("/api/sale, ten-line basket");
    run.basketSale = Measure(static_cast<int>(seeded.basketSaleCodes.size()), serverCpu, [&](int i) {
      auto r =
          bench::Http(port, "POST", "/api/sale", BasketBody(seeded, seeded.basketSaleCodes[static_cast<size_t>(i)]));
      Check(r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0, "basket sale refused: " + r.body.substr(0, 300));
      return r.ms;
    });

    Progress("/api/verify-code");
    // A full run checks each of the 50 codes 300 / 50 = 6 times, and each repeat must still answer
    // VERIFIED.
    const int verifications = options.quick ? 40 : 300;
    run.verify = Measure(verifications, serverCpu, [&](int i) {
      const std::string& code = seeded.verifyCodes[static_cast<size_t>(i) % seeded.verifyCodes.size()];
      auto r = bench::Http(port, "POST", "/api/verify-code",
                           json{{"mpesaCode", code}, {"claimedKES", seeded.productPrice}}.dump());
      Check(r.body.find("\"VERIFIED\"") != std::string::npos, "verify: " + r.body.substr(0, 200));
      return r.ms;
    });
    // These codes come from series 9, apart from the series 8 codes of the statement, and the
    // reply must say MISSING. A third of the count is made: 100, or 13 in a quick run.
    run.verifyFake = Measure(verifications / 3, serverCpu, [&](int i) {
      auto r = bench::Http(port, "POST", "/api/verify-code",
                           json{{"mpesaCode", bench::MpesaCode(9, i)}, {"claimedKES", 500}}.dump());
      Check(r.body.find("\"MISSING\"") != std::string::npos, "fake verify: " + r.body.substr(0, 200));
      return r.ms;
    });

    {
      Progress("/api/import-mpesa-csv (10,000 rows)");
      run.importRows = 10000;
      // Built before the processor clock is read and the request sent, so making the CSV is in
      // neither figure.
      const std::string body = json{{"csvText", StatementCsv(seeded, run.importRows)}}.dump();
      const double cpu0 = server.CpuMs();
      auto r = bench::Http(port, "POST", "/api/import-mpesa-csv", body);
      run.importCpuSeconds = (server.CpuMs() - cpu0) / 1000.0;
      const json reply = json::parse(r.body);
      Check(reply.value("ok", false), "import: " + r.body.substr(0, 200));
      run.importAdded = reply["added"].get<int>();
      run.importAutoVerified = reply["autoVerified"].get<int>();
      // Holds only if no code of the statement was in the inbox before; a skipped duplicate would
      // lower the count.
      Check(run.importAdded == run.importRows, "every statement row added");
      // Mirrors the one-in-a-hundred limit of StatementCsv: with 250 waiting sales 100 are
      // verified, with 30 all 30.
      Check(run.importAutoVerified == std::min<int>(static_cast<int>(seeded.waitingSales.size()), run.importRows / 100),
            "the waiting sales in the statement are verified");
      run.importSeconds = r.ms / 1000.0;
    }
    // Must be read before the reports run, as their memory would otherwise be counted as the
    // counter's.
    run.peakCounterKiB = server.PeakKiB();
    run.steps.insert("counter");
  }

  if (Runs(options, "reports")) {
    Progress("/api/report-preview");
    // The base count for this step; the cheaper reports below multiply it by 2 or 4 to get more
    // samples.
    const int reports = options.quick ? 1 : (size >= 300000 ? 3 : 5);
    run.registerPreview = Measure(reports, serverCpu, [&](int) {
      auto r = bench::Http(port, "POST", "/api/report-preview", R"({"kind":"register"})");
      Check(r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0, "register preview");
      run.registerMiB = static_cast<double>(r.body.size()) / (1024.0 * 1024.0);
      return r.ms;
    });
    run.summaryPreview = Measure(reports * 4, serverCpu, [&](int) {
      auto r = bench::Http(port, "POST", "/api/report-preview", R"({"kind":"summary"})");
      Check(r.status == 200, "summary preview");
      return r.ms;
    });
    // Last month's register (the VAT return's input) and closing report: one
    // month of the seeded three years.
    const std::string month = LastMonthPeriod();
    // The raw string ends in a comma and the month's members follow, making
    // {"kind":"register","from":"...","to":"..."}.
    run.monthRegister = Measure(reports * 2, serverCpu, [&](int) {
      auto r = bench::Http(port, "POST", "/api/report-preview", R"({"kind":"register",)" + month + "}");
      Check(r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0,
            "month register preview: " + r.body.substr(0, 200));
      run.monthRegisterKiB = static_cast<double>(r.body.size()) / 1024.0;
      return r.ms;
    });
    run.monthSummary = Measure(reports * 4, serverCpu, [&](int) {
      auto r = bench::Http(port, "POST", "/api/report-preview", R"({"kind":"summary",)" + month + "}");
      Check(r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0, "month summary preview");
      run.monthSummaryKiB = static_cast<double>(r.body.size()) / 1024.0;
      return r.ms;
    });
    Progress("/api/export-reports");
    run.exportReports = Measure(options.quick ? 1 : 3, serverCpu, [&](int) {
      auto r = bench::Http(port, "POST", "/api/export-reports", R"({"kind":"register"})");
      Check(r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0, "export: " + r.body.substr(0, 200));
      return r.ms;
    });

    run.peakKiB = server.PeakKiB();
    run.steps.insert("reports");
  }

  // Counter sales while the whole register is being built beside them, one
  // every 20 ms as a busy counter would, until the codes run out.
  if (Runs(options, "beside")) {
    Progress("/api/sale beside a register preview");
    std::vector<double> ms;
    // Starts at the first reserved code whether or not the counter step ran, so the two steps do
    // not compete for codes.
    size_t next = static_cast<size_t>(counterSales);
    double previewMs = 0;
    int previews = 0;
    // Starts another preview whenever the last one finished with codes left, so one quick preview
    // does not end the step.
    while (next < seeded.httpSaleCodes.size()) {
      // launch::async forces a thread of its own. A deferred future would not report a timeout
      // from wait_for, so the inner loop would make no sales.
      auto preview = std::async(std::launch::async, [port] {
        return bench::Http(port, "POST", "/api/report-preview", R"({"kind":"register"})");
      });
      // A head start, so that the preview is under way when the first sale arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // This wait both spaces the sales 20 ms apart and tests whether the preview is still
      // running. A sale is sent only if it was unfinished just before, though the preview may end
      // while that sale is being served.
      while (next < seeded.httpSaleCodes.size() &&
             preview.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
        auto r = bench::Http(port, "POST", "/api/sale", SaleBody(seeded.productId, seeded.httpSaleCodes[next++]));
        Check(r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0, "sale beside preview: " + r.body.substr(0, 300));
        ms.push_back(r.ms);
      }
      // Waits for the preview if the codes ran out first, and rethrows here anything thrown in its
      // thread.
      auto r = preview.get();
      Check(r.status == 200, "register preview beside sales");
      previewMs += r.ms;
      ++previews;
      if (ms.empty() && previews > 3) break;  // the preview is too quick to sell beside
    }
    run.saleBesidePreview = Summarise(ms);
    // The divisor is tested because with no reserved codes the loop would not start a preview at
    // all.
    run.previewBesideSalesMs = previews ? previewMs / previews : 0;
    run.steps.insert("beside");
  }
  // A backup of the whole ledger through the suite's own route, then the
  // restore of that backup while the server keeps running. The peak memory
  // is started afresh from what the server holds just before each, so it
  // shows the backup's and the restore's own cost above that.
  if (Runs(options, "backup")) {
    Progress("/api/orvane/backup/run-now and /api/orvane/backup/restore");
    const std::string password = "bench-backup-2024";
    // Asks the server and not the file, so after the restore it shows what the running server
    // actually serves.
    const auto saleCount = [port] {
      return json::parse(bench::Http(port, "GET", "/api/state").body)["kpis"]["saleCount"].get<int64_t>();
    };
    const int64_t salesBefore = saleCount();
    // Counts the database file alone, without a write-ahead log beside it. PrintTable divides the
    // memory figures of both the backup and the restore by this size.
    run.ledgerMiB = MiB(static_cast<double>(fs::file_size(dbPath)));

    // Without a reset the peak would still hold the highest point of the earlier steps. The
    // resident size is read straight after it, as the level the rise is counted from.
    Check(server.ResetPeak(), "the server's peak memory can be started afresh");
    run.residentBeforeBackupKiB = server.ResidentKiB();
    double cpu0 = server.CpuMs();
    // The backups go inside the ledger's folder, so they are removed along with it.
    auto backup = bench::Http(port, "POST", "/api/orvane/backup/run-now",
                              json{{"passphrase", password}, {"localFolder", folder + "/backups"}}.dump());
    run.backupCpuSeconds = (server.CpuMs() - cpu0) / 1000.0;
    // Processor time and peak are read before the reply is parsed and before anything else is
    // asked of the server, so they cover the backup alone.
    run.backupPeakKiB = server.PeakKiB();
    run.backupSeconds = backup.ms / 1000.0;
    Check(backup.status == 200, "backup: " + backup.body.substr(0, 300));
    const json saved = json::parse(backup.body);
    Check(saved.value("status", "") == "ok" && saved.value("packedFiles", 0) >= 1, "backup: " + backup.body);
    const std::string archive = saved["localPath"].get<std::string>();
    run.archiveMiB = MiB(static_cast<double>(fs::file_size(archive)));
    // Compares the size the server reports with the file on disk, which would reveal a file cut
    // short.
    Check(saved["sizeBytes"].get<int64_t>() == static_cast<int64_t>(fs::file_size(archive)),
          "the backup file holds the whole sealed archive");

    // Reset again so that the backup's peak does not carry over into the restore's figure.
    Check(server.ResetPeak(), "the server's peak memory can be started afresh");
    run.residentBeforeRestoreKiB = server.ResidentKiB();
    cpu0 = server.CpuMs();
    // Takes the path from the backup's reply and the same passphrase, so the restore depends on
    // the backup having succeeded just above.
    auto restore = bench::Http(port, "POST", "/api/orvane/backup/restore",
                               json{{"passphrase", password}, {"filePath", archive}}.dump());
    run.restoreCpuSeconds = (server.CpuMs() - cpu0) / 1000.0;
    run.restorePeakKiB = server.PeakKiB();
    run.restoreSeconds = restore.ms / 1000.0;
    Check(restore.status == 200 && json::parse(restore.body).value("restoredFiles", 0) >= 1,
          "restore: " + restore.body.substr(0, 300));
    // No sales are made between the two counts, so they must be equal.
    Check(saleCount() == salesBefore, "the restored ledger holds the sales it was backed up with");
    run.steps.insert("backup");
  }
  {
    // Collects the heavy steps that were asked for, so that one call runs them together; with none
    // chosen the call is skipped.
    std::set<std::string> heavy;
    for (const std::string& step : bench::kHeavySteps)
      if (Runs(options, step)) heavy.insert(step);
    if (!heavy.empty()) bench::RunHeavySteps(server, folder, size, heavy, run.heavy);
  }
  // Last, since it turns staff access on: the same sale made by a signed-in
  // cashier; the gate reads the staff configuration and checks the session.
  if (Runs(options, "staff")) {
    Progress("/api/sale with staff access on");
    const json staff = {
        {"enabled", true},
        {"users", json::array({{{"id", "usr-admin"}, {"name", "Owner"}, {"roleId", "admin"}, {"pin", "1234"}},
                               {{"id", "usr-till"}, {"name", "Till"}, {"roleId", "cashier"}, {"pin", "2222"}}})}};
    auto saved = bench::Http(port, "POST", "/api/orvane/rbac/save", staff.dump());
    Check(saved.status == 200, "staff access on: " + saved.body.substr(0, 200));
    // The user and PIN must match the cashier saved just above.
    auto login = bench::Http(port, "POST", "/api/orvane/rbac/login", R"({"userId":"usr-till","pin":"2222"})");
    Check(login.status == 200, "cashier sign-in: " + login.body.substr(0, 200));
    // The session token travels in the query string, so each sale below is made as the signed-in
    // cashier while its body stays that of the plain sale.
    const std::string target = "/api/sale?_orv_tok=" + json::parse(login.body)["token"].get<std::string>();
    run.staffSale = Measure(static_cast<int>(seeded.staffSaleCodes.size()), serverCpu, [&](int i) {
      auto r =
          bench::Http(port, "POST", target, SaleBody(seeded.productId, seeded.staffSaleCodes[static_cast<size_t>(i)]));
      Check(r.status == 200 && r.body.rfind("{\"ok\":true", 0) == 0, "staff sale refused: " + r.body.substr(0, 300));
      return r.ms;
    });
    run.steps.insert("staff");
  }
  // Stopping comes before the folder is removed, so the server is no longer using the files, and a
  // non-zero exit status fails the run.
  Check(server.Stop() == 0, "the server shuts down cleanly");
  run.loadAfter = bench::LoadAverage();
  if (!options.keep) fs::remove_all(folder);
  return run;
}

// ---- the table ----

std::string MedianP99(const TSeries& s, int decimals) {
  return Fixed(s.wall.median, decimals) + " / " + Fixed(s.wall.p99, decimals);
}

// Prints one Markdown table with a column per ledger size, then the targets. The rows are data:
// adding a figure means adding an entry with its step, its label and a function from TRun to text.
void PrintTable(const std::vector<TRun>& runs) {
  using Cell = std::function<std::string(const TRun&)>;
  // A row shows when its step ran at some size; "" always.
  struct TRow {
    std::string step;
    std::string name;
    Cell cell;
  };
  // A cell's function is called only for runs whose steps contain the row's step, so the ratios
  // below divide by figures that were measured.
  const std::vector<TRow> rows = {
      {"", "Ledger: sales / inbox / eTIMS rows",
       [](const TRun& r) {
         return Grouped(r.seeded.sales) + " / " + Grouped(r.seeded.inbox) + " / " + Grouped(r.seeded.etims);
       }},
      {"", "Ledger: fraud / credit accounts / returns / products",
       [](const TRun& r) {
         return Grouped(r.seeded.fraud) + " / " + Grouped(r.seeded.creditAccounts) + " / " +
                Grouped(r.seeded.stockReturns) + " / " + Grouped(r.seeded.products);
       }},
      {"", "Database file (MiB) / seeding (s)",
       [](const TRun& r) { return Fixed(r.seeded.fileMiB, 1) + " / " + Fixed(r.seeded.seedSeconds, 1); }},
      {"counter", "\"/api/sale\" (M-Pesa, verified code): median / p99 (ms)",
       [](const TRun& r) { return MedianP99(r.sale, 2); }},
      {"counter", "\"/api/sale\": server CPU per request (ms)", [](const TRun& r) { return Fixed(r.sale.cpuMs, 2); }},
      {"counter", "\"/api/sale\" ten-line basket (M-Pesa, verified): median / p99 (ms)",
       [](const TRun& r) { return MedianP99(r.basketSale, 2); }},
      {"counter", "\"/api/sale\" ten-line basket: server CPU per request (ms)",
       [](const TRun& r) { return Fixed(r.basketSale.cpuMs, 2); }},
      {"staff", "\"/api/sale\", staff access on, cashier's token: median / p99 (ms)",
       [](const TRun& r) { return MedianP99(r.staffSale, 2); }},
      {"staff", "Staff access on: server CPU per sale / added to the median, to CPU (ms)",
       [](const TRun& r) {
         // The added cost is the staff sale minus the counter step's plain sale: medians of 2.40
         // and 2.10 show 0.30. The comparison needs the counter step to have run as well.
         return Fixed(r.staffSale.cpuMs, 2) + " / " + Fixed(r.staffSale.wall.median - r.sale.wall.median, 2) + ", " +
                Fixed(r.staffSale.cpuMs - r.sale.cpuMs, 2);
       }},
      {"counter", "Direct SQLite sale write: median / p99 (ms)", [](const TRun& r) { return MedianP99(r.direct, 3); }},
      {"counter", "Direct SQLite sale write: CPU per write (ms)",
       [](const TRun& r) { return Fixed(r.direct.cpuMs, 3); }},
      {"counter", "Ledger CreateSale in-process: median (ms)",
       [](const TRun& r) { return Fixed(r.ledgerSale.wall.median, 3); }},
      {"counter", "Sale cost / direct write: medians, CPU",
       [](const TRun& r) {
         // Medians of 6 ms through the server and 2 ms direct print as 3.0x. The second ratio sets
         // the server's processor time against that of the benchmark's thread.
         return Fixed(r.sale.wall.median / r.direct.wall.median, 1) + "x, " + Fixed(r.sale.cpuMs / r.direct.cpuMs, 1) +
                "x";
       }},
      {"counter", "\"/api/state\": median / p99 (ms)", [](const TRun& r) { return MedianP99(r.state, 2); }},
      {"counter", "\"/api/state\": server CPU per request (ms) / reply (KiB)",
       [](const TRun& r) { return Fixed(r.state.cpuMs, 1) + " / " + Fixed(r.stateKiB, 0); }},
      {"counter", "\"/api/verify-code\" verified: median / p99 (ms)",
       [](const TRun& r) { return MedianP99(r.verify, 2); }},
      {"counter", "\"/api/verify-code\" fake code, logged: median (ms)",
       [](const TRun& r) { return Fixed(r.verifyFake.wall.median, 2); }},
      {"counter", "Statement import, 10,000 rows: s / rows per s",
       [](const TRun& r) {
         // The cast drops the fraction: 10,000 rows in 0.8 s print as 12,500.
         return Fixed(r.importSeconds, 2) + " / " + Grouped(static_cast<int64_t>(r.importRows / r.importSeconds));
       }},
      {"counter", "Statement import: server CPU (s)", [](const TRun& r) { return Fixed(r.importCpuSeconds, 2); }},
      {"reports", "\"/api/report-preview\" register: median (ms) / reply (MiB)",
       [](const TRun& r) { return Fixed(r.registerPreview.wall.median, 0) + " / " + Fixed(r.registerMiB, 1); }},
      {"reports", "\"/api/report-preview\" summary: median (ms)",
       [](const TRun& r) { return Fixed(r.summaryPreview.wall.median, 2); }},
      {"reports", "Last month's register preview: median (ms) / reply (KiB)",
       [](const TRun& r) { return Fixed(r.monthRegister.wall.median, 1) + " / " + Fixed(r.monthRegisterKiB, 0); }},
      {"reports", "Last month's closing preview: median (ms) / reply (KiB)",
       [](const TRun& r) { return Fixed(r.monthSummary.wall.median, 2) + " / " + Fixed(r.monthSummaryKiB, 1); }},
      {"reports", "\"/api/export-reports\" register: median (ms)",
       [](const TRun& r) { return Fixed(r.exportReports.wall.median, 0); }},
      {"counter", "Server peak memory, counter work and import (MiB)",
       [](const TRun& r) { return Fixed(static_cast<double>(r.peakCounterKiB) / 1024.0, 1); }},
      {"beside", "\"/api/sale\" beside a register preview: median / p99 (ms) / sales",
       [](const TRun& r) {
         return Fixed(r.saleBesidePreview.median, 2) + " / " + Fixed(r.saleBesidePreview.p99, 2) + " / " +
                std::to_string(r.saleBesidePreview.count);
       }},
      {"beside", "\"/api/report-preview\" register beside those sales (ms)",
       [](const TRun& r) { return Fixed(r.previewBesideSalesMs, 0); }},
      {"reports", "Server peak memory, register preview and export (MiB)",
       [](const TRun& r) { return Fixed(static_cast<double>(r.peakKiB) / 1024.0, 1); }},
      {"backup", "Backup: database file / sealed backup file (MiB)",
       [](const TRun& r) { return Fixed(r.ledgerMiB, 1) + " / " + Fixed(r.archiveMiB, 1); }},
      {"backup", "\"/api/orvane/backup/run-now\": time / server CPU (s)",
       [](const TRun& r) { return Fixed(r.backupSeconds, 2) + " / " + Fixed(r.backupCpuSeconds, 2); }},
      {"backup", "Backup: server resident before / peak (MiB); peak, rise above before, per database MiB",
       [](const TRun& r) {
         // With a 100 MiB database, 40 MiB resident before and a peak of 90 MiB, this prints 40.0
         // / 90.0 / 0.90x, 0.50x. The last figure leaves out what the server held already.
         return Fixed(KiBToMiB(r.residentBeforeBackupKiB), 1) + " / " + Fixed(KiBToMiB(r.backupPeakKiB), 1) + " / " +
                Fixed(KiBToMiB(r.backupPeakKiB) / r.ledgerMiB, 2) + "x, " +
                Fixed(KiBToMiB(r.backupPeakKiB - r.residentBeforeBackupKiB) / r.ledgerMiB, 2) + "x";
       }},
      {"backup", "\"/api/orvane/backup/restore\" of that file: time / server CPU (s)",
       [](const TRun& r) { return Fixed(r.restoreSeconds, 2) + " / " + Fixed(r.restoreCpuSeconds, 2); }},
      {"backup", "Restore: server resident before / peak (MiB); peak, rise above before, per database MiB",
       [](const TRun& r) {
         return Fixed(KiBToMiB(r.residentBeforeRestoreKiB), 1) + " / " + Fixed(KiBToMiB(r.restorePeakKiB), 1) + " / " +
                Fixed(KiBToMiB(r.restorePeakKiB) / r.ledgerMiB, 2) + "x, " +
                Fixed(KiBToMiB(r.restorePeakKiB - r.residentBeforeRestoreKiB) / r.ledgerMiB, 2) + "x";
       }},
      {"", "Load average before / after",
       [](const TRun& r) { return Fixed(r.loadBefore, 2) + " / " + Fixed(r.loadAfter, 2); }},
  };

  std::cout << "\n| Figure |";
  for (const TRun& r : runs) std::cout << " " << Grouped(r.size) << " sales |";
  std::cout << "\n|---|";
  // The colon at the end of each rule right-aligns the figures.
  for (size_t i = 0; i < runs.size(); ++i) std::cout << "---:|";
  std::cout << "\n";
  // An empty step name marks the rows that belong to every run.
  auto did = [](const TRun& r, const std::string& step) { return step.empty() || r.steps.count(step) > 0; };
  auto ran = [&](const std::string& step) {
    return std::any_of(runs.begin(), runs.end(), [&](const TRun& r) { return did(r, step); });
  };
  for (const TRow& row : rows) {
    // Drops a row when its step ran at no size. If it ran at some sizes only, the others show "-".
    if (!ran(row.step)) continue;
    std::cout << "| " << row.name << " |";
    for (const TRun& r : runs) std::cout << " " << (did(r, row.step) ? row.cell(r) : "-") << " |";
    std::cout << "\n";
  }

  // The last size given, which is the largest as long as the list ascends. ParseOptions refuses an
  // empty list, so there is a last run to take.
  const TRun& big = runs.back();
  // Only words in the output: a missed target does not change the exit status.
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::cout << "\nTargets at " << Grouped(big.size) << " sales:\n";
  if (big.steps.count("counter")) {
    std::cout << "- \"/api/sale\" median under 5 ms: " << Fixed(big.sale.wall.median, 2) << " ms, "
              << verdict(big.sale.wall.median < 5) << "\n";
    std::cout << "- \"/api/state\" median under 50 ms: " << Fixed(big.state.wall.median, 2) << " ms, "
              << verdict(big.state.wall.median < 50) << "\n";
    const double rowsPerSecond = big.importRows / big.importSeconds;
    std::cout << "- statement import over 5,000 rows/s: " << Grouped(static_cast<int64_t>(rowsPerSecond)) << " rows/s, "
              << verdict(rowsPerSecond > 5000) << "\n";
  }
  if (big.steps.count("beside")) {
    std::cout << "- \"/api/sale\" beside a register preview, median under 50 ms: "
              << Fixed(big.saleBesidePreview.median, 2) << " ms, " << verdict(big.saleBesidePreview.median < 50)
              << "\n";
  }
  if (big.steps.count("reports")) {
    std::cout << "- server peak memory through the register preview and export under 300 MiB: "
              << Fixed(static_cast<double>(big.peakKiB) / 1024.0, 1) << " MiB, "
              << verdict(static_cast<double>(big.peakKiB) / 1024.0 < 300) << "\n";
  }
  if (big.steps.count("counter")) {
    // Judged on the exact ratio but printed with one decimal, so 3.04 shows as 3.0x and MISSED.
    const double ratio = big.sale.wall.median / big.direct.wall.median;
    std::cout << "- sale within 3x the direct SQLite write: " << Fixed(ratio, 1) << "x, " << verdict(ratio <= 3)
              << "\n";
  }
  if (big.steps.count("backup")) {
    // The higher of the two peaks has to meet the target, so one line covers both operations: with
    // a 100 MiB database it must stay below 400 MiB.
    const double peak = KiBToMiB(std::max(big.backupPeakKiB, big.restorePeakKiB));
    std::cout << "- server peak memory through backup and restore under 4x the database file: " << Fixed(peak, 1)
              << " MiB, " << Fixed(peak / big.ledgerMiB, 2) << "x, " << verdict(peak < 4 * big.ledgerMiB) << "\n";
  }
  std::cout << std::flush;
}

// Throws on anything it does not know, and main prints the text. When an option is repeated, a
// later --sizes, --dir or --program replaces the earlier one, while the steps of several --only
// options add up.
TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a.rfind("--dir=", 0) == 0) {
      // The number is the length of the prefix, so it must change with the option's name; the same
      // goes for the other options with a value.
      o.dir = a.substr(6);
    } else if (a.rfind("--program=", 0) == 0) {
      o.program = a.substr(10);
    } else if (a.rfind("--only=", 0) == 0) {
      std::stringstream list(a.substr(7));
      std::string item;
      while (std::getline(list, item, ',')) {
        // Refuses a misspelt step at once, where it would otherwise match nothing and quietly go
        // unmeasured. With nothing after --only= the loop finds no item, the set stays empty and
        // every step runs.
        if (std::find(kSteps.begin(), kSteps.end(), item) == kSteps.end())
          throw std::runtime_error("unknown step " + item +
                                   " (steps: counter, reports, beside, backup, restore, import, uploads, staff)");
        o.only.insert(item);
      }
    } else if (a.rfind("--sizes=", 0) == 0) {
      // The defaults go first, so the list given replaces them. Text that is not a number makes
      // stoll throw, which main reports like any other failure.
      o.sizes.clear();
      std::stringstream list(a.substr(8));
      std::string item;
      while (std::getline(list, item, ',')) o.sizes.push_back(std::stoll(item));
    } else {
      throw std::runtime_error(
          "unknown option " + a +
          "\nusage: tendaro_bench [--sizes=1000,100000,300000] [--quick] [--only=STEP,...] [--keep] "
          "[--dir=FOLDER] [--program=PATH]");
    }
  }
  // Reached by --sizes= with nothing after it. PrintTable relies on this, as it takes the last run
  // without checking.
  if (o.sizes.empty()) throw std::runtime_error("no sizes given");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TOptions options = ParseOptions(argc, argv);
    // Checked before anything is seeded, so a wrong path fails at once and not after a long
    // preparation.
    Check(fs::exists(options.program), "the built program exists at " + options.program);
    std::string root = options.dir;
    if (root.empty()) {
      // mkdtemp replaces the six X characters in the buffer itself, so it needs a writable string,
      // and pattern holds the folder's real name afterwards.
      std::string pattern = (fs::temp_directory_path() / "tendaro-bench-XXXXXX").string();
      Check(mkdtemp(pattern.data()) != nullptr, "a temporary folder");
      root = pattern;
    }
    fs::create_directories(root);
    std::cerr << "Tendaro benchmark: program " << options.program << ", folder " << root << std::endl;

    std::vector<TRun> runs;
    // Sizes run one after another, so two servers do not compete for the machine. Results are held
    // in memory, and the tables appear only when the last size is done.
    for (int64_t size : options.sizes) {
      std::cerr << "Ledger of " << Grouped(size) << " sales" << std::endl;
      runs.push_back(MeasureSize(size, options, root));
    }
    // Only a folder made here is removed; one named with --dir= may hold other things.
    if (!options.keep && options.dir.empty()) fs::remove_all(root);
    PrintTable(runs);
    std::vector<bench::THeavyFigures> heavy;
    // Keeps the order of the sizes, so these figures line up with the runs in the table above.
    for (const TRun& run : runs) heavy.push_back(run.heavy);
    bench::PrintHeavyFigures(heavy);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tendaro_bench: " << e.what() << std::endl;
    return 1;
  }
}
