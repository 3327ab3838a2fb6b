// The credit book (credit sales, repayments, the limit shield) and the stock
// returns register.
#include "payment_sources.h"
#include "test_support.h"
#include "text.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;

namespace {

// Snapshot of one credit_accounts row: the two KES amounts as doubles, the rest as text. The zero
// and empty defaults are what Account() hands back when the id has no row, so a test can go on
// after the recorded failure.
struct TAccountRow {
  std::string name;
  std::string phone;
  double limit = 0;
  double balance = 0;
  std::string due;
  std::string activity;
  std::string notes;
};

// Drives the credit book and the returns register through db_ and then reads the tables back with
// separate queries. A call that reports the right balance but stores a wrong one, or that writes
// something while refusing, is caught that way. Dates and activity lines can be compared as exact
// text because the clock is pinned.
class CreditTest : public LedgerTest {
 protected:
  // Runs SQL directly on the connection, past the ledger's own calls. The tests use it to seed
  // rows those calls would merge and to install triggers that make a write fail.
  void Exec(const std::string& sql) { db_->Connection().Exec(sql); }

  // The table name is pasted into the SQL unescaped, so pass a literal. The alias cnt has to match
  // the name given to Int().
  int64_t Count(const std::string& table) {
    return db_->OpenQuery("SELECT COUNT(*) AS cnt FROM " + table + ";")->Int("cnt");
  }

  // Queries the table on each call, so fetch the row again after a write instead of reusing an
  // older copy. A missing id is reported with ADD_FAILURE because the ASSERT macros need a
  // function that returns void.
  TAccountRow Account(int id) {
    auto q = db_->OpenQuery("SELECT * FROM credit_accounts WHERE id = " + std::to_string(id) + ";");
    TAccountRow r;
    if (q->Eof()) {
      ADD_FAILURE() << "no account " << id;
      return r;
    }
    r.name = q->Text("customer_name");
    r.phone = q->Text("phone");
    r.limit = q->Float("credit_limit_kes");
    r.balance = q->Float("balance_kes");
    r.due = q->Text("due_date");
    r.activity = q->Text("last_activity");
    r.notes = q->Text("notes");
    return r;
  }

  // A credit sale that must succeed; returns the account id.
  int Credit(const std::string& name, double limit, double amount, const std::string& phone = "", int id = 0,
             const std::string& due = "", const std::string& notes = "") {
    // -1 is neither a real id nor the 0 that a refusal is expected to leave, so an output the call
    // did not set stands out.
    int outId = -1;
    double balance = -1;
    std::string error;
    // EXPECT and not ASSERT, since this helper returns a value. After a failure the test continues
    // with whatever id the call left, so read the first reported failure first.
    EXPECT_TRUE(db_->CreditSale(id, name, phone, limit, amount, due, notes, outId, balance, error)) << error;
    EXPECT_EQ(error, "");
    return outId;
  }

  // A catalogue product written straight into the table; returns its id.
  int Product(const std::string& name, double price, int stock) {
    auto q = db_->NewQuery(
        "INSERT INTO products (item_code, item_name, unit_price, stock_qty, created_at) "
        "VALUES (:code, :name, :price, :stock, '2025-01-01 08:00');");
    // The code comes from the current row count: ITM-1 in an empty table, ITM-2 after one product.
    // The codes stay distinct as long as a test deletes no products.
    q->BindText(":code", "ITM-" + std::to_string(Count("products") + 1))
        .BindText(":name", name)
        .BindFloat(":price", price)
        .BindInt(":stock", stock);
    q->Execute();
    // Has to follow the insert directly on the same connection, because another insert in between
    // would replace the id.
    return static_cast<int>(db_->Connection().LastInsertId());
  }

  // There is no check for a missing row, so the id has to be one that Product() returned.
  int64_t Stock(int productId) {
    return db_->OpenQuery("SELECT stock_qty FROM products WHERE id = " + std::to_string(productId) + ";")
        ->Int("stock_qty");
  }

