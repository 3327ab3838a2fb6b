// The closing figures: totals over the whole ledger in six aggregate reads.
#include "udb.h"

TShopSummary TShopDB::GetSummary() {
  TShopSummary s;
  {
    auto q = OpenQuery(
        "SELECT COUNT(*) AS cnt, COALESCE(SUM(total_kes),0) AS tot, COALESCE(SUM(cash_kes),0) AS csh, "
        "COALESCE(SUM(mpesa_kes),0) AS mp, "
        "COALESCE(SUM(CASE WHEN verified_mpesa=1 THEN mpesa_kes ELSE 0 END),0) AS vmp, "
        "COALESCE(SUM(CASE WHEN mpesa_kes>0 AND verified_mpesa=0 THEN mpesa_kes ELSE 0 END),0) AS ump, "
        "COALESCE(SUM(CASE WHEN mpesa_kes>0 AND verified_mpesa=0 THEN 1 ELSE 0 END),0) AS ucnt, "
        "COALESCE(SUM(vat_kes),0) AS vat FROM sales;");
    s.saleCount = static_cast<int32_t>(q->Int("cnt"));
    s.totalSalesKES = q->Float("tot");
    s.cashSalesKES = q->Float("csh");
    s.mpesaSalesKES = q->Float("mp");
    s.verifiedMpesaKES = q->Float("vmp");
    s.unverifiedMpesaKES = q->Float("ump");
    s.unverifiedSaleCount = static_cast<int32_t>(q->Int("ucnt"));
    s.totalVatKES = q->Float("vat");
  }
  {
    auto q = OpenQuery(
        "SELECT COALESCE(SUM(amount_kes),0) AS mptot, "
        "COALESCE(SUM(CASE WHEN status='UNCLAIMED' THEN amount_kes ELSE 0 END),0) AS uncl, "
        "COALESCE(SUM(CASE WHEN status='UNCLAIMED' THEN 1 ELSE 0 END),0) AS uncl_cnt FROM mpesa_inbox;");
    s.mpesaInboxTotalKES = q->Float("mptot");
    s.unclaimedMpesaKES = q->Float("uncl");
    s.unclaimedMpesaCount = static_cast<int32_t>(q->Int("uncl_cnt"));
  }
  {
    auto q = OpenQuery("SELECT COUNT(*) AS cnt, COALESCE(SUM(gross_kes),0) AS gross FROM etims_log;");
    s.etimsInvoiceCount = static_cast<int32_t>(q->Int("cnt"));
    s.etimsDeclaredKES = q->Float("gross");
  }
  s.productCount = static_cast<int32_t>(OpenQuery("SELECT COUNT(*) AS cnt FROM products;")->Int("cnt"));
  s.fraudBlockedCount = static_cast<int32_t>(OpenQuery("SELECT COUNT(*) AS cnt FROM fraud_attempts;")->Int("cnt"));
  s.totalCreditBookKES = OpenQuery(
                             "SELECT COALESCE(SUM(CASE WHEN balance_kes > 0 THEN balance_kes ELSE 0 END), 0) AS ctot "
                             "FROM credit_accounts;")
                             ->Float("ctot");
  s.salesVsMpesaVarianceKES = s.mpesaInboxTotalKES - s.mpesaSalesKES;
  s.salesVsEtimsVarianceKES = s.totalSalesKES - s.etimsDeclaredKES;
  return s;
}
