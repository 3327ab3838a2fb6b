#include "test_support.h"

using testing_support::LedgerTest;

namespace {

class SummaryTest : public LedgerTest {
 protected:
  void Exec(const std::string& sql) { db_->Connection().Exec(sql); }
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
  EXPECT_EQ(s.unverifiedSaleCount, 1);
  EXPECT_DOUBLE_EQ(s.mpesaInboxTotalKES, 275.5);
  EXPECT_DOUBLE_EQ(s.unclaimedMpesaKES, 75.5);
  EXPECT_EQ(s.unclaimedMpesaCount, 1);
  EXPECT_DOUBLE_EQ(s.etimsDeclaredKES, 450);
  EXPECT_EQ(s.etimsInvoiceCount, 1);
  EXPECT_DOUBLE_EQ(s.totalVatKES, 4.5);
  EXPECT_DOUBLE_EQ(s.salesVsMpesaVarianceKES, 275.5 - 500);
  EXPECT_DOUBLE_EQ(s.salesVsEtimsVarianceKES, 1100 - 450);
  EXPECT_EQ(s.saleCount, 3);
  EXPECT_EQ(s.productCount, 1);
  EXPECT_EQ(s.fraudBlockedCount, 1);
  EXPECT_DOUBLE_EQ(s.totalCreditBookKES, 120);  // the negative balance counts as 0
}

}  // namespace
