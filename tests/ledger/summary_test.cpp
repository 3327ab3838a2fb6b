/*
 * Checks the shop summary's figures, first against sums worked out by hand for a few rows, then
 * against plain SQL totals over thousands. Most rows are put straight into the tables, so the
 * summary has to follow what they hold, however it got there. The second fixture builds on the
 * first one's helpers and fills three tables before its test starts. That test then changes the
 * data step by step and compares after each step, so a sum kept from an earlier read must not
 * outlive the rows it was taken from.
 */
#include "test_support.h"

using testing_support::LedgerTest;

namespace {

class SummaryTest : public LedgerTest {
 protected:
  void Exec(const std::string& sql) { db_->Connection().Exec(sql); }
  // The id only forms the sale number; the table gives the row its own id. A null code is written
  // as SQL NULL, and any other goes between quotes unescaped, so it must not contain a quote. Each
  // sale carries a VAT of 1.5, which makes 4.5 for three sales.
  void AddSale(int id, double cash, double mpesa, int verified, const char* code) {
    std::string codeSql = code ? std::string("'") + code + "'" : "NULL";
    Exec(
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, mpesa_kes, "
        "total_kes, vatable_kes, vat_kes, verified_mpesa, created_at) VALUES ('INV-2025-" +
        std::to_string(id) + "', 'C', 'Item', 'X', " + codeSql + ", " + std::to_string(cash) + ", " +
        std::to_string(mpesa) + ", " + std::to_string(cash + mpesa) + ", 0, 1.5, " + std::to_string(verified) +
        ", '2025-01-05 10:00:00');");
  }
};

// SQL's SUM over no rows is NULL, so an empty ledger has to be turned into zeros.
TEST_F(SummaryTest, EmptyLedgerIsAllZeros) {
  TShopSummary s = db_->GetSummary();
  EXPECT_EQ(s.totalSalesKES, 0);
  EXPECT_EQ(s.saleCount, 0);
  EXPECT_EQ(s.unverifiedSaleCount, 0);
  EXPECT_EQ(s.mpesaInboxTotalKES, 0);
  EXPECT_EQ(s.etimsInvoiceCount, 0);
  EXPECT_EQ(s.totalCreditBookKES, 0);
  EXPECT_EQ(s.salesVsMpesaVarianceKES, 0);
}

// The three sales total 500 + 300 + 300 = 1100, of which 600 is cash and 500 M-Pesa. The split
// sale counts towards both parts.
TEST_F(SummaryTest, FiguresFollowSalesInboxEtimsAndCredit) {
  AddSale(1, 500, 0, 0, nullptr);   // cash only
  AddSale(2, 0, 300, 0, "QAB1");    // M-Pesa waiting for its confirmation
  AddSale(3, 100, 200, 1, "QAB2");  // split, verified
  Exec(
      "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status, linked_sale_no) "
      "VALUES ('QAB2', '254700000000', 'A', 200, 't', 'LINKED', 'INV-2025-3'), "
      "('QZZ9', '254700000000', 'B', 75.5, 't', 'UNCLAIMED', '');");
  Exec("INSERT INTO etims_log (cu_invoice_no, gross_kes, issued_at) VALUES ('CU1', 450, 't');");
  Exec("INSERT INTO products (item_code, item_name, unit_price, created_at) VALUES ('ITM-0001', 'P', 10, 't');");
  Exec("INSERT INTO fraud_attempts (attempted_code, alert_kind, details, recorded_at) VALUES ('X', 'K', 'D', 't');");
  Exec("INSERT INTO credit_accounts (customer_name, balance_kes) VALUES ('A', 120), ('B', -40);");

  TShopSummary s = db_->GetSummary();
  EXPECT_DOUBLE_EQ(s.totalSalesKES, 1100);
  EXPECT_DOUBLE_EQ(s.cashSalesKES, 600);
  EXPECT_DOUBLE_EQ(s.mpesaSalesKES, 500);
  EXPECT_DOUBLE_EQ(s.verifiedMpesaKES, 200);
  EXPECT_DOUBLE_EQ(s.unverifiedMpesaKES, 300);
  // The cash sale is unverified too, but it has no M-Pesa part and so is not waiting for anything.
  EXPECT_EQ(s.unverifiedSaleCount, 1);
  // Linked and unclaimed payments both count: 200 + 75.5.
  EXPECT_DOUBLE_EQ(s.mpesaInboxTotalKES, 275.5);
  EXPECT_DOUBLE_EQ(s.unclaimedMpesaKES, 75.5);
  EXPECT_EQ(s.unclaimedMpesaCount, 1);
  EXPECT_DOUBLE_EQ(s.etimsDeclaredKES, 450);
  EXPECT_EQ(s.etimsInvoiceCount, 1);
  EXPECT_DOUBLE_EQ(s.totalVatKES, 4.5);
  // The inbox less the M-Pesa sales, here -224.5: below zero when sales claim more than has
  // arrived. The eTIMS variance on the next line runs the other way, sales less declared, here
  // 650.
  EXPECT_DOUBLE_EQ(s.salesVsMpesaVarianceKES, 275.5 - 500);
  EXPECT_DOUBLE_EQ(s.salesVsEtimsVarianceKES, 1100 - 450);
  EXPECT_EQ(s.saleCount, 3);
  EXPECT_EQ(s.productCount, 1);
  EXPECT_EQ(s.fraudBlockedCount, 1);
  EXPECT_DOUBLE_EQ(s.totalCreditBookKES, 120);  // the negative balance counts as 0
}

}  // namespace

