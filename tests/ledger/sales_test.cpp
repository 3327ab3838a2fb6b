// Counter sales: the catalogue, the sale with its M-Pesa gate, reading a sale
// back, claiming an unclaimed confirmation, and the unique code column under
// writers racing on separate connections.
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "payment_sources.h"
#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;

namespace {

// Every test gets a ledger from the base fixture and a clock held at one moment, so sale numbers
// and stored times can be compared as exact text. The helpers go through the ledger's own calls to
// add products, confirmations and sales, and use SQL to look at what was stored. That way a
// refusal can be checked twice: by its message, and by the tables it must leave unchanged.
class SalesTest : public LedgerTest {
 protected:
  // The year shows up in the sale numbers (INV-2025-0001) and the time in created_at, so changing
  // this moment breaks the literals in many tests.
  PinnedClock clock_{2025, 3, 14, 10, 30, 5};

  // The query must name its result column n, because that is the name read here. Any single
  // integer will do, and some tests use it to fetch an id.
  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  int64_t SaleCount() { return Count("SELECT COUNT(*) AS n FROM sales;"); }
  int64_t FraudCount(const std::string& kind) {
    auto q = db_->NewQuery("SELECT COUNT(*) AS n FROM fraud_attempts WHERE alert_kind = :k;");
    q->BindText(":k", kind);
    q->Open();
    return q->Int("n");
  }
  int64_t Stock(int productId) {
    return db_->OpenQuery("SELECT stock_qty AS n FROM products WHERE id = " + std::to_string(productId) + ";")
        ->Int("n");
  }
  // Adds a product and returns its id.
  int Product(const std::string& name, double price, int tax, int stock) {
    // EXPECT is needed here because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns int.
    std::string code, error;
    EXPECT_TRUE(db_->AddProduct(name, "Groceries", price, tax, stock, code, error)) << error;
    // AddProduct hands back the item code but not the row id, so the id is read as the highest
    // one, which holds while nothing else adds products.
    return static_cast<int>(db_->OpenQuery("SELECT MAX(id) AS n FROM products;")->Int("n"));
  }
  void Inbox(const std::string& code, double amount, const std::string& name = "JANE WANJIKU") {
    bool duplicate = false;
    std::string error;
    // A failed ASSERT leaves only this helper, not the calling test, which then carries on without
    // the confirmation.
    ASSERT_TRUE(
        db_->AddInbox(code, "0712345678", name, amount, "2025-03-14 10:20:00", duplicate, error, ledger::kSourceTyped))
        << error;
  }
  // Returns the status first and the linked sale number second.
  std::pair<std::string, std::string> InboxState(const std::string& code) {
    auto q = db_->NewQuery("SELECT status, linked_sale_no FROM mpesa_inbox WHERE tx_code = :c;");
    q->BindText(":c", code);
    q->Open();
    return {q->Text("status"), q->Text("linked_sale_no")};
  }
  // A sale with only the arguments that vary in these tests.
  bool Sale(const std::string& mode, const std::string& code, double cash, double mpesa, bool requireVerified,
            TSaleRecord& sale, std::string& error, int productId = 0, int quantity = 1, int tax = 16,
            const std::string& cu = "") {
    // Items and customer are left blank, so the ledger fills in its own text. Product id 0 makes
    // it a sale without a catalogue item, for which the caller must give the amounts.
    return db_->CreateSale(productId, quantity, "", "", mode, code, cash, mpesa, tax, cu, "", requireVerified, sale,
                           error);
  }
};

// A tax rate of 7 is not known and becomes 16, while 0 is kept as a real rate. Name and category
// lose their outer blanks, and an empty category becomes General.
TEST_F(SalesTest, AddProductNumbersItemsAndKeepsOnlyKnownTaxRates) {
  std::string code, error;
  ASSERT_TRUE(db_->AddProduct("  Sugar 1kg ", "", 180, 7, 40, code, error)) << error;
  EXPECT_EQ(code, "ITM-0001");
  ASSERT_TRUE(db_->AddProduct("Exercise Book", " Stationery ", 45.5, 0, 12, code, error)) << error;
  EXPECT_EQ(code, "ITM-0002");

  auto q = db_->OpenQuery("SELECT * FROM products ORDER BY id;");
  EXPECT_EQ(q->Text("item_code"), "ITM-0001");
  EXPECT_EQ(q->Text("item_name"), "Sugar 1kg");
  EXPECT_EQ(q->Text("category"), "General");
  EXPECT_EQ(q->Int("tax_rate"), 16);
  EXPECT_EQ(q->Int("stock_qty"), 40);
  // Products store their time to the minute; sales store the seconds as well.
  EXPECT_EQ(q->Text("created_at"), "2025-03-14 10:30");
  q->Next();
  EXPECT_EQ(q->Text("category"), "Stationery");
  EXPECT_EQ(q->Int("tax_rate"), 0);
  EXPECT_DOUBLE_EQ(q->Float("unit_price"), 45.5);
}

TEST_F(SalesTest, AddProductRefusals) {
  struct Case {
    const char* label;
    const char* name;
    double price;
    const char* message;
  } cases[] = {
      {"blank name", "   ", 100, "Please enter the item or product name."},
      {"zero price", "Tea", 0, "Please enter a unit selling price greater than KES 0."},
      {"negative price", "Tea", -5, "Please enter a unit selling price greater than KES 0."},
  };
  for (const Case& c : cases) {
    // The code starts with old text so the test can tell that a refusal clears it instead of
    // leaving it alone.
    std::string code = "old", error;
    EXPECT_FALSE(db_->AddProduct(c.name, "", c.price, 16, 0, code, error)) << c.label;
    EXPECT_EQ(error, c.message) << c.label;
    EXPECT_EQ(code, "") << c.label;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM products;"), 0);
}

// With both amounts zero, the ledger works out the price itself: 4 x 1,250 = 5,000. The product's
// stock of 0 means it is not counted, so no quantity is held back.
TEST_F(SalesTest, CatalogueSaleWithoutAmountsPricesQuantityAndTreatsBadQuantityAsOne) {
  int rice = Product("Rice 2kg", 1250, 16, 0);
  struct Case {
    int quantity;
    const char* items;
    double cash;
  } cases[] = {{0, "1 x Rice 2kg (@ 1,250.00)", 1250},
               {-3, "1 x Rice 2kg (@ 1,250.00)", 1250},
               {4, "4 x Rice 2kg (@ 1,250.00)", 5000}};
  for (const Case& c : cases) {
    TSaleRecord sale;
    std::string error;
    ASSERT_TRUE(Sale("cash", "", 0, 0, true, sale, error, rice, c.quantity)) << c.quantity << error;
    EXPECT_EQ(sale.items_summary, c.items) << c.quantity;
    EXPECT_DOUBLE_EQ(sale.cash_kes, c.cash) << c.quantity;
    EXPECT_DOUBLE_EQ(sale.mpesa_kes, 0) << c.quantity;
    EXPECT_DOUBLE_EQ(sale.total_kes, c.cash) << c.quantity;
    // The mode is recognised in any letter case but stored just as the caller wrote it.
    EXPECT_EQ(sale.payment_mode, "cash") << c.quantity;
    EXPECT_EQ(sale.mpesa_code, "") << c.quantity;
  }
}

// The mode decides which part takes the computed price: 2 x 250 goes to M-Pesa, and the
// confirmation of 500 covers it exactly.
TEST_F(SalesTest, CatalogueSaleWithoutAmountsInMpesaModeChargesMpesa) {
  int rice = Product("Rice 2kg", 250, 16, 10);
  Inbox("RCA1B2C3D4", 500);
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("M-Pesa", "rca1b2c3d4", 0, 0, true, sale, error, rice, 2)) << error;
  EXPECT_DOUBLE_EQ(sale.mpesa_kes, 500);
  EXPECT_DOUBLE_EQ(sale.cash_kes, 0);
  EXPECT_TRUE(sale.verified_mpesa);
  EXPECT_EQ(Stock(rice), 8);
}

// Two bags list at 500, so 480 is a discount of 4 %. With no discount allowed it is refused, and a
// limit of 5 % lets it through. The summary goes on showing the list price, not the price paid.
TEST_F(SalesTest, CatalogueSaleKeepsTheCallersAmountsWhenGiven) {
  int rice = Product("Rice 2kg", 250, 16, 0);
  TSaleRecord sale;
  std::string error;
  // Below the price only within the owner's discount limit.
  EXPECT_FALSE(Sale("Cash", "", 480, 0, true, sale, error, rice, 2));
  EXPECT_EQ(error, "The owner allows no discount: Rice 2kg sells at KES 250.00.");
  ASSERT_TRUE(db_->SetMaxLineDiscountPct(5, error)) << error;
  ASSERT_TRUE(Sale("Cash", "", 480, 0, true, sale, error, rice, 2)) << error;
  EXPECT_DOUBLE_EQ(sale.total_kes, 480);
  EXPECT_EQ(sale.items_summary, "2 x Rice 2kg (@ 250.00)");
}

// A stock of 0 means the item is not counted, so selling 5 from it succeeds and leaves 0. Only a
// positive stock can refuse: 3 in stock cannot cover 5. A stored -4 is treated like 0 and ends at
// 0 instead of falling to -6.
TEST_F(SalesTest, CountedStockGuardsTheSaleAndNeverGoesBelowZero) {
  struct Case {
    int stock;
    int quantity;
    bool ok;
    int stockAfter;
  } cases[] = {{3, 5, false, 3}, {0, 5, true, 0}, {5, 5, true, 0}, {7, 2, true, 5}, {-4, 2, true, 0}};
  for (const Case& c : cases) {
    // Each row gets a product of its own, so the stock left by one case cannot affect the next.
    int id = Product("Maize Flour", 150, 16, c.stock < 0 ? 0 : c.stock);
    // A stock below 0 is refused today; an older version may have stored one.
    if (c.stock < 0)
      db_->Connection().Exec("UPDATE products SET stock_qty = " + std::to_string(c.stock) +
                             " WHERE id = " + std::to_string(id) + ";");
    TSaleRecord sale;
    std::string error;
    int64_t salesBefore = SaleCount();
    EXPECT_EQ(Sale("Cash", "", 0, 0, true, sale, error, id, c.quantity), c.ok) << c.stock << " " << error;
    if (!c.ok) {
      // The number in the text can be fixed because just one row, 3 in stock with 5 wanted, is
      // refused.
      EXPECT_EQ(error, "Only 3 units left in stock for Maize Flour.");
      EXPECT_EQ(SaleCount(), salesBefore);
    }
    EXPECT_EQ(Stock(id), c.stockAfter) << c.stock;
  }
}

// Prices include VAT, so the tax is taken out of the total: 116 x 16 / 116 = 16, leaving 100. At
// other rates the whole total counts as vatable and the VAT is 0. For a catalogue item the
// product's own rate wins over the caller's argument.
TEST_F(SalesTest, VatRule) {
  int zeroRated = Product("Unga", 116, 0, 0);
  struct Case {
    const char* label;
    int productId;
    int tax;
    double vatable;
    double vat;
  } cases[] = {
      {"16 % extracted from 116", 0, 16, 100, 16},
      {"other rate carries no VAT", 0, 8, 116, 0},
      {"zero-rated product overrides 16", zeroRated, 16, 116, 0},
  };
  for (const Case& c : cases) {
    TSaleRecord sale;
    std::string error;
    ASSERT_TRUE(Sale("Cash", "", 116, 0, true, sale, error, c.productId, 1, c.tax)) << c.label << error;
    EXPECT_NEAR(sale.vatable_kes, c.vatable, 1e-9) << c.label;
    EXPECT_NEAR(sale.vat_kes, c.vat, 1e-9) << c.label;
    // Reading the sale back shows that the stored VAT matches the one handed to the caller.
    TSaleRecord stored;
    ASSERT_TRUE(db_->GetSale(sale.sale_no, stored));
    EXPECT_NEAR(stored.vat_kes, c.vat, 1e-9) << c.label;
  }
}

// The code and the 300 would pass the gate, but cash mode drops them before it is reached. The
// confirmation therefore stays free for another sale, and no fraud row is written.
TEST_F(SalesTest, CashModeDropsTheMpesaPartAndStoresNullCode) {
  Inbox("QWE1234567", 300);
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("CASH", "QWE1234567", 200, 300, true, sale, error)) << error;
  EXPECT_DOUBLE_EQ(sale.total_kes, 200);
  EXPECT_DOUBLE_EQ(sale.mpesa_kes, 0);
  EXPECT_EQ(sale.mpesa_code, "");
  EXPECT_FALSE(sale.verified_mpesa);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales WHERE mpesa_code IS NULL;"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts;"), 0);
  EXPECT_EQ(InboxState("QWE1234567").first, "UNCLAIMED");

  // Any number of cash sales live beside each other with no code.
  ASSERT_TRUE(Sale("Cash", "", 50, 0, true, sale, error)) << error;
  // A unique column accepts any number of NULLs but only one empty string, so storing an empty
  // text here would make the second cash sale fail.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales WHERE mpesa_code IS NULL;"), 2);
}

