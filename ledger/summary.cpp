// The closing figures: totals over the whole ledger. Sums over older rows
// are kept between calls (kept_totals.h), so a snapshot of a large ledger
// reads only its newest rows.
#include <cstring>
#include <functional>
#include <string>

#include "kept_totals.h"
#include "payment_sources.h"
#include "udb.h"

namespace {

bool IsKeptTable(const char* table) {
  // Names are compared with exact case. The null test comes first because SQLite may pass null for
  // an authorizer argument.
  return table && (std::strcmp(table, "sales") == 0 || std::strcmp(table, "mpesa_inbox") == 0 ||
                   std::strcmp(table, "etims_log") == 0);
}

// SUM over no rows is NULL, so each sum is coalesced to 0. The unverified figures require an
// M-Pesa part above 0, so a pure cash sale does not count as unverified. The text stops before
// WHERE, which a TRange supplies.
const char* const kSalesSums =
    "SELECT COUNT(*) AS cnt, COALESCE(SUM(total_kes),0) AS tot, COALESCE(SUM(cash_kes),0) AS csh, "
    "COALESCE(SUM(mpesa_kes),0) AS mp, "
    "COALESCE(SUM(CASE WHEN verified_mpesa=1 THEN mpesa_kes ELSE 0 END),0) AS vmp, "
    "COALESCE(SUM(CASE WHEN mpesa_kes>0 AND verified_mpesa=0 THEN mpesa_kes ELSE 0 END),0) AS ump, "
    "COALESCE(SUM(CASE WHEN mpesa_kes>0 AND verified_mpesa=0 THEN 1 ELSE 0 END),0) AS ucnt, "
    "COALESCE(SUM(vat_kes),0) AS vat, COALESCE(SUM(provider_kes),0) AS prv, "
    "COALESCE(SUM(CASE WHEN provider='Paystack' THEN provider_kes ELSE 0 END),0) AS pst, "
    "COALESCE(SUM(CASE WHEN provider='PayPal' THEN provider_kes ELSE 0 END),0) AS ppl FROM sales";

// A void sale leaves every total (it stays in the register).
const char* const kNotVoided = " AND id NOT IN (SELECT sale_id FROM sale_voids)";
// The total takes in inbox rows of every status; the conditional sums pick out the unclaimed ones
// in the same scan.
const char* const kInboxSums =
    "SELECT COALESCE(SUM(amount_kes),0) AS mptot, "
    "COALESCE(SUM(CASE WHEN status='UNCLAIMED' THEN amount_kes ELSE 0 END),0) AS uncl, "
    "COALESCE(SUM(CASE WHEN status='UNCLAIMED' THEN 1 ELSE 0 END),0) AS uncl_cnt FROM mpesa_inbox";
const char* const kEtimsSums = "SELECT COUNT(*) AS cnt, COALESCE(SUM(gross_kes),0) AS gross FROM etims_log";

// The rows of one table that a sum covers: a condition and its bound values.
struct TRange {
  // Holds the leading " WHERE " as well, because AddRange appends it straight to a SELECT and may
  // continue it with AND. `bind` must supply exactly the parameters this text names.
  std::string where;
  std::function<void(ledger::TQuery&)> bind;
};

TRange IdRange(const char* comparison, int64_t mark) {
  // IdRange("<=", 500) yields " WHERE id <= :m" with :m bound to 500. The mark is captured by
  // value, so the range does not depend on the caller's variable.
  return {std::string(" WHERE id ") + comparison + " :m", [mark](ledger::TQuery& q) { q.BindInt(":m", mark); }};
}

TRange PeriodRange(const ledger::TReportPeriod& period, const char* column) {
  // The period is captured by reference, so it must outlive the returned range.
  return {" WHERE " + period.Condition(column), [&period](ledger::TQuery& q) { period.Bind(q); }};
}

// Adds one range of rows of each table to `t`.
void AddRange(TShopDB& db, const TRange& sales, const TRange& inbox, const TRange& etims, ledger::TSummarySums& t) {
  {
    // The condition against voided sales begins with AND, so it works only after a range that
    // already opened a WHERE.
    auto q = db.NewQuery(std::string(kSalesSums) + sales.where + kNotVoided + ";");
    sales.bind(*q);
    q->Open();
    // Figures are added, not assigned, which lets GetSummary put the newest rows on top of sums it
    // already has. An aggregate without GROUP BY always gives one row, so Eof needs no check.
    t.saleCount += q->Int("cnt");
    t.total += q->Float("tot");
    t.cash += q->Float("csh");
    t.mpesa += q->Float("mp");
    t.verifiedMpesa += q->Float("vmp");
    t.unverifiedMpesa += q->Float("ump");
    t.unverifiedSaleCount += q->Int("ucnt");
    t.vat += q->Float("vat");
    t.provider += q->Float("prv");
    t.paystack += q->Float("pst");
    t.paypal += q->Float("ppl");
  }
  {
    auto q = db.NewQuery(std::string(kInboxSums) + inbox.where + ";");
    inbox.bind(*q);
    q->Open();
    t.inboxTotal += q->Float("mptot");
    t.unclaimed += q->Float("uncl");
    t.unclaimedCount += q->Int("uncl_cnt");
  }
  {
    auto q = db.NewQuery(std::string(kEtimsSums) + etims.where + ";");
    etims.bind(*q);
    q->Open();
    t.etimsCount += q->Int("cnt");
    t.etimsGross += q->Float("gross");
  }
}

int64_t MarkOf(TShopDB& db, const char* table) {
  int64_t newest = db.OpenQuery(std::string("SELECT COALESCE(MAX(id), 0) AS m FROM ") + table + ";")->Int("m");
  // Leaves the newest kFreshRows ids above the mark, outside the kept sums. If kFreshRows were
  // 100, a newest id of 250 would give 150, while 40 would give 0 and leave all positive ids to be
  // read afresh.
  int64_t mark = newest - ledger::TKeptTotals::kFreshRows;
  return mark > 0 ? mark : 0;
}

// The figures that the sums give, the two variances among them.
TShopSummary ToSummary(const ledger::TSummarySums& sums) {
  // Product count, blocked fraud count and credit book do not come from the sums; both GetSummary
  // forms fill them in afterwards.
  TShopSummary s;
  s.saleCount = static_cast<int32_t>(sums.saleCount);
  s.totalSalesKES = sums.total;
  s.cashSalesKES = sums.cash;
  s.mpesaSalesKES = sums.mpesa;
  s.verifiedMpesaKES = sums.verifiedMpesa;
  s.unverifiedMpesaKES = sums.unverifiedMpesa;
  s.unverifiedSaleCount = static_cast<int32_t>(sums.unverifiedSaleCount);
  s.totalVatKES = sums.vat;
  s.mpesaInboxTotalKES = sums.inboxTotal;
  s.unclaimedMpesaKES = sums.unclaimed;
  s.unclaimedMpesaCount = static_cast<int32_t>(sums.unclaimedCount);
  s.etimsInvoiceCount = static_cast<int32_t>(sums.etimsCount);
  s.etimsDeclaredKES = sums.etimsGross;
  s.providerSalesKES = sums.provider;
  s.paystackSalesKES = sums.paystack;
  s.paypalSalesKES = sums.paypal;
  // Negative when sales claim more M-Pesa than the inbox received: 900 received against 1000 sold
  // gives -100. The next variance is positive when sales exceed what was declared: 5000 against
  // 4200 gives 800.
  s.salesVsMpesaVarianceKES = s.mpesaInboxTotalKES - s.mpesaSalesKES;
  s.salesVsEtimsVarianceKES = s.totalSalesKES - s.etimsDeclaredKES;
  return s;
}

double CreditBookTotal(TShopDB& db) {
  // A negative balance counts as 0 instead of offsetting what others owe: balances of 300 and -100
  // total 300.
  return db
      .OpenQuery(
          "SELECT COALESCE(SUM(CASE WHEN balance_kes > 0 THEN balance_kes ELSE 0 END), 0) AS ctot "
          "FROM credit_accounts;")
      ->Float("ctot");
}

}  // namespace

