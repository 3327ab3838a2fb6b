// Catalogue upkeep: barcodes (unique, found by a scan or an item code),
// corrections of a product, receiving stock, and the low-stock level.
#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;

namespace {

// Fixture for the catalogue tests. They change products through the ledger's own calls, then check
// the rows directly with Count and Barcodes, so a call that reports success but stores something
// else is still caught.
class CatalogueTest : public LedgerTest {
 protected:
  // Fixes the time that a delivery is stamped with, which the restock test compares to the second.
  PinnedClock clock_{2025, 3, 14, 10, 30, 5};

  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  // Adds a product with barcodes and returns its id (0 when refused).
  int Product(const std::string& name, std::vector<std::string> barcodes = {}, int stock = 0, int level = 0) {
    std::string code, error;
    // Reports a refusal as 0 and not as a test failure, so a test that depends on the product has
    // to check the id itself. Price and tax are fixed at 100 and 16 %, as these tests don't vary
    // them here.
    if (!db_->AddProductWithBarcodes(name, "Groceries", 100, 16, stock, barcodes, level, code, error)) return 0;
    return static_cast<int>(db_->OpenQuery("SELECT MAX(id) AS n FROM products;")->Int("n"));
  }
  // Returns the barcodes sorted as text and joined by commas, so the expected string does not
  // depend on the order of insertion. COALESCE turns the NULL that group_concat gives for no rows
  // into an empty string.
  std::string Barcodes(int productId) {
    return db_
        ->OpenQuery(
            "SELECT COALESCE(group_concat(barcode, ','), '') AS b FROM (SELECT barcode FROM product_barcodes "
            "WHERE product_id = " +
            std::to_string(productId) + " ORDER BY barcode);")
        ->Text("b");
  }
};

TEST_F(CatalogueTest, BarcodesAreUniqueAndFindTheirProduct) {
  // The first two are the same barcode once the spaces are trimmed, so three inputs leave two
  // rows.
  const int sugar = Product("Sugar 1kg", {" 6161101600019 ", "6161101600019", "SUG-1"});
  ASSERT_GT(sugar, 0);
  EXPECT_EQ(Barcodes(sugar), "6161101600019,SUG-1");  // trimmed, a repeat kept once

  std::string code, error;
  // In the first case a free barcode comes before the taken one, so the list has to be refused as
  // a whole. The item code is matched in any case, itm-0001 against ITM-0001, and 65 characters is
  // one more than the limit.
  struct Case {
    const char* label;
    std::vector<std::string> barcodes;
    std::string message;
  } refusals[] = {
      {"taken by another product",
       {"5000112637922", "6161101600019"},
       "The barcode 6161101600019 already belongs to Sugar 1kg."},
      {"an item code of another product", {"itm-0001"}, "itm-0001 is the item code of Sugar 1kg."},
      {"blank", {"  "}, "A barcode is 1 to 64 letters, digits or signs without spaces: \"\" is not."},
      {"with a space",
       {"616 110"},
       "A barcode is 1 to 64 letters, digits or signs without spaces: \"616 110\" is not."},
      {"too long",
       {std::string(65, '7')},
       "A barcode is 1 to 64 letters, digits or signs without spaces: \"" + std::string(65, '7') + "\" is not."},
  };
  for (const Case& c : refusals) {
    EXPECT_FALSE(db_->AddProductWithBarcodes("Milk", "", 65, 0, 0, c.barcodes, 0, code, error)) << c.label;
    EXPECT_EQ(error, c.message) << c.label;
    // No item code is handed out for a product that was not added.
    EXPECT_EQ(code, "") << c.label;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM products;"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM product_barcodes;"), 2);

  // A refusal of the product itself leaves no barcode behind.
  EXPECT_FALSE(db_->AddProductWithBarcodes("  ", "", 65, 0, 0, {"5000112637922"}, 0, code, error));
  EXPECT_EQ(error, "Please enter the item or product name.");
  // The barcode in that call was valid and free, so it would have been stored had the barcodes
  // been written without regard to the product's own checks.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM product_barcodes;"), 2);