// The 999 in cash is ignored, not added: the total is the M-Pesa part alone.
TEST_F(SalesTest, MpesaModeDropsTheCashPart) {
  Inbox("QWE1234567", 300);
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("m-pesa", "QWE1234567", 999, 300, true, sale, error)) << error;
  EXPECT_DOUBLE_EQ(sale.cash_kes, 0);
  EXPECT_DOUBLE_EQ(sale.total_kes, 300);
}

// The gate compares the confirmation with the M-Pesa part, 200 against 200, and never with the
// total of 500. The code is stored trimmed and in capitals, which is also how it finds its
// confirmation.
TEST_F(SalesTest, SplitPaymentVerifiesOnlyTheMpesaPart) {
  Inbox("SPL1T00001", 200);
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("Cash + M-Pesa", " spl1t00001 ", 300, 200, true, sale, error)) << error;
  EXPECT_EQ(sale.sale_no, "INV-2025-0001");
  EXPECT_EQ(sale.payment_mode, "Cash + M-Pesa");
  EXPECT_EQ(sale.mpesa_code, "SPL1T00001");
  EXPECT_DOUBLE_EQ(sale.cash_kes, 300);
  EXPECT_DOUBLE_EQ(sale.mpesa_kes, 200);
  EXPECT_DOUBLE_EQ(sale.total_kes, 500);
  EXPECT_TRUE(sale.verified_mpesa);
  EXPECT_EQ(InboxState("SPL1T00001"), std::make_pair(std::string("LINKED"), std::string("INV-2025-0001")));

  // A split whose M-Pesa part exceeds what arrived is short.
  Inbox("SPL1T00002", 150);
  // Only 150 arrived for a part of 200, so 50 is missing; the 300 in cash does not make up for it.
  // The phone was added as 0712345678 and is shown in its international form.
  ASSERT_FALSE(Sale("Split", "SPL1T00002", 300, 200, true, sale, error));
  EXPECT_EQ(error,
            "WARNING! CUSTOMER SENT LESS MONEY — M-Pesa received KES 150.00 from JANE WANJIKU (+254712345678), "
            "which is SHORT by KES 50.00!");
  // The fraud row must outlast the refusal: it is kept although the sale is not stored and the
  // confirmation stays unclaimed.
  EXPECT_EQ(FraudCount("SHORT_PAYMENT"), 1);
  EXPECT_EQ(SaleCount(), 1);
  EXPECT_EQ(InboxState("SPL1T00002").first, "UNCLAIMED");
}