void TShopDB::WatchKeptTotals() {
  // This must run before GetSummary, which dereferences keptTotals_ without a check. SQLite holds
  // one update hook and one authorizer per connection, so setting either elsewhere would replace
  // these. Both receive `this`, so the object must stay at its address while they are registered.
  keptTotals_ = std::make_unique<ledger::TKeptTotals>();
  sqlite3_update_hook(connection_->Handle(), &TShopDB::RowChanged, this);
  sqlite3_set_authorizer(connection_->Handle(), &TShopDB::StatementPrepared, this);
}

void TShopDB::RowChanged(void* self, int, const char*, const char* table, sqlite3_int64 rowid) {
  // The hook runs in the middle of a write and must not use the connection, so it only clears a
  // flag and leaves the new sums to the next GetSummary.
  auto* kept = static_cast<TShopDB*>(self)->keptTotals_.get();
  if (!kept || !kept->valid || !IsKeptTable(table)) return;
  int64_t mark = std::strcmp(table, "sales") == 0         ? kept->salesMark
                 : std::strcmp(table, "mpesa_inbox") == 0 ? kept->inboxMark
                                                          : kept->etimsMark;
  // Rows above the mark are read afresh anyway. With a mark of 150, a change to row 150 discards
  // the kept sums and a change to row 151 does not. The comparison relies on `id` being the
  // table's rowid.
  if (rowid <= mark) kept->valid = false;
}

int TShopDB::StatementPrepared(void* self, int action, const char* a, const char*, const char*, const char*) {
  // A DELETE may skip the row hook (SQLite empties a whole table without
  // visiting its rows), and a dropped table takes its rows with it.
  auto* kept = static_cast<TShopDB*>(self)->keptTotals_.get();
  // SQLite calls this while preparing a statement, not while running it. For these two actions `a`
  // is the table name. The result is SQLITE_OK in every case, so the callback observes and refuses
  // nothing.
  if (kept && (action == SQLITE_DELETE || action == SQLITE_DROP_TABLE) && IsKeptTable(a)) kept->valid = false;
  return SQLITE_OK;
}