  // The seconds are set to 42 on purpose of no rounding: activity lines are expected to show
  // 09:05, with the seconds dropped. A return without a date is expected to take the day,
  // 2025-03-14.
  PinnedClock clock_{2025, 3, 14, 9, 5, 42};
};

// ---- credit sales ----

TEST_F(CreditTest, FirstCreditSaleNeedsAnApprovedLimitThenOpensTheAccount) {
  int id = -1;
  double balance = -1;
  std::string error;
  // The name and amount are acceptable here, which leaves the limit of 0 as the reason for
  // refusal. The outputs start at -1, so the zeros expected below show that a refused call resets
  // them.
  EXPECT_FALSE(db_->CreditSale(0, "Wanjiku Mwangi", "0712 345 678", 0, 1000, "", "", id, balance, error));
  EXPECT_EQ(error, "Please set an approved credit limit greater than KES 0 for this customer.");
  EXPECT_EQ(id, 0);
  EXPECT_EQ(balance, 0);
  EXPECT_EQ(Count("credit_accounts"), 0);

  // The blanks around the name, due date and notes must be gone from the stored row. The phone
  // loses its inner blanks and its leading 0 becomes 254: 0712 345 678 is stored as 254712345678.
  ASSERT_TRUE(db_->CreditSale(0, "  Wanjiku Mwangi ", "0712 345 678", 5000, 1000, " 2025-04-30 ", " pays on Friday ",
                              id, balance, error))
      << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(id, 1);
  EXPECT_DOUBLE_EQ(balance, 1000);
  TAccountRow row = Account(1);
  EXPECT_EQ(row.name, "Wanjiku Mwangi");
  EXPECT_EQ(row.phone, "254712345678");
  EXPECT_DOUBLE_EQ(row.limit, 5000);
  EXPECT_DOUBLE_EQ(row.balance, 1000);
  EXPECT_EQ(row.due, "2025-04-30");
  EXPECT_EQ(row.activity, "2025-03-14 09:05: Credit +KES 1,000.00");
  EXPECT_EQ(row.notes, "pays on Friday");

  // A second new customer gets the next id.
  EXPECT_EQ(Credit("Otieno", 300, 120.5), 2);
}

TEST_F(CreditTest, CreditSaleRefusalsWriteNothing) {
  // One refused call and its exact message. The label goes into each failure text, because all
  // cases share the same assertion lines.
  struct Case {
    const char* label;
    int id;
    const char* name;
    double amount;
    const char* error;
  };
  // The cases also fix which check answers first. An amount of 2e9 is far above the limit of 5000
  // passed in the loop, yet the answer is the ledger's bound and not the limit shield. Id 42
  // without a name is answered with the request for a name, as there is nothing to open an account
  // under.
  const Case cases[] = {
      {"zero amount", 0, "Achieng", 0, "Please enter a credit sale amount greater than KES 0."},
      {"amount within the tolerance of zero", 0, "Achieng", 0.009,
       "Please enter a credit sale amount greater than KES 0."},
      {"negative amount", 0, "Achieng", -50, "Please enter a credit sale amount greater than KES 0."},
      {"no name", 0, "", 100, "Please enter the customer's name for the credit book."},
      {"blank name", 0, "  \t ", 100, "Please enter the customer's name for the credit book."},
      {"unknown id without a name", 42, "", 100, "Please enter the customer's name for the credit book."},
      {"amount beyond the ledger's bound", 0, "Achieng", 2e9,
       "Credit amount cannot be more than KES 1,000,000,000.00."},
  };
  // The outputs are declared inside the loop so that they start at -1 for each case. Otherwise the
  // zeros left by one refusal would pass for those of the next.
  for (const Case& c : cases) {
    int id = -1;
    double balance = -1;
    std::string error;
    EXPECT_FALSE(db_->CreditSale(c.id, c.name, "", 5000, c.amount, "", "", id, balance, error)) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_EQ(id, 0) << c.label;
    EXPECT_EQ(balance, 0) << c.label;
  }
  EXPECT_EQ(Count("credit_accounts"), 0);
}

TEST_F(CreditTest, ShieldAllowsExactlyTheLimitAndRefusesOneCentOver) {
  // Two accounts in the same state, so the accepted sale at the limit does not shift the starting
  // balance for the refused one.
  int atLimit = Credit("Kamau", 5000, 4500);
  int over = Credit("Njeri", 5000, 4500);

  int id = -1;
  double balance = -1;
  std::string error;
  // A limit of 0 on a known account means keep the approved 5000. 4500 + 500 = 5000 equals the
  // limit and must pass, so the shield may refuse only what is above it.
  ASSERT_TRUE(db_->CreditSale(0, "Kamau", "", 0, 500, "", "", id, balance, error)) << error;
  EXPECT_EQ(id, atLimit);
  EXPECT_DOUBLE_EQ(balance, 5000);

  // 4500 + 500.01 = 5000.01 is one cent too much. The variables id and balance still hold Kamau's
  // results at this point, so the id of 0 expected below shows that the refusal cleared it.
  EXPECT_FALSE(db_->CreditSale(0, "Njeri", "", 0, 500.01, "", "", id, balance, error));
  // The dash in the message is spelled as its UTF-8 bytes, which keeps the comparison independent
  // of the encoding of the source.
  EXPECT_EQ(error,
            "CREDIT LIMIT SHIELD: Njeri cannot take KES 500.01 on credit \xE2\x80\x94 current balance (KES 4,500.00) "
            "+ new credit (KES 500.01) = KES 5,000.01 exceeds credit limit of KES 5,000.00!");
  EXPECT_EQ(id, 0);
  EXPECT_DOUBLE_EQ(Account(over).balance, 4500);
  EXPECT_EQ(Account(over).activity, "2025-03-14 09:05: Credit +KES 4,500.00");
}

TEST_F(CreditTest, ShieldNamesTheStoredCustomerWhenFoundById) {
  int id = Credit("Mama Mboga", 1000, 900);
  int outId = -1;
  double balance = -1;
  std::string error;
  // No name is passed, so the one in the message has to come from the stored row. 900 + 200 = 1100
  // is above the stored limit of 1000.
  EXPECT_FALSE(db_->CreditSale(id, "", "", 0, 200, "", "", outId, balance, error));
  EXPECT_EQ(error,
            "CREDIT LIMIT SHIELD: Mama Mboga cannot take KES 200.00 on credit \xE2\x80\x94 current balance (KES "
            "900.00) + new credit (KES 200.00) = KES 1,100.00 exceeds credit limit of KES 1,000.00!");
}

TEST_F(CreditTest, LowerLimitBelowTheBalanceIsStoredButRefusesTheCredit) {
  int id = Credit("Baraka", 5000, 3000);
  int outId = -1;
  double balance = -1;
  std::string error;
  // The limit given in the call is the one the shield applies: 3000 + 10 = 3010 would fit under
  // the approved 5000 but is above the new 2000.
  EXPECT_FALSE(db_->CreditSale(id, "", "", 2000, 10, "", "", outId, balance, error));
  // rfind with position 0 compares only the start of the text, so the figures later in the message
  // are left open here.
  EXPECT_EQ(error.rfind("CREDIT LIMIT SHIELD: Baraka cannot take KES 10.00", 0), 0u) << error;
  // A refusal writes nothing: the old limit is still approved.
  EXPECT_DOUBLE_EQ(Account(id).limit, 5000);
}

TEST_F(CreditTest, NameLookupIgnoresCaseAndSurroundingBlanks) {
  int id = Credit("Wanjiku Mwangi", 5000, 1000, "0712345678");
  int outId = -1;
  double balance = -1;
  std::string error;
  // With id 0 and an empty phone, the name is the only key left to find the account by. Passing no
  // limit works because the account already has an approved one; a new customer would be refused.
  ASSERT_TRUE(db_->CreditSale(0, "  wanjiku MWANGI ", "", 0, 250, "", "", outId, balance, error)) << error;
  EXPECT_EQ(outId, id);
  EXPECT_DOUBLE_EQ(balance, 1250);
  EXPECT_EQ(Count("credit_accounts"), 1);
  TAccountRow row = Account(id);
  EXPECT_EQ(row.name, "wanjiku MWANGI");  // the name given in this call
  EXPECT_EQ(row.phone, "254712345678");   // an empty phone keeps the stored one
  EXPECT_DOUBLE_EQ(row.limit, 5000);      // a limit of 0 keeps the approved one
  EXPECT_EQ(row.activity, "2025-03-14 09:05: Credit +KES 250.00");
}

TEST_F(CreditTest, TwoAccountsWithOneNameResolveToTheOlder) {
  // Seeded with SQL because a second credit sale to Juma would land on the first account instead
  // of opening another. The unrelated row takes id 1, so the expected id 2 cannot come from simply
  // picking the first row of the table.
  Exec(
      "INSERT INTO credit_accounts (customer_name, credit_limit_kes, balance_kes) VALUES "
      "('Someone Else', 100, 0), ('Juma', 1000, 100), (' JUMA ', 1000, 200);");
  int outId = -1;
  double balance = -1;
  std::string error;
  ASSERT_TRUE(db_->CreditSale(0, "juma", "", 0, 50, "", "", outId, balance, error)) << error;
  EXPECT_EQ(outId, 2);
  EXPECT_DOUBLE_EQ(balance, 150);
  // Repayments have to resolve the name to the same account as sales do: 100 + 50 - 30 leaves 120
  // on account 2, and account 3 keeps its 200.
  ASSERT_TRUE(db_->CreditPay(0, "JUMA", "", 30, "", "", "", balance, error)) << error;
  EXPECT_DOUBLE_EQ(balance, 120);
  EXPECT_DOUBLE_EQ(Account(2).balance, 120);
  EXPECT_DOUBLE_EQ(Account(3).balance, 200);
}

TEST_F(CreditTest, PhoneLookupFindsTheAccountUnderAnotherName) {
  int id = Credit("Peter Otieno", 2000, 100, "+254 712 345 678");
  int outId = -1;
  double balance = -1;
  std::string error;
  // Pete matches no stored name, so the phone has to find the account, although it is written
  // differently from the one first given. The new name then replaces the stored one.
  ASSERT_TRUE(db_->CreditSale(0, "Pete", "0712-345-678", 0, 100, "", "", outId, balance, error)) << error;
  EXPECT_EQ(outId, id);
  EXPECT_DOUBLE_EQ(balance, 200);
  EXPECT_EQ(Account(id).name, "Pete");
  // The third spelling, without a leading 0 or country code, must reach the same account: 100 +
  // 100 - 50 = 150.
  ASSERT_TRUE(db_->CreditPay(0, "", "712345678", 50, "", "", "", balance, error)) << error;
  EXPECT_DOUBLE_EQ(balance, 150);
}

// Both accounts have an empty phone. If that were compared like a real number, the second
// customer's sale would be booked on the first one's account.
TEST_F(CreditTest, EmptyPhoneNeverMatchesAccountsWithoutPhone) {
  int first = Credit("Akinyi", 1000, 100);
  int second = Credit("Chebet", 1000, 100);
  EXPECT_NE(first, second);
  EXPECT_EQ(Count("credit_accounts"), 2);
}

TEST_F(CreditTest, ExistingAccountKeepsDueDateAndNotesUnlessNewOnesAreGiven) {
  int id = Credit("Wafula", 1000, 100, "", 0, "2025-04-01", "regular");
  // The limit of 0 and the empty due date and notes all mean keep what is stored.
  Credit("Wafula", 0, 100, "", id);
  EXPECT_EQ(Account(id).due, "2025-04-01");
  EXPECT_EQ(Account(id).notes, "regular");
  // The reverse case: the name is left empty and kept, while limit, phone, due date and notes are
  // replaced. The balance grows with each of the three sales, to 300.
  Credit("", 1500, 100, "0700111222", id, "2025-05-01", "moved to monthly");
  TAccountRow row = Account(id);
  EXPECT_EQ(row.name, "Wafula");
  EXPECT_EQ(row.phone, "254700111222");
  EXPECT_DOUBLE_EQ(row.limit, 1500);
  EXPECT_DOUBLE_EQ(row.balance, 300);
  EXPECT_EQ(row.due, "2025-05-01");
  EXPECT_EQ(row.notes, "moved to monthly");
}

TEST_F(CreditTest, UnknownIdWithANameOpensANewAccount) {
  Credit("Existing", 1000, 10);
  // Id 99 does not exist, so the name decides and a new account is opened. It takes the next free
  // id, 2, and not the 99 that was asked for.
  int id = Credit("Newcomer", 1000, 10, "", 99);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(Account(2).name, "Newcomer");
}

// ---- repayments ----

TEST_F(CreditTest, RepaymentWithinOneCentClearsToExactlyZero) {
  int id = Credit("Kiprono", 5000, 1000);
  double balance = -1;
  std::string error;
  // Two cents above the balance is outside the tolerance, so the repayment is refused and the 1000
  // stays owed.
  EXPECT_FALSE(db_->CreditPay(id, "", "", 1000.02, "", "", "", balance, error));
  EXPECT_EQ(error, "Repayment (KES 1,000.02) exceeds customer's credit balance (KES 1,000.00).");
  EXPECT_EQ(balance, 0);
  EXPECT_DOUBLE_EQ(Account(id).balance, 1000);

  // Half a cent above the balance is accepted, and the result has to be 0 and not -0.005. The
  // checks below use exact equality for that reason: a leftover fraction would keep the account
  // from counting as cleared.
  ASSERT_TRUE(db_->CreditPay(id, "", "", 1000.005, "", "", "", balance, error)) << error;
  EXPECT_EQ(balance, 0.0);
  EXPECT_EQ(Account(id).balance, 0.0);

  EXPECT_FALSE(db_->CreditPay(id, "", "", 10, "", "", "", balance, error));
  EXPECT_EQ(error, "This customer already has a cleared balance of KES 0.00.");
}

TEST_F(CreditTest, PartialRepaymentLowersTheBalance) {
  int id = Credit("Nduta", 5000, 1000);
  double balance = -1;
  std::string error;
  // Found by name in another case: 1000 - 250.5 = 749.5.
  ASSERT_TRUE(db_->CreditPay(0, "NDUTA", "", 250.5, "Cash", "", "", balance, error)) << error;
  EXPECT_DOUBLE_EQ(balance, 749.5);
  EXPECT_DOUBLE_EQ(Account(id).balance, 749.5);
  // A small remainder below half a cent is cleared too.
  ASSERT_TRUE(db_->CreditPay(id, "", "", 749.496, "Cash", "", "", balance, error)) << error;
  EXPECT_EQ(balance, 0.0);
}

TEST_F(CreditTest, RepaymentActivityLineNamesMethodAndReference) {
  struct Case {
    const char* label;
    const char* method;
    const char* reference;
    const char* line;
  };
  // The method is trimmed but keeps its case, and a blank one becomes Cash. The reference is
  // trimmed and put in upper case; when it is blank, the space before it goes too, giving (Bank)
  // and not (Bank ).
  const Case cases[] = {
      {"empty method, reference", "", " abc123 ", "2025-03-14 09:05: Paid -KES 200.00 (Cash ABC123)"},
      {"empty method, no reference", "  ", "", "2025-03-14 09:05: Paid -KES 200.00 (Cash)"},
      {"M-Pesa with its code", " M-Pesa ", "qjk12ab", "2025-03-14 09:05: Paid -KES 200.00 (M-Pesa QJK12AB)"},
      {"blank reference", "Bank", "   ", "2025-03-14 09:05: Paid -KES 200.00 (Bank)"},
  };
  int id = Credit("Mutua", 5000, 5000);
  // A repayment by M-Pesa needs its payment on the till (stored normalised).
  bool duplicate = false;
  std::string arrived;
  ASSERT_TRUE(db_->AddInbox("QJK12AB", "0712345678", "Mutua", 200, "", duplicate, arrived, ledger::kSourceTyped))
      << arrived;
  for (const Case& c : cases) {
    double balance = -1;
    std::string error;
    ASSERT_TRUE(db_->CreditPay(id, "", "", 200, c.method, c.reference, "", balance, error)) << c.label << error;
    EXPECT_EQ(Account(id).activity, c.line) << c.label;
  }
  // The cases share one account, so their repayments add up: 5000 - 4 x 200 = 4200. Adding a case
  // changes this figure.
  EXPECT_DOUBLE_EQ(Account(id).balance, 4200);
}

TEST_F(CreditTest, RepaymentKeepsNotesUnlessNewOnesAreGiven) {
  int id = Credit("Moraa", 5000, 1000, "", 0, "", "first note");
  double balance = -1;
  std::string error;
  // Notes made up of blanks count as not given, so they must not wipe the stored note.
  ASSERT_TRUE(db_->CreditPay(id, "", "", 100, "", "", "  ", balance, error)) << error;
  EXPECT_EQ(Account(id).notes, "first note");
  ASSERT_TRUE(db_->CreditPay(id, "", "", 100, "", "", " promised rest in May ", balance, error)) << error;
  EXPECT_EQ(Account(id).notes, "promised rest in May");
}

TEST_F(CreditTest, RepaymentRefusals) {
  // The first account in a fresh book gets id 1, which the cases and the final checks rely on.
  Credit("Atieno", 5000, 1000, "0722000111");
  struct Case {
    const char* label;
    int id;
    const char* name;
    const char* phone;
    double amount;
    const char* error;
  };
  // Id 7 is refused even though Atieno is a stored name: a repayment with an unknown id does not
  // fall back to the name. Unlike a credit sale, it does not open an account either.
  const Case cases[] = {
      {"zero amount", 1, "", "", 0, "Please enter a repayment amount greater than KES 0."},
      {"amount within the tolerance of zero", 1, "", "", 0.009, "Please enter a repayment amount greater than KES 0."},
      {"unknown id", 7, "Atieno", "", 100, "Please select a valid customer credit account first."},
      {"unknown name", 0, "Nobody", "", 100, "Please select a valid customer credit account first."},
      {"neither name nor phone", 0, "", "", 100, "Please select a valid customer credit account first."},
      {"unknown phone", 0, "", "0799999999", 100, "Please select a valid customer credit account first."},
  };
  for (const Case& c : cases) {
    double balance = -1;
    std::string error;
    EXPECT_FALSE(db_->CreditPay(c.id, c.name, c.phone, c.amount, "", "", "", balance, error)) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_EQ(balance, 0) << c.label;
  }
  EXPECT_DOUBLE_EQ(Account(1).balance, 1000);
  // The activity line still shows the opening sale, so the refusals did not touch the row.
  EXPECT_EQ(Account(1).activity, "2025-03-14 09:05: Credit +KES 1,000.00");
}

// ---- stock returns ----

TEST_F(CreditTest, CustomerReturnGoesBackIntoStockWithTheCatalogueAmount) {
  // The stock starts at 0, so the expected 2 can come only from the return.
  int sugar = Product("Sugar 2kg", 250, 0);
  int returnId = -1;
  std::string error;
  // Almost everything is left to the defaults: the empty date becomes the pinned day, the empty
  // type a customer return, and the empty name the catalogue's. The amount of 0 is priced as 2 x
  // 250 = 500.
  ASSERT_TRUE(db_->StockReturn("", "", sugar, "", 2, 0, " torn bag ", " Grace ", returnId, error)) << error;
  EXPECT_EQ(returnId, 1);
  EXPECT_EQ(Stock(sugar), 2);

  auto q = db_->OpenQuery("SELECT * FROM stock_returns WHERE id = 1;");
  EXPECT_EQ(q->Text("return_date"), "2025-03-14");
  EXPECT_EQ(q->Text("return_type"), "Customer Return");
  EXPECT_EQ(q->Int("product_id"), sugar);
  EXPECT_EQ(q->Text("product_name"), "Sugar 2kg");
  EXPECT_EQ(q->Int("qty"), 2);
  EXPECT_DOUBLE_EQ(q->Float("amount_kes"), 500);
  EXPECT_EQ(q->Text("reason"), "torn bag");
  EXPECT_EQ(q->Text("authorized_by"), "Grace");
}

TEST_F(CreditTest, ReturnTypesAgainstStock) {
  struct Case {
    const char* label;
    const char* type;
    int stock;
    int qty;
    bool ok;
    int64_t stockAfter;
    const char* error;
  };
  // A customer return adds to the stock (3 + 5 = 8) and a write-off takes from it (3 - 2 = 1). A
  // write-off above a positive stock is refused, but with a stock of 0 it is accepted and the
  // stock stays at 0 instead of going to -5.
  const Case cases[] = {
      {"customer return, any case", " customer RETURN ", 3, 5, true, 8, ""},
      {"write-off within stock", "Damaged", 3, 2, true, 1, ""},
      {"write-off of all stock", "Expired", 3, 3, true, 0, ""},
      {"write-off beyond stock", "Damaged", 3, 5, false, 3, "Only 3 units available in stock for Maize Flour."},
      {"write-off with no stock recorded", "Damaged", 0, 5, true, 0, ""},
  };
  for (const Case& c : cases) {
    // A new product for each case, so no case starts from the stock another one left. The return
    // rows do pile up, which is why the count is compared with the one taken just before the call.
    int pid = Product("Maize Flour", 180, c.stock);
    int returnId = -1;
    std::string error;
    int64_t before = Count("stock_returns");
    EXPECT_EQ(db_->StockReturn("2025-03-01", c.type, pid, "", c.qty, 0, "", "", returnId, error), c.ok) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_EQ(Stock(pid), c.stockAfter) << c.label;
    EXPECT_EQ(Count("stock_returns"), before + (c.ok ? 1 : 0)) << c.label;
    if (c.ok) {
      auto q = db_->OpenQuery(
          "SELECT return_type, amount_kes FROM stock_returns WHERE id = " + std::to_string(returnId) + ";");
      // The type is matched without regard to case but stored as typed, minus the outer blanks:
      // customer RETURN stays in that form.
      EXPECT_EQ(q->Text("return_type"), platform::Trim(c.type)) << c.label;
      EXPECT_DOUBLE_EQ(q->Float("amount_kes"), 180.0 * c.qty) << c.label;
    } else {
      EXPECT_EQ(returnId, 0) << c.label;
    }
  }
}

TEST_F(CreditTest, ReturnAmounts) {
  struct Case {
    const char* label;
    int price;  // 0: a free-text item
    double amount;
    double recorded;
  };
  // A positive amount wins over the catalogue price. Zero or less counts as not given and is
  // replaced by price times quantity, 250 x 3 = 750. A free-text item has no price to fall back
  // on, so its negative amount is recorded as 0.
  const Case cases[] = {
      {"given amount kept", 250, 300, 300},
      {"no amount, catalogue price", 250, 0, 750},
      {"negative amount, catalogue price", 250, -20, 750},
      {"free-text item, given amount", 0, 99.5, 99.5},
      {"free-text item, negative amount", 0, -20, 0},
  };
  for (const Case& c : cases) {
    int pid = c.price > 0 ? Product("Cooking Oil 1L", c.price, 10) : 0;
    int returnId = -1;
    std::string error;
    ASSERT_TRUE(db_->StockReturn("", "Customer Return", pid, "Cooking Oil 1L", 3, c.amount, "", "", returnId, error))
        << c.label << error;
    auto q = db_->OpenQuery("SELECT amount_kes FROM stock_returns WHERE id = " + std::to_string(returnId) + ";");
    EXPECT_DOUBLE_EQ(q->Float("amount_kes"), c.recorded) << c.label;
  }
}

TEST_F(CreditTest, FreeTextReturnNeedsAName) {
  int returnId = -1;
  std::string error;
  EXPECT_FALSE(db_->StockReturn("", "", 0, "   ", 1, 50, "", "", returnId, error));
  EXPECT_EQ(error, "Please select a catalog item or enter the item name.");
  EXPECT_EQ(Count("stock_returns"), 0);

  // Soap is there only as a witness: writing off a free-text item must leave the catalogue's stock
  // alone.
  int pid = Product("Soap", 60, 4);
  ASSERT_TRUE(db_->StockReturn("2025-03-10", "Damaged", 0, " Hand-made basket ", 1, 50, "", "", returnId, error))
      << error;
  auto q = db_->OpenQuery("SELECT * FROM stock_returns WHERE id = " + std::to_string(returnId) + ";");
  EXPECT_EQ(q->Int("product_id"), 0);
  EXPECT_EQ(q->Text("product_name"), "Hand-made basket");
  EXPECT_EQ(q->Text("return_date"), "2025-03-10");
  EXPECT_EQ(Stock(pid), 4);
}

TEST_F(CreditTest, ReturnRefusals) {
  int pid = Product("Bread", 65, 5);
  struct Case {
    const char* label;
    int productId;
    int qty;
    const char* error;
  };
  // Bread is the only product, so pid + 10 does not exist. The loop passes a name as well, yet an
  // unknown product id must not turn the return into a free-text one.
  const Case cases[] = {
      {"zero quantity", pid, 0, "Return quantity must be at least 1."},
      {"negative quantity", pid, -2, "Return quantity must be at least 1."},
      {"unknown product", pid + 10, 1, "Selected product was not found in your catalog."},
  };
  for (const Case& c : cases) {
    int returnId = -1;
    std::string error;
    EXPECT_FALSE(db_->StockReturn("", "", c.productId, "Bread", c.qty, 0, "", "", returnId, error)) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_EQ(returnId, 0) << c.label;
  }
  // Amounts beyond the ledger's bound, given or priced from the catalogue.
  int returnId = -1;
  std::string error;
  EXPECT_FALSE(db_->StockReturn("", "", pid, "Bread", 1, 2e9, "", "", returnId, error));
  EXPECT_EQ(error, "Return amount cannot be more than KES 1,000,000,000.00.");
  // No amount is given, so the bound has to be checked again after pricing: 65 x 20,000,000 =
  // 1,300,000,000.
  EXPECT_FALSE(db_->StockReturn("", "", pid, "Bread", 20000000, 0, "", "", returnId, error));
  EXPECT_EQ(error, "Return amount cannot be more than KES 1,000,000,000.00.");
  EXPECT_EQ(Count("stock_returns"), 0);
  EXPECT_EQ(Stock(pid), 5);
}

TEST_F(CreditTest, FailedStockUpdateLeavesNoReturnRow) {
  int pid = Product("Milk 500ml", 60, 5);
  // The trigger lets the stock_returns insert through and aborts the stock update, so the two
  // writes must succeed or fail together. The text given to RAISE is expected back unchanged in
  // error.
  Exec(
      "CREATE TRIGGER refuse_stock BEFORE UPDATE OF stock_qty ON products "
      "BEGIN SELECT RAISE(ABORT, 'stock is locked'); END;");
  int returnId = -1;
  std::string error;
  EXPECT_FALSE(db_->StockReturn("", "", pid, "", 2, 0, "", "", returnId, error));
  EXPECT_EQ(error, "stock is locked");
  EXPECT_EQ(returnId, 0);
  EXPECT_EQ(Count("stock_returns"), 0);
  EXPECT_EQ(Stock(pid), 5);

  Exec("DROP TRIGGER refuse_stock;");
  // The same call goes through once the trigger is gone, 5 + 2 = 7, so the failed attempt left
  // nothing behind that blocks later writes.
  ASSERT_TRUE(db_->StockReturn("", "", pid, "", 2, 0, "", "", returnId, error)) << error;
  EXPECT_EQ(Stock(pid), 7);
}

TEST_F(CreditTest, FailedCreditWriteLeavesTheBookUnchanged) {
  int id = Credit("Halima", 5000, 1000);
  // The trigger fires on updates and not on inserts. The account is opened beforehand so that both
  // the sale and the repayment have to update an existing row.
  Exec(
      "CREATE TRIGGER refuse_credit BEFORE UPDATE ON credit_accounts "
      "BEGIN SELECT RAISE(ABORT, 'book is locked'); END;");
  int outId = -1;
  double balance = -1;
  std::string error;
  EXPECT_FALSE(db_->CreditSale(id, "", "", 0, 100, "", "", outId, balance, error));
  EXPECT_EQ(error, "book is locked");
  EXPECT_EQ(outId, 0);
  EXPECT_EQ(balance, 0);
  EXPECT_FALSE(db_->CreditPay(id, "", "", 100, "", "", "", balance, error));
  EXPECT_EQ(error, "book is locked");
  EXPECT_DOUBLE_EQ(Account(id).balance, 1000);
}

}  // namespace
