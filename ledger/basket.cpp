// Basket sales: several catalogue items on one payment, each line priced from
// the catalogue, and the cash the customer hands over with the change.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "amount_bounds.h"
#include "clock.h"
#include "pricing.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using platform::Trim;

namespace {

// The refusal message in CreateBasketSale spells out 200 itself, so the two must change together.
constexpr size_t kMaxBasketLines = 200;

// Writes on the caller's connection, so the row belongs to the same write as its sale. Name,
// prices and tax rate are stored with the line, and GetSaleExtras reads them back from here
// without consulting the catalogue.
void InsertLine(TSqlConnection& c, int64_t saleId, const TSaleLine& line) {
  TQuery w(c,
           "INSERT INTO sale_lines (sale_id, product_id, item_name, qty, unit_price, list_price, tax_rate, line_total) "
           "VALUES (:sale, :pid, :name, :qty, :price, :list, :tax, :total);");
  w.BindInt(":sale", saleId)
      .BindInt(":pid", line.productId)
      .BindText(":name", line.itemName)
      .BindInt(":qty", line.quantity)
      .BindFloat(":price", line.unitPrice)
      .BindFloat(":list", line.listPrice)
      .BindInt(":tax", line.taxRate)
      .BindFloat(":total", line.lineTotal);
  w.Execute();
}

// Expects amounts that have passed CheckTender; nothing is checked again here.
void InsertTender(TSqlConnection& c, int64_t saleId, double tendered, double change) {
  TQuery w(c, "INSERT INTO sale_cash_tendered (sale_id, tendered_kes, change_kes) VALUES (:sale, :t, :c);");
  w.BindInt(":sale", saleId).BindFloat(":t", tendered).BindFloat(":c", change);
  w.Execute();
}

// The tender against a cash part: refused when it does not cover it. A sale
// without a cash part keeps no tender.
bool CheckTender(double tendered, double cashPart, TSaleExtras& extras, std::string& error) {
  // Cleared first so that every early return leaves no tender. Callers must look at hasTender as
  // well as the result, because true can also mean that there is nothing to record.
  extras.hasTender = false;
  if (!ledger::AmountInBounds(tendered)) {
    error = "Please enter the cash tendered as an amount from KES 0 to KES 1,000,000,000.";
    return false;
  }
  // Anything under a cent counts as zero: no tender was given, or there is no cash part to cover.
  if (tendered <= 0.009 || cashPart <= 0.009) return true;
  // The margin of 0.009 absorbs rounding but not a whole cent: for a cash part of 500, a tender of
  // 499.992 passes and 499.99 is refused.
  if (tendered + 0.009 < cashPart) {
    error = "The cash tendered (" + TShopDB::FormatKES(tendered) + ") does not cover the cash part of " +
            TShopDB::FormatKES(cashPart) + ".";
    return false;
  }
  extras.hasTender = true;
  extras.tenderedKES = tendered;
  // A tender of 1,000 for a cash part of 649.50 gives 350.50 change. One that passed only through
  // the margin, such as 499.992 for 500, would round to -0.01 and is held at 0.
  extras.changeKES = std::max(0.0, ledger::ToCents(tendered - cashPart));
  return true;
}

// The two parts of a basket's payment. Cash and M-Pesa take the whole total
// (as a merchant account's payment does, in the place of cash);
// a split keeps the parts given when they add up to it, or completes the one
// part given with the rest.
bool SplitPayment(const std::string& mode, double total, double cashGiven, double mpesaGiven, double& cash,
                  double& mpesa, std::string& error) {
  // The parts given are ignored in the single-payment modes. Any mode that is neither these nor a
  // merchant account's falls through to the split rules below.
  if (platform::SameTextIgnoringCase(mode, "Cash") || !TShopDB::ProviderOfMode(mode).empty()) {
    cash = total;
    mpesa = 0;
    return true;
  }
  if (platform::SameTextIgnoringCase(mode, "M-Pesa")) {
    cash = 0;
    mpesa = total;
    return true;
  }
  if (!ledger::AmountInBounds(cashGiven) || !ledger::AmountInBounds(mpesaGiven)) {
    error = "Please enter the cash and M-Pesa parts as amounts from KES 0 to KES 1,000,000,000.";
    return false;
  }
  const bool hasCash = cashGiven > 0.009, hasMpesa = mpesaGiven > 0.009;
  if (!hasCash && !hasMpesa) {
    error = "Please enter the cash or the M-Pesa part of the split payment.";
    return false;
  }
  // With a total of 1,000 and only 400 M-Pesa given, cash becomes 600. When both parts are given
  // they are kept as they are, and the sum test below decides.
  cash = hasCash ? cashGiven : ledger::ToCents(total - mpesaGiven);
  mpesa = hasMpesa ? mpesaGiven : ledger::ToCents(total - cashGiven);
  // A lone part larger than the total makes the other negative: 1,200 M-Pesa on a total of 1,000
  // leaves cash at -200 and is refused. Two given parts of 300 and 800 fail on the sum instead.
  if (cash < -0.009 || mpesa < -0.009 || std::fabs(cash + mpesa - total) > 0.01) {
    error = "The cash and M-Pesa parts (" + TShopDB::FormatKES(cashGiven + mpesaGiven) +
            ") must add up to the basket total of " + TShopDB::FormatKES(total) + ".";
    return false;
  }
  cash = std::max(cash, 0.0);
  mpesa = std::max(mpesa, 0.0);
  return true;
}

}  // namespace