  // Look-up: a barcode exactly, an item code in any case, nothing else.
  struct Lookup {
    const char* code;
    // 0 stands for "not found". The pair to note is sug-1 and itm-0001: a barcode must match in
    // its exact case, an item code need not.
    int productId;
  } lookups[] = {{"6161101600019", sugar}, {" SUG-1 ", sugar}, {"itm-0001", sugar}, {"sug-1", 0}, {"", 0},
                 {"ITM-0099", 0}};
  for (const Lookup& l : lookups) {
    TProductRecord p;
    EXPECT_EQ(db_->FindProductByCode(l.code, p), l.productId != 0) << l.code;
    // On a miss the record keeps the id 0 it started with, so a caller doesn't get a half-filled
    // product.
    EXPECT_EQ(p.id, l.productId) << l.code;
    if (l.productId) {
      EXPECT_EQ(p.item_name, "Sugar 1kg") << l.code;
    }
  }
}

TEST_F(CatalogueTest, UpdateCorrectsAProductAndReplacesItsBarcodes) {
  const int sugar = Product("Sugar 1kg", {"111", "222"});
  const int milk = Product("Milk", {"333"});
  std::string error;
  const std::vector<std::string> barcodes{"222", "444"};
  const int level = 5;
  // Barcodes and level are passed as pointers so that "not given" differs from "empty" or 0. The
  // list given replaces the old one: 111 goes, 444 is new, and 222 stays without being refused as
  // taken, since it already belongs to this product.
  ASSERT_TRUE(db_->UpdateProduct(sugar, " Sugar 2kg ", "", 350, 0, &barcodes, &level, error)) << error;
  TProductRecord p;
  ASSERT_TRUE(db_->GetProduct(sugar, p));
  EXPECT_EQ(p.item_name, "Sugar 2kg");
  // A blank category is stored as General.
  EXPECT_EQ(p.category, "General");
  EXPECT_DOUBLE_EQ(p.unit_price, 350);
  EXPECT_EQ(p.tax_rate, 0);
  EXPECT_EQ(p.item_code, "ITM-0001");  // the item code never changes
  EXPECT_EQ(Barcodes(sugar), "222,444");
  // Product 1 is the sugar, the first one added in this test.
  EXPECT_EQ(Count("SELECT low_stock_level AS n FROM product_stock_levels WHERE product_id = 1;"), 5);

  // Without barcodes or a level given, both stay; a level of 0 clears it.
  ASSERT_TRUE(db_->UpdateProduct(sugar, "Sugar 2kg", "Groceries", 340, 16, nullptr, nullptr, error)) << error;
  EXPECT_EQ(Barcodes(sugar), "222,444");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM product_stock_levels;"), 1);
  // A pointer to 0 clears the level, while the null pointer in the call above left it alone.
  // Clearing removes the row and does not store a 0.
  const int none = 0;
  ASSERT_TRUE(db_->UpdateProduct(sugar, "Sugar 2kg", "Groceries", 340, 16, nullptr, &none, error)) << error;
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM product_stock_levels;"), 0);

  const std::vector<std::string> taken{"333"};
  const int negative = -1;
  struct Case {
    const char* label;
    int productId;
    const char* name;
    double price;
    int tax;
    const std::vector<std::string>* barcodes;
    const int* level;
    const char* message;
  } cases[] = {
      {"missing product", 99, "X", 10, 16, nullptr, nullptr, "That item is not in the catalogue."},
      {"blank name", sugar, " ", 10, 16, nullptr, nullptr, "Please enter the item or product name."},
      {"zero price", sugar, "X", 0, 16, nullptr, nullptr,
       "Please enter a unit selling price greater than KES 0 and at most KES 1,000,000,000."},
      {"price beyond the bound", sugar, "X", 1e12, 16, nullptr, nullptr,
       "Please enter a unit selling price greater than KES 0 and at most KES 1,000,000,000."},
      {"other tax rate", sugar, "X", 10, 8, nullptr, nullptr, "Please choose a tax rate of 0 or 16 %."},
      {"negative level", sugar, "X", 10, 16, nullptr, &negative,
       "Please enter a low-stock level of 0 (none) up to 1,000,000,000 units."},
      {"barcode of another product", sugar, "X", 10, 16, &taken, nullptr, "The barcode 333 already belongs to Milk."},
  };
  // The cases after the first aim at an existing product and are wrong in one value each, so the
  // message shows that this value was the one checked.
  for (const Case& c : cases) {
    EXPECT_FALSE(db_->UpdateProduct(c.productId, c.name, "", c.price, c.tax, c.barcodes, c.level, error)) << c.label;
    EXPECT_EQ(error, c.message) << c.label;
  }
  ASSERT_TRUE(db_->GetProduct(sugar, p));
  // None of the refused calls has written the name X or its price of 10: the values of the last
  // good update still stand.
  EXPECT_EQ(p.item_name, "Sugar 2kg");
  EXPECT_DOUBLE_EQ(p.unit_price, 340);
  EXPECT_EQ(Barcodes(milk), "333");
}

