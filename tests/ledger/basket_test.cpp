// Basket sales: several catalogue items on one payment, their lines, stock,
// VAT by each item's rate, discounts within the owner's setting, the split of
// the payment and the cash tendered, and that a refused or failed basket
// leaves nothing behind.
#include <cmath>

#include "payment_sources.h"
#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;

namespace {

// Fixture for the basket tests. A test stocks the catalogue with Product, records a payment with
// Inbox, builds its lines with Line or PricedLine and sells them through Basket, then reads the
// result back with Count, Stock or Footprint. GoogleTest builds a new fixture object for each
// test, so clock_ is set up again every time.
class BasketTest : public LedgerTest {
 protected:
  // Pins the date to 14 March 2025, which is what lets a test expect the exact receipt number
  // INV-2025-0001. The payments that Inbox records are stamped 10:20:00, ten minutes before this
  // moment.
  PinnedClock clock_{2025, 3, 14, 10, 30, 5};

  // Reads the column named n, so a query passed in has to alias its result, as in COUNT(*) AS n.
  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  int64_t Stock(int productId) {
    return db_->OpenQuery("SELECT stock_qty AS n FROM products WHERE id = " + std::to_string(productId) + ";")
        ->Int("n");
  }
  int Product(const std::string& name, double price, int tax, int stock) {
    std::string code, error;
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and do
    // not compile in a function that returns an int. After a failed add the function carries on
    // and returns the highest id there is.
    EXPECT_TRUE(db_->AddProduct(name, "Groceries", price, tax, stock, code, error)) << error;
    // AddProduct hands back the item code, not the row id, so the id is taken as the highest one
    // in the table. This holds as long as the newest product has the highest id.
    return static_cast<int>(db_->OpenQuery("SELECT MAX(id) AS n FROM products;")->Int("n"));
  }
  void Inbox(const std::string& code, double amount) {
    bool duplicate = false;
    std::string error;
    // A fatal failure here leaves Inbox but not the test that called it; the test then runs on
    // without the payment.
    ASSERT_TRUE(db_->AddInbox(code, "0712345678", "JANE WANJIKU", amount, "2025-03-14 10:20:00", duplicate, error,
                              ledger::kSourceTyped))
        << error;
  }
  // Gives no price of its own, so the ledger charges the catalogue price: two units of an item at
  // 180 come to 360.
  static TBasketLine Line(int productId, int quantity) {
    TBasketLine l;
    l.productId = productId;
    l.quantity = quantity;
    return l;
  }
  static TBasketLine PricedLine(int productId, int quantity, double price) {
    TBasketLine l = Line(productId, quantity);
    // The flag, not the value, says that a price was given. That is how a price of 0 or NAN can
    // reach the ledger's price check instead of passing for "no price".
    l.hasUnitPrice = true;
    l.unitPrice = price;
    return l;
  }
  // Fixes the arguments these tests don't vary and returns what CreateBasketSale returns; sale,
  // extras and error are filled in by the ledger. It uses the overload without a payment
  // reference, so the merchant account test calls CreateBasketSale directly.
  bool Basket(const std::vector<TBasketLine>& lines, const std::string& mode, const std::string& code, double cash,
              double mpesa, double tendered, TSaleRecord& sale, TSaleExtras& extras, std::string& error) {
    return db_->CreateBasketSale(lines, "", mode, code, cash, mpesa, "", "", true, tendered, sale, extras, error);
  }
  // Everything a refused basket must leave as it was.
  std::string Footprint() {
    // Packs three row counts, the stock of the products and the inbox statuses into one string, so
    // a single comparison before and after covers them together. In the test with 10 sugar and 3
    // bread it starts with 0/0/0/10,3/ and ends with the status of the payment.
    auto q = db_->OpenQuery(
        "SELECT (SELECT COUNT(*) FROM sales) || '/' || (SELECT COUNT(*) FROM sale_lines) || '/' || "
        "(SELECT COUNT(*) FROM sale_cash_tendered) || '/' || (SELECT group_concat(stock_qty) FROM products) || '/' || "
        "(SELECT group_concat(status) FROM mpesa_inbox) AS f;");
    return q->Text("f");
  }
};

// The basket is 2 x 180 + 2 x 65 + 2 x 60 = 360 + 130 + 120 = 610, exactly the payment in the
// inbox. The code is passed in lower case with spaces around it, so the test also proves that it
// is trimmed and upper-cased before the look-up.
TEST_F(BasketTest, ThreeLinesOnOneMpesaCodeTaxEachLineAtItsOwnRate) {
  const int sugar = Product("Sugar 1kg", 180, 16, 10);
  const int milk = Product("Milk 500ml", 65, 0, 0);  // stock not counted
  const int bread = Product("Bread", 60, 16, 4);
  Inbox("BSK0000001", 610);
  TSaleRecord sale;
  TSaleExtras extras;
  std::string error;
  ASSERT_TRUE(
      Basket({Line(sugar, 2), Line(milk, 2), Line(bread, 2)}, "M-Pesa", " bsk0000001 ", 0, 0, 0, sale, extras, error))
      << error;

  EXPECT_EQ(sale.items_summary, "2 x Sugar 1kg (@ 180.00), 2 x Milk 500ml (@ 65.00), 2 x Bread (@ 60.00)");
  EXPECT_DOUBLE_EQ(sale.total_kes, 610);
  EXPECT_DOUBLE_EQ(sale.mpesa_kes, 610);
  EXPECT_DOUBLE_EQ(sale.cash_kes, 0);
  // 360 + 120 at 16 % carry 480 / 1.16 net; the 130 of milk carries none.
  EXPECT_NEAR(sale.vatable_kes, 480 / 1.16 + 130, 1e-9);
  // Prices include VAT, so the tax is taken out of the 480 and not added to it: 480 / 1.16 is
  // about 413.79 net, leaving about 66.21 of VAT. With the 130 of milk the net is about 543.79,
  // and net plus VAT is 610 again.
  EXPECT_NEAR(sale.vat_kes, 480 - 480 / 1.16, 1e-9);
  EXPECT_TRUE(sale.verified_mpesa);
  EXPECT_EQ(sale.mpesa_code, "BSK0000001");

  EXPECT_EQ(Stock(sugar), 8);
  // Stays at 0 and does not fall to -2, because a stock of 0 means the item is not counted.
  EXPECT_EQ(Stock(milk), 0);
  EXPECT_EQ(Stock(bread), 2);
  EXPECT_EQ(testing_support::ReadInboxRow(*db_, "BSK0000001").linked, sale.sale_no);

  // The lines as stored and as read back.
  ASSERT_EQ(extras.lines.size(), 3u);
  const TSaleExtras stored = db_->GetSaleExtras(sale.id);
  // Fatal on purpose: the loop below indexes three lines and would read past the end of a shorter
  // vector.
  ASSERT_EQ(stored.lines.size(), 3u);
  EXPECT_FALSE(stored.hasTender);
  struct Expected {
    int productId;
    const char* name;
    int quantity;
    double price;
    int tax;
    double total;
  } expected[] = {
      {sugar, "Sugar 1kg", 2, 180, 16, 360}, {milk, "Milk 500ml", 2, 65, 0, 130}, {bread, "Bread", 2, 60, 16, 120}};
  // Compares by position, so the lines must come back in the order in which they were put in the
  // basket.
  for (size_t i = 0; i < 3; ++i) {
    const TSaleLine& l = stored.lines[i];
    EXPECT_EQ(l.productId, expected[i].productId) << i;
    EXPECT_EQ(l.itemName, expected[i].name) << i;
    EXPECT_EQ(l.quantity, expected[i].quantity) << i;
    EXPECT_DOUBLE_EQ(l.unitPrice, expected[i].price) << i;
    EXPECT_DOUBLE_EQ(l.listPrice, expected[i].price) << i;
    EXPECT_EQ(l.taxRate, expected[i].tax) << i;
    EXPECT_DOUBLE_EQ(l.lineTotal, expected[i].total) << i;
  }

  // The code is locked to this one receipt: a second basket with it is
  // stopped as reuse and writes nothing.
  const std::string before = Footprint();
  // Two units of bread are still in stock, so a shortage can't be what refuses this basket.
  EXPECT_FALSE(Basket({Line(bread, 1)}, "M-Pesa", "BSK0000001", 0, 0, 0, sale, extras, error));
  // rfind with position 0 can match only at the start, so this checks the beginning of the message
  // and leaves the rest of it open.
  EXPECT_EQ(error.rfind("STOP! DUPLICATE CODE REUSE BLOCKED", 0), 0u) << error;
  EXPECT_EQ(Footprint(), before);
}

// Either bread line would fit alone, since 2 is within the stock of 3; together they ask for 4. A
// check made line by line would let this basket through.
TEST_F(BasketTest, ALineBeyondItsCountedStockRefusesTheWholeBasket) {
  const int sugar = Product("Sugar 1kg", 180, 16, 10);
  const int bread = Product("Bread", 60, 16, 3);
  Inbox("BSK0000002", 660);
  const std::string before = Footprint();
  TSaleRecord sale;
  TSaleExtras extras;
  std::string error;
  // Two lines of the same item count together against its stock.
  EXPECT_FALSE(
      Basket({Line(sugar, 2), Line(bread, 2), Line(bread, 2)}, "M-Pesa", "BSK0000002", 0, 0, 0, sale, extras, error));
  EXPECT_EQ(error, "Only 3 units left in stock for Bread.");
  EXPECT_EQ(Footprint(), before);
  // The caller's records stay empty after a refusal, so a receipt number can't be shown for a sale
  // that was not made.
  EXPECT_EQ(sale.sale_no, "");
  EXPECT_TRUE(extras.lines.empty());
  // A refusal before the M-Pesa gate logs no fraud attempt.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts;"), 0);
}

// A failure inside the write (here a trigger standing in for a full disk on
// the third line) undoes the sale, every line, every stock change and the
// inbox link.
TEST_F(BasketTest, ABasketFailingMidwayLeavesNothing) {
  const int sugar = Product("Sugar 1kg", 180, 16, 10);
  // Milk has a counted stock here, unlike in the first test, so the write that fails also has a
  // milk stock change that must not remain.
  const int milk = Product("Milk 500ml", 65, 0, 5);
  const int bread = Product("Bread", 60, 16, 4);
  Inbox("BSK0000003", 305);
  std::string error;
  // In SQLite, RAISE(ABORT) undoes just the statement that fired the trigger and leaves the
  // transaction open. The sale and the lines written before the bread therefore vanish only if the
  // ledger rolls the whole write back, which is what this test is about.
  ASSERT_TRUE(db_->RunWrite(error, [](ledger::TSqlConnection& c) {
    c.Exec(
        "CREATE TRIGGER fail_on_bread BEFORE INSERT ON sale_lines WHEN NEW.item_name = 'Bread' "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  })) << error;
  const std::string before = Footprint();
  TSaleRecord sale;
  TSaleExtras extras;
  EXPECT_FALSE(
      Basket({Line(sugar, 1), Line(milk, 1), Line(bread, 1)}, "M-Pesa", "BSK0000003", 0, 0, 0, sale, extras, error));
  // The text raised by the trigger reaches the caller unchanged.
  EXPECT_EQ(error, "database or disk is full");
  EXPECT_EQ(Footprint(), before);

  // The ledger goes on normally and the code is still free for the sale.
  db_->Connection().Exec("DROP TRIGGER fail_on_bread;");
  ASSERT_TRUE(
      Basket({Line(sugar, 1), Line(milk, 1), Line(bread, 1)}, "M-Pesa", "BSK0000003", 0, 0, 0, sale, extras, error))
      << error;
  // This is the first number of the year, so the failed attempt did not use one up and leaves no
  // gap in the receipts.
  EXPECT_EQ(sale.sale_no, "INV-2025-0001");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sale_lines;"), 3);
}

TEST_F(BasketTest, Refusals) {
  // A stock of 0 is not counted, so the quantity cases are decided by the limit of 1,000,000 and
  // not by a shortage.
  const int sugar = Product("Sugar 1kg", 200, 16, 0);
  struct Case {
    const char* label;
    std::vector<TBasketLine> lines;
    const char* mode;
    // The amounts are chosen to reach one particular check. The negative split, -100 + 500, adds
    // up to the 400 due, so only the range check can stop it. An infinite tender covers any cash
    // part, so only the upper bound can. NAN is false in every ordered comparison, so a test for
    // "too low or too high" alone would let it pass.
    double cash, mpesa, tendered;
    const char* message;
  } cases[] = {
      {"empty basket", {}, "Cash", 0, 0, 0, "Please add at least one item to the basket."},
      {"unknown item", {Line(99, 1)}, "Cash", 0, 0, 0, "An item in the basket is not in the catalogue (id 99)."},
      {"zero quantity",
       {Line(sugar, 0)},
       "Cash",
       0,
       0,
       0,
       "Please enter a quantity from 1 to 1,000,000 for Sugar 1kg."},
      {"huge quantity",
       {Line(sugar, 1000001)},
       "Cash",
       0,
       0,
       0,
       "Please enter a quantity from 1 to 1,000,000 for Sugar 1kg."},
      {"price change without a discount allowed",
       {PricedLine(sugar, 1, 190)},
       "Cash",
       0,
       0,
       0,
       "The owner allows no discount: Sugar 1kg sells at KES 200.00."},
      {"price above the catalogue",
       {PricedLine(sugar, 1, 250)},
       "Cash",
       0,
       0,
       0,
       "The owner allows no discount: Sugar 1kg sells at KES 200.00."},
      {"non-finite price",
       {PricedLine(sugar, 1, NAN)},
       "Cash",
       0,
       0,
       0,
       "The owner allows no discount: Sugar 1kg sells at KES 200.00."},
      {"split without parts",
       {Line(sugar, 2)},
       "Cash + M-Pesa",
       0,
       0,
       0,
       "Please enter the cash or the M-Pesa part of the split payment."},
      {"split parts not adding up",
       {Line(sugar, 2)},
       "Cash + M-Pesa",
       100,
       100,
       0,
       "The cash and M-Pesa parts (KES 200.00) must add up to the basket total of KES 400.00."},
      {"split cash beyond the total",
       {Line(sugar, 2)},
       "Split",
       500,
       0,
       0,
       "The cash and M-Pesa parts (KES 500.00) must add up to the basket total of KES 400.00."},
      {"negative split part",
       {Line(sugar, 2)},
       "Split",
       -100,
       500,
       0,
       "Please enter the cash and M-Pesa parts as amounts from KES 0 to KES 1,000,000,000."},
      {"tender short of the cash",
       {Line(sugar, 2)},
       "Cash",
       0,
       0,
       350,
       "The cash tendered (KES 350.00) does not cover the cash part of KES 400.00."},
      {"non-finite tender",
       {Line(sugar, 2)},
       "Cash",
       0,
       0,
       INFINITY,
       "Please enter the cash tendered as an amount from KES 0 to KES 1,000,000,000."},
  };
  const std::string before = Footprint();
  for (const Case& c : cases) {
    TSaleRecord sale;
    TSaleExtras extras;
    std::string error;
    EXPECT_FALSE(Basket(c.lines, c.mode, "", c.cash, c.mpesa, c.tendered, sale, extras, error)) << c.label;
    // Comparing the whole message shows which check refused the basket; a false result alone could
    // come from a different one.
    EXPECT_EQ(error, c.message) << c.label;
  }
  EXPECT_EQ(Footprint(), before);
}

TEST_F(BasketTest, DiscountsStayWithinWhatTheOwnerAllows) {
  const int sugar = Product("Sugar 1kg", 200, 16, 0);
  std::string error;
  ASSERT_TRUE(db_->SetMaxLineDiscountPct(10, error)) << error;
  EXPECT_DOUBLE_EQ(db_->MaxLineDiscountPct(), 10);
  // With 10 % allowed on a catalogue price of 200, the lowest price is 200 - 20 = 180. Both ends
  // are allowed, so 180 and 200 pass while 179.99 and 200.01, one cent outside, are refused.
  struct Case {
    double price;
    bool ok;
  } cases[] = {{180, true}, {179.99, false}, {199.5, true}, {200, true}, {200.01, false}, {0, false}};
  for (const Case& c : cases) {
    TSaleRecord sale;
    TSaleExtras extras;
    EXPECT_EQ(Basket({PricedLine(sugar, 2, c.price)}, "Cash", "", 0, 0, 0, sale, extras, error), c.ok) << c.price;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(sale.total_kes, 2 * c.price) << c.price;
      // The stored list price stays at the catalogue's 200 whatever was charged, and the discount
      // is worked out from it: two units at 180 give 2 x (200 - 180) = 40.
      EXPECT_DOUBLE_EQ(extras.lines[0].listPrice, 200) << c.price;
      EXPECT_NEAR(extras.lines[0].Discount(), 2 * (200 - c.price), 1e-9) << c.price;
    } else {
      EXPECT_EQ(error, "Sugar 1kg may be sold from KES 180.00 to KES 200.00 (the owner allows up to 10% off).")
          << c.price;
    }
  }
  // The cast is needed because NAN is a float, and a braced list in a range-for must have a single
  // element type.
  for (double bad : {-1.0, 100.5, static_cast<double>(NAN)}) {
    EXPECT_FALSE(db_->SetMaxLineDiscountPct(bad, error)) << bad;
    EXPECT_EQ(error, "Please enter a discount from 0 to 100 %.") << bad;
  }
  // The refused values have not replaced the 10 % set at the start.
  EXPECT_DOUBLE_EQ(db_->MaxLineDiscountPct(), 10);
}

TEST_F(BasketTest, SplitPaymentCompletesTheOtherPartAndVerifiesOnlyTheMpesaPart) {
  const int sugar = Product("Sugar 1kg", 200, 16, 0);
  // The payment is 150, the M-Pesa part, and not the 400 of the basket: the code is checked
  // against its own part of the split.
  Inbox("BSKSPLIT01", 150);
  TSaleRecord sale;
  TSaleExtras extras;
  std::string error;
  // Only the M-Pesa part given: cash is the rest, and the tender covers it.
  ASSERT_TRUE(Basket({Line(sugar, 2)}, "Cash + M-Pesa", "BSKSPLIT01", 0, 150, 500, sale, extras, error)) << error;
  // The part left at 0 is filled in from the total: 400 - 150 = 250 in cash. The change is then
  // reckoned on the cash part and not on the total, 500 - 250 = 250.
  EXPECT_DOUBLE_EQ(sale.cash_kes, 250);
  EXPECT_DOUBLE_EQ(sale.mpesa_kes, 150);
  EXPECT_TRUE(sale.verified_mpesa);
  ASSERT_TRUE(extras.hasTender);
  EXPECT_DOUBLE_EQ(extras.tenderedKES, 500);
  EXPECT_DOUBLE_EQ(extras.changeKES, 250);
  const TSaleExtras stored = db_->GetSaleExtras(sale.id);
  EXPECT_TRUE(stored.hasTender);
  EXPECT_DOUBLE_EQ(stored.changeKES, 250);

  // Only the cash part given, and no code: all cash, no gate.
  ASSERT_TRUE(Basket({Line(sugar, 1)}, "Split", "", 200, 0, 0, sale, extras, error)) << error;
  // The cash covers the full 200, so the M-Pesa part comes out as 0 and the missing code is no
  // reason to refuse, although the mode is a split.
  EXPECT_DOUBLE_EQ(sale.cash_kes, 200);
  EXPECT_DOUBLE_EQ(sale.mpesa_kes, 0);
  EXPECT_EQ(sale.mpesa_code, "");
  // A tender of 0 means that none was given, so no tender is recorded even though the sale is all
  // cash.
  EXPECT_FALSE(extras.hasTender);
}

TEST_F(BasketTest, TenderIsKeptOnlyBesideACashPart) {
  const int sugar = Product("Sugar 1kg", 200, 16, 0);
  Inbox("BSKTEND001", 200);
  TSaleRecord sale;
  TSaleExtras extras;
  std::string error;
  ASSERT_TRUE(Basket({Line(sugar, 1)}, "M-Pesa", "BSKTEND001", 0, 0, 1000, sale, extras, error)) << error;
  // The 1000 tendered is dropped without an error, because a sale paid wholly by M-Pesa has no
  // cash part to give change on.
  EXPECT_FALSE(extras.hasTender);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sale_cash_tendered;"), 0);

  // A single-item cash sale records its tender after it is written.
  ASSERT_TRUE(db_->CreateSale(0, 1, "Nails", "", "Cash", "", 430, 0, 16, "", "", true, sale, error)) << error;
  EXPECT_FALSE(db_->RecordCashTendered(sale.id, 400, extras, error));
  EXPECT_EQ(error, "The cash tendered (KES 400.00) does not cover the cash part of KES 430.00.");
  // The refusal of 400 leaves the receipt open to another try. This time 500 covers the 430, and
  // the change of 70 is read back from the ledger.
  ASSERT_TRUE(db_->RecordCashTendered(sale.id, 500, extras, error)) << error;
  EXPECT_DOUBLE_EQ(db_->GetSaleExtras(sale.id).changeKES, 70);
  EXPECT_FALSE(db_->RecordCashTendered(9999, 500, extras, error));
  EXPECT_EQ(error, "Receipt not found.");
}

}  // namespace

