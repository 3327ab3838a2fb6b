// "/api/credit-sale", "/api/credit-pay" and "/api/stock-return" through the
// real server: alias chains, replies and refusals.
#include "payment_sources.h"
#include "test_support.h"

using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Posts credit sales, repayments and stock returns to the server and compares the replies with the
// rows in the ledger. Exec() and SevenAccounts() write rows straight to the database, so a test
// can start from known balances without going through the endpoints it checks. Much of the file
// concerns member names: a value may come under several names, and the first one present with the
// right type is used. Several tests run their cases in order on the same rows, so the expected
// balances depend on that order.
class CreditEndpointsTest : public ServerTest {
 protected:
  // Runs SQL on the test's own database connection, past the server and its checks.
  void Exec(const std::string& sql) { db_->Connection().Exec(sql); }

  double Balance(int id) {
    return db_->OpenQuery("SELECT balance_kes FROM credit_accounts WHERE id = " + std::to_string(id) + ";")
        ->Float("balance_kes");
  }
  // Reads the one-line text that the latest credit sale or repayment left on the account.
  std::string Activity(int id) {
    return db_->OpenQuery("SELECT last_activity FROM credit_accounts WHERE id = " + std::to_string(id) + ";")
        ->Text("last_activity");
  }
  int64_t Stock(int id) {
    return db_->OpenQuery("SELECT stock_qty FROM products WHERE id = " + std::to_string(id) + ";")->Int("stock_qty");
  }

  // Accounts 1 to 7, each owing 1000 of a 5000 limit; account 7 is "Seventh".
  void SevenAccounts() {
    // The ids 1 to 7 come from the insert order and need a table that is still empty. The last
    // name differs from the others so that a lookup by name can only mean account 7.
    for (int i = 1; i <= 7; ++i)
      Exec("INSERT INTO credit_accounts (customer_name, credit_limit_kes, balance_kes) VALUES ('" +
           std::string(i == 7 ? "Seventh" : "Customer " + std::to_string(i)) + "', 5000, 1000);");
  }

  // Appears as "2025-06-02 14:45" in the activity texts and as the date of a return sent without
  // one.
  PinnedClock clock_{2025, 6, 2, 14, 45, 0};
};

TEST_F(CreditEndpointsTest, CreditSaleRepliesWithAccountAndBalance) {
  auto r = Post("/api/credit-sale", nlohmann::json{{"customerName", "Wanjiku"},
                                                   {"phone", "0712 345 678"},
                                                   {"creditLimitKES", 5000},
                                                   {"amountKES", 1000},
                                                   {"dueDate", "2025-06-30"},
                                                   {"notes", "monthly"}});
  ASSERT_EQ(r.status, 200);
  // The raw text is compared, not parsed JSON, so the order of the members and the form 1000.0 are
  // checked too.
  EXPECT_EQ(r.body, R"({"ok":true,"accountID":1,"balanceKES":1000.0,"balanceFormatted":"KES 1,000.00"})");
  auto q = db_->OpenQuery("SELECT * FROM credit_accounts WHERE id = 1;");
  EXPECT_EQ(q->Text("customer_name"), "Wanjiku");
  // The number was sent as 0712 345 678: the spaces go and the leading 0 becomes 254.
  EXPECT_EQ(q->Text("phone"), "254712345678");
  EXPECT_EQ(q->Text("due_date"), "2025-06-30");
  EXPECT_EQ(q->Text("notes"), "monthly");
  EXPECT_EQ(q->Text("last_activity"), "2025-06-02 14:45: Credit +KES 1,000.00");
}

TEST_F(CreditEndpointsTest, CreditSaleReadsColumnNamesAndShortNames) {
  // Column names of the ledger.
  auto a = PostJson(
      "/api/credit-sale",
      {{"customer_name", "Otieno"}, {"credit_limit_kes", 2000}, {"amount_kes", 300}, {"due_date", "2025-07-01"}});
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["accountID"], 1);
  EXPECT_EQ(a["balanceKES"], 300.0);
  // "amount" and "creditLimit" when the longer names are absent.
  auto b = PostJson("/api/credit-sale", {{"customerName", "Achieng"}, {"creditLimit", 1000}, {"amount", 500}});
  // Account 2 is a new customer, so the balance is this sale's 500 alone.
  EXPECT_EQ(b["ok"], true) << b.dump();
  EXPECT_EQ(b["accountID"], 2);
  EXPECT_EQ(b["balanceKES"], 500.0);
  EXPECT_EQ(b["balanceFormatted"], "KES 500.00");
  EXPECT_EQ(db_->OpenQuery("SELECT due_date FROM credit_accounts WHERE id = 1;")->Text("due_date"), "2025-07-01");
}

