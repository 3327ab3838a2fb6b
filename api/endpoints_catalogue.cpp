// "/api/product-update", "/api/product-restock", "/api/product-lookup" and
// "/api/counter-settings": keeping the catalogue true to the shelves, finding
// a scanned item, and the discount the owner allows at the counter.
#include "endpoints.h"

namespace api {

namespace {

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
  const int productId = ReadInt(o, "productID", 0);
  TProductRecord current;
  if (!api.Ledger().GetProduct(productId, current)) return Refuse(reply, "That item is not in the catalogue.");
  std::vector<std::string> barcodes;
  const bool hasBarcodes = ReadTextArray(o, "barcodes", barcodes);
  auto level = o.find("lowStockLevel");
  const bool hasLevel = level != o.end() && level->is_number();
  const int lowStockLevel = hasLevel ? ReadInt(o, "lowStockLevel", -1) : 0;
  std::string error;
  if (!api.Ledger().UpdateProduct(
          productId, ReadText(o, "name", current.item_name), ReadText(o, "category", current.category),
          ReadNumber(o, "unitPrice", current.unit_price), ReadInt(o, "taxRate", current.tax_rate),
          hasBarcodes ? &barcodes : nullptr, hasLevel ? &lowStockLevel : nullptr, error))
    return Refuse(reply, error);
  reply.body["ok"] = true;
}

void HandleProductRestock(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  int64_t stock = 0;
  std::string error;
  if (!api.Ledger().RestockProduct(ReadInt(o, "productID", 0), ReadInt(o, "qty", 0), ReadText(o, "note", ""), stock,
                                   error))
    return Refuse(reply, error);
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

void HandleCounterSettings(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  std::string error;
  if (!api.Ledger().SetMaxLineDiscountPct(ReadNumber(request.object, "maxLineDiscountPct", -1), error))
    return Refuse(reply, error);
  reply.body["ok"] = true;
}

}  // namespace api
