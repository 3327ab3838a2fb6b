// Catalogue upkeep: barcodes, corrections of a product, receiving stock, the
// low-stock level and the discount the owner lets the cashier give.
#include <algorithm>
#include <string>

#include "amount_bounds.h"
#include "clock.h"
#include "text.h"
#include "udb.h"

using ledger::TQuery;
using ledger::TSqlConnection;
using ledger::TSqlError;
using platform::Trim;
using platform::UpperCase;

namespace {

// Measured in bytes after trimming: 64 is accepted, 65 refused. The refusal text in CheckBarcodes
// spells out the same limit and has to change with it.
constexpr size_t kMaxBarcodeLength = 64;

// Copies the row the query stands on, so the caller must have tested Eof first. The query has to
// select every column named here, which is why the callers use SELECT * or p.*.
void ReadProductRow(const TQuery& q, TProductRecord& p) {
  p.id = static_cast<int32_t>(q.Int("id"));
  p.item_code = q.Text("item_code");
  p.item_name = q.Text("item_name");
  p.category = q.Text("category");
  p.unit_price = q.Float("unit_price");
  p.tax_rate = static_cast<int32_t>(q.Int("tax_rate"));
  p.stock_qty = q.Int("stock_qty");
}

// A barcode is what a scanner types: visible characters, no blanks.
bool BarcodeWellFormed(const std::string& code) {
  if (code.empty() || code.size() > kMaxBarcodeLength) return false;
  // Codes 33 to 126 pass, which leaves out the blank (32) and DEL (127). The bytes of a non-ASCII
  // letter in UTF-8 are refused as well: they are negative where char is signed and above 127
  // where it is not.
  return std::all_of(code.begin(), code.end(), [](char c) { return c > 32 && c < 127; });
}

// 0 is within bounds because it means "no level": WriteLowStockLevel then stores no row.
bool LowStockLevelInBounds(int level) { return level >= 0 && level <= ledger::kMaxStock; }

const char* const kNotInCatalogue = "That item is not in the catalogue.";
const char* const kLowStockLevelRefusal = "Please enter a low-stock level of 0 (none) up to 1,000,000,000 units.";

}  // namespace

// Vets the whole list before anything is written and hands back the trimmed, distinct codes in the
// order given. `productId` is the one product allowed to hold a code already; a product not stored
// yet passes 0. After a refusal `clean` may hold the codes that passed so far, so use it only when
// the result is true.
bool TShopDB::CheckBarcodes(const std::vector<std::string>& barcodes, int64_t productId,
                            std::vector<std::string>& clean, std::string& error) {
  clean.clear();
  for (const std::string& raw : barcodes) {
    const std::string code = Trim(raw);
    if (!BarcodeWellFormed(code)) {
      error = "A barcode is 1 to 64 letters, digits or signs without spaces: \"" + code + "\" is not.";
      return false;
    }
    // A code repeated within one list is kept once, so InsertBarcodes does not write it twice. "A1
    // " and "A1" are the same here after trimming, while "a1" and "A1" stay two barcodes.
    if (std::find(clean.begin(), clean.end(), code) != clean.end()) continue;
    auto q = NewQuery(
        "SELECT p.id, p.item_name FROM product_barcodes b JOIN products p ON p.id = b.product_id "
        "WHERE b.barcode = :b;");
    q->BindText(":b", code);
    q->Open();
    if (!q->Eof() && q->Int("id") != productId) {
      error = "The barcode " + code + " already belongs to " + q->Text("item_name") + ".";
      return false;
    }
    // A barcode must not equal another product's item code either: FindProductByCode tries
    // barcodes first, so that other product could no longer be found by its own code. The
    // upper-casing matches the one in that lookup.
    q->SetSql("SELECT id, item_name FROM products WHERE item_code = :b;");
    q->BindText(":b", UpperCase(code));
    q->Open();
    if (!q->Eof() && q->Int("id") != productId) {
      error = code + " is the item code of " + q->Text("item_name") + ".";
      return false;
    }
    clean.push_back(code);
  }
  return true;
}

