// "/api/product-update", "/api/product-restock", "/api/product-lookup" and
// "/api/counter-settings": keeping the catalogue true to the shelves, finding
// a scanned item, and the discount the owner allows at the counter.
#include "change_audit.h"
#include "endpoints.h"

namespace api {

namespace {

// Leaves reply.status alone, so these refusals are told apart by "ok" being false. It returns
// void, which lets handlers refuse and leave in one return statement.
void Refuse(TApiReply& reply, const std::string& error) {
  reply.body["ok"] = false;
  reply.body["error"] = error;
}

}  // namespace

ojson ProductJson(const TProductRecord& p) {
  ojson o = ojson::object();
  o["id"] = p.id;
  o["code"] = p.item_code;
  o["name"] = p.item_name;
  o["category"] = p.category;
  o["unitPrice"] = p.unit_price;
  o["taxRate"] = p.tax_rate;
  o["stockQty"] = p.stock_qty;
  return o;
}

// Members left out keep the product's current values; "barcodes" (when
// given) replaces its barcodes, "lowStockLevel" its low-stock level.
void HandleProductUpdate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  // A missing productID becomes 0 and goes through the same catalogue lookup as a given one.
  const int productId = ReadInt(o, "productID", 0);
  TProductRecord current;
  // This copy is taken before the update for two uses: it supplies the values of members left out,
  // and it keeps the old price for the audit entry.
  if (!api.Ledger().GetProduct(productId, current)) return Refuse(reply, "That item is not in the catalogue.");
  std::vector<std::string> barcodes;
  const bool hasBarcodes = ReadTextArray(o, "barcodes", barcodes);
  auto level = o.find("lowStockLevel");
  // Only a JSON number counts as a level; null or a text such as "5" is treated as left out, so
  // the stored level stays.
  const bool hasLevel = level != o.end() && level->is_number();
  const int lowStockLevel = hasLevel ? ReadInt(o, "lowStockLevel", -1) : 0;
  std::string error;
  // A null pointer means "not given", which keeps an omitted barcode list distinct from an empty
  // one that was sent.
  if (!api.Ledger().UpdateProduct(
          productId, ReadText(o, "name", current.item_name), ReadText(o, "category", current.category),
          ReadNumber(o, "unitPrice", current.unit_price), ReadInt(o, "taxRate", current.tax_rate),
          hasBarcodes ? &barcodes : nullptr, hasLevel ? &lowStockLevel : nullptr, error))
    return Refuse(reply, error);
  // Reads the item again so the entry shows the name and price as stored, not as requested. An
  // update that leaves the price equal writes no entry.
  TProductRecord updated;
  if (api.Ledger().GetProduct(productId, updated) && updated.unit_price != current.unit_price)
    AuditChange(api, request,
                "Price of " + updated.item_name + " changed from " + TShopDB::FormatKES(current.unit_price) + " to " +
                    TShopDB::FormatKES(updated.unit_price));
  reply.body["ok"] = true;
}

void HandleProductRestock(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  const int productId = ReadInt(o, "productID", 0);
  const int quantity = ReadInt(o, "qty", 0);
  const std::string note = ReadText(o, "note", "");
  int64_t stock = 0;
  std::string error;
  // The ledger fills in the stock after the movement, which serves both the audit entry and the
  // reply.
  if (!api.Ledger().RestockProduct(productId, quantity, note, stock, error)) return Refuse(reply, error);
  TProductRecord product;
  // The product is read only for its name. With quantity 12, note "delivery" and a resulting stock
  // of 30, the entry ends in ": +12 (restock: delivery), now 30". If the read fails, the entry is
  // skipped but the restock is still reported as done.
  if (api.Ledger().GetProduct(productId, product))
    AuditChange(api, request,
                "Stock of " + product.item_name + ": " + SignedUnits(quantity) + " (restock" +
                    (note.empty() ? std::string() : ": " + note) + "), now " + std::to_string(stock));
  reply.body["ok"] = true;
  reply.body["stockQty"] = stock;
}

void HandleProductLookup(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const std::string code = ReadText(request.object, "code", "");
  TProductRecord product;
  if (!api.Ledger().FindProductByCode(code, product))
    return Refuse(reply, "No catalogue item has the code " + code + ".");
  reply.body["ok"] = true;
  reply.body["product"] = ProductJson(product);
}

// Each member given is set; one of another kind is refused with the
// setting's own message. A request with neither asks for the discount.
void HandleCounterSettings(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  const bool hasCap = o.contains("creditLimitWithoutManagerKES");
  // With only the credit limit given, hasCap is true and hasDiscount false, so the discount is
  // left alone. With neither, hasDiscount is true and the -1 fallback goes to the ledger as the
  // discount.
  const bool hasDiscount = o.contains("maxLineDiscountPct") || !hasCap;
  const double discount = ReadNumber(o, "maxLineDiscountPct", -1);
  const double cap = ReadNumber(o, "creditLimitWithoutManagerKES", -1);
  // Both old values must be read before the set call, or the comparisons below would find no
  // change and log nothing.
  const double discountBefore = api.Ledger().MaxLineDiscountPct();
  const double capBefore = api.Ledger().CreditLimitWithoutManagerKES();
  std::string error;
  if (!api.Ledger().SetCounterSettings(hasDiscount ? &discount : nullptr, hasCap ? &cap : nullptr, error))
    return Refuse(reply, error);
  if (hasDiscount && discount != discountBefore)
    AuditChange(api, request,
                "Largest counter discount changed from " + TShopDB::FormatMoney(discountBefore) + " % to " +
                    TShopDB::FormatMoney(discount) + " %");
  if (hasCap && cap != capBefore) {
    // Zero or less is shown as "no cap", so going from 5000 to 0 reads as a change from the
    // formatted 5000 to "no cap".
    auto shown = [](double kes) { return kes > 0 ? TShopDB::FormatKES(kes) : std::string("no cap"); };
    AuditChange(api, request,
                "Credit limit allowed without a manager changed from " + shown(capBefore) + " to " + shown(cap));
  }
  reply.body["ok"] = true;
}

}  // namespace api
