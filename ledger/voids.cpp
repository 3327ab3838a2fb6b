// Voids: undoing a mistaken sale without deleting it.
#include "clock.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using platform::Trim;

// The reason is tested before the sale is looked up, so a blank one is reported even for an
// unknown receipt. `sale` is filled only after the write has succeeded; an earlier false leaves it
// as the caller passed it.
bool TShopDB::VoidSale(const std::string& saleNoIn, const std::string& reasonIn, const std::string& voidedByIn,
                       TSaleRecord& sale, std::string& error) {
  const std::string saleNo = Trim(saleNoIn), reason = Trim(reasonIn);
  std::string voidedBy = Trim(voidedByIn);
  if (voidedBy.empty()) voidedBy = "Shop computer";
  error.clear();
  if (reason.empty()) {
    error = "Please give the reason for voiding this sale.";
    return false;
  }
  TSaleRecord s;
  if (!GetSale(saleNo, s)) {
    error = "Receipt not found.";
    return false;
  }
  if (s.voided) {
    // The first 16 characters drop the seconds: "2025-03-04 15:20:31" shows as "2025-03-04 15:20".
    error = "Receipt " + s.sale_no + " is already void (voided by " + s.voided_by + " on " + s.voided_at.substr(0, 16) +
            ").";
    return false;
  }
  const std::string now = platform::NowText("%Y-%m-%d %H:%M:%S");
  const bool written = RunWrite(error, [&](TSqlConnection& c) {
    // The primary key on the sale refuses a second void written meanwhile.
    TQuery w(c,
             "INSERT INTO sale_voids (sale_id, sale_no, mpesa_code, voided_by, reason, voided_at) "
             "VALUES (:id, :sno, :code, :by, :why, :at);");
    // The void's row keeps the payment code, since the next statement clears it from the sale.
    w.BindInt(":id", s.id)
        .BindText(":sno", s.sale_no)
        .BindText(":code", s.mpesa_code)
        .BindText(":by", voidedBy)
        .BindText(":why", reason)
        .BindText(":at", now);
    w.Execute();
    // The code leaves the sale, so the payment can pay a corrected one.
    w.SetSql("UPDATE sales SET mpesa_code = NULL WHERE id = :id;");
    w.BindInt(":id", s.id);
    w.Execute();
    ReleasePayment(c, s.sale_no);
    // Stock returns from what sale_stock_taken recorded. The UPDATE changes each product row once,
    // hence the sum: rows of 2 and 3 for one product add 5.
    w.SetSql(
        "UPDATE products SET stock_qty = stock_qty + (SELECT COALESCE(SUM(t.qty), 0) FROM sale_stock_taken t "
        "WHERE t.sale_id = :id AND t.product_id = products.id) "
        "WHERE id IN (SELECT product_id FROM sale_stock_taken WHERE sale_id = :id AND qty > 0);");
    w.BindInt(":id", s.id);
    w.Execute();
  });
  if (!written) return false;
  // Reading again gives the caller the sale as now stored, not the copy from before the void.
  GetSale(s.sale_no, sale);
  return true;
}
