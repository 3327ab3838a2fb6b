// Counter sales: the catalogue, the sale with its M-Pesa gate, reading a sale
// back, and turning an unclaimed confirmation into a sale.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "amounts.h"
#include "clock.h"
#include "pricing.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using platform::Trim;
using platform::UpperCase;

namespace {

// Columns are read by name, so the query must return the whole sales row, as the SELECT * in
// GetSale does. A NULL code becomes empty text. The void fields come from another table and are
// left as they were.
void ReadSaleRow(const TQuery& q, TSaleRecord& sale) {
  sale.id = static_cast<int32_t>(q.Int("id"));
  sale.sale_no = q.Text("sale_no");
  sale.customer_name = q.Text("customer_name");
  sale.items_summary = q.Text("items_summary");
  sale.payment_mode = q.Text("payment_mode");
  sale.mpesa_code = q.IsNull("mpesa_code") ? std::string() : q.Text("mpesa_code");
  sale.cash_kes = q.Float("cash_kes");
  sale.mpesa_kes = q.Float("mpesa_kes");
  sale.total_kes = q.Float("total_kes");
  sale.vatable_kes = q.Float("vatable_kes");
  sale.vat_kes = q.Float("vat_kes");
  sale.etims_cu_no = q.Text("etims_cu_no");
  sale.verified_mpesa = q.Int("verified_mpesa") == 1;
  sale.cashier_note = q.Text("cashier_note");
  sale.created_at = q.Text("created_at");
  sale.provider_kes = q.Float("provider_kes");
  sale.provider = q.Text("provider");
}

}  // namespace

// Checks come first and the insert last. itemCode is filled before the insert, so after a failed
// write it may still hold a code that no product has: go by the result, not by the code.
bool TShopDB::AddProduct(const std::string& name, const std::string& category, double unitPrice, int taxRate,
                         int stockQty, std::string& itemCode, std::string& error) {
  error.clear();
  itemCode.clear();
  const std::string itemName = Trim(name);
  if (itemName.empty()) {
    error = "Please enter the item or product name.";
    return false;
  }
  // Written as "not greater" so that a NaN, which fails every comparison, is refused too.
  if (!(unitPrice > 0)) {
    error = "Please enter a unit selling price greater than KES 0.";
    return false;
  }
  if (!ledger::CheckAmountBound(unitPrice, "Unit price", error) ||
      !ledger::CheckStockQuantity(stockQty, "Stock quantity", error))
    return false;
  // Rates other than 0 and 16 are stored as 16, so 8 becomes 16. CreateSale takes VAT out of a
  // total at 16 and at no other rate.
  if (taxRate != 0 && taxRate != 16) taxRate = 16;
  std::string cat = Trim(category);
  if (cat.empty()) cat = "General";

  itemCode = NextItemCode();
  return RunWrite(error, [&](TSqlConnection& c) {
    TQuery w(c,
             "INSERT INTO products (item_code, item_name, category, unit_price, tax_rate, stock_qty, created_at) "
             "VALUES (:code, :name, :cat, :price, :tax, :stock, :at);");
    w.BindText(":code", itemCode)
        .BindText(":name", itemName)
        .BindText(":cat", cat)
        .BindFloat(":price", unitPrice)
        .BindInt(":tax", taxRate)
        .BindInt(":stock", stockQty)
        .BindText(":at", platform::NowText("%Y-%m-%d %H:%M"));
    w.Execute();
  });
}

bool TShopDB::CreateSale(int productId, int quantity, const std::string& itemsText, const std::string& customerName,
                         const std::string& paymentMode, const std::string& mpesaCode, double cashAmount,
                         double mpesaAmount, int taxRate, const std::string& etimsCuNo, const std::string& cashierNote,
                         bool requireVerified, TSaleRecord& sale, std::string& error) {
  // The empty text stands for no provider reference.
  return CreateSale(productId, quantity, itemsText, customerName, paymentMode, mpesaCode, cashAmount, mpesaAmount,
                    taxRate, etimsCuNo, cashierNote, requireVerified, "", sale, error);
}