// Without the requirement the sale goes through unverified, yet the missing code is still written
// down as a fraud attempt, so the count rises to 2 although goods were sold.
TEST_F(SalesTest, MissingCodeStopsOnlyWhenVerificationIsRequired) {
  TSaleRecord sale;
  std::string error;
  ASSERT_FALSE(Sale("M-Pesa", "fake123abc", 0, 700, true, sale, error));
  EXPECT_EQ(error,
            "DANGER! CODE NOT FOUND IN M-PESA — Code FAKE123ABC has NOT arrived on your Shop Till/Paybill. "
            "Beware of fake SMS messages!");
  EXPECT_EQ(FraudCount("FAKE_OR_MISSING"), 1);
  EXPECT_EQ(SaleCount(), 0);

  ASSERT_TRUE(Sale("M-Pesa", "fake123abc", 0, 700, false, sale, error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_FALSE(sale.verified_mpesa);
  EXPECT_EQ(sale.mpesa_code, "FAKE123ABC");
  EXPECT_EQ(FraudCount("FAKE_OR_MISSING"), 2);
  EXPECT_EQ(db_->GetSummary().unverifiedSaleCount, 1);

  // The confirmation arriving later verifies the waiting sale.
  Inbox("FAKE123ABC", 700);
  TSaleRecord stored;
  ASSERT_TRUE(db_->GetSale(sale.sale_no, stored));
  EXPECT_TRUE(stored.verified_mpesa);
}

TEST_F(SalesTest, ReusedCodeStopsWhateverVerificationSays) {
  Inbox("REU5ED0001", 400);
  TSaleRecord first, second;
  std::string error;
  ASSERT_TRUE(Sale("M-Pesa", "REU5ED0001", 0, 400, true, first, error)) << error;
  // Turning verification off excuses a code that has not arrived, but never one that has been
  // used. Both rounds are refused, and each writes its own fraud row.
  for (bool requireVerified : {true, false}) {
    EXPECT_FALSE(Sale("M-Pesa", "reu5ed0001", 0, 400, requireVerified, second, error));
    EXPECT_EQ(error,
              "STOP! DUPLICATE CODE REUSE BLOCKED — Code REU5ED0001 was ALREADY USED on Receipt INV-2025-0001 "
              "(2025-03-14 10:30). Do NOT release goods twice!")
        << requireVerified;
    // The output record must not carry a sale number after a refusal, or a caller could print a
    // receipt for a sale that was never stored.
    EXPECT_EQ(second.sale_no, "");
  }
  EXPECT_EQ(FraudCount("DUPLICATE_REUSE"), 2);
  EXPECT_EQ(SaleCount(), 1);
}

// These are input mistakes, caught before the gate, so they leave no fraud row behind. The third
// row has 500 in M-Pesa, but cash mode drops it and nothing is left to sell. A code made of blanks
// counts as no code.
TEST_F(SalesTest, SaleRefusals) {
  struct Case {
    const char* label;
    const char* mode;
    const char* code;
    double cash;
    double mpesa;
    const char* message;
  } cases[] = {
      {"no amount", "Cash", "", 0, 0, "Please enter a sale amount greater than KES 0."},
      {"amount below a cent", "Cash", "", 0.009, 0, "Please enter a sale amount greater than KES 0."},
      {"cash mode with only M-Pesa", "Cash", "ABC", 0, 500, "Please enter a sale amount greater than KES 0."},
      {"M-Pesa without a code", "M-Pesa", "   ", 0, 500,
       "Please enter the M-Pesa confirmation code so it is locked against reuse."},
  };
  for (const Case& c : cases) {
    TSaleRecord sale;
    std::string error;
    EXPECT_FALSE(Sale(c.mode, c.code, c.cash, c.mpesa, true, sale, error)) << c.label;
    EXPECT_EQ(error, c.message) << c.label;
  }
  EXPECT_EQ(SaleCount(), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts;"), 0);
}

// No product has the id 42, so the sale is taken as free text: the quantity of 3 changes neither
// the amount nor the summary. Blank items and customer get the ledger's default wording, while the
// note is kept without its outer blanks.
TEST_F(SalesTest, FreeTextSaleFillsDefaultsAndUnknownProductIsNoError) {
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(db_->CreateSale(42, 3, "  ", "  ", "Cash", "", 99.5, 0, 16, "", "  late shift ", true, sale, error))
      << error;
  EXPECT_EQ(sale.items_summary, "Counter Goods Sale");
  EXPECT_EQ(sale.customer_name, "Walk-In Customer");
  EXPECT_EQ(sale.cashier_note, "late shift");
  EXPECT_EQ(sale.created_at, "2025-03-14 10:30:05");
  EXPECT_DOUBLE_EQ(sale.total_kes, 99.5);
  EXPECT_GT(sale.id, 0);
}

TEST_F(SalesTest, SaleNumbersFollowTheTableAndARefusalUsesNoneUp) {
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("Cash", "", 10, 0, true, sale, error));
  EXPECT_EQ(sale.sale_no, "INV-2025-0001");
  // This refusal does write a fraud row, but it must not use up a sale number, or the receipts
  // would show a gap.
  ASSERT_FALSE(Sale("M-Pesa", "NOPE", 0, 10, true, sale, error));
  ASSERT_TRUE(Sale("Cash", "", 10, 0, true, sale, error));
  EXPECT_EQ(sale.sale_no, "INV-2025-0002");
}

// The amount of 232 splits evenly at 16 %: 232 x 16 / 116 = 32, leaving 200.
TEST_F(SalesTest, GetSaleReadsEveryColumnBack) {
  Inbox("GETSALE001", 232);
  TSaleRecord sale, stored;
  std::string error;
  ASSERT_TRUE(db_->CreateSale(0, 1, "2 x Soap", " Amina ", "M-Pesa", "getsale001", 0, 232, 16, " cu-0099 ", "note",
                              true, sale, error))
      << error;
  // The sale number is looked up without its outer blanks.
  ASSERT_TRUE(db_->GetSale("  INV-2025-0001 ", stored));
  EXPECT_EQ(stored.id, sale.id);
  EXPECT_EQ(stored.sale_no, "INV-2025-0001");
  EXPECT_EQ(stored.customer_name, "Amina");
  EXPECT_EQ(stored.items_summary, "2 x Soap");
  EXPECT_EQ(stored.payment_mode, "M-Pesa");
  EXPECT_EQ(stored.mpesa_code, "GETSALE001");
  EXPECT_DOUBLE_EQ(stored.cash_kes, 0);
  EXPECT_DOUBLE_EQ(stored.mpesa_kes, 232);
  EXPECT_DOUBLE_EQ(stored.total_kes, 232);
  EXPECT_NEAR(stored.vatable_kes, 200, 1e-9);
  EXPECT_NEAR(stored.vat_kes, 32, 1e-9);
  EXPECT_EQ(stored.etims_cu_no, "CU-0099");
  EXPECT_TRUE(stored.verified_mpesa);
  EXPECT_EQ(stored.cashier_note, "note");
  EXPECT_EQ(stored.created_at, "2025-03-14 10:30:05");

  ASSERT_TRUE(Sale("Cash", "", 5, 0, true, sale, error));
  ASSERT_TRUE(db_->GetSale("INV-2025-0002", stored));
  EXPECT_EQ(stored.mpesa_code, "");  // NULL in the table

  // The record still holds the sale read before, so this checks that a failed lookup empties it
  // instead of leaving old data that looks like a result.
  stored.sale_no = "leftover";
  EXPECT_FALSE(db_->GetSale("INV-2025-0099", stored));
  EXPECT_EQ(stored.sale_no, "");
}

// Callers may hand a record's own fields back in as arguments.
TEST_F(SalesTest, ArgumentsMayBeFieldsOfTheOutputRecord) {
  TSaleRecord sale;
  std::string error;
  sale.items_summary = "3 x Bread";
  sale.customer_name = "Halima";
  sale.payment_mode = "Cash";
  // The arguments may refer to the same strings as the output record. If CreateSale cleared the
  // record before it had copied or used them, the items and customer would come back as the
  // default texts.
  ASSERT_TRUE(db_->CreateSale(0, 1, sale.items_summary, sale.customer_name, sale.payment_mode, "", 150, 0, 16, "", "",
                              true, sale, error))
      << error;
  EXPECT_EQ(sale.items_summary, "3 x Bread");
  EXPECT_EQ(sale.customer_name, "Halima");
  EXPECT_EQ(sale.payment_mode, "Cash");

  // GetSale has the same overlap: the number it searches by lies inside the record it resets and
  // fills.
  ASSERT_TRUE(db_->GetSale(sale.sale_no, sale));
  EXPECT_EQ(sale.sale_no, "INV-2025-0001");
  EXPECT_EQ(sale.items_summary, "3 x Bread");
}

// The first sale registers the CU number in etims_log with its gross amount and VAT, 580 x 16 /
// 116 = 80. A second sale with the same number is not refused and gives no error, but the log
// keeps its one row, still tied to the first sale.
TEST_F(SalesTest, CuNumberIsRegisteredOnceAndARepeatStillSells) {
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("Cash", "", 580, 0, true, sale, error, 0, 1, 16, " kra0012345 ")) << error;
  EXPECT_EQ(sale.etims_cu_no, "KRA0012345");
  {
    // The extra block ends the life of this query before the next sale writes to the same table.
    auto q = db_->OpenQuery("SELECT * FROM etims_log;");
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Text("cu_invoice_no"), "KRA0012345");
    EXPECT_EQ(q->Text("sale_no"), "INV-2025-0001");
    EXPECT_EQ(q->Text("buyer_pin"), "");
    EXPECT_DOUBLE_EQ(q->Float("gross_kes"), 580);
    EXPECT_NEAR(q->Float("vat_kes"), 80, 1e-9);
    EXPECT_EQ(q->Text("issued_at"), "2025-03-14 10:30:05");
  }
  ASSERT_TRUE(Sale("Cash", "", 100, 0, true, sale, error, 0, 1, 16, "KRA0012345")) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM etims_log;"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM etims_log WHERE sale_no = 'INV-2025-0001';"), 1);
}