namespace {

// A sale paid into a merchant account keeps its money apart from cash,
// single or basket, whatever the case of the mode; no other mode has a
// provider's part, and no cash tendered is kept beside it.
TEST_F(BasketTest, AMerchantAccountsPaymentIsItsOwnPartOfTheSale) {
  // Every case sells two of these, 2 x 320 = 640, and the stock is not counted, so all nine sales
  // can draw on the one product.
  const int sugar = Product("Sugar 2kg", 320, 16, 0);
  struct Case {
    const char* mode;
    bool basket;
    double cash, mpesa;
    const char* provider;  // empty: no provider's part
    // What the stored sale must show. In each case the two amounts together make up the full 640,
    // with one of them 0.
    double providerKES, cashKES;
  } cases[] = {
      {"Paystack M-Pesa", false, 640, 0, "Paystack", 640, 0},
      {"paypal", false, 640, 0, "PayPal", 640, 0},
      {"Paystack", false, 0, 0, "Paystack", 640, 0},             // priced from the catalogue
      {"Paystack M-Pesa", false, 640, 340, "Paystack", 640, 0},  // no M-Pesa part without a till code
      {"PayPal", true, 0, 0, "PayPal", 640, 0},
      {"Paystack M-Pesa", true, 0, 0, "Paystack", 640, 0},
      {"Cash", false, 640, 0, "", 0, 640},
      {"Cash", true, 0, 0, "", 0, 640},
      {"Pay later", false, 640, 0, "", 0, 640},  // any other mode is a split, as before
  };
  // Goes up only for the sales with a provider, so those get references REF-1 to REF-6, all
  // different.
  int n = 0;
  for (const Case& c : cases) {
    TSaleRecord sale;
    TSaleExtras extras;
    std::string error;
    // A provider's sale carries the reference that paid it; other modes none.
    const std::string ref = *c.provider ? "REF-" + std::to_string(++n) : std::string();
    const bool ok =
        c.basket ? db_->CreateBasketSale({Line(sugar, 2)}, "", c.mode, "", c.cash, c.mpesa, "", "", true, 1000, ref,
                                         sale, extras, error)
                 : db_->CreateSale(sugar, 2, "", "", c.mode, "", c.cash, c.mpesa, 16, "", "", true, ref, sale, error);
    ASSERT_TRUE(ok) << c.mode << ": " << error;
    TSaleRecord stored;
    // Reads the sale back by its number, so the checks below are on what was stored and not on the
    // record that the call filled in.
    ASSERT_TRUE(db_->GetSale(sale.sale_no, stored)) << c.mode;
    EXPECT_EQ(stored.provider, c.provider) << c.mode;
    EXPECT_DOUBLE_EQ(stored.provider_kes, c.providerKES) << c.mode;
    EXPECT_DOUBLE_EQ(stored.cash_kes, c.cashKES) << c.mode;
    // Holds even where 340 was passed as the M-Pesa part: without a code that amount is ignored
    // and the provider's part is the full 640.
    EXPECT_DOUBLE_EQ(stored.mpesa_kes, 0) << c.mode;
    EXPECT_EQ(stored.mpesa_code, "") << c.mode;
    EXPECT_DOUBLE_EQ(stored.total_kes, c.cashKES + c.providerKES) << c.mode;
    if (c.basket) {
      // The baskets are all given a tender of 1000. It is kept for the cash basket, where the
      // provider is empty, and dropped for the two paid through a provider.
      EXPECT_EQ(db_->GetSaleExtras(stored.id).hasTender, *c.provider == '\0') << c.mode;
    }
  }
  const TShopSummary s = db_->GetSummary();
  // Four of the cases go to Paystack, two to PayPal and three to cash. The parts 2560 + 1280 +
  // 1920 add up to 5760, which is 9 x 640, so no sale is counted twice or left out of the summary.
  EXPECT_DOUBLE_EQ(s.paystackSalesKES, 640 * 4);
  EXPECT_DOUBLE_EQ(s.paypalSalesKES, 640 + 640);
  EXPECT_DOUBLE_EQ(s.providerSalesKES, s.paystackSalesKES + s.paypalSalesKES);
  EXPECT_DOUBLE_EQ(s.cashSalesKES, 640 * 3);
  EXPECT_DOUBLE_EQ(s.cashSalesKES + s.mpesaSalesKES + s.providerSalesKES, s.totalSalesKES);
}

}  // namespace