// Expects the list CheckBarcodes has cleaned and the connection of the caller's RunWrite block, so
// the codes stand or fall with the rest of that write. An empty list writes nothing.
void TShopDB::InsertBarcodes(TSqlConnection& c, int64_t productId, const std::vector<std::string>& barcodes) {
  TQuery w(c, "INSERT INTO product_barcodes (barcode, product_id) VALUES (:b, :pid);");
  for (const std::string& code : barcodes) {
    w.BindText(":b", code).BindInt(":pid", productId);
    w.Execute();
  }
}

// Replaces the level by deleting the old row and inserting a new one, so no earlier level stays
// beside it. Changing 20 to 35 does both steps; changing 20 to 0 only deletes. Call it inside a
// write block, or a failure between the two steps would lose the old level.
void TShopDB::WriteLowStockLevel(TSqlConnection& c, int64_t productId, int level) {
  TQuery w(c, "DELETE FROM product_stock_levels WHERE product_id = :pid;");
  w.BindInt(":pid", productId);
  w.Execute();
  if (level <= 0) return;
  w.SetSql("INSERT INTO product_stock_levels (product_id, low_stock_level) VALUES (:pid, :lvl);");
  w.BindInt(":pid", productId).BindInt(":lvl", level);
  w.Execute();
}

// Checks the barcodes and the level first, then leaves name, category, price, tax rate and stock
// to AddProduct, which also supplies the item code. `itemCode` stays empty unless the whole write
// succeeded.
bool TShopDB::AddProductWithBarcodes(const std::string& name, const std::string& category, double unitPrice,
                                     int taxRate, int stockQty, const std::vector<std::string>& barcodes,
                                     int lowStockLevel, std::string& itemCode, std::string& error) {
  error.clear();
  itemCode.clear();
  std::vector<std::string> clean;
  if (!CheckBarcodes(barcodes, 0, clean, error)) return false;
  if (!LowStockLevelInBounds(lowStockLevel)) {
    error = kLowStockLevelRefusal;
    return false;
  }
  // The product, its barcodes and its level commit together: a refusal of
  // the product leaves no barcode behind.
  std::string code;
  const bool written = RunWrite(error, [&](TSqlConnection& c) {
    std::string refusal;
    // AddProduct reports a refusal through its return value. Turning it into an exception ends the
    // block here, before any barcode or level is written for a product that does not exist.
    if (!AddProduct(name, category, unitPrice, taxRate, stockQty, code, refusal)) throw TSqlError(refusal);
    // Read straight after AddProduct, because the barcode inserts that follow can change the last
    // id. This relies on the product row being the latest insert on this connection.
    const int64_t productId = c.LastInsertId();
    InsertBarcodes(c, productId, clean);
    WriteLowStockLevel(c, productId, lowStockLevel);
  });
  // `code` is filled before the write has ended, so it is passed on only once the write is known
  // to have succeeded.
  if (written) itemCode = code;
  return written;
}

// The record is reset first, so an unknown id leaves it blank instead of holding the product of an
// earlier call.
bool TShopDB::GetProduct(int64_t productId, TProductRecord& product) {
  product = TProductRecord();
  auto q = OpenQuery("SELECT * FROM products WHERE id = " + std::to_string(productId) + ";");
  if (q->Eof()) return false;
  ReadProductRow(*q, product);
  return true;
}