TEST_F(CatalogueTest, RestockAddsToCountedStockStartsUncountedStockAndLogsTheDelivery) {
  const int counted = Product("Sugar 1kg", {}, 4);
  const int uncounted = Product("Milk", {}, 0);
  // A product is never added with a negative stock; a ledger written before
  // that rule may still hold one.
  const int oversold = Product("Bread", {}, 1);
  std::string setError;
  // Writes the negative stock directly, since no call for adding a product would produce it.
  ASSERT_TRUE(db_->RunWrite(setError, [&](ledger::TSqlConnection& c) {
    c.Exec("UPDATE products SET stock_qty = -3 WHERE id = " + std::to_string(oversold) + ";");
  })) << setError;
  // A stock below zero is counted as 0 before the delivery is added, so -3 plus 5 gives 5 and not
  // 2. Stock that was not counted starts at the quantity received.
  struct Case {
    int productId;
    int quantity;
    int64_t after;
  } cases[] = {{counted, 20, 24}, {uncounted, 12, 12}, {oversold, 5, 5}};
  for (const Case& c : cases) {
    int64_t stock = 0;
    std::string error;
    ASSERT_TRUE(db_->RestockProduct(c.productId, c.quantity, " delivery note 17 ", stock, error)) << error;
    EXPECT_EQ(stock, c.after) << c.productId;
    TProductRecord p;
    ASSERT_TRUE(db_->GetProduct(c.productId, p));
    EXPECT_EQ(p.stock_qty, c.after) << c.productId;
  }
  // Reads just the first row, which is the delivery of 20 to the counted product. Its stock before
  // and after, 4 and 24, is logged along with the trimmed note.
  auto q = db_->OpenQuery("SELECT * FROM stock_deliveries ORDER BY id;");
  EXPECT_EQ(q->Int("product_id"), counted);
  EXPECT_EQ(q->Int("qty"), 20);
  EXPECT_EQ(q->Int("stock_before"), 4);
  EXPECT_EQ(q->Int("stock_after"), 24);
  EXPECT_EQ(q->Text("note"), "delivery note 17");
  EXPECT_EQ(q->Text("received_at"), "2025-03-14 10:30:05");

  struct Refusal {
    const char* label;
    int productId;
    int quantity;
    const char* message;
  } refusals[] = {
      {"missing product", 99, 5, "That item is not in the catalogue."},
      {"zero", counted, 0, "Please enter a quantity received from 1 to 1,000,000."},
      {"negative", counted, -5, "Please enter a quantity received from 1 to 1,000,000."},
      {"beyond the bound", counted, 1000001, "Please enter a quantity received from 1 to 1,000,000."},
  };
  for (const Refusal& r : refusals) {
    // Starts at -1 so that the 0 expected below proves the refused call sets the value itself.
    int64_t stock = -1;
    std::string error;
    EXPECT_FALSE(db_->RestockProduct(r.productId, r.quantity, "", stock, error)) << r.label;
    EXPECT_EQ(error, r.message) << r.label;
    EXPECT_EQ(stock, 0) << r.label;
  }
  // One row for each of the three good deliveries; the refused ones are not logged.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM stock_deliveries;"), 3);

  // A stock that would pass the bound is refused, not wrapped.
  const int big = Product("Gravel", {}, 999999999);
  int64_t stock = 0;
  std::string error;
  EXPECT_FALSE(db_->RestockProduct(big, 2, "", stock, error));
  EXPECT_EQ(error, "The stock of Gravel would pass 1,000,000,000 units.");
}

}  // namespace
