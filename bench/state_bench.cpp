// How long the state snapshot takes as the ledger grows. The interface asks
// for it after every action and on every poll, so it must stay quick however
// many sales the shop has recorded. Prints its figures; asserts nothing.
//
// For 1,000 and 100,000 sales: BuildStateJson plus its serialisation (what
// the router sends for "/api/state"), the closing figures alone, and, for
// scale, the whole-register documents (register report and CSV export),
// which grow with every sale by design.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "uapi.h"
#include "ureceipt.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct TFigures {
  double median = 0, p95 = 0, min = 0, max = 0;
};

// Calls `work` once untimed and then `runs` times timed. `runs` must be at least 1, since the
// figures are taken from a list that may not be empty.
TFigures Time(int runs, const std::function<void()>& work) {
  work();  // warm the page cache and the statement paths
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    ms.push_back(MsSince(start));
  }
  std::sort(ms.begin(), ms.end());
  TFigures f;
  // With an even count this is the upper of the two middle values: of 30 runs, index 15.
  f.median = ms[ms.size() / 2];
  // For 30 runs 28.5 is cut to index 28, the second slowest; for 5 runs 4.75 gives index 4, so
  // there p95 equals the maximum.
  f.p95 = ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.95))];
  f.min = ms.front();
  f.max = ms.back();
  return f;
}

// A ledger of `sales` counter sales and what a shop of that size also holds:
// a linked confirmation for every M-Pesa sale and some unclaimed ones, eTIMS
// invoices for most sales, blocked attempts, credit accounts, stock returns
// and a catalogue. Written in one transaction.
void Seed(TShopDB& db, int sales) {
  auto& c = db.Connection();
  c.Begin();
  // These 200 items are the ones the sales below name, through 1 + i % 200.
  for (int p = 1; p <= 200; ++p) {
    ledger::TQuery q(c,
                     "INSERT INTO products (item_code, item_name, category, unit_price, tax_rate, stock_qty, "
                     "created_at) VALUES (:code, :name, 'General', :price, 16, 50, '2024-01-02 08:00');");
    char code[16];
    std::snprintf(code, sizeof code, "ITM-%04d", p);
    q.BindText(":code", code).BindText(":name", "Catalogue item " + std::to_string(p)).BindFloat(":price", 50 + p);
    q.Execute();
  }
  // This statement and the next two are prepared once and bound anew for each sale, which spares
  // parsing the SQL up to 100,000 times.
  ledger::TQuery sale(c,
                      "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, "
                      "mpesa_kes, total_kes, vatable_kes, vat_kes, etims_cu_no, verified_mpesa, cashier_note, "
                      "created_at) VALUES (:sno, :cust, :items, :mode, :code, :cash, :mp, :tot, :vatable, :vat, :cu, "
                      ":ver, '', :at);");
  ledger::TQuery inbox(c,
                       "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status, "
                       "linked_sale_no) VALUES (:code, '254712345678', 'CUSTOMER', :amt, :at, :st, :sno);");
  ledger::TQuery etims(c,
                       "INSERT INTO etims_log (cu_invoice_no, sale_no, buyer_pin, gross_kes, vat_kes, issued_at) "
                       "VALUES (:cu, :sno, '', :gross, :vat, :at);");
  for (int i = 1; i <= sales; ++i) {
    char saleNo[32], code[16], cu[24], at[24];
    // The width is a minimum: sale 7 is INV-2025-0007 and sale 100,000 simply takes six digits, so
    // the numbers stay distinct.
    std::snprintf(saleNo, sizeof saleNo, "INV-2025-%04d", i);
    std::snprintf(code, sizeof code, "Q%09d", i);
    std::snprintf(cu, sizeof cu, "KRACU%010d", i);
    // Sale 9000 gets month 2, day 3 (30 % 28 + 1), hour 14 (150 % 12 + 8): 2025-02-03 14:00:00.
    // The day stops at 28, so the date exists in every month, and the hours run from 8 to 19.
    std::snprintf(at, sizeof at, "2025-%02d-%02d %02d:%02d:%02d", 1 + (i / 9000) % 12, 1 + (i / 300) % 28,
                  8 + (i / 60) % 12, i % 60, (i * 7) % 60);
    // Remainders 0 to 6 are M-Pesa, which is seven sales in ten. Remainder 6 stays unverified and
    // gets no inbox row, so six in ten are linked.
    const bool mpesa = i % 10 < 7;
    const bool verified = mpesa && i % 10 != 6;
    // Runs from 100 to 3700 in steps of 37.50; sale 10 comes to 475.
    const double total = 100 + (i % 97) * 37.5;
    sale.BindText(":sno", saleNo).BindText(":cust", "Customer " + std::to_string(i % 500));
    sale.BindText(":items", "Catalogue item " + std::to_string(1 + i % 200) + " x " + std::to_string(1 + i % 4));
    sale.BindText(":mode", mpesa ? "M-Pesa" : "Cash");
    if (mpesa)
      sale.BindText(":code", code);
    else
      sale.BindNull(":code");
    sale.BindFloat(":cash", mpesa ? 0 : total).BindFloat(":mp", mpesa ? total : 0).BindFloat(":tot", total);
    // The total includes 16 % VAT, so it is divided by 1.16: 475 splits into 409.48 and 65.52.
    sale.BindFloat(":vatable", total / 1.16).BindFloat(":vat", total - total / 1.16);
    // Every fifth sale has no invoice number. The same test decides below whether an etims_log row
    // is written, so the two tables agree.
    sale.BindText(":cu", i % 5 ? cu : "").BindInt(":ver", verified ? 1 : 0).BindText(":at", at);
    sale.Execute();
    if (verified) {
      // Uses the same code, amount and time as the sale, so the confirmation matches it.
      inbox.BindText(":code", code).BindFloat(":amt", total).BindText(":at", at);
      inbox.BindText(":st", "LINKED").BindText(":sno", saleNo);
      inbox.Execute();
    }
    // The "U" keeps these codes apart from the "Q" codes of real sales. 100,000 sales give 500 of
    // them.
    if (i % 200 == 0) {  // a payment nobody has claimed yet
      char loose[16];
      std::snprintf(loose, sizeof loose, "U%09d", i);
      inbox.BindText(":code", loose).BindFloat(":amt", 250).BindText(":at", at);
      inbox.BindText(":st", "UNCLAIMED").BindText(":sno", "");
      inbox.Execute();
    }
    if (i % 5) {
      etims.BindText(":cu", cu).BindText(":sno", saleNo).BindFloat(":gross", total);
      etims.BindFloat(":vat", total - total / 1.16).BindText(":at", at);
      etims.Execute();
    }
    if (i % 100 == 0) {
      ledger::TQuery f(c,
                       "INSERT INTO fraud_attempts (attempted_code, claimed_kes, alert_kind, details, recorded_at) "
                       "VALUES (:code, 1500, 'FAKE_OR_MISSING', 'Code not on the till statement.', :at);");
      // The leading "F" makes a code that no sale or inbox row carries.
      f.BindText(":code", std::string("F") + code).BindText(":at", at);
      f.Execute();
    }
    if (i % 50 == 0) {
      ledger::TQuery r(c,
                       "INSERT INTO stock_returns (return_date, return_type, product_id, product_name, qty, "
                       "amount_kes, reason, authorized_by) VALUES (:d, 'Customer Return', 3, 'Catalogue item 3', 1, "
                       "53, 'Wrong size', 'Shop Manager');");
      // The first ten characters of the timestamp are its date.
      r.BindText(":d", std::string(at).substr(0, 10));
      r.Execute();
    }
  }
  for (int a = 1; a <= 300; ++a) {
    ledger::TQuery q(c,
                     "INSERT INTO credit_accounts (customer_name, phone, credit_limit_kes, balance_kes, due_date, "
                     "last_activity, notes) VALUES (:n, '254700000000', 20000, :b, '2025-02-01', 'credit sale', '');");
    // The balance stays below 9000 and so under the limit of 20,000; account 100 owes 13100 % 9000
    // = 4100.
    q.BindText(":n", "Credit customer " + std::to_string(a)).BindFloat(":b", (a * 131) % 9000);
    q.Execute();
  }
  c.Commit();
}