TEST_F(CreditEndpointsTest, FirstNamePresentWithTheRightTypeWins) {
  struct Case {
    const char* label;
    nlohmann::json amounts;
    double balance;
  };
  // A value of the wrong type is passed over, not converted: with amountKES as the text "100", the
  // 200 under amount_kes is taken. A null is passed over in the same way.
  const Case cases[] = {
      {"all three", {{"amountKES", 100}, {"amount_kes", 200}, {"amount", 300}}, 100},
      {"camel-case is text", {{"amountKES", "100"}, {"amount_kes", 200}, {"amount", 300}}, 200},
      {"only the last is a number", {{"amountKES", "100"}, {"amount_kes", nullptr}, {"amount", 300}}, 300},
      {"fractional", {{"amount_kes", 12.5}}, 12.5},
  };
  int n = 0;
  for (const Case& c : cases) {
    nlohmann::json body = c.amounts;
    // A new name each time opens a new account, so the balance equals the amount that was picked.
    body["customerName"] = "Customer " + std::to_string(++n);
    body["creditLimitKES"] = 1000;
    auto reply = PostJson("/api/credit-sale", body);
    EXPECT_EQ(reply["ok"], true) << c.label << reply.dump();
    EXPECT_EQ(reply["balanceKES"], c.balance) << c.label;
  }
  // No amount of the right type at all: the default 0 is refused.
  auto none = PostJson("/api/credit-sale", {{"customerName", "X"}, {"creditLimitKES", 1000}, {"amountKES", "100"}});
  EXPECT_EQ(none, (nlohmann::json{{"ok", false}, {"error", "Please enter a credit sale amount greater than KES 0."}}));
}

TEST_F(CreditEndpointsTest, CreditSaleBeyondTheLimitIsRefused) {
  ASSERT_EQ(
      PostJson("/api/credit-sale", {{"customerName", "Kamau"}, {"creditLimitKES", 5000}, {"amountKES", 4500}})["ok"],
      true);
  // No limit is sent, so the account's own 5,000 applies: 4,500 + 500.01 = 5,000.01 is just above
  // it. The refusal still has status 200, and only ok and error tell it apart.
  auto r = Post("/api/credit-sale", nlohmann::json{{"accountID", 1}, {"amountKES", 500.01}});
  EXPECT_EQ(r.status, 200);
  // The three escaped bytes are the UTF-8 form of the long dash in the message.
  EXPECT_EQ(r.Json(), (nlohmann::json{{"ok", false},
                                      {"error",
                                       "CREDIT LIMIT SHIELD: Kamau cannot take KES 500.01 on credit \xE2\x80\x94 "
                                       "current balance (KES 4,500.00) + new credit (KES 500.01) = KES 5,000.01 "
                                       "exceeds credit limit of KES 5,000.00!"}}));
  EXPECT_DOUBLE_EQ(Balance(1), 4500);
}