// A claim makes the whole sale out of the confirmation: its amount becomes the M-Pesa part, its
// sender the customer, and its code the locked code. VAT follows the usual rule, 1160 x 16 / 116 =
// 160.
TEST_F(SalesTest, ClaimInboxTurnsAnUnclaimedConfirmationIntoAVerifiedSale) {
  Inbox("CLM0000001", 1160, "PETER OTIENO");
  int64_t id = Count("SELECT id AS n FROM mpesa_inbox WHERE tx_code = 'CLM0000001';");
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(db_->ClaimInbox(static_cast<int>(id), "  ", "", 16, sale, error)) << error;
  EXPECT_EQ(sale.items_summary, "Counter Sale (Matched from M-Pesa)");
  EXPECT_EQ(sale.customer_name, "PETER OTIENO");
  EXPECT_EQ(sale.payment_mode, "M-Pesa");
  EXPECT_EQ(sale.mpesa_code, "CLM0000001");
  EXPECT_DOUBLE_EQ(sale.mpesa_kes, 1160);
  EXPECT_NEAR(sale.vat_kes, 160, 1e-9);
  EXPECT_EQ(sale.cashier_note, "Issued from Unclaimed M-Pesa Inbox");
  EXPECT_TRUE(sale.verified_mpesa);
  EXPECT_EQ(InboxState("CLM0000001").second, "INV-2025-0001");

  // A payment already used is refused as a reuse, with its fraud row.
  EXPECT_FALSE(db_->ClaimInbox(static_cast<int>(id), "", "", 16, sale, error));
  // Searching backwards from position 0 can only match at the start, so this checks the beginning
  // of the message and leaves the rest free.
  EXPECT_EQ(error.rfind("STOP! DUPLICATE CODE REUSE BLOCKED \u2014 Code CLM0000001 was ALREADY USED on Receipt "
                        "INV-2025-0001",
                        0),
            0u)
      << error;
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts WHERE alert_kind = 'DUPLICATE_REUSE';"), 1);
  // An id that matches no confirmation gets a different message and is not recorded as a reuse.
  EXPECT_FALSE(db_->ClaimInbox(999, "", "", 16, sale, error));
  EXPECT_EQ(error, "Please select an unclaimed M-Pesa payment first.");
  EXPECT_EQ(SaleCount(), 1);
}

