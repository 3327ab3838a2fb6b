// Periods of days and the closing figures of one period.
#include "test_support.h"

using testing_support::LedgerTest;

namespace {

// Both dates may be empty, which leaves that side of the period open, and blanks around a date are
// dropped. A date must exist in the calendar, so 29 February passes in 2024 and fails in 2026. The
// length is fixed too: 2026-12-1 is refused for its one-digit day. Start and end may be the same
// day, and the title then shows that day once instead of a range.
TEST(ReportPeriodTest, ReadsDatesAndRefusesOthers) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;  // empty: accepted
    const char* title;
    const char* suffix;
  } cases[] = {
      {"", "", "", "", ""},
      {"2026-12-15", "2026-12-15", "", "2026-12-15", "_2026-12-15"},
      {" 2026-12-01 ", "2026-12-31", "", "2026-12-01 TO 2026-12-31", "_2026-12-01_to_2026-12-31"},
      {"2026-12-01", "", "", "FROM 2026-12-01", "_from_2026-12-01"},
      {"", "2026-11-30", "", "UP TO 2026-11-30", "_to_2026-11-30"},
      {"2024-02-29", "", "", "FROM 2024-02-29", "_from_2024-02-29"},
      {"2026-02-29", "", "Please give the report's dates as yyyy-mm-dd.", "", ""},
      {"15-12-2026", "", "Please give the report's dates as yyyy-mm-dd.", "", ""},
      {"", "2026-12-1", "Please give the report's dates as yyyy-mm-dd.", "", ""},
      {"", "../../x", "Please give the report's dates as yyyy-mm-dd.", "", ""},
      {"2026-12-16", "2026-12-15", "The report's period starts after it ends.", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " / " + c.to);
    ledger::TReportPeriod period;
    std::string error;
    // An empty expected message stands for acceptance, so the return value and the error text are
    // checked from the same column and cannot disagree.
    EXPECT_EQ(ledger::ParseReportPeriod(c.from, c.to, period, error), *c.error == '\0');
    EXPECT_EQ(error, c.error);
    // A refused row has no title or suffix to compare, and what the period holds after a refusal
    // is left unchecked.
    if (*c.error) continue;
    EXPECT_EQ(period.Title(), c.title);
    EXPECT_EQ(period.FileSuffix(), c.suffix);
  }
}

// The helpers insert rows with plain SQL instead of going through the ledger's own calls, so each
// row can carry a chosen time and a sale can be marked verified without a matching confirmation.
// No helper updates another table: a sale and its inbox row agree only if the test writes both to
// agree.
class PeriodSummaryTest : public LedgerTest {
 protected:
  // The total is always cash plus M-Pesa, so the day's sales total must equal the sum of its two
  // parts.
  void Sale(const std::string& no, const std::string& at, double cash, double mpesa, bool verified, double vat) {
    auto q = db_->NewQuery(
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, mpesa_kes, "
        "total_kes, vat_kes, verified_mpesa, created_at) VALUES (:no, '', 'Goods', 'Mixed', :code, :cash, :mp, "
        ":tot, :vat, :ver, :at);");
    q->BindText(":no", no).BindFloat(":cash", cash).BindFloat(":mp", mpesa).BindFloat(":tot", cash + mpesa);
    // A sale without M-Pesa money stores NULL instead of an empty code, as the ledger does for
    // cash sales. Codes must be unique, and NULL is the value that several rows may share.
    if (mpesa > 0)
      q->BindText(":code", "C" + no);
    else
      q->BindNull(":code");
    q->BindFloat(":vat", vat).BindInt(":ver", verified ? 1 : 0).BindText(":at", at);
    q->Execute();
  }
  // The time is stored as given, without a check of its form, which lets the test add a row whose
  // time is not in the ledger's format.
  void Inbox(const std::string& code, const std::string& at, double amount, bool unclaimed) {
    auto q = db_->NewQuery(
        "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status) "
        "VALUES (:c, '000000000', 'X', :a, :at, :s);");
    q->BindText(":c", code)
        .BindFloat(":a", amount)
        .BindText(":at", at)
        .BindText(":s", unclaimed ? "UNCLAIMED" : "LINKED");
    q->Execute();
  }
  void Invoice(const std::string& cu, const std::string& at, double gross) {
    auto q =
        db_->NewQuery("INSERT INTO etims_log (cu_invoice_no, gross_kes, vat_kes, issued_at) VALUES (:c, :g, 0, :at);");
    q->BindText(":c", cu).BindFloat(":g", gross).BindText(":at", at);
    q->Execute();
  }
  void Fraud(const std::string& at) {
    auto q = db_->NewQuery(
        "INSERT INTO fraud_attempts (attempted_code, alert_kind, details, recorded_at) VALUES ('X', 'K', 'D', :at);");
    q->BindText(":at", at);
    q->Execute();
  }
};