// Settles items, price, tax and amounts before the write starts, then lets the gate decide on the
// payment and run the inserts. On failure `sale` stays blank and `error` says why; `sale` is
// filled once the write has succeeded.
bool TShopDB::CreateSale(int productId, int quantity, const std::string& itemsTextIn, const std::string& customerNameIn,
                         const std::string& paymentModeIn, const std::string& mpesaCodeIn, double cashAmount,
                         double mpesaAmount, int taxRate, const std::string& etimsCuNoIn,
                         const std::string& cashierNoteIn, bool requireVerified, const std::string& providerRefIn,
                         TSaleRecord& sale, std::string& error) {
  // The texts are copied before the outputs are cleared: a caller may pass
  // fields of `sale` itself.
  const std::string itemsText = itemsTextIn, customerName = customerNameIn, paymentMode = paymentModeIn,
                    mpesaCode = mpesaCodeIn, etimsCuNo = etimsCuNoIn, cashierNote = cashierNoteIn,
                    providerRef = providerRefIn;
  // 1. Start clean.
  sale = TSaleRecord();
  error.clear();
  // A quantity of 0 or less counts as 1, so the division by quantity further down cannot meet
  // zero.
  if (quantity <= 0) quantity = 1;
  std::string items = Trim(itemsText);
  int tax = taxRate;
  // A sale paid into a merchant account takes its amount as a cash sale
  // does; the record moves it to the provider's part.
  const bool cashMode = platform::SameTextIgnoringCase(paymentMode, "Cash") || !ProviderOfMode(paymentMode).empty();
  // A mode that is neither cash-like nor M-Pesa keeps both amounts: 200 in cash and 300 by M-Pesa
  // make a total of 500.
  const bool mpesaMode = platform::SameTextIgnoringCase(paymentMode, "M-Pesa");
  if (!ledger::CheckAmount(cashAmount, "Cash amount", error) ||
      !ledger::CheckAmount(mpesaAmount, "M-Pesa amount", error))
    return false;

  // 2. The catalogue item prices the sale and guards its counted stock.
  bool fromCatalogue = false;
  if (productId > 0) {
    TProductRecord p;
    // When the product cannot be read, the sale goes on as typed text, with the caller's tax rate
    // and no stock taken.
    if (GetProduct(productId, p)) {
      fromCatalogue = true;
      // The product's own rate replaces the caller's.
      tax = p.tax_rate;
      if (items.empty())
        items = std::to_string(quantity) + " x " + p.item_name + " (@ " + FormatMoney(p.unit_price) + ")";
      // Less than a cent in all means no amount was typed, so the list price fills it in: 3 units
      // at 150 give 450. It goes to the part the mode will keep; a split mode gets it as M-Pesa.
      if (cashAmount + mpesaAmount <= 0.009) {
        const double amount = quantity * p.unit_price;
        if (cashMode)
          cashAmount = amount;
        else
          mpesaAmount = amount;
      }
      // A count of 0 stands for uncounted stock and refuses nothing. With 2 left, a sale of 3 is
      // refused; with 0 it goes on.
      if (p.stock_qty > 0 && p.stock_qty < quantity) {
        error = "Only " + std::to_string(p.stock_qty) + " units left in stock for " + p.item_name + ".";
        return false;
      }
      // A typed total below the catalogue price only within the owner's
      // discount limit, as for a basket line.
      const double charged = (cashMode ? cashAmount : mpesaMode ? mpesaAmount : cashAmount + mpesaAmount) / quantity;
      const double maxDiscountPct = MaxLineDiscountPct();
      // At a list price of 100 and a limit of 10%, 2 units for 180 pass at 90 each, while 170 is
      // refused at 85. The charged price is rounded to cents because a total may not divide
      // evenly: 100 for 3 units is judged as 33.33. A total above the list price is not refused
      // here.
      if (charged < p.unit_price - 0.005 &&
          !ledger::PriceAllowed(std::round(charged * 100.0) / 100.0, p.unit_price, maxDiscountPct)) {
        error = ledger::PriceRefusal(p, maxDiscountPct);
        return false;
      }
    }
  }

  // 3.
  if (items.empty()) items = "Counter Goods Sale";

  // 4. The payment mode decides which parts the sale keeps.
  if (cashMode)
    mpesaAmount = 0;
  else if (mpesaMode)
    cashAmount = 0;

  // 5.
  const double total = cashAmount + mpesaAmount;
  // This also refuses a NaN total, and one left at zero because the money was typed in the part
  // the mode drops.
  if (!(total > 0.009)) {
    error = "Please enter a sale amount greater than KES 0.";
    return false;
  }
  // The typed amounts were checked above, but quantity times list price and the sum of two parts
  // were not.
  if (!ledger::CheckAmountBound(total, "Sale total", error)) return false;

  // 6-9. The record, then sale, stock and payment link in one write behind
  // the payment gate.
  TSaleRecord s = NewSaleRecord(customerName, items, paymentMode, "", cashAmount, mpesaAmount, total,
                                tax == 16 ? total / 1.16 : total, etimsCuNo, false, cashierNote);
  // mpesaAmount is already 0 for cash and provider sales here, so the gate sees the amount the
  // sale will really record as M-Pesa.
  const TPayment payment{mpesaCode, mpesaAmount, requireVerified, paymentMode, providerRef};
  const bool written = WriteThroughGate(
      payment,
      [&](TSqlConnection& c, const TGateVerdict& verdict) {
        // The record was built with no code and unverified; the gate's verdict fills in both
        // before the row is inserted. `s` is captured by reference, so the id and code set here
        // are also in the record handed back below.
        s.mpesa_code = verdict.code;
        s.verified_mpesa = verdict.verified;
        s.id = static_cast<int32_t>(InsertSaleRow(c, s));
        // Needs the id from the insert above, since the note of units taken refers to the sale by
        // it.
        if (fromCatalogue) TakeFromStock(c, s.id, productId, quantity);
        return s.sale_no;
      },
      error);
  if (!written) return false;

  // Runs after the sale is written, so trouble with the invoice number cannot undo the sale.
  RegisterSaleEtims(s);
  sale = s;
  error.clear();
  return true;
}