TEST_F(CreditEndpointsTest, CreditPayAccountAliasChain) {
  SevenAccounts();
  struct Case {
    const char* label;
    nlohmann::json account;
    int paidAccount;  // 0: refused
    double balance;
    const char* formatted;
  };
  // Each case pays 10; the cases run in order against the same accounts.
  const Case cases[] = {
      {"account_id alone", {{"account_id", 7}}, 7, 990, "KES 990.00"},
      {"id alone", {{"id", 7}}, 7, 980, "KES 980.00"},
      {"accountID over the others", {{"accountID", 3}, {"account_id", 7}, {"id", 5}}, 3, 990, "KES 990.00"},
      {"accountID as text falls back to account_id", {{"accountID", "7"}, {"account_id", 7}}, 7, 970, "KES 970.00"},
      {"accountID as text falls back to id", {{"accountID", "7"}, {"id", 7}}, 7, 960, "KES 960.00"},
      {"accountID as text and no other: name lookup",
       {{"accountID", "7"}, {"customerName", " seventh "}},
       7,
       950,
       "KES 950.00"},
      {"accountID as text, no name: nothing found", {{"accountID", "7"}}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    nlohmann::json body = c.account;
    body["amountKES"] = 10;
    auto reply = PostJson("/api/credit-pay", body);
    // In a refused case no balance is looked up, since 0 is not an account.
    if (c.paidAccount) {
      EXPECT_EQ(reply, (nlohmann::json{{"ok", true}, {"balanceKES", c.balance}, {"balanceFormatted", c.formatted}}))
          << c.label;
      EXPECT_DOUBLE_EQ(Balance(c.paidAccount), c.balance) << c.label;
    } else {
      EXPECT_EQ(reply,
                (nlohmann::json{{"ok", false}, {"error", "Please select a valid customer credit account first."}}))
          << c.label;
    }
  }
  // Only accounts 3 and 7 were paid.
  const double expected[] = {1000, 1000, 990, 1000, 1000, 1000, 950};
  // Catches a payment booked to the wrong account, such as account 5, whose id is sent in the
  // third case but must lose to accountID. The array starts at 0 and the ids at 1, hence id - 1.
  for (int id = 1; id <= 7; ++id) EXPECT_DOUBLE_EQ(Balance(id), expected[id - 1]) << "account " << id;
}

TEST_F(CreditEndpointsTest, CreditPayReadsMethodAndCode) {
  SevenAccounts();
  // A repayment by M-Pesa needs its payment on the till.
  bool duplicate = false;
  std::string error;
  // The payer's name differs from the customer's, and the repayment below is still accepted by its
  // code and amount.
  ASSERT_TRUE(db_->AddInbox("QJK12AB", "0712345678", "Wife", 250, "", duplicate, error, ledger::kSourceTyped)) << error;
  auto a = Post("/api/credit-pay", nlohmann::json{{"id", 2},
                                                  {"amount", 250},
                                                  {"paymentMode", "M-Pesa"},
                                                  {"mpesaCode", "qjk12ab"},
                                                  {"notes", "sent from wife's phone"}});
  // 1000 - 250 = 750. The activity text shows the code in upper case although it was sent in lower
  // case.
  EXPECT_EQ(a.body, R"({"ok":true,"balanceKES":750.0,"balanceFormatted":"KES 750.00"})");
  EXPECT_EQ(Activity(2), "2025-06-02 14:45: Paid -KES 250.00 (M-Pesa QJK12AB)");

  // A bank repayment goes through without an inbox entry, and paying the full 1000 brings the
  // balance to exactly 0.
  auto b = PostJson("/api/credit-pay",
                    {{"id", 3}, {"amount_kes", 1000}, {"payment_mode", "Bank"}, {"mpesa_code", "ft2506"}});
  EXPECT_EQ(b, (nlohmann::json{{"ok", true}, {"balanceKES", 0.0}, {"balanceFormatted", "KES 0.00"}}));
  EXPECT_EQ(Activity(3), "2025-06-02 14:45: Paid -KES 1,000.00 (Bank FT2506)");

  // Without a method the repayment is in cash.
  ASSERT_EQ(PostJson("/api/credit-pay", {{"id", 4}, {"amount", 1}})["ok"], true);
  EXPECT_EQ(Activity(4), "2025-06-02 14:45: Paid -KES 1.00 (Cash)");

  // The account owes 1000.00, so this is 0.02 too much. It is refused as a whole, not cut down to
  // the balance.
  auto c = PostJson("/api/credit-pay", {{"id", 5}, {"amount", 1000.02}});
  EXPECT_EQ(c,
            (nlohmann::json{{"ok", false},
                            {"error", "Repayment (KES 1,000.02) exceeds customer's credit balance (KES 1,000.00)."}}));
}

TEST_F(CreditEndpointsTest, StockReturnDefaultsToACustomerReturnIntoStock) {
  // The product starts with no stock, so the units counted later come from the returns alone.
  Exec(
      "INSERT INTO products (item_code, item_name, unit_price, stock_qty, created_at) "
      "VALUES ('ITM-0001', 'Sugar 2kg', 250, 0, '2025-06-01 08:00');");
  auto r = Post("/api/stock-return", nlohmann::json{{"productID", 1}, {"qty", 2}, {"reason", "wrong size"}});
  EXPECT_EQ(r.body, R"({"ok":true,"id":1})");
  // Without a returnType the goods come back from a customer and are added: 0 + 2 = 2.
  EXPECT_EQ(Stock(1), 2);
  auto q = db_->OpenQuery("SELECT * FROM stock_returns WHERE id = 1;");
  EXPECT_EQ(q->Text("return_date"), "2025-06-02");
  EXPECT_EQ(q->Text("return_type"), "Customer Return");
  EXPECT_EQ(q->Text("product_name"), "Sugar 2kg");
  // No amount was sent, so it is worked out from the catalogue price: 2 x 250 = 500.
  EXPECT_DOUBLE_EQ(q->Float("amount_kes"), 500);
  EXPECT_EQ(q->Text("reason"), "wrong size");

  // Column names, a write-off, the quantity left at its default of 1.
  auto w = PostJson("/api/stock-return", {{"return_date", "2025-06-01"},
                                          {"return_type", "Damaged"},
                                          {"product_id", 1},
                                          {"amount_kes", 120},
                                          {"authorized_by", "Grace"}});
  EXPECT_EQ(w, (nlohmann::json{{"ok", true}, {"id", 2}}));
  EXPECT_EQ(Stock(1), 1);
  auto q2 = db_->OpenQuery("SELECT * FROM stock_returns WHERE id = 2;");
  EXPECT_EQ(q2->Text("return_date"), "2025-06-01");
  EXPECT_EQ(q2->Text("return_type"), "Damaged");
  EXPECT_EQ(q2->Int("qty"), 1);
  EXPECT_DOUBLE_EQ(q2->Float("amount_kes"), 120);
  EXPECT_EQ(q2->Text("authorized_by"), "Grace");

  // An expired item is taken out of stock as well, and 3 is more than the 1 left.
  auto over = PostJson("/api/stock-return", {{"productID", 1}, {"returnType", "Expired"}, {"qty", 3}});
  EXPECT_EQ(over, (nlohmann::json{{"ok", false}, {"error", "Only 1 units available in stock for Sugar 2kg."}}));
}

TEST_F(CreditEndpointsTest, StockReturnOfAFreeTextItem) {
  // With no catalogue item there is no stock to compare with, so the write-off is accepted on the
  // name alone.
  auto named = PostJson(
      "/api/stock-return",
      {{"productName", "Hand-made basket"}, {"returnType", "Damaged"}, {"amount", 80}, {"authorizedBy", "Owner"}});
  EXPECT_EQ(named, (nlohmann::json{{"ok", true}, {"id", 1}}));
  auto nameless = PostJson("/api/stock-return", {{"qty", 1}});
  EXPECT_EQ(nameless,
            (nlohmann::json{{"ok", false}, {"error", "Please select a catalog item or enter the item name."}}));
  // A qty of 0 that was sent is refused, whereas a missing one counts as 1.
  auto zero = PostJson("/api/stock-return", {{"product_name", "Basket"}, {"qty", 0}});
  EXPECT_EQ(zero, (nlohmann::json{{"ok", false}, {"error", "Return quantity must be at least 1."}}));
}

TEST_F(CreditEndpointsTest, WriteEndpointsAnswerOnlyWritingMethodsWithAnObject) {
  const char* paths[] = {"/api/credit-sale", "/api/credit-pay", "/api/stock-return"};
  // Holds enough for a credit sale and a stock return to succeed, so a 404 on those paths comes
  // from the method and not from the content.
  const std::string body = R"({"customerName":"A","creditLimitKES":100,"amountKES":10,"productName":"B"})";
  for (const char* path : paths) {
    auto get = testing_support::HttpCall(port_, "GET", path, body);
    EXPECT_EQ(get.status, 404) << path;
    EXPECT_EQ(get.body, R"({"ok":false,"error":"Unknown request."})") << path;
    // Valid JSON, but an array: the path is then answered as unknown instead of with a message
    // about missing fields.
    auto array = Post(path, std::string("[1,2]"));
    EXPECT_EQ(array.status, 404) << path;
  }
  // Neither the GET requests nor the arrays may have stored a row.
  EXPECT_EQ(db_->OpenQuery("SELECT COUNT(*) AS cnt FROM credit_accounts;")->Int("cnt"), 0);
  EXPECT_EQ(db_->OpenQuery("SELECT COUNT(*) AS cnt FROM stock_returns;")->Int("cnt"), 0);
  // PUT is a writing method too.
  auto put = testing_support::HttpCall(port_, "PUT", "/api/stock-return", body);
  // The same body that was turned away with GET is now booked, as the first return.
  EXPECT_EQ(put.body, R"({"ok":true,"id":1})");
}

}  // namespace
