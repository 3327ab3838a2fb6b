/*
 * Fills a shop ledger with about three years of synthetic trading, so that measurements run
 * against a database of realistic size. SeedLedger lets TShopDB create the schema, then reopens
 * the file on a raw SQLite connection and inserts through prepared Stmt holders in large
 * transactions. One loop over the sale index drives the history: Mix turns the index into two hash
 * values, and these pick the product, amount, payment mode and side rows. MpesaCode gives every
 * purpose its own series of codes, so the rows do not collide. The choices repeat from run to run,
 * while the dates follow the current clock.
 */
#include "bench_seed.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "udb.h"

namespace bench {

namespace {

// ---- deterministic variety ----

uint64_t Mix(uint64_t x) {  // splitmix64
  // The arithmetic wraps modulo 2^64, which is intended. Neighbouring inputs such as 0, 1 and 2
  // come out unrelated, so taking a remainder of the result behaves like a random draw that
  // repeats on every run.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The name tables are indexed by a hash or counter modulo their length, so adding or removing an
// entry changes the generated rows.
const char* const kSenders[] = {"JOHN KAMAU",      "MARY WANJIKU", "PETER OTIENO", "GRACE AKINYI",
                                "JAMES MWANGI",    "FAITH CHEBET", "DAVID KIPROP", "ANN NJERI",
                                "SAMUEL ODHIAMBO", "LUCY WAMBUI",  "BRIAN OMONDI", "JOYCE MUTHONI"};
const char* const kCustomers[] = {"Mama Njeri", "Otieno Hardware", "Kiprop Farm", "Wanjiru Salon", "St. Mary's School"};
const char* const kItems[] = {
    "Unga Jogoo 2kg", "Sugar 1kg",        "Cooking Oil 1L",   "Bread 400g",     "Milk 500ml",   "Rice Pishori 1kg",
    "Omo 500g",       "Kimbo 1kg",        "Tea Leaves 250g",  "Salt 1kg",       "Sunlight Bar", "Colgate 100ml",
    "Panadol 10s",    "Dairy Meal 70kg",  "Layers Mash 50kg", "Maize Seed 2kg", "Cement 50kg",  "Nails 1kg",
    "Paint 4L",       "Exercise Book A4", "Airtime Scratch",  "Soda 500ml",     "Water 1L",     "Matches 10s"};
const char* const kCategories[] = {"Groceries", "Household", "Pharmacy", "Agro-Vet", "Hardware", "Stationery"};
// The order matters: the index is the same number that selects the details text in SeedLedger, so
// 0 goes with the reused code, 1 with the missing one and 2 with the short payment.
const char* const kFraudKinds[] = {"DUPLICATE_REUSE", "FAKE_OR_MISSING", "SHORT_PAYMENT"};

// Formats in the machine's local time zone. The format must give a non-empty result that fits in
// 64 bytes with its terminator.
std::string Timestamp(time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Keeps the last eight decimal digits of the hash and pads them with zeros, so 123 gives
// 254700000123.
std::string Phone(uint64_t h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2547%08llu", static_cast<unsigned long long>(h % 100000000ull));
  return buf;
}

// ---- a thin statement holder for the seeding connection ----

class Stmt {
 public:
  // When preparing fails, SQLite leaves stmt_ null, so throwing here, where the destructor will
  // not run, leaks nothing.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Text(const char* name, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy. The callers pass temporaries that are gone
    // before Run steps the statement, so a static binding would leave it reading freed memory.
    sqlite3_bind_text(stmt_, Index(name), v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Int(const char* name, int64_t v) {
    sqlite3_bind_int64(stmt_, Index(name), v);
    return *this;
  }
  Stmt& Float(const char* name, double v) {
    sqlite3_bind_double(stmt_, Index(name), v);
    return *this;
  }
  Stmt& Null(const char* name) {
    sqlite3_bind_null(stmt_, Index(name));
    return *this;
  }
  // Executes the insert and makes the statement ready for the next row. Clearing the bindings
  // means a parameter left out next time is stored as NULL instead of silently repeating the
  // previous row's value. The returned row id is that of the row just inserted.
  int64_t Run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error(std::string("seed: ") + sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return sqlite3_last_insert_rowid(db_);
  }

 private:
  int Index(const char* name) {
    int i = sqlite3_bind_parameter_index(stmt_, name);
    // SQLite reports an unknown parameter name as index 0. Raising here turns a misspelt name into
    // an error instead of a column left NULL.
    if (i == 0) throw std::runtime_error(std::string("seed: no parameter ") + name);
    return i;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The text is copied before the buffer is released, because SQLite allocated it and it must go
    // back through sqlite3_free.
    std::string msg = err ? err : "exec failed";
    sqlite3_free(err);
    throw std::runtime_error("seed: " + msg);
  }
}

// The part of a catalogue row that the sales loop needs later, kept in memory so that no sale has
// to query the products table.
struct TProduct {
  int64_t id;
  std::string name;
  double price;
  int tax;
};

// The ledger's statements, with the columns each operation writes.
const char* const kInsertProduct =
    "INSERT INTO products (item_code, item_name, category, unit_price, tax_rate, stock_qty, created_at) "
    "VALUES (:code, :name, :cat, :price, :tax, :stock, :at);";
const char* const kInsertInbox =
    "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status, linked_sale_no) "
    "VALUES (:c, :phone, :name, :amount, :time, :status, :sno);";
const char* const kInsertSale =
    "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, mpesa_kes, "
    "total_kes, vatable_kes, vat_kes, etims_cu_no, verified_mpesa, cashier_note, created_at) "
    "VALUES (:sno, :cust, :items, :mode, :code, :cash, :mpesa, :total, :vatable, :vat, :cu, :ver, :note, :at);";
const char* const kInsertEtims =
    "INSERT INTO etims_log (cu_invoice_no, sale_no, buyer_pin, gross_kes, vat_kes, issued_at) "
    "VALUES (:cu, :sno, :pin, :gross, :vat, :issued);";
const char* const kInsertFraud =
    "INSERT INTO fraud_attempts (attempted_code, claimed_kes, alert_kind, details, recorded_at) "
    "VALUES (:code, :claimed, :kind, :details, :at);";
const char* const kInsertAccount =
    "INSERT INTO credit_accounts (customer_name, phone, credit_limit_kes, balance_kes, due_date, last_activity, "
    "notes) VALUES (:nm, :ph, :lim, :bal, :due, :act, :nt);";
const char* const kInsertReturn =
    "INSERT INTO stock_returns (return_date, return_type, product_id, product_name, qty, amount_kes, reason, "
    "authorized_by) VALUES (:dt, :tp, :pid, :pn, :q, :amt, :rs, :by);";

}  // namespace

std::string MpesaCode(int series, int64_t index) {
  // A bijection of Z/36^9 (multiplier prime to 36) scatters neighbouring
  // indexes over the code space, as real codes are.
  const unsigned __int128 kSpace = 101559956668416ull;  // 36^9
  // Each series gets a block of 10^11 consecutive numbers, so pairs stay distinct while the index
  // is below 10^11 and the sum stays below 36^9, which allows series up to about 1000. Beyond that
  // the remainder wraps and codes could repeat.
  unsigned __int128 x = static_cast<unsigned __int128>(series) * 100000000000ull + static_cast<uint64_t>(index);
  x = (x * 48271ull + 977ull) % kSpace;
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string code(10, '0');
  // The first letter repeats every eight series: 2 and 10 both give 'S'. Distinctness therefore
  // rests on the nine base-36 digits, not on this letter.
  code[0] = static_cast<char>('Q' + series % 8);
  // Writes the digits from the right, least significant first, always filling nine places so that
  // small values keep their leading zeros.
  for (int i = 9; i >= 1; --i) {
    code[static_cast<size_t>(i)] = kDigits[static_cast<int>(x % 36)];
    x /= 36;
  }
  return code;
}

TSeededLedger SeedLedger(const std::string& databasePath, const TSeedPlan& plan) {
  const auto started = std::chrono::steady_clock::now();
  TSeededLedger out;
  out.databasePath = databasePath;
  { TShopDB create(databasePath); }  // the program's schema and settings row

  sqlite3* db = nullptr;
  // Opened without the create flag, so the file must already exist; the short-lived TShopDB above
  // has made it and is destroyed before this connection starts.
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("seed: cannot open " + databasePath);
  try {
    // These settings must come before BEGIN, since SQLite does not change the journal mode or the
    // synchronous level inside a transaction. With synchronous off, commits do not wait for the
    // disk, which trades durability on power loss for speed. The negative cache size is in KiB, so
    // this is 256 MiB.
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;");
    // Declared inside the try block so that they are finalized before the connection is closed,
    // both on the normal path and when an exception unwinds.
    Stmt product(db, kInsertProduct), inbox(db, kInsertInbox), sale(db, kInsertSale), etims(db, kInsertEtims),
        fraud(db, kInsertFraud), account(db, kInsertAccount), ret(db, kInsertReturn);

    const time_t now = std::time(nullptr);
    const time_t start = now - 3 * 365 * 86400;
    const int64_t n = plan.sales;
    // The history ends an hour before now, which leaves the later reserved confirmations newer
    // than every sale.
    const double span = static_cast<double>(now - 3600 - start);

    Exec(db, "BEGIN;");
    // The catalogue: 300 products, added when the shop opened.
    std::vector<TProduct> products;
    const std::string openedAt = Timestamp(start, "%Y-%m-%d %H:%M");
    for (int i = 0; i < 300; ++i) {
      const uint64_t h = Mix(0xC0FFEEull + static_cast<uint64_t>(i));
      std::string name = std::string(kItems[i % std::size(kItems)]);
      // The names repeat after one pass through the list, so a pass number keeps them distinct:
      // product index 24 becomes "Unga Jogoo 2kg #2".
      if (i >= static_cast<int>(std::size(kItems))) name += " #" + std::to_string(i / std::size(kItems) + 1);
      // The first product has a fixed price so that the measured sales have a known amount. The
      // others cost from 20 to 4019, and one in four carries an extra half shilling.
      const double price = i == 0 ? 210.0 : static_cast<double>(20 + h % 4000) + (h % 4 == 0 ? 0.5 : 0.0);
      // One product in ten is zero-rated, starting with index 7, so the ten-line basket mixes both
      // tax rates.
      const int tax = (i % 10 == 7) ? 0 : 16;
      char code[32];
      std::snprintf(code, sizeof code, "ITM-%.4d", i + 1);
      // The first product is the one the measurements sell: stock not counted.
      const int64_t stock = i == 0 ? 0 : static_cast<int64_t>(h % 3 == 0 ? 0 : 1000000);
      // The category comes from the hash and not from the item, so a name and its category need
      // not match.
      const int64_t id = product.Text(":code", code)
                             .Text(":name", name)
                             .Text(":cat", kCategories[h % std::size(kCategories)])
                             .Float(":price", price)
                             .Int(":tax", tax)
                             .Int(":stock", stock)
                             .Text(":at", openedAt)
                             .Run();
      products.push_back({id, name, price, tax});
    }
    out.products = static_cast<int64_t>(products.size());
    out.productId = static_cast<int>(products[0].id);
    out.productPrice = products[0].price;
    // Takes the first ten products, so the catalogue must never be shorter than that.
    for (size_t k = 0; k < 10; ++k) {
      out.basketProductIds.push_back(static_cast<int>(products[k].id));
      out.basketPrice += products[k].price;
    }

    // One credit account per 300 sales and one return per 200, with at least five of each wanted
    // even for a tiny plan.
    const int64_t accountsWanted = std::max<int64_t>(5, n / 300);
    const int64_t returnsWanted = std::max<int64_t>(5, n / 200);
    int64_t saleId = 0;
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t h = Mix(static_cast<uint64_t>(i));
      // Hashing the hash gives a second set of choices that does not move in step with those taken
      // from h.
      const uint64_t h2 = Mix(h);
      // Spreads the sales evenly over the span and adds up to 59 seconds of jitter. With 300,000
      // sales the step is about 315 seconds, so the times still rise; a step shorter than the
      // jitter could put neighbours out of order.
      const time_t t = start + static_cast<time_t>(span * static_cast<double>(i) / static_cast<double>(n)) +
                       static_cast<time_t>(h % 60);
      const std::string at = Timestamp(t, "%Y-%m-%d %H:%M:%S");
      const TProduct& p = products[h % products.size()];
      const int qty = 1 + static_cast<int>(h2 % 3);
      const double amount = qty * p.price;
      const int kind = static_cast<int>(h % 100);  // <70 M-Pesa, <90 cash, else split
      std::string mode;
      double cash = 0, mpesa = 0;
      if (kind < 70) {
        mode = "M-Pesa";
        mpesa = amount;
      } else if (kind < 90) {
        mode = "Cash";
        cash = amount;
      } else {
        mode = "Cash + M-Pesa";
        // The cash part is a third cut to whole shillings and M-Pesa takes the rest, so the two
        // add up to the total: 630 splits into 210 and 420.
        cash = static_cast<double>(static_cast<int64_t>(amount / 3));
        mpesa = amount - cash;
      }
      const std::string code = mpesa > 0 ? MpesaCode(1, i) : std::string();
      // One M-Pesa sale in two hundred was recorded before its confirmation
      // arrived and still waits for it.
      const bool waiting = mpesa > 0 && h2 % 200 == 0;
      const std::string year = at.substr(0, 4);
      char saleNo[48];
      // The number is needed before the sale is inserted, because the confirmation row refers to
      // it. It is predicted as the last sale's row id plus one, which matches when the sales table
      // started empty: after id 41 comes a number ending in 0042.
      std::snprintf(saleNo, sizeof saleNo, "INV-%s-%.4lld", year.c_str(), static_cast<long long>(saleId + 1));

      // The confirmation reaches the till a moment before the sale links it.
      const std::string sender = kSenders[h2 % std::size(kSenders)];
      if (mpesa > 0 && !waiting) {
        inbox.Text(":c", code)
            .Text(":phone", Phone(h2))
            .Text(":name", sender)
            .Float(":amount", mpesa)
            .Text(":time", Timestamp(t - 40, "%Y-%m-%d %H:%M:%S"))
            .Text(":status", "LINKED")
            .Text(":sno", saleNo)
            .Run();
        ++out.inbox;
      }
      std::string items = std::to_string(qty) + " x " + p.name + " (@ " + TShopDB::FormatMoney(p.price) + ")";
      // Inside this branch h2 is a multiple of 5, so h2 % 5 would always pick the first customer;
      // dividing by 5 first brings in fresh digits.
      const std::string customer = h2 % 5 == 0 ? kCustomers[(h2 / 5) % std::size(kCustomers)] : "Walk-In Customer";
      // Prices include VAT, so the taxable part is divided out: 232 at 16 percent gives 200
      // taxable and 32 VAT. Zero-rated goods count in full with no VAT.
      const double vatable = p.tax == 16 ? amount / 1.16 : amount;
      const double vat = p.tax == 16 ? amount - vatable : 0;
      std::string cu;
      // About six sales in ten get an invoice. Its number is built from the loop index, which
      // keeps it unique, and an empty string marks a sale without one.
      if (h2 % 10 < 6) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0040%015lld", static_cast<long long>(i + 1));
        cu = buf;
      }
      sale.Text(":sno", saleNo)
          .Text(":cust", customer)
          .Text(":items", items)
          .Text(":mode", mode)
          .Float(":cash", cash)
          .Float(":mpesa", mpesa)
          .Float(":total", amount)
          .Float(":vatable", vatable)
          .Float(":vat", vat)
          .Text(":cu", cu)
          .Int(":ver", mpesa > 0 && !waiting ? 1 : 0)
          .Text(":note", waiting ? "Customer to forward SMS" : "")
          .Text(":at", at);
      // A pure cash sale stores NULL instead of an empty code.
      if (code.empty())
        sale.Null(":code");
      else
        sale.Text(":code", code);
      saleId = sale.Run();
      // These codes have no inbox row, so the caller needs the code and the M-Pesa part to supply
      // the missing confirmation later.
      if (waiting) out.waitingSales.emplace_back(code, mpesa);
      if (!cu.empty()) {
        etims.Text(":cu", cu)
            .Text(":sno", saleNo)
            .Text(":pin", "")
            .Float(":gross", amount)
            .Float(":vat", vat)
            .Text(":issued", at)
            .Run();
        ++out.etims;
      }

      // A payment nobody claimed (a wrong till number, a customer who left).
      if (h % 200 == 1) {
        inbox.Text(":c", MpesaCode(2, i))
            .Text(":phone", Phone(h))
            .Text(":name", kSenders[h % std::size(kSenders)])
            .Float(":amount", static_cast<double>(50 + h % 900))
            .Text(":time", at)
            .Text(":status", "UNCLAIMED")
            .Text(":sno", "")
            .Run();
        ++out.inbox;
      }
      // A blocked attempt at the counter, one sale in a hundred.
      if (h2 % 100 == 3) {
        // The last two digits of h2 are fixed at 03 here, so the kind is taken from the digits
        // above them.
        const int fk = static_cast<int>((h2 / 100) % 3);
        // Series 3 is never written to the inbox, so an attempted code cannot match a real
        // confirmation.
        const std::string tried = MpesaCode(3, i);
        std::string details;
        if (fk == 0)
          details = "Code " + tried + " was ALREADY USED on Receipt " + saleNo + " (" + at.substr(0, 16) +
                    "). Do NOT release goods twice!";
        else if (fk == 1)
          details = "Code " + tried + " has NOT arrived on your Shop Till/Paybill. Beware of fake SMS messages!";
        else
          details = "M-Pesa received " + TShopDB::FormatKES(amount - 50) + " from " + sender + " (+" + Phone(h2) +
                    "), which is SHORT by " + TShopDB::FormatKES(50) + "!";
        fraud.Text(":code", tried)
            .Float(":claimed", amount)
            .Text(":kind", kFraudKinds[fk])
            .Text(":details", details)
            .Text(":at", at)
            .Run();
        ++out.fraud;
      }
      // The credit book and the returns log grow along the years.
      if (out.creditAccounts < accountsWanted && i * accountsWanted / n >= out.creditAccounts) {
        const double limit = static_cast<double>(5000 + (h % 20) * 1000);
        // The remainder keeps the balance below the limit, and one account in four owes nothing.
        const double balance = h % 4 == 0 ? 0 : static_cast<double>(h2 % static_cast<uint64_t>(limit));
        account.Text(":nm", std::string(kCustomers[h % std::size(kCustomers)]) + " " + std::to_string(i))
            .Text(":ph", Phone(h))
            .Float(":lim", limit)
            .Float(":bal", balance)
            .Text(":due", Timestamp(t + 30 * 86400, "%Y-%m-%d"))
            .Text(":act", Timestamp(t, "%Y-%m-%d %H:%M") + ": Credit +" + TShopDB::FormatKES(balance))
            .Text(":nt", "")
            .Run();
        ++out.creditAccounts;
      }
      if (out.stockReturns < returnsWanted && i * returnsWanted / n >= out.stockReturns) {
        const bool customerReturn = h % 3 != 0;
        ret.Text(":dt", Timestamp(t, "%Y-%m-%d"))
            .Text(":tp", customerReturn ? "Customer Return" : "Damaged / Expired")
            .Int(":pid", p.id)
            .Text(":pn", p.name)
            .Int(":q", 1)
            .Float(":amt", p.price)
            .Text(":rs", customerReturn ? "Wrong size" : "Expired on shelf")
            .Text(":by", "Manager")
            .Run();
        ++out.stockReturns;
      }
      // Commits in batches of 50,000 sales and opens the next transaction at once, so the inserts
      // that follow, and the final COMMIT, always find one open.
      if (i % 50000 == 49999) Exec(db, "COMMIT; BEGIN;");
    }
    // The last row id serves as the count, which relies on the ids having started at 1 and run
    // without gaps.
    out.sales = saleId;

    // Fresh confirmations for the measurements, each for one unit of the
    // first product (or for the ten-line basket).
    auto reserve = [&](std::vector<std::string>& codes, int count, int series, double amount) {
      for (int k = 0; k < count; ++k) {
        const std::string code = MpesaCode(series, k);
        inbox.Text(":c", code)
            .Text(":phone", Phone(Mix(static_cast<uint64_t>(k))))
            .Text(":name", kSenders[k % std::size(kSenders)])
            .Float(":amount", amount)
            .Text(":time", Timestamp(now - 600, "%Y-%m-%d %H:%M:%S"))
            .Text(":status", "UNCLAIMED")
            .Text(":sno", "")
            .Run();
        ++out.inbox;
        codes.push_back(code);
      }
    };
    reserve(out.httpSaleCodes, plan.httpSales, 4, out.productPrice);
    reserve(out.ledgerSaleCodes, plan.ledgerSales, 5, out.productPrice);
    reserve(out.directSaleCodes, plan.directSales, 6, out.productPrice);
    reserve(out.verifyCodes, plan.verifyCodes, 7, out.productPrice);
    reserve(out.basketSaleCodes, plan.basketSales, 10, out.basketPrice);
    reserve(out.staffSaleCodes, plan.staffSales, 11, out.productPrice);
    Exec(db, "COMMIT;");
    // Must follow the COMMIT, as a checkpoint cannot run inside this connection's own write
    // transaction. It moves the log into the main file and empties the log, so the size measured
    // below covers the seeded data.
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE);");
  } catch (...) {
    // Undoes just the current batch; batches already committed stay in the file. The result is
    // ignored because the failure may have come before any BEGIN, and the original exception is
    // what the caller should see.
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    throw;
  }
  sqlite3_close_v2(db);

  struct stat st {};
  // If the size cannot be read, fileMiB stays 0 and the seeding still counts as successful.
  if (stat(databasePath.c_str(), &st) == 0) out.fileMiB = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
  out.seedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return out;
}

}  // namespace bench