// Builds the record in memory and writes nothing. The amounts are taken as given, so the caller
// must have checked them and worked out `vatable`.
TSaleRecord TShopDB::NewSaleRecord(const std::string& customerName, const std::string& items,
                                   const std::string& paymentMode, const std::string& code, double cash, double mpesa,
                                   double total, double vatable, const std::string& etimsCuNo, bool verified,
                                   const std::string& cashierNote) {
  TSaleRecord s;
  s.sale_no = NextSaleNo();
  s.customer_name = Trim(customerName);
  if (s.customer_name.empty()) s.customer_name = "Walk-In Customer";
  s.items_summary = items;
  s.payment_mode = paymentMode;
  s.mpesa_code = code;
  s.cash_kes = cash;
  s.mpesa_kes = mpesa;
  s.total_kes = total;
  s.vatable_kes = vatable;
  // The total includes VAT: 1160 at 16% has a vatable part of 1000, leaving 160 here. For an
  // untaxed sale `vatable` equals the total and this is 0.
  s.vat_kes = total - vatable;
  // One spelling per number, so the register's unique column sees " ab12 " and "AB12" as the same
  // invoice.
  s.etims_cu_no = UpperCase(Trim(etimsCuNo));
  s.verified_mpesa = verified;
  s.cashier_note = Trim(cashierNote);
  // Reports select sales by comparing this text, so it must keep the year-first form with leading
  // zeros.
  s.created_at = platform::NowText("%Y-%m-%d %H:%M:%S");
  s.provider = ProviderOfMode(paymentMode);
  // The swap relies on provider_kes still being 0 in the new record. A Paystack sale of 500 ends
  // with 500 for the provider and 0 in cash, so it does not count as money in the drawer.
  if (!s.provider.empty()) std::swap(s.provider_kes, s.cash_kes);
  return s;
}

// Empty means the mode pays into no merchant account. CreateSale uses the answer to take the
// amount as cash, and NewSaleRecord to move it to the provider, so both follow a mode added here.
std::string TShopDB::ProviderOfMode(const std::string& paymentMode) {
  const std::string mode = Trim(paymentMode);
  if (platform::SameTextIgnoringCase(mode, "Paystack") || platform::SameTextIgnoringCase(mode, "Paystack M-Pesa"))
    return "Paystack";
  if (platform::SameTextIgnoringCase(mode, "PayPal")) return "PayPal";
  return std::string();
}

// Must run inside the caller's write, so that the sale row is kept or undone together with its
// stock and payment link.
int64_t TShopDB::InsertSaleRow(TSqlConnection& c, const TSaleRecord& s) {
  TQuery w(c,
           "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, "
           "mpesa_kes, total_kes, vatable_kes, vat_kes, etims_cu_no, verified_mpesa, cashier_note, created_at, "
           "provider_kes, provider) "
           "VALUES (:sno, :cust, :items, :mode, :code, :cash, :mpesa, :total, :vatable, :vat, :cu, :ver, :note, "
           ":at, :pkes, :provider);");
  w.BindText(":sno", s.sale_no)
      .BindText(":cust", s.customer_name)
      .BindText(":items", s.items_summary)
      .BindText(":mode", s.payment_mode)
      .BindFloat(":cash", s.cash_kes)
      .BindFloat(":mpesa", s.mpesa_kes)
      .BindFloat(":total", s.total_kes)
      .BindFloat(":vatable", s.vatable_kes)
      .BindFloat(":vat", s.vat_kes)
      .BindText(":cu", s.etims_cu_no)
      .BindInt(":ver", s.verified_mpesa ? 1 : 0)
      .BindText(":note", s.cashier_note)
      .BindText(":at", s.created_at)
      .BindFloat(":pkes", s.provider_kes)
      .BindText(":provider", s.provider);
  // No code is stored as NULL, so any number of cash sales share the unique
  // column while a second sale with the same code is refused.
  if (s.mpesa_code.empty())
    w.BindNull(":code");
  else
    w.BindText(":code", s.mpesa_code);
  w.Execute();
  // Read at once: the row TakeFromStock inserts next on this connection would replace this id.
  return c.LastInsertId();
}

