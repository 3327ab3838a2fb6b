// Counter sales: the catalogue, the sale with its M-Pesa gate, reading a sale
// back, and turning an unclaimed confirmation into a sale.
#include <cstdio>
#include <string>
#include <utility>

#include "amounts.h"
#include "clock.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using platform::Trim;
using platform::UpperCase;

namespace {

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

bool TShopDB::AddProduct(const std::string& name, const std::string& category, double unitPrice, int taxRate,
                         int stockQty, std::string& itemCode, std::string& error) {
  error.clear();
  itemCode.clear();
  const std::string itemName = Trim(name);
  if (itemName.empty()) {
    error = "Please enter the item or product name.";
    return false;
  }
  if (!(unitPrice > 0)) {
    error = "Please enter a unit selling price greater than KES 0.";
    return false;
  }
  if (!ledger::CheckAmountBound(unitPrice, "Unit price", error) ||
      !ledger::CheckStockQuantity(stockQty, "Stock quantity", error))
    return false;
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

bool TShopDB::CreateSale(int productId, int quantity, const std::string& itemsTextIn, const std::string& customerNameIn,
                         const std::string& paymentModeIn, const std::string& mpesaCodeIn, double cashAmount,
                         double mpesaAmount, int taxRate, const std::string& etimsCuNoIn,
                         const std::string& cashierNoteIn, bool requireVerified, TSaleRecord& sale,
                         std::string& error) {
  // The texts are copied before the outputs are cleared: a caller may pass
  // fields of `sale` itself.
  const std::string itemsText = itemsTextIn, customerName = customerNameIn, paymentMode = paymentModeIn,
                    mpesaCode = mpesaCodeIn, etimsCuNo = etimsCuNoIn, cashierNote = cashierNoteIn;
  // 1. Start clean.
  sale = TSaleRecord();
  error.clear();
  if (quantity <= 0) quantity = 1;
  std::string items = Trim(itemsText);
  int tax = taxRate;
  // A sale paid into a merchant account takes its amount as a cash sale
  // does; the record moves it to the provider's part.
  const bool cashMode = platform::SameTextIgnoringCase(paymentMode, "Cash") || !ProviderOfMode(paymentMode).empty();
  const bool mpesaMode = platform::SameTextIgnoringCase(paymentMode, "M-Pesa");
  if (!ledger::CheckAmount(cashAmount, "Cash amount", error) ||
      !ledger::CheckAmount(mpesaAmount, "M-Pesa amount", error))
    return false;

  // 2. The catalogue item prices the sale and guards its counted stock.
  if (productId > 0) {
    auto q = OpenQuery("SELECT * FROM products WHERE id = " + std::to_string(productId) + ";");
    if (!q->Eof()) {
      const double price = q->Float("unit_price");
      const std::string itemName = q->Text("item_name");
      const long long stock = q->Int("stock_qty");
      tax = static_cast<int>(q->Int("tax_rate"));
      if (items.empty()) {
        items = std::to_string(quantity) + " x " + itemName + " (@ " + FormatMoney(price) + ")";
      }
      if (cashAmount + mpesaAmount <= 0.009) {
        const double amount = quantity * price;
        if (cashMode)
          cashAmount = amount;
        else
          mpesaAmount = amount;
      }
      if (stock > 0 && stock < quantity) {
        error = "Only " + std::to_string(stock) + " units left in stock for " + itemName + ".";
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
  if (!(total > 0.009)) {
    error = "Please enter a sale amount greater than KES 0.";
    return false;
  }
  if (!ledger::CheckAmountBound(total, "Sale total", error)) return false;

  // 6-7. The M-Pesa gate: no M-Pesa part leaves the counter unchecked.
  std::string code = NormaliseCode(mpesaCode);
  bool verified = false;
  if (mpesaAmount > 0.009) {
    if (!PassMpesaGate(code, mpesaAmount, requireVerified, verified, error)) return false;
  } else {
    code.clear();
  }

  // 8. The record as it will be stored.
  TSaleRecord s = NewSaleRecord(customerName, items, paymentMode, code, cashAmount, mpesaAmount, total,
                                tax == 16 ? total / 1.16 : total, etimsCuNo, verified, cashierNote);

  // 9. Sale, stock and inbox link in one write. The unique code column of
  // sales refuses a second sale with the same code even if two writers
  // passed the gate at the same moment.
  int64_t newId = 0;
  const bool written = RunWrite(error, [&](TSqlConnection& c) {
    newId = InsertSaleRow(c, s);
    if (productId > 0) TakeFromStock(c, productId, quantity);
    if (verified && !code.empty()) LinkInboxToSale(c, code, s.sale_no);
  });
  if (!written) return false;
  s.id = static_cast<int32_t>(newId);

  RegisterSaleEtims(s);
  sale = s;
  error.clear();
  return true;
}

bool TShopDB::PassMpesaGate(const std::string& code, double mpesaAmount, bool requireVerified, bool& verified,
                            std::string& error) {
  verified = false;
  if (code.empty()) {
    error = "Please enter the M-Pesa confirmation code so it is locked against reuse.";
    return false;
  }
  std::string status, title, detail;
  double actual = 0;
  VerifyCode(code, mpesaAmount, true, status, title, detail, actual);
  if (status == "VERIFIED") {
    verified = true;
  } else if (status == "REUSED" || status == "SHORT" || (status == "MISSING" && requireVerified)) {
    error = title + " \u2014 " + detail;
    return false;
  }
  return true;
}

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
  s.vat_kes = total - vatable;
  s.etims_cu_no = UpperCase(Trim(etimsCuNo));
  s.verified_mpesa = verified;
  s.cashier_note = Trim(cashierNote);
  s.created_at = platform::NowText("%Y-%m-%d %H:%M:%S");
  s.provider = ProviderOfMode(paymentMode);
  if (!s.provider.empty()) std::swap(s.provider_kes, s.cash_kes);
  return s;
}

std::string TShopDB::ProviderOfMode(const std::string& paymentMode) {
  const std::string mode = Trim(paymentMode);
  if (platform::SameTextIgnoringCase(mode, "Paystack") || platform::SameTextIgnoringCase(mode, "Paystack M-Pesa"))
    return "Paystack";
  if (platform::SameTextIgnoringCase(mode, "PayPal")) return "PayPal";
  return std::string();
}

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
  return c.LastInsertId();
}

void TShopDB::TakeFromStock(TSqlConnection& c, int64_t productId, int64_t quantity) {
  // Stock never goes below 0.
  TQuery w(c,
           "UPDATE products SET stock_qty = CASE WHEN stock_qty >= :q THEN stock_qty - :q ELSE 0 END "
           "WHERE id = :pid;");
  w.BindInt(":q", quantity).BindInt(":pid", productId);
  w.Execute();
}

void TShopDB::LinkInboxToSale(TSqlConnection& c, const std::string& code, const std::string& saleNo) {
  TQuery w(c, "UPDATE mpesa_inbox SET status = 'LINKED', linked_sale_no = :sno WHERE tx_code = :c;");
  w.BindText(":sno", saleNo).BindText(":c", code);
  w.Execute();
}

void TShopDB::RegisterSaleEtims(const TSaleRecord& s) {
  // The register keeps the first record of a CU number; a repeat changes
  // nothing and does not undo the sale.
  if (s.etims_cu_no.empty()) return;
  bool duplicate = false;
  std::string ignored;
  AddEtimsInvoice(s.etims_cu_no, s.sale_no, "", s.total_kes, s.vat_kes, s.created_at, duplicate, ignored);
}

bool TShopDB::GetSale(const std::string& saleNo, TSaleRecord& sale) {
  const std::string number = Trim(saleNo);  // saleNo may be sale.sale_no itself
  sale = TSaleRecord();
  auto q = NewQuery("SELECT * FROM sales WHERE sale_no = :sno LIMIT 1;");
  q->BindText(":sno", number);
  q->Open();
  if (q->Eof()) return false;
  ReadSaleRow(*q, sale);
  return true;
}

bool TShopDB::ClaimInbox(int inboxId, const std::string& itemsTextIn, const std::string& etimsCuNoIn, int taxRate,
                         TSaleRecord& sale, std::string& error) {
  const std::string itemsText = itemsTextIn, etimsCuNo = etimsCuNoIn;  // may be fields of `sale`
  sale = TSaleRecord();
  error.clear();
  std::string code, sender;
  double amount = 0;
  {
    auto q =
        OpenQuery("SELECT * FROM mpesa_inbox WHERE id = " + std::to_string(inboxId) + " AND status = 'UNCLAIMED';");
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
  return CreateSale(0, 1, items, sender, "M-Pesa", code, 0, amount, taxRate, etimsCuNo,
                    "Issued from Unclaimed M-Pesa Inbox", true, sale, error);
}