// Name, category, price and tax rate are replaced on every call, while a null `barcodes` or
// `lowStockLevel` leaves the stored ones alone. An empty barcode list is not the same as null: it
// removes all barcodes of the product. Item code and stock are not changed here.
bool TShopDB::UpdateProduct(int64_t productId, const std::string& name, const std::string& category, double unitPrice,
                            int taxRate, const std::vector<std::string>* barcodes, const int* lowStockLevel,
                            std::string& error) {
  error.clear();
  TProductRecord current;
  if (!GetProduct(productId, current)) {
    error = kNotInCatalogue;
    return false;
  }
  const std::string itemName = Trim(name);
  if (itemName.empty()) {
    error = "Please enter the item or product name.";
    return false;
  }
  // The first test is negated on purpose: NaN makes every comparison false, so `unitPrice <= 0`
  // would let it through.
  if (!(unitPrice > 0) || !ledger::AmountInBounds(unitPrice)) {
    error = "Please enter a unit selling price greater than KES 0 and at most KES 1,000,000,000.";
    return false;
  }
  if (taxRate != 0 && taxRate != 16) {
    error = "Please choose a tax rate of 0 or 16 %.";
    return false;
  }
  if (lowStockLevel && !LowStockLevelInBounds(*lowStockLevel)) {
    error = kLowStockLevelRefusal;
    return false;
  }
  std::vector<std::string> clean;
  if (barcodes && !CheckBarcodes(*barcodes, productId, clean, error)) return false;
  std::string cat = Trim(category);
  if (cat.empty()) cat = "General";

  return RunWrite(error, [&](TSqlConnection& c) {
    TQuery w(c,
             "UPDATE products SET item_name = :name, category = :cat, unit_price = :price, tax_rate = :tax "
             "WHERE id = :pid;");
    w.BindText(":name", itemName)
        .BindText(":cat", cat)
        .BindFloat(":price", unitPrice)
        .BindInt(":tax", taxRate)
        .BindInt(":pid", productId);
    w.Execute();
    if (barcodes) {
      // The old codes must go first. CheckBarcodes lets a product keep its own codes, so they can
      // be in the new list too: going from A, B to B, C deletes both and then inserts B and C.
      w.SetSql("DELETE FROM product_barcodes WHERE product_id = :pid;");
      w.BindInt(":pid", productId);
      w.Execute();
      InsertBarcodes(c, productId, clean);
    }
    if (lowStockLevel) WriteLowStockLevel(c, productId, *lowStockLevel);
  });
}

// Raises the stock and logs the delivery in one write, so the count and its history move together.
// `newStock` stays 0 when the call fails.
bool TShopDB::RestockProduct(int64_t productId, int quantity, const std::string& note, int64_t& newStock,
                             std::string& error) {
  error.clear();
  newStock = 0;
  TProductRecord p;
  if (!GetProduct(productId, p)) {
    error = kNotInCatalogue;
    return false;
  }
  if (!ledger::QuantityInBounds(quantity)) {
    error = "Please enter a quantity received from 1 to 1,000,000.";
    return false;
  }
  // A stock of 0 or less was not counted: the delivery starts the count.
  const int64_t before = p.stock_qty;
  // With 12 in stock and 5 received the result is 17; with -3 in stock it is 5, not 2.
  const int64_t after = std::max<int64_t>(before, 0) + quantity;
  if (after > ledger::kMaxStock) {
    error = "The stock of " + p.item_name + " would pass 1,000,000,000 units.";
    return false;
  }
  const bool written = RunWrite(error, [&](TSqlConnection& c) {
    TQuery w(c, "UPDATE products SET stock_qty = :after WHERE id = :pid;");
    w.BindInt(":after", after).BindInt(":pid", productId);
    w.Execute();
    // `stock_before` keeps the figure as it was stored, even below 0. A delivery of 5 on a stock
    // of -3 is logged as before -3, after 5, so a reader of this table cannot expect before + qty
    // to equal after.
    w.SetSql(
        "INSERT INTO stock_deliveries (product_id, qty, stock_before, stock_after, note, received_at) "
        "VALUES (:pid, :qty, :before, :after, :note, :at);");
    w.BindInt(":pid", productId)
        .BindInt(":qty", quantity)
        .BindInt(":before", before)
        .BindInt(":after", after)
        .BindText(":note", Trim(note))
        .BindText(":at", platform::NowText("%Y-%m-%d %H:%M:%S"));
    w.Execute();
  });
  if (written) newStock = after;
  return written;
}