// The counter sale has already linked this payment, so claiming it from the inbox as well would
// sell on the same money twice. The CU number given with the refused claim must not be registered
// either, since no sale stands behind it.
TEST_F(SalesTest, ClaimInboxAfterAVerifiedSaleIsRefused) {
  Inbox("CLM0000002", 300);
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("M-Pesa", "CLM0000002", 0, 300, true, sale, error)) << error;
  int64_t id = Count("SELECT id AS n FROM mpesa_inbox WHERE tx_code = 'CLM0000002';");
  EXPECT_FALSE(db_->ClaimInbox(static_cast<int>(id), "Bread", "CU1", 16, sale, error));
  EXPECT_EQ(error.rfind("STOP! DUPLICATE CODE REUSE BLOCKED", 0), 0u) << error;
  EXPECT_EQ(SaleCount(), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM etims_log;"), 0);
}

// The tax rate of 0 is passed on too, so the claimed sale carries no VAT.
TEST_F(SalesTest, ClaimInboxPassesTheItemsAndCuNumberOn) {
  Inbox("CLM0000003", 100);
  int64_t id = Count("SELECT id AS n FROM mpesa_inbox WHERE tx_code = 'CLM0000003';");
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(db_->ClaimInbox(static_cast<int>(id), " 1 x Milk ", "cu777", 0, sale, error)) << error;
  EXPECT_EQ(sale.items_summary, "1 x Milk");
  EXPECT_EQ(sale.etims_cu_no, "CU777");
  EXPECT_DOUBLE_EQ(sale.vat_kes, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM etims_log WHERE cu_invoice_no = 'CU777';"), 1);
}

// Writers on separate connections to the same file all pass the gate before
// any of them stores: the unique code column lets exactly one sale through.
TEST_F(SalesTest, RacingWritersOnSeparateConnectionsStoreOneSalePerCode) {
  Inbox("RACE000001", 500);
  constexpr int kWriters = 6;
  std::vector<std::unique_ptr<TShopDB>> ledgers;
  // All connections are opened before any thread starts, so the time spent opening them does not
  // spread the writers out.
  for (int i = 0; i < kWriters; ++i) ledgers.push_back(std::make_unique<TShopDB>(DbPath()));

  std::atomic<int> ready{0}, succeeded{0};
  // Each thread writes only to its own slot and the vector never changes size, so no lock is
  // needed. The results are checked after all threads have been joined.
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run;
    // everything else is shared by reference.
    threads.emplace_back([&, i] {
      // Each thread reports in and then waits until all six have done so, which makes the sales
      // start as close together as possible.
      ++ready;
      while (ready.load() < kWriters) std::this_thread::yield();
      TSaleRecord sale;
      if (ledgers[i]->CreateSale(0, 1, "Race", "", "M-Pesa", "RACE000001", 0, 500, 16, "", "", true, sale, errors[i]))
        ++succeeded;
    });
  }
  for (auto& t : threads) t.join();
  // The writers' connections are closed before the checks, which read the file through the
  // fixture's own connection.
  ledgers.clear();

  EXPECT_EQ(succeeded.load(), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales WHERE mpesa_code = 'RACE000001';"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 1);
  auto [status, linked] = InboxState("RACE000001");
  EXPECT_EQ(status, "LINKED");
  // Any writer may win, so the link is compared with the number of the one stored sale, not with a
  // fixed text.
  EXPECT_EQ(linked, db_->OpenQuery("SELECT sale_no FROM sales;")->Text("sale_no"));
  int refused = 0;
  for (const std::string& e : errors) refused += e.empty() ? 0 : 1;
  // The winner leaves its error empty and each of the others must give a reason, so five messages
  // are expected from six writers.
  EXPECT_EQ(refused, kWriters - 1);
}

// Blanks inside the code are removed as well as those around it, so a code typed in groups finds
// its confirmation. If they were stored, the same code with other spacing would count as new and
// could be used twice.
TEST_F(SalesTest, ACodeTypedWithBlanksSellsAndLocksTheCodeWithoutThem) {
  Inbox("SLK4H7PQ2X", 1000);
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("M-Pesa", " slk4 h7pq 2x ", 0, 1000, true, sale, error)) << error;
  EXPECT_TRUE(sale.verified_mpesa);
  EXPECT_EQ(sale.mpesa_code, "SLK4H7PQ2X");
  EXPECT_EQ(InboxState("SLK4H7PQ2X"), std::make_pair(std::string("LINKED"), sale.sale_no));
  // The same code typed again, with or without blanks, is a reuse.
  TSaleRecord again;
  EXPECT_FALSE(Sale("M-Pesa", "SLK4H7PQ2X", 0, 1000, false, again, error));
  // The first 34 characters are exactly the fixed opening of the message; the code and receipt
  // number follow it.
  EXPECT_EQ(error.substr(0, 34), "STOP! DUPLICATE CODE REUSE BLOCKED");
  EXPECT_FALSE(Sale("M-Pesa", "S L K 4 H 7 P Q 2 X", 0, 1000, false, again, error));
  EXPECT_EQ(error.substr(0, 34), "STOP! DUPLICATE CODE REUSE BLOCKED");
  EXPECT_EQ(SaleCount(), 1);
}