namespace {

// The closing figures of a ledger large enough that most of its rows are
// summed once and kept, checked after every kind of change against the
// totals read in one pass.
class KeptTotalsTest : public SummaryTest {
 protected:
  void SetUp() override {
    // The tables start empty, so row ids run with i. Sales with an even id start unverified, and
    // the test's changes to ids 2 and 2998 rely on that.
    Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, mpesa_kes, "
        "total_kes, vat_kes, verified_mpesa, created_at) "
        "SELECT 'INV-' || i, 'C', 'I', 'M-Pesa', 'Q' || i, 0, i * 1.25, i * 1.25, i * 0.1, i % 2, 't' FROM n;");
    // Each third payment starts as UNCLAIMED, among them id 3, which the test links later.
    Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status) "
        "SELECT 'Q' || i, '254700000000', 'A', i * 1.25, 't', CASE WHEN i % 3 = 0 THEN 'UNCLAIMED' ELSE 'LINKED' END "
        "FROM n;");
    Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
        "INSERT INTO etims_log (cu_invoice_no, gross_kes, issued_at) SELECT 'CU' || i, i * 2.5, 't' FROM n;");
  }

  // The figures read in one pass over every row.
  void ExpectMatchesOnePass(const char* step) {
    TShopSummary s = db_->GetSummary();
    auto sales = db_->OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(total_kes),0) AS tot, COALESCE(SUM(mpesa_kes),0) AS mp, "
        "COALESCE(SUM(CASE WHEN verified_mpesa=1 THEN mpesa_kes ELSE 0 END),0) AS vmp, "
        "COALESCE(SUM(CASE WHEN mpesa_kes>0 AND verified_mpesa=0 THEN 1 ELSE 0 END),0) AS ucnt, "
        "COALESCE(SUM(vat_kes),0) AS vat FROM sales;");
    EXPECT_EQ(s.saleCount, sales->Int("cnt")) << step;
    // Money is compared with a small tolerance because adding the same fractions in another order
    // or in parts can round differently. Counts have to match exactly.
    EXPECT_NEAR(s.totalSalesKES, sales->Float("tot"), 1e-6) << step;
    EXPECT_NEAR(s.mpesaSalesKES, sales->Float("mp"), 1e-6) << step;
    EXPECT_NEAR(s.verifiedMpesaKES, sales->Float("vmp"), 1e-6) << step;
    EXPECT_EQ(s.unverifiedSaleCount, sales->Int("ucnt")) << step;
    EXPECT_NEAR(s.totalVatKES, sales->Float("vat"), 1e-6) << step;
    auto inbox = db_->OpenQuery(
        "SELECT COALESCE(SUM(amount_kes),0) AS mptot, "
        "COALESCE(SUM(CASE WHEN status='UNCLAIMED' THEN 1 ELSE 0 END),0) AS uncl_cnt FROM mpesa_inbox;");
    EXPECT_NEAR(s.mpesaInboxTotalKES, inbox->Float("mptot"), 1e-6) << step;
    EXPECT_EQ(s.unclaimedMpesaCount, inbox->Int("uncl_cnt")) << step;
    auto etims = db_->OpenQuery("SELECT COUNT(*) AS cnt, COALESCE(SUM(gross_kes),0) AS gross FROM etims_log;");
    EXPECT_EQ(s.etimsInvoiceCount, etims->Int("cnt")) << step;
    EXPECT_NEAR(s.etimsDeclaredKES, etims->Float("gross"), 1e-6) << step;
  }
};

TEST_F(KeptTotalsTest, StayRightAfterEveryKindOfChange) {
  ExpectMatchesOnePass("first read");
  // Nothing has changed since the first read, so a sum kept from it must give the same figures
  // again.
  ExpectMatchesOnePass("second read");
  // Sale 2 moves its 2.5 to the verified sum and lowers the waiting count by one, although the
  // sales total stays the same.
  Exec("UPDATE sales SET verified_mpesa = 1 WHERE id = 2;");  // an old waiting sale verified
  ExpectMatchesOnePass("old sale verified");
  Exec("UPDATE sales SET verified_mpesa = 1 WHERE id = 2998;");  // a recent one
  ExpectMatchesOnePass("recent sale verified");
  Exec("UPDATE mpesa_inbox SET status = 'LINKED' WHERE id = 3;");
  ExpectMatchesOnePass("old payment linked");
  AddSale(5000, 10, 20, 0, "QNEW");
  ExpectMatchesOnePass("new sale");
  {
    // The change reaches the file without passing through db_, which has to notice it all the
    // same. The block closes the second connection before the figures are read.
    TShopDB other(DbPath());  // another connection writes
    other.Connection().Exec("UPDATE sales SET total_kes = total_kes + 1000 WHERE id = 7;");
  }
  ExpectMatchesOnePass("written by another connection");
  std::string error;
  // CU2 has been there since SetUp, so the second statement fails and takes the change to invoice
  // 1 back with it. No figure may remain from the write that was undone.
  EXPECT_FALSE(db_->RunWrite(error, [](ledger::TSqlConnection& c) {
    c.Exec("UPDATE etims_log SET gross_kes = 0 WHERE id = 1;");
    c.Exec("INSERT INTO etims_log (cu_invoice_no, gross_kes, issued_at) VALUES ('CU2', 1, 't');");  // duplicate
  }));
  ExpectMatchesOnePass("rolled back write");
  // Removes ids 1 to 99, the oldest sales, so sums that were already kept must shrink too.
  Exec("DELETE FROM sales WHERE id < 100;");
  ExpectMatchesOnePass("some sales deleted");
  // With no payments left, the inbox figures must fall back to 0.
  Exec("DELETE FROM mpesa_inbox;");
  ExpectMatchesOnePass("inbox emptied");
}

}  // namespace
