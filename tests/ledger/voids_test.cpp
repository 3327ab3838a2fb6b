// Voids in the ledger: the sale stays, marked; what it took comes back (its
// payment, its counted stock, not more); it leaves the closing figures; and
// it cannot be voided again or changed.
#include "payment_sources.h"
#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;

namespace {

class VoidsTest : public LedgerTest {
 protected:
  PinnedClock clock_{2025, 3, 14, 10, 30, 5};

  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  int64_t Stock(int id) { return Count("SELECT stock_qty AS n FROM products WHERE id = " + std::to_string(id) + ";"); }
  int Product(const std::string& name, double price, int stock) {
    std::string code, error;
    EXPECT_TRUE(db_->AddProduct(name, "General", price, 16, stock, code, error)) << error;
    return static_cast<int>(Count("SELECT MAX(id) AS n FROM products;"));
  }
};

// The stock a void returns is what the sale took: a counted item gets its
// units back (also when the sale emptied it), an uncounted one stays
// uncounted, and a sale that asked for more than was left returns only
// what it took.
TEST_F(VoidsTest, AVoidReturnsWhatTheSaleTookFromStock) {
  struct Case {
    const char* name;
    int stock, qty;
    int64_t afterSale, afterVoid;
  } cases[] = {
      {"counted", 10, 3, 7, 10},
      {"emptied", 2, 2, 0, 2},
      {"uncounted", 0, 4, 0, 0},
  };
  for (const Case& c : cases) {
    const int id = Product(c.name, 50, c.stock);
    TSaleRecord sale;
    std::string error;
    ASSERT_TRUE(db_->CreateSale(id, c.qty, "", "", "Cash", "", 0, 0, 16, "", "", true, sale, error)) << c.name << error;
    EXPECT_EQ(Stock(id), c.afterSale) << c.name;
    ASSERT_TRUE(db_->VoidSale(sale.sale_no, "Keyed twice", "Mary (manager)", sale, error)) << c.name << error;
    EXPECT_EQ(Stock(id), c.afterVoid) << c.name;
    EXPECT_TRUE(sale.voided) << c.name;
    EXPECT_EQ(sale.voided_by, "Mary (manager)") << c.name;
    EXPECT_EQ(sale.voided_at, "2025-03-14 10:30:05") << c.name;
    EXPECT_EQ(sale.void_reason, "Keyed twice") << c.name;
  }
  const TShopSummary s = db_->GetSummary();
  EXPECT_EQ(s.saleCount, 0);
  EXPECT_EQ(s.totalSalesKES, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 3);
}

TEST_F(VoidsTest, AVoidSaleCannotBeVoidedAgainOrChanged) {
  bool duplicate = false;
  std::string error;
  ASSERT_TRUE(db_->AddInbox("VOD0000001", "0712345678", "Jane", 300, "", duplicate, error, ledger::kSourceTyped))
      << error;
  TSaleRecord sale;
  ASSERT_TRUE(db_->CreateSale(0, 1, "Tea", "", "Split", "vod0 000 001", 200, 300, 16, "", "", true, sale, error))
      << error;
  const int64_t id = sale.id;
  ASSERT_TRUE(db_->VoidSale(sale.sale_no, "Wrong customer", "", sale, error)) << error;
  EXPECT_EQ(sale.voided_by, "Shop computer");
  EXPECT_EQ(sale.mpesa_code, "VOD0000001");  // shown, no longer locked
  EXPECT_FALSE(db_->VoidSale(sale.sale_no, "again", "x", sale, error));
  EXPECT_EQ(error, "Receipt INV-2025-0001 is already void (voided by Shop computer on 2025-03-14 10:30).");
  TSaleExtras extras;
  EXPECT_FALSE(db_->RecordCashTendered(id, 500, extras, error));
  EXPECT_EQ(error, "A void sale cannot be changed.");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox WHERE status = 'UNCLAIMED';"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales WHERE mpesa_code IS NULL;"), 1);
}

}  // namespace