void TShopDB::AdoptKeptTotals(TShopDB& ledger) {
  OpenQuery("SELECT COUNT(*) AS n FROM shop_settings;");  // the first read fixes the snapshot
  // Called for its side effect: it brings the other object's kept sums up to date. They stay
  // invalid if that connection is inside a transaction, and then nothing is adopted.
  ledger.GetSummary();
  if (!ledger.keptTotals_->valid) return;
  *keptTotals_ = *ledger.keptTotals_;
  // Values of data_version can be compared only within one connection, so the copied number is
  // replaced by this connection's own.
  keptTotals_->dataVersion = OpenQuery("PRAGMA data_version;")->Int("data_version");
}

TShopSummary TShopDB::GetSummary() {
  ledger::TKeptTotals& kept = *keptTotals_;
  // Another connection (a restore, a second program) may have written.
  int64_t version = OpenQuery("PRAGMA data_version;")->Int("data_version");
  // data_version moves when another connection commits, not for this connection's own writes;
  // those are what the two callbacks watch.
  if (version != kept.dataVersion) kept.valid = false;
  if (!kept.valid) {
    ledger::TKeptTotals fresh;
    fresh.salesMark = MarkOf(*this, "sales");
    fresh.inboxMark = MarkOf(*this, "mpesa_inbox");
    fresh.etimsMark = MarkOf(*this, "etims_log");
    AddRange(*this, IdRange("<=", fresh.salesMark), IdRange("<=", fresh.inboxMark), IdRange("<=", fresh.etimsMark),
             fresh.sums);
    // This version was read before the sums. If another connection commits in between, the next
    // call sees a different version and recomputes.
    fresh.dataVersion = version;
    // Sums read inside an open write could be rolled back: keep none then.
    fresh.valid = !connection_->InTransaction();
    kept = fresh;
  }
  // Works on a copy. Adding the newest rows to the kept sums themselves would count them again on
  // the next call. The ranges "<=" and ">" meet at the mark, so no id falls into both.
  ledger::TSummarySums sums = kept.sums;
  AddRange(*this, IdRange(">", kept.salesMark), IdRange(">", kept.inboxMark), IdRange(">", kept.etimsMark), sums);

  TShopSummary s = ToSummary(sums);
  s.productCount = static_cast<int32_t>(OpenQuery("SELECT COUNT(*) AS cnt FROM products;")->Int("cnt"));
  s.fraudBlockedCount = static_cast<int32_t>(OpenQuery("SELECT COUNT(*) AS cnt FROM fraud_attempts;")->Int("cnt"));
  s.totalCreditBookKES = CreditBookTotal(*this);
  return s;
}

TShopSummary TShopDB::GetSummary(const ledger::TReportPeriod& period) {
  // Only the whole ledger can use the kept sums, because they are cut by id and not by date. Other
  // periods are summed directly.
  if (period.Whole()) return GetSummary();
  ledger::TSummarySums t;
  AddRange(*this, PeriodRange(period, "created_at"), PeriodRange(period, "tx_time"), PeriodRange(period, "issued_at"),
           t);
  TShopSummary s = ToSummary(t);
  // The product count and the credit book below are current figures, not limited to the period.
  s.productCount = static_cast<int32_t>(OpenQuery("SELECT COUNT(*) AS cnt FROM products;")->Int("cnt"));
  {
    const TRange fraud = PeriodRange(period, "recorded_at");
    auto q = NewQuery("SELECT COUNT(*) AS cnt FROM fraud_attempts" + fraud.where + ";");
    fraud.bind(*q);
    q->Open();
    s.fraudBlockedCount = static_cast<int32_t>(q->Int("cnt"));
  }
  s.totalCreditBookKES = CreditBookTotal(*this);
  return s;
}

std::vector<std::pair<std::string, int64_t>> TShopDB::InboxCountsBySource(const ledger::TReportPeriod& period) {
  // The left join keeps inbox rows that have no recorded source, and COALESCE gives them the
  // unknown label. Grouping by the first result column merges them with rows whose stored source
  // is that same label.
  auto q = NewQuery(
      "SELECT COALESCE(s.source, :unknown) AS source, COUNT(*) AS n FROM mpesa_inbox i LEFT JOIN mpesa_inbox_sources s "
      "ON s.tx_code = i.tx_code WHERE " +
      period.Condition("i.tx_time") + " GROUP BY 1 ORDER BY 1;");
  q->BindText(":unknown", ledger::kSourceUnknown);
  period.Bind(*q);
  q->Open();
  std::vector<std::pair<std::string, int64_t>> counts;
  for (; !q->Eof(); q->Next()) counts.emplace_back(q->Text("source"), q->Int("n"));
  return counts;
}