// Each part is checked before the mode drops one, so -1 in M-Pesa is refused even for a cash sale.
// The total is then checked on its own: 600 million twice is in range by part but not as a sum,
// and 1,001 units at 1,000,000 pass the bound by one unit's price.
TEST_F(SalesTest, AmountsOutOfRangeAreRefusedNamingTheField) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int tea = Product("Tea", 1000000, 16, 0);
  struct Case {
    const char* label;
    const char* mode;
    double cash;
    double mpesa;
    int productId;
    int quantity;
    const char* message;
  } cases[] = {
      {"a negative cash part", "Split", -900, 1000, 0, 1, "Cash amount cannot be negative."},
      {"a negative M-Pesa part", "Split", 1000, -900, 0, 1, "M-Pesa amount cannot be negative."},
      {"a negative part the mode would drop", "Cash", 500, -1, 0, 1, "M-Pesa amount cannot be negative."},
      {"cash beyond exact cents", "Cash", 99999999999999999.0, 0, 0, 1,
       "Cash amount cannot be more than KES 1,000,000,000.00."},
      {"M-Pesa one cent over the bound", "M-Pesa", 0, 1000000000.01, 0, 1,
       "M-Pesa amount cannot be more than KES 1,000,000,000.00."},
      {"infinite cash", "Cash", inf, 0, 0, 1, "Cash amount cannot be more than KES 1,000,000,000.00."},
      {"minus infinity", "Cash", -inf, 0, 0, 1, "Cash amount cannot be negative."},
      {"not a number", "Cash", nan, 0, 0, 1, "Cash amount must be a number."},
      {"two parts each in range", "Split", 600000000, 600000000, 0, 1,
       "Sale total cannot be more than KES 1,000,000,000.00."},
      {"a catalogue price times a large quantity", "Cash", 0, 0, tea, 1001,
       "Sale total cannot be more than KES 1,000,000,000.00."},
  };
  for (const Case& c : cases) {
    TSaleRecord sale;
    std::string error;
    EXPECT_FALSE(db_->CreateSale(c.productId, c.quantity, "", "", c.mode, "QCODE1", c.cash, c.mpesa, 16, "", "", false,
                                 sale, error))
        << c.label;
    EXPECT_EQ(error, c.message) << c.label;
  }
  EXPECT_EQ(SaleCount(), 0);
  // The code QCODE1 never arrived, and the gate records that even when verification is off, so an
  // empty fraud table shows that the amounts were refused before the gate.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts;"), 0);

  // The bound itself sells, exactly.
  TSaleRecord sale;
  std::string error;
  ASSERT_TRUE(Sale("Cash", "", 1000000000, 0, true, sale, error)) << error;
  // Exact comparison is fine here, as a double holds whole numbers of this size without rounding.
  EXPECT_EQ(sale.total_kes, 1000000000);
  ASSERT_TRUE(db_->CreateSale(tea, 1000, "", "", "Cash", "", 0, 0, 16, "", "", true, sale, error)) << error;
  EXPECT_EQ(sale.total_kes, 1000000000);
}

// Not a number fails the check for a price above 0 and gets that message, unlike a sale amount,
// which has a message of its own for it. An infinite price is reported as over the upper bound.
TEST_F(SalesTest, ProductPricesAndStockOutOfRangeAreRefused) {
  struct Case {
    const char* label;
    double price;
    int stock;
    const char* message;
  } cases[] = {
      {"a price of 1e20", 1e20, 0, "Unit price cannot be more than KES 1,000,000,000.00."},
      {"an infinite price", std::numeric_limits<double>::infinity(), 0,
       "Unit price cannot be more than KES 1,000,000,000.00."},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0,
       "Please enter a unit selling price greater than KES 0."},
      {"a negative stock", 100, -1, "Stock quantity cannot be below 0."},
  };
  for (const Case& c : cases) {
    std::string code, error;
    EXPECT_FALSE(db_->AddProduct("Cement", "", c.price, 16, c.stock, code, error)) << c.label;
    EXPECT_EQ(error, c.message) << c.label;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM products;"), 0);
  std::string code, error;
  // The upper bound belongs to the allowed range, as it does for sale amounts.
  EXPECT_TRUE(db_->AddProduct("Cement", "", 1000000000, 16, 0, code, error)) << error;
}

}  // namespace