// Expected figures are sums over S2, S3 and S4: cash 1000 + 200 = 1200, M-Pesa 800 + 450 = 1250,
// together 2450.
TEST_F(PeriodSummaryTest, FiguresOfOneDayAmongTheDaysAroundIt) {
  // The 14th and the 16th hold rows that must stay out of the 15th's figures,
  // the first and last second of the 15th rows that must stay in.
  Sale("S1", "2026-12-14 23:59:59", 500, 0, false, 0);
  Sale("S2", "2026-12-15 00:00:00", 1000, 0, false, 137.93);
  Sale("S3", "2026-12-15 12:30:00", 200, 800, true, 137.93);
  Sale("S4", "2026-12-15 23:59:59", 0, 450, false, 62.07);
  Sale("S5", "2026-12-16 00:00:00", 0, 9000, false, 0);
  Inbox("I1", "2026-12-14 18:00:00", 70, true);
  Inbox("I2", "2026-12-15 12:29:00", 800, false);
  Inbox("I3", "2026-12-15 16:00:00", 120, true);
  Inbox("I4", "2026-12-16 08:00:00", 9000, true);
  Inbox("I5", "15/12/2026 09:00", 55, true);  // a time kept as a statement gave it: in no period
  Invoice("E1", "2026-12-15 12:31:00", 1000);
  Invoice("E2", "2026-12-16 09:00:00", 9000);
  Fraud("2026-12-15 10:00:00");
  Fraud("2026-12-15 11:00:00");
  Fraud("2026-12-16 10:00:00");
  std::string error;
  int account = 0;
  double balance = 0;
  // The credit sale raises the credit book by 700 but adds no row to the sales: the count over the
  // whole ledger below is still 5.
  ASSERT_TRUE(db_->CreditSale(0, "Mama Njeri", "", 5000, 700, "", "", account, balance, error)) << error;

  const TShopSummary s = db_->GetSummary(ledger::TReportPeriod{"2026-12-15", "2026-12-15"});
  EXPECT_EQ(s.saleCount, 3);
  EXPECT_DOUBLE_EQ(s.totalSalesKES, 2450);
  EXPECT_DOUBLE_EQ(s.cashSalesKES, 1200);
  EXPECT_DOUBLE_EQ(s.mpesaSalesKES, 1250);
  EXPECT_DOUBLE_EQ(s.verifiedMpesaKES, 800);
  EXPECT_DOUBLE_EQ(s.unverifiedMpesaKES, 450);
  EXPECT_EQ(s.unverifiedSaleCount, 1);
  // The VAT is a sum of fractions, 137.93 + 137.93 + 62.07, which binary floating point may miss
  // by a tiny amount, hence the tolerance.
  EXPECT_NEAR(s.totalVatKES, 337.93, 1e-9);
  // I2 and I3 count, 800 + 120, whether linked or not; the unclaimed figures take I3 alone.
  EXPECT_DOUBLE_EQ(s.mpesaInboxTotalKES, 920);
  EXPECT_DOUBLE_EQ(s.unclaimedMpesaKES, 120);
  EXPECT_EQ(s.unclaimedMpesaCount, 1);
  // Received minus sold, here -330: a negative value means the sales claim more M-Pesa than the
  // inbox shows.
  EXPECT_DOUBLE_EQ(s.salesVsMpesaVarianceKES, 920 - 1250);
  EXPECT_EQ(s.etimsInvoiceCount, 1);
  EXPECT_DOUBLE_EQ(s.etimsDeclaredKES, 1000);
  // Sold minus declared, 2450 - 1000.
  EXPECT_DOUBLE_EQ(s.salesVsEtimsVarianceKES, 1450);
  EXPECT_EQ(s.fraudBlockedCount, 2);
  EXPECT_DOUBLE_EQ(s.totalCreditBookKES, 700);  // the book as it stands

  // Open ends, and the whole ledger exactly as without a period.
  EXPECT_EQ(db_->GetSummary(ledger::TReportPeriod{"2026-12-15", ""}).saleCount, 4);
  EXPECT_EQ(db_->GetSummary(ledger::TReportPeriod{"", "2026-12-15"}).saleCount, 4);
  EXPECT_EQ(db_->GetSummary(ledger::TReportPeriod{"2026-12-17", ""}).saleCount, 0);
  const TShopSummary all = db_->GetSummary(ledger::TReportPeriod{});
  EXPECT_EQ(all.saleCount, 5);
  // All five confirmations add up here, 70 + 800 + 120 + 9000 + 55, so I5 counts once no period is
  // set.
  EXPECT_DOUBLE_EQ(all.mpesaInboxTotalKES, 10045);
  EXPECT_EQ(all.fraudBlockedCount, db_->GetSummary().fraudBlockedCount);
}

}  // namespace
