// "/api/product", "/api/sale", "/api/sale-view", "/api/claim-mpesa" and
// "/api/sale-void": the counter. The sale replies carry both receipts, built from the stored sale
// and the settings read at the start of the request. A sale with "lines" is a
// basket of catalogue items; without them the sale is the single-item one.
#include "change_audit.h"
#include "endpoints.h"
#include "staff.h"
#include "ureceipt.h"

namespace api {

namespace {

// Leaves the HTTP status untouched, so callers, RecordPaidPrompt among them, must look at "ok" to
// notice a refusal.
void Refuse(TApiReply& reply, const std::string& error) {
  reply.body["ok"] = false;
  reply.body["error"] = error;
}

// Both forms are built from the same sale, settings and extras, so they cannot disagree with each
// other.
void AddReceipts(TApiReply& reply, const TSaleRecord& sale, const TShopSettings& settings, const TSaleExtras& extras) {
  reply.body["officialHTML"] = TReceiptFormatter::ReceiptHtml(sale, settings, extras);
  reply.body["thermal80mm"] = TReceiptFormatter::ThermalReceipt(sale, settings, extras);
}

// The basket of a sale request: true when "lines" is a non-empty array. Every
// line must be an object; "qty" defaults to 1 and "unitPrice" is optional.
bool ReadBasket(const json& o, std::vector<TBasketLine>& lines, std::string& error) {
  // The result only says whether this is a basket. A malformed line also returns true, with
  // `error` set, so the caller must test `error` before using the lines.
  lines.clear();
  auto it = o.find("lines");
  // A missing, empty or non-array "lines" is no error: the request is then handled as a
  // single-item sale.
  if (it == o.end() || !it->is_array() || it->empty()) return false;
  for (const json& element : *it) {
    TBasketLine line;
    // Returning false here would send a broken basket down the single-item path. The lines are
    // cleared so that no half-read basket is left.
    if (!element.is_object()) {
      error = "Each basket line needs a productID and a qty.";
      lines.clear();
      return true;
    }
    // A missing product becomes 0 and quantities are not range-checked here; both go to the ledger
    // as read.
    line.productId = ReadInt(element, "productID", 0);
    line.quantity = ReadInt(element, "qty", 1);
    auto price = element.find("unitPrice");
    // Only a JSON number counts as a price. A price sent as text, such as "150", is passed over
    // without an error.
    if (price != element.end() && price->is_number()) {
      line.hasUnitPrice = true;
      line.unitPrice = price->get<double>();
    }
    lines.push_back(line);
  }
  return true;
}

void AnswerSale(TApiReply& reply, const TSaleRecord& sale, const TShopSettings& settings, const TSaleExtras& extras) {
  reply.body["ok"] = true;
  reply.body["saleNo"] = sale.sale_no;
  reply.body["totalFormatted"] = TShopDB::FormatKES(sale.total_kes);
  AddReceipts(reply, sale, settings, extras);
  // Sent only when a tender is on record, so a missing "changeKES" differs from a change of 0.
  if (extras.hasTender) reply.body["changeKES"] = extras.changeKES;
}

void HandleBasketSale(TTendaroApiThread& api, const json& o, const std::vector<TBasketLine>& lines, TApiReply& reply) {
  TShopSettings settings = api.Ledger().GetSettings();
  TSaleRecord sale;
  TSaleExtras extras;
  std::string error;
  // The tender goes in with the basket itself, unlike the single-item sale, which records it in a
  // second call after the sale exists.
  bool ok = api.Ledger().CreateBasketSale(
      lines, ReadText(o, "customerName", ""), ReadText(o, "paymentMode", "M-Pesa"), ReadText(o, "mpesaCode", ""),
      ReadNumber(o, "cashKES", 0), ReadNumber(o, "mpesaKES", 0), ReadText(o, "etimsCuNo", ""),
      ReadText(o, "cashierNote", ""), ReadFlag(o, "requireVerified", true), ReadNumber(o, "cashTenderedKES", 0),
      ReadText(o, "providerRef", ""), sale, extras, error);
  if (!ok) return Refuse(reply, error);
  AnswerSale(reply, sale, settings, extras);
}

}  // namespace

void HandleProduct(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  std::string code, error;
  std::vector<std::string> barcodes;
  const bool hasBarcodes = ReadTextArray(o, "barcodes", barcodes);
  const int lowStockLevel = ReadInt(o, "lowStockLevel", 0);
  bool ok;
  // The longer call is made only when barcodes were sent or the low-stock level is not 0. Both
  // calls share the same defaults, such as a tax rate of 16, so a change to one belongs in the
  // other too.
  if (hasBarcodes || lowStockLevel != 0)
    ok = api.Ledger().AddProductWithBarcodes(ReadText(o, "name", ""), ReadText(o, "category", "General"),
                                             ReadNumber(o, "unitPrice", 0), ReadInt(o, "taxRate", 16),
                                             ReadInt(o, "stockQty", 0), barcodes, lowStockLevel, code, error);
  else
    ok = api.Ledger().AddProduct(ReadText(o, "name", ""), ReadText(o, "category", "General"),
                                 ReadNumber(o, "unitPrice", 0), ReadInt(o, "taxRate", 16), ReadInt(o, "stockQty", 0),
                                 code, error);
  if (!ok) return Refuse(reply, error);
  TProductRecord added;
  // Read back so that the audit line carries the stored name, price and stock, not the values as
  // typed. If the item is not found, the audit line is left out but the reply is still a success.
  if (api.Ledger().FindProductByCode(code, added))
    AuditChange(api, request,
                "Item " + added.item_name + " added at " + TShopDB::FormatKES(added.unit_price) + ", stock " +
                    std::to_string(added.stock_qty));
  reply.body["ok"] = true;
  reply.body["code"] = code;
}

void HandleSale(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  std::vector<TBasketLine> lines;
  std::string error;
  if (ReadBasket(o, lines, error)) {
    // ReadBasket has already said this is a basket, so an error ends the request here and never
    // reaches the single-item code.
    if (!error.empty()) return Refuse(reply, error);
    return HandleBasketSale(api, o, lines, reply);
  }
  // The cash tendered must cover a cash part the request states.
  const double tendered = ReadNumber(o, "cashTenderedKES", 0);
  const double cashGiven = ReadNumber(o, "cashKES", 0);
  // Checked before anything is stored, and only when both figures are given. The 0.009 absorbs
  // rounding: for a cash part of 500, a tender of 499.995 passes (500.004), while 499.99 is
  // refused (499.999).
  if (tendered > 0 && cashGiven > 0 && tendered + 0.009 < cashGiven)
    return Refuse(reply, "The cash tendered (" + TShopDB::FormatKES(tendered) + ") does not cover the cash part of " +
                             TShopDB::FormatKES(cashGiven) + ".");

  TShopSettings settings = api.Ledger().GetSettings();
  TSaleRecord sale;
  bool ok = api.Ledger().CreateSale(
      ReadInt(o, "productID", 0), ReadInt(o, "qty", 1), ReadText(o, "itemsDesc", ""), ReadText(o, "customerName", ""),
      ReadText(o, "paymentMode", "M-Pesa"), ReadText(o, "mpesaCode", ""), cashGiven, ReadNumber(o, "mpesaKES", 0),
      ReadInt(o, "taxRate", 16), ReadText(o, "etimsCuNo", ""), ReadText(o, "cashierNote", ""),
      ReadFlag(o, "requireVerified", true), ReadText(o, "providerRef", ""), sale, error);
  if (!ok) return Refuse(reply, error);
  // The sale stands whatever becomes of the tender; a tender that does not
  // cover the cash part the ledger priced is not printed.
  TSaleExtras extras;
  // Goes by the cash part in the stored sale, which may be set even when the request gave no
  // "cashKES". The result is not tested because the sale is already made; AnswerSale looks at the
  // extras to decide whether to give change.
  if (tendered > 0 && sale.cash_kes > 0) api.Ledger().RecordCashTendered(sale.id, tendered, extras, error);
  AnswerSale(reply, sale, settings, extras);
}

void HandleSaleView(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  TShopSettings settings = api.Ledger().GetSettings();
  TSaleRecord sale;
  if (!api.Ledger().GetSale(ReadText(request.object, "saleNo", ""), sale)) return Refuse(reply, "Receipt not found.");
  reply.body["ok"] = true;
  // The extras come from the ledger, since a reprint has no tender in its own request.
  AddReceipts(reply, sale, settings, api.Ledger().GetSaleExtras(sale.id));
}

void HandleClaimMpesa(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  TShopSettings settings = api.Ledger().GetSettings();
  TSaleRecord sale;
  std::string error;
  // Makes a sale out of a payment waiting in the inbox, picked by its row id and not by its code.
  bool ok = api.Ledger().ClaimInbox(ReadInt(o, "inboxID", 0), ReadText(o, "itemsDesc", ""),
                                    ReadText(o, "etimsCuNo", ""), ReadInt(o, "taxRate", 16), sale, error);
  if (!ok) return Refuse(reply, error);
  reply.body["ok"] = true;
  reply.body["saleNo"] = sale.sale_no;
  // Empty extras, because a claimed payment involves no cash tendered at the counter.
  AddReceipts(reply, sale, settings, TSaleExtras());
}

// The name of who voided is worked out from the request's caller and body and is empty when there
// is no manager. It is passed to the ledger along with the reason.
void HandleSaleVoid(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  // Who voided: the signed-in staff member the gate let through.
  const std::string by =
      api.Manager() ? suite::ActingStaffName(*api.Manager(), request.caller, request.parsedBody) : std::string();
  TShopSettings settings = api.Ledger().GetSettings();
  TSaleRecord sale;
  std::string error;
  if (!api.Ledger().VoidSale(ReadText(o, "saleNo", ""), ReadText(o, "reason", ""), by, sale, error))
    return Refuse(reply, error);
  reply.body["ok"] = true;
  reply.body["saleNo"] = sale.sale_no;
  // Taken from the record that VoidSale filled in, so the reply shows what the ledger holds.
  reply.body["voidedBy"] = sale.voided_by;
  reply.body["voidedAt"] = sale.voided_at;
  // Built after the void, from the updated record, so these receipts reflect the voided sale.
  AddReceipts(reply, sale, settings, api.Ledger().GetSaleExtras(sale.id));
}

}  // namespace api