// Example: selling 3 from a stock of 5 notes 3 and leaves 2; from a stock of 2 it notes 2 and
// leaves 0; from 0 it notes 0. A void can then return what was really taken, not what was sold.
void TShopDB::TakeFromStock(TSqlConnection& c, int64_t saleId, int64_t productId, int64_t quantity) {
  // What is taken is noted first: stock never goes below 0, and uncounted
  // stock gives nothing.
  TQuery w(c,
           "INSERT INTO sale_stock_taken (sale_id, product_id, qty) SELECT :sale, id, CASE WHEN stock_qty >= :q "
           "THEN :q WHEN stock_qty > 0 THEN stock_qty ELSE 0 END FROM products WHERE id = :pid;");
  w.BindInt(":sale", saleId).BindInt(":q", quantity).BindInt(":pid", productId);
  w.Execute();
  // Has to follow the insert, which reads the same stock_qty. Run first, selling 3 of 5 would
  // leave 2, and the note would then say 2 instead of 3.
  w.SetSql(
      "UPDATE products SET stock_qty = CASE WHEN stock_qty >= :q THEN stock_qty - :q ELSE 0 END "
      "WHERE id = :pid;");
  w.BindInt(":q", quantity).BindInt(":pid", productId);
  w.Execute();
}

void TShopDB::RegisterSaleEtims(const TSaleRecord& s) {
  // The register keeps the first record of a CU number; a repeat changes
  // nothing and does not undo the sale.
  if (s.etims_cu_no.empty()) return;
  bool duplicate = false;
  std::string ignored;
  // Both outcomes are dropped on purpose: the sale is already written and stands either way.
  AddEtimsInvoice(s.etims_cu_no, s.sale_no, "", s.total_kes, s.vat_kes, s.created_at, duplicate, ignored);
}

// Returns false with a blank `sale` when the number is unknown. A voided sale is still found, with
// the details of its void added.
bool TShopDB::GetSale(const std::string& saleNo, TSaleRecord& sale) {
  const std::string number = Trim(saleNo);  // saleNo may be sale.sale_no itself
  sale = TSaleRecord();
  auto q = NewQuery("SELECT * FROM sales WHERE sale_no = :sno LIMIT 1;");
  q->BindText(":sno", number);
  q->Open();
  if (q->Eof()) return false;
  // The row must be copied out before the query is given its next statement, which also needs the
  // id read here.
  ReadSaleRow(*q, sale);
  q->SetSql("SELECT * FROM sale_voids WHERE sale_id = :id;");
  q->BindInt(":id", sale.id);
  q->Open();
  if (!q->Eof()) {
    // The code a void released is still shown on its receipt.
    sale.voided = true;
    sale.mpesa_code = q->Text("mpesa_code");
    sale.voided_by = q->Text("voided_by");
    sale.voided_at = q->Text("voided_at");
    sale.void_reason = q->Text("reason");
  }
  return true;
}

// Sells the payment as one typed item through CreateSale, so the same gate decides as at the
// counter. This method itself writes nothing.
bool TShopDB::ClaimInbox(int inboxId, const std::string& itemsTextIn, const std::string& etimsCuNoIn, int taxRate,
                         TSaleRecord& sale, std::string& error) {
  const std::string itemsText = itemsTextIn, etimsCuNo = etimsCuNoIn;  // may be fields of `sale`
  sale = TSaleRecord();
  error.clear();
  // Declared outside the block so that the values outlive the query, which is closed before
  // CreateSale starts its write.
  std::string code, sender;
  double amount = 0;
  {
    // A payment already used is not refused here: the gate refuses it as a
    // reuse and logs the attempt.
    auto q = OpenQuery("SELECT * FROM mpesa_inbox WHERE id = " + std::to_string(inboxId) + ";");
    if (q->Eof()) {
      error = "Please select an unclaimed M-Pesa payment first.";
      return false;
    }
    code = q->Text("tx_code");
    sender = q->Text("sender_name");
    amount = q->Float("amount_kes");
  }
  std::string items = Trim(itemsText);
  if (items.empty()) items = "Counter Sale (Matched from M-Pesa)";
  // Product 0 means no catalogue price, discount check or stock movement. The whole payment is the
  // M-Pesa part, with no cash: a payment of 750 makes a sale of 750. Verification is required, and
  // a blank sender becomes the walk-in customer.
  return CreateSale(0, 1, items, sender, "M-Pesa", code, 0, amount, taxRate, etimsCuNo,
                    "Issued from Unclaimed M-Pesa Inbox", true, sale, error);
}