// Resolves a scanned or typed code in two steps: as a barcode, exactly as written, then as an item
// code in upper case. The barcode wins if both would match. When nothing matches, `product` is
// left blank.
bool TShopDB::FindProductByCode(const std::string& codeIn, TProductRecord& product) {
  product = TProductRecord();
  const std::string code = Trim(codeIn);
  if (code.empty()) return false;
  auto q = NewQuery("SELECT p.* FROM product_barcodes b JOIN products p ON p.id = b.product_id WHERE b.barcode = :b;");
  q->BindText(":b", code);
  q->Open();
  if (q->Eof()) {
    // The same query object is used again, so whichever lookup matched, `q` stands on the row that
    // is read below.
    q->SetSql("SELECT * FROM products WHERE item_code = :c;");
    q->BindText(":c", UpperCase(code));
    q->Open();
    if (q->Eof()) return false;
  }
  ReadProductRow(*q, product);
  return true;
}

// Without a settings row the limit is 0 %, so no discount is allowed until one has been set.
double TShopDB::MaxLineDiscountPct() {
  auto q = OpenQuery("SELECT max_line_discount_pct FROM counter_settings WHERE id = 1;");
  return q->Eof() ? 0.0 : q->Float("max_line_discount_pct");
}

// The null pointer leaves the credit limit as it is stored.
bool TShopDB::SetMaxLineDiscountPct(double percent, std::string& error) {
  return SetCounterSettings(&percent, nullptr, error);
}

// The 5000 applies only while the settings row is missing. A stored 0 is returned as 0, which
// stands for "no cap" and not for "no credit".
double TShopDB::CreditLimitWithoutManagerKES() {
  auto q = OpenQuery("SELECT credit_limit_without_manager_kes FROM counter_settings WHERE id = 1;");
  return q->Eof() ? 5000.0 : q->Float("credit_limit_without_manager_kes");
}

// Either pointer may be null to leave that setting alone. Both values are checked before the write
// starts, so one bad value refuses the pair and neither is stored.
bool TShopDB::SetCounterSettings(const double* maxLineDiscountPct, const double* creditLimitWithoutManagerKES,
                                 std::string& error) {
  error.clear();
  // The finiteness test is needed for NaN, which is neither below 0 nor above 100 and would pass
  // the two range tests.
  if (maxLineDiscountPct &&
      (!std::isfinite(*maxLineDiscountPct) || *maxLineDiscountPct < 0 || *maxLineDiscountPct > 100)) {
    error = "Please enter a discount from 0 to 100 %.";
    return false;
  }
  if (creditLimitWithoutManagerKES && !ledger::AmountInBounds(*creditLimitWithoutManagerKES)) {
    error = "Please enter a credit limit from KES 0 (no cap) to KES 1,000,000,000.";
    return false;
  }
  return RunWrite(error, [&](TSqlConnection& c) {
    // An UPDATE on a missing row changes nothing and raises no error, so row 1 is made sure of
    // first. If it exists, IGNORE keeps its values; if it is new, a setting not given here starts
    // from the column's default.
    TQuery w(c, "INSERT OR IGNORE INTO counter_settings (id) VALUES (1);");
    w.Execute();
    if (maxLineDiscountPct) {
      w.SetSql("UPDATE counter_settings SET max_line_discount_pct = :pct WHERE id = 1;");
      w.BindFloat(":pct", *maxLineDiscountPct);
      w.Execute();
    }
    if (creditLimitWithoutManagerKES) {
      w.SetSql("UPDATE counter_settings SET credit_limit_without_manager_kes = :cap WHERE id = 1;");
      w.BindFloat(":cap", *creditLimitWithoutManagerKES);
      w.Execute();
    }
  });
}