void Row(const char* what, const TFigures& f) {
  std::printf("  %-44s median %9.2f ms   p95 %9.2f   min %9.2f   max %9.2f\n", what, f.median, f.p95, f.min, f.max);
}

// Seeds a new ledger in a temporary folder of its own, times each document over it and deletes the
// folder, so one size does not affect the next.
void Measure(int sales) {
  // Has to be a writable array, because mkdtemp replaces the X characters in place with the name
  // it chose.
  char folderTemplate[] = "/tmp/tendaro-state-bench-XXXXXX";
  if (!mkdtemp(folderTemplate)) {
    std::perror("mkdtemp");
    return;
  }
  const std::string folder = std::string(folderTemplate) + "/";
  {
    // The database and the API object live in this inner block, so both are destroyed before the
    // folder under them is removed.
    TShopDB db(folder + "data/tendaro.sqlite3");
    auto seedStart = Clock::now();
    Seed(db, sales);
    const double seedMs = MsSince(seedStart);
    TTendaroApiThread api(db, folder, 0);  // never started: only its builders are used

    size_t stateBytes = 0;
    // The large ledger gets fewer runs to keep the total time bearable; Time adds an untimed one
    // to each.
    const int runs = sales > 10000 ? 30 : 100;
    // The size is kept from the last run and printed below, beside the timings.
    TFigures state = Time(runs, [&] { stateBytes = api::DumpJson(api.BuildStateJson()).size(); });
    TFigures summary = Time(runs, [&] { db.GetSummary(); });
    TFigures closing = Time(runs, [&] { TReceiptFormatter::ReportHtml(db, "summary"); });
    size_t registerBytes = 0;
    // The two whole-register documents grow with every sale, so five runs have to do; their p95 is
    // therefore the slowest run.
    TFigures reg = Time(5, [&] { registerBytes = TReceiptFormatter::ReportHtml(db, "register").size(); });
    TFigures csv = Time(5, [&] { TReceiptFormatter::ExportSalesRegisterCsv(db, folder + "exports/register.csv"); });

    std::printf("\n%d sales (seeded in %.0f ms; %d runs of each snapshot figure)\n", sales, seedMs, runs);
    Row("BuildStateJson + JSON text (\"/api/state\")", state);
    Row("  of which GetSummary (closing figures)", summary);
    Row("closing report alone (own settings+figures)", closing);
    Row("register report (every sale)", reg);
    Row("sales register CSV export (every sale)", csv);
    std::printf("  snapshot size %.1f KiB; register report %.1f MiB\n", stateBytes / 1024.0,
                registerBytes / (1024.0 * 1024.0));
  }
  // With an error code, a folder that cannot be fully removed does not throw and stop the
  // benchmark.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

int main() {
  double load = 0;
  // The load is printed with the results because other work on the machine lengthens wall-clock
  // times. It stays 0 when the file cannot be opened or read.
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  std::printf("State snapshot benchmark (wall-clock, this machine; load average %.2f)\n", load);
  // The second ledger is a hundred times the first, so a figure that is about the same for both
  // does not depend on the number of sales.
  for (int sales : {1000, 100000}) Measure(sales);
  return 0;
}