// The form for payments without a merchant account reference: it passes an empty one on.
bool TShopDB::CreateBasketSale(const std::vector<TBasketLine>& lines, const std::string& customerName,
                               const std::string& paymentMode, const std::string& mpesaCode, double cashAmount,
                               double mpesaAmount, const std::string& etimsCuNo, const std::string& cashierNote,
                               bool requireVerified, double cashTendered, TSaleRecord& sale, TSaleExtras& extras,
                               std::string& error) {
  return CreateBasketSale(lines, customerName, paymentMode, mpesaCode, cashAmount, mpesaAmount, etimsCuNo, cashierNote,
                          requireVerified, cashTendered, "", sale, extras, error);
}

// Checks run in order of dependence: lines are priced to get the total, the total is split into
// payment parts, and the tender is held against the cash part. Nothing is written until all of
// them pass, and the outputs are filled only after the write succeeds, so a refusal leaves sale
// and extras empty.
bool TShopDB::CreateBasketSale(const std::vector<TBasketLine>& linesIn, const std::string& customerNameIn,
                               const std::string& paymentModeIn, const std::string& mpesaCodeIn, double cashAmount,
                               double mpesaAmount, const std::string& etimsCuNoIn, const std::string& cashierNoteIn,
                               bool requireVerified, double cashTendered, const std::string& providerRefIn,
                               TSaleRecord& sale, TSaleExtras& extras, std::string& error) {
  // Copied before the outputs are cleared: a caller may pass fields of them.
  const std::vector<TBasketLine> lines = linesIn;
  const std::string customerName = customerNameIn, paymentMode = paymentModeIn, mpesaCode = mpesaCodeIn,
                    etimsCuNo = etimsCuNoIn, cashierNote = cashierNoteIn, providerRef = providerRefIn;
  sale = TSaleRecord();
  extras = TSaleExtras();
  error.clear();
  if (lines.empty()) {
    error = "Please add at least one item to the basket.";
    return false;
  }
  if (lines.size() > kMaxBasketLines) {
    error = "A basket holds at most 200 lines.";
    return false;
  }

  // Every line priced from the catalogue; the VAT of each at its own rate.
  const double maxDiscountPct = MaxLineDiscountPct();
  // Built up locally and copied to the caller's extras only at the end, since any later step may
  // still refuse the basket.
  TSaleExtras out;
  std::map<int64_t, int64_t> unitsWanted;  // over all lines of a product
  std::map<int64_t, TProductRecord> products;
  std::string items;
  double total = 0, vatable = 0;
  for (const TBasketLine& in : lines) {
    TProductRecord p;
    if (in.productId <= 0 || !GetProduct(in.productId, p)) {
      error = "An item in the basket is not in the catalogue (id " + std::to_string(in.productId) + ").";
      return false;
    }
    if (!ledger::QuantityInBounds(in.quantity)) {
      error = "Please enter a quantity from 1 to 1,000,000 for " + p.item_name + ".";
      return false;
    }
    double price = p.unit_price;
    if (in.hasUnitPrice) {
      // The asked price is rounded to cents before it is judged, so the price tested is the one
      // that would be charged. Infinities and NaN are turned away before the rounding.
      if (!std::isfinite(in.unitPrice) ||
          !ledger::PriceAllowed(ledger::ToCents(in.unitPrice), p.unit_price, maxDiscountPct)) {
        error = ledger::PriceRefusal(p, maxDiscountPct);
        return false;
      }
      // Whatever PriceAllowed accepts, the customer is not charged more than the catalogue price.
      price = std::min(ledger::ToCents(in.unitPrice), p.unit_price);
    }
    TSaleLine line;
    line.productId = p.id;
    line.itemName = p.item_name;
    line.quantity = in.quantity;
    line.unitPrice = price;
    line.listPrice = p.unit_price;
    // Only 16 is kept as a taxed rate; any other value in the catalogue is recorded as 0.
    line.taxRate = p.tax_rate == 16 ? 16 : 0;
    line.lineTotal = price * in.quantity;
    total += line.lineTotal;
    // Prices include VAT, so it is divided out of taxed lines, while untaxed lines count in full.
    // A line of 1,160 at 16 adds 1,000 and an untaxed line of 500 adds 500: the total is 1,660,
    // vatable is 1,500, and the difference of 160 is the VAT.
    vatable += line.taxRate == 16 ? line.lineTotal / 1.16 : line.lineTotal;
    if (!items.empty()) items += ", ";
    items += BasketLineText(line);
    unitsWanted[p.id] += in.quantity;
    // Kept so that the stock check after the loop uses the record already read.
    products[p.id] = p;
    out.lines.push_back(line);
  }
  // Tested on the sum, since lines that are each within bounds can together exceed the limit.
  if (!ledger::AmountInBounds(total)) {
    error = "A sale may come to at most KES 1,000,000,000.00.";
    return false;
  }

  // Counted stock must hold every unit of every line; uncounted stock (0 or
  // less) never blocks.
  for (const auto& [productId, units] : unitsWanted) {
    const TProductRecord& p = products[productId];
    // Units are compared per product, not per line: with 5 in stock, lines of 3 and 4 of the same
    // item need 7 and are refused, though either would fit alone.
    if (p.stock_qty > 0 && p.stock_qty < units) {
      error = "Only " + std::to_string(p.stock_qty) + " units left in stock for " + p.item_name + ".";
      return false;
    }
  }

  // This has to come before the tender check, which needs the cash part worked out here.
  double cash = 0, mpesa = 0;
  if (!SplitPayment(paymentMode, total, cashAmount, mpesaAmount, cash, mpesa, error)) return false;
  // Money paid into a merchant account is handed over to nobody at the counter.
  if (!CheckTender(cashTendered, TShopDB::ProviderOfMode(paymentMode).empty() ? cash : 0, out, error)) return false;

  // The M-Pesa code is left blank and the verified flag false on purpose; the gate's verdict
  // supplies both inside the write.
  TSaleRecord s =
      NewSaleRecord(customerName, items, paymentMode, "", cash, mpesa, total, vatable, etimsCuNo, false, cashierNote);

  // The sale, its lines, the stock of every item, the payment's link and
  // the tender: one write behind the payment gate, all or nothing.
  const TPayment payment{mpesaCode, mpesa, requireVerified, paymentMode, providerRef};
  const bool written = WriteThroughGate(
      payment,
      [&](TSqlConnection& c, const TGateVerdict& verdict) {
        s.mpesa_code = verdict.code;
        s.verified_mpesa = verdict.verified;
        // The sale row goes in first because the line, stock and tender rows all carry its id.
        s.id = static_cast<int32_t>(InsertSaleRow(c, s));
        for (const TSaleLine& line : out.lines) InsertLine(c, s.id, line);
        // One stock movement per product, with the units of repeated lines already added together.
        for (const auto& [productId, units] : unitsWanted) TakeFromStock(c, s.id, productId, units);
        if (out.hasTender) InsertTender(c, s.id, out.tenderedKES, out.changeKES);
        return s.sale_no;
      },
      error);
  if (!written) return false;

  // Reached only once the sale is recorded, with the id and code filled in during the write. Its
  // outcome does not alter the result returned here.
  RegisterSaleEtims(s);
  sale = s;
  extras = out;
  error.clear();
  return true;
}

// The item name goes in as it stands, so a comma inside it looks the same as the separator between
// lines. Code that needs the separate values should read the sale_lines rows instead of splitting
// this text.
std::string TShopDB::BasketLineText(const TSaleLine& line) {
  return std::to_string(line.quantity) + " x " + line.itemName + " (@ " + FormatMoney(line.unitPrice) + ")";
}

// A sale with no line rows and no tender row gives empty extras, not an error.
TSaleExtras TShopDB::GetSaleExtras(int64_t saleId) {
  TSaleExtras extras;
  auto q = NewQuery("SELECT * FROM sale_lines WHERE sale_id = :sale ORDER BY id;");
  q->BindInt(":sale", saleId);
  for (q->Open(); !q->Eof(); q->Next()) {
    TSaleLine line;
    line.productId = static_cast<int32_t>(q->Int("product_id"));
    line.itemName = q->Text("item_name");
    line.quantity = static_cast<int32_t>(q->Int("qty"));
    line.unitPrice = q->Float("unit_price");
    line.listPrice = q->Float("list_price");
    line.taxRate = static_cast<int32_t>(q->Int("tax_rate"));
    line.lineTotal = q->Float("line_total");
    extras.lines.push_back(line);
  }
  // The same query object takes the second statement once the lines are read, and the sale id is
  // bound again for it.
  q->SetSql("SELECT tendered_kes, change_kes FROM sale_cash_tendered WHERE sale_id = :sale;");
  q->BindInt(":sale", saleId);
  q->Open();
  if (!q->Eof()) {
    extras.hasTender = true;
    extras.tenderedKES = q->Float("tendered_kes");
    extras.changeKES = q->Float("change_kes");
  }
  return extras;
}

// Adds a tender to a sale already recorded, judged against the cash part stored with it. On
// success only the tender fields of extras change, so lines the caller has loaded stay in place.
bool TShopDB::RecordCashTendered(int64_t saleId, double tendered, TSaleExtras& extras, std::string& error) {
  error.clear();
  auto q = OpenQuery("SELECT cash_kes FROM sales WHERE id = " + std::to_string(saleId) + ";");
  if (q->Eof()) {
    error = "Receipt not found.";
    return false;
  }
  const double cashPart = q->Float("cash_kes");
  // Ends this read before the write further down; the cash part has been copied out by then.
  q.reset();
  if (!OpenQuery("SELECT sale_id FROM sale_voids WHERE sale_id = " + std::to_string(saleId) + ";")->Eof()) {
    error = "A void sale cannot be changed.";
    return false;
  }
  // CheckTender clears hasTender as it starts, so it works on a local copy and a refusal leaves
  // the caller's extras as they were.
  TSaleExtras checked;
  if (!CheckTender(tendered, cashPart, checked, error)) return false;
  // A zero tender or a sale without a cash part succeeds without writing a row.
  if (!checked.hasTender) return true;
  if (!RunWrite(error, [&](TSqlConnection& c) { InsertTender(c, saleId, checked.tenderedKES, checked.changeKES); }))
    return false;
  extras.hasTender = true;
  extras.tenderedKES = checked.tenderedKES;
  extras.changeKES = checked.changeKES;
  return true;
}
