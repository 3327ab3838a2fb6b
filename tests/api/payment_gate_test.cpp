// One payment pays for one sale, through the real server: every way a sale
// (or a credit repayment) is paid meets the same gate, whatever the spelling
// of the code and whichever way comes first; a short confirmation for a
// waiting sale; prices of catalogue items; voids.
#include <atomic>
#include <thread>
#include <vector>

#include "test_support.h"

using nlohmann::json;
using testing_support::HttpCall;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Pays with one confirmed payment in four ways (a plain sale, a basket, a claim from the inbox and
// a credit repayment) and checks that it settles just one of them. A test usually lets the payment
// arrive first, pays with it through Pay(), offers it again, and then reads the sales, inbox and
// fraud tables. The ways are plain names that Pay() turns into requests, so loops can combine them
// freely. The basket way needs soap_ and the credit way needs an open account before Pay() is
// called.
const char* const kPaths[] = {"sale", "basket", "claim", "credit"};

// Pairs a label for failure messages with a function that rewrites a code. A plain function
// pointer is enough because the lambdas below capture nothing.
struct TSpelling {
  const char* name;
  std::string (*spell)(const std::string& code);
};
// The first rule cuts after four and eight characters, so SLK4H7PQ10 becomes "SLK4 H7PQ 10". A
// code shorter than eight characters would make substr throw.
const TSpelling kSpellings[] = {
    {"blanks inside", [](const std::string& c) { return c.substr(0, 4) + " " + c.substr(4, 4) + " " + c.substr(8); }},
    {"lower case",
     [](const std::string& c) {
       std::string s = c;
       // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
       // plain char can hold.
       for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
       return s;
     }},
    {"blanks around", [](const std::string& c) { return "  " + c + " \t"; }},
};

class PaymentGateTest : public ServerTest {
 protected:
  PinnedClock clock_{2025, 3, 14, 10, 20, 0};

  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  // As with Count and n, the query must name its text column t.
  std::string Text(const std::string& sql) { return db_->OpenQuery(sql)->Text("t"); }
  // The amount goes in as amountKES, a number, which the callback accepts when there is no
  // TransAmount text. A failed ASSERT here ends only this helper, so the calling test carries on
  // with the failure recorded.
  void Arrive(const std::string& code, double amount) {
    auto r = PostJson(C2BTarget(),
                      {{"TransID", code}, {"MSISDN", "254712345678"}, {"FirstName", "JANE"}, {"amountKES", amount}});
    ASSERT_EQ(r["ok"], true) << r.dump();
  }
  int AddProduct(const std::string& name, double price, int stock = 0) {
    EXPECT_EQ(PostJson("/api/product", {{"name", name}, {"unitPrice", price}, {"stockQty", stock}})["ok"], true);
    // Takes the highest id as the new product's, which holds because tests add products one at a
    // time.
    return static_cast<int>(Count("SELECT MAX(id) AS n FROM products;"));
  }
  // A credit account owing enough for every repayment of a test.
  void OpenCreditAccount() {
    // The longest run repays 100 twelve times, 1,200 in all, far below the 50,000 owed.
    ASSERT_EQ(
        PostJson("/api/credit-sale", {{"customerName", "Otieno"}, {"creditLimit", 100000}, {"amount", 50000}})["ok"],
        true);
  }
  // Pays KES 100 one way with the code as typed.
  json Pay(const std::string& path, const std::string& typed, const std::string& code) {
    // `typed` is what goes into the request; `code` is the stored form and serves only the claim.
    // The basket sends no amount, so soap_ must cost 100 to match the other ways.
    if (path == "sale")
      return PostJson("/api/sale", {{"mpesaCode", typed}, {"mpesaKES", 100}, {"itemsDesc", "1 x Soap"}});
    if (path == "basket")
      return PostJson("/api/sale", {{"lines", {{{"productID", soap_}, {"qty", 1}}}}, {"mpesaCode", typed}});
    if (path == "claim") {
      // A claim names the inbox row by id, so the spelling has no effect on this way. The query
      // needs the code exactly as stored.
      const int64_t id = Count("SELECT id AS n FROM mpesa_inbox WHERE tx_code = '" + code + "';");
      return PostJson("/api/claim-mpesa", {{"inboxID", id}});
    }
    // Every name other than the three above ends up here as a credit repayment.
    return PostJson("/api/credit-pay",
                    {{"customerName", "Otieno"}, {"amountKES", 100}, {"paymentMode", "M-Pesa"}, {"mpesaCode", typed}});
  }
  // Holds no product until a test assigns one.
  int soap_ = 0;
};

// Every pair of ways (the same way twice included) with every spelling: the
// first pays, the second is refused as a reuse.
TEST_F(PaymentGateTest, OnePaymentPaysOnceWhateverTheWayAndSpelling) {
  soap_ = AddProduct("Soap", 100);
  OpenCreditAccount();
  int row = 0;
  for (const char* first : kPaths) {
    for (const char* second : kPaths) {
      for (const TSpelling& spelling : kSpellings) {
        // Four first ways, four second ways and three spellings make 48 rows, so the suffix runs
        // from 10 to 57. It keeps two digits, and the code stays ten characters long.
        const std::string code = "SLK4H7PQ" + std::to_string(10 + row++);
        const std::string name = std::string(first) + " then " + second + ", " + spelling.name + " (" + code + ")";
        Arrive(code, 100);
        // The first attempt uses the altered spelling and the second the plain code, so the second
        // is caught only if both are brought to the same form.
        const json paid = Pay(first, spelling.spell(code), code);
        ASSERT_EQ(paid["ok"], true) << name << ": " << paid.dump();
        const json again = Pay(second, code, code);
        EXPECT_EQ(again["ok"], false) << name;
        EXPECT_NE(again.value("error", "").find("STOP!"), std::string::npos) << name << ": " << again.dump();

        const std::string& c = code;
        // A credit repayment writes no row in sales; its use of the payment shows only in the
        // inbox.
        const bool sale = std::string(first) != "credit";
        EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales WHERE mpesa_code = '" + c + "';"), sale ? 1 : 0) << name;
        // A payment used on credit is linked to "CREDIT-" and the account's id. The query has no
        // condition because the test opens just one account.
        const std::string payee = sale ? Text("SELECT sale_no AS t FROM sales WHERE mpesa_code = '" + c + "';")
                                       : "CREDIT-" + std::to_string(Count("SELECT id AS n FROM credit_accounts;"));
        EXPECT_EQ(Text("SELECT status || ' ' || linked_sale_no AS t FROM mpesa_inbox WHERE tx_code = '" + c + "';"),
                  "LINKED " + payee)
            << name;
        EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts WHERE attempted_code = '" + c +
                        "' AND alert_kind = 'DUPLICATE_REUSE';"),
                  1)
            << name;
        // Together with the count above, this shows that the reuse is the only alert: the odd
        // spelling of the first attempt was not logged as a fake code.
        EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts WHERE attempted_code = '" + c + "';"), 1) << name;
      }
    }
  }
  // Every stored code is the normalised one.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales WHERE mpesa_code <> UPPER(REPLACE(mpesa_code, ' ', ''));"), 0);
}

// A basket paid with the code typed as the customer read it out, then the
// same payment offered again by every other way.
TEST_F(PaymentGateTest, SpacedCodeOnABasketLocksThePayment) {
  soap_ = AddProduct("Soap", 100);
  OpenCreditAccount();
  Arrive("SLK4H7PQ2X", 100);
  const json basket = Pay("basket", "SLK4 H7PQ 2X", "SLK4H7PQ2X");
  ASSERT_EQ(basket["ok"], true) << basket.dump();
  // The blanks are gone from the stored code, which is what lets the later attempts match it.
  EXPECT_EQ(Text("SELECT mpesa_code AS t FROM sales;"), "SLK4H7PQ2X");
  EXPECT_EQ(Text("SELECT status || ' ' || linked_sale_no AS t FROM mpesa_inbox;"),
            "LINKED " + basket["saleNo"].get<std::string>());
  for (const char* path : kPaths) {
    const json again = Pay(path, "SLK4H7PQ2X", "SLK4H7PQ2X");
    EXPECT_EQ(again["ok"], false) << path;
    // Checks only the start of the message, up to the code in its stored form.
    EXPECT_EQ(again["error"].get<std::string>().rfind("STOP! DUPLICATE CODE REUSE BLOCKED \u2014 Code SLK4H7PQ2X", 0),
              0u)
        << path << ": " << again.dump();
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 1);
  // One alert for each way in kPaths. Adding a way changes this number.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts;"), 4);
}

TEST_F(PaymentGateTest, CreditRepaymentByMpesaNeedsARealUnusedPayment) {
  OpenCreditAccount();
  // The last argument is empty because only the claim way uses it.
  const json fake = Pay("credit", "QQQ1111111", "");
  EXPECT_EQ(fake["ok"], false);
  EXPECT_EQ(fake["error"].get<std::string>().rfind("DANGER! CODE NOT FOUND IN M-PESA", 0), 0u) << fake.dump();
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts WHERE alert_kind = 'FAKE_OR_MISSING';"), 1);
  EXPECT_EQ(db_->OpenQuery("SELECT balance_kes FROM credit_accounts;")->Float("balance_kes"), 50000);

  // The mode is written in lower case and still counts as M-Pesa, so the missing code is asked
  // for.
  const json none =
      PostJson("/api/credit-pay", {{"customerName", "Otieno"}, {"amountKES", 100}, {"paymentMode", "m-pesa"}});
  EXPECT_EQ(none["error"], "Please enter the M-Pesa confirmation code so it is locked against reuse.");

  // 60 arrived for a repayment of 100, so the attempt must be refused as short, not booked as a
  // part payment.
  Arrive("RPY1234567", 60);
  const json shortPay = Pay("credit", "rpy1 234 567", "");
  EXPECT_EQ(shortPay["error"].get<std::string>().rfind("WARNING! CUSTOMER SENT LESS MONEY", 0), 0u) << shortPay.dump();

  Arrive("RPY7654321", 100);
  const json paid = Pay("credit", "rpy7 654 321", "");
  ASSERT_EQ(paid["ok"], true) << paid.dump();
  // 50,000 less 100. The fake and the short attempt before it took nothing off the balance.
  EXPECT_EQ(paid["balanceKES"], 49900);
  EXPECT_NE(Text("SELECT last_activity AS t FROM credit_accounts;").find("(M-Pesa RPY7654321)"), std::string::npos);

  // Cash repayments take no code and any reference.
  EXPECT_EQ(
      PostJson("/api/credit-pay", {{"customerName", "Otieno"}, {"amountKES", 100}, {"mpesaCode", "note 1"}})["ok"],
      true);
}

// Several counters race with one payment typed in different ways: exactly
// one sale is stored.
TEST_F(PaymentGateTest, ConcurrentSpellingsStoreExactlyOneSale) {
  Arrive("QL50000001", 900);
  // Eight counters share four spellings through i % 4, so each spelling is sent twice and both
  // equal and differing texts compete.
  const std::string spellings[] = {"QL50000001", "ql50000001", "QL50 0000 01", " ql5 0000001 "};
  constexpr int kCounters = 8;
  // A starting gate: every thread prepares its body, counts itself in and waits until all eight
  // are there, so the requests go out close together.
  std::atomic<int> ready{0};
  // Sized before the threads start. Each thread writes only its own slot and the vector does not
  // grow, so no lock is needed.
  std::vector<testing_support::HttpResponse> replies(kCounters);
  std::vector<std::thread> counters;
  for (int i = 0; i < kCounters; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    counters.emplace_back([&, i] {
      const std::string body =
          json{{"mpesaCode", spellings[i % 4]}, {"mpesaKES", 900}, {"itemsDesc", "1 x Mattress"}}.dump();
      ++ready;
      while (ready.load() < kCounters) std::this_thread::yield();
      replies[i] = HttpCall(port_, "POST", "/api/sale", body);
    });
  }
  // The replies may be read only after all threads have finished.
  for (auto& t : counters) t.join();
  int succeeded = 0;
  for (const auto& r : replies) succeeded += r.Json()["ok"] == true ? 1 : 0;
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 1);
  EXPECT_EQ(Text("SELECT mpesa_code AS t FROM sales;"), "QL50000001");
  // Each of the seven losers is refused as a reuse and logged, none as a fake or missing code.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts WHERE alert_kind = 'DUPLICATE_REUSE';"), kCounters - 1);
}

TEST_F(PaymentGateTest, ProviderReferencePaysOneSale) {
  // In this mode the amount travels as cashKES, and providerRef takes the part that the M-Pesa
  // code has elsewhere.
  const json body = {{"paymentMode", "Paystack M-Pesa"},
                     {"cashKES", 250},
                     {"itemsDesc", "1 x Tea"},
                     {"providerRef", "MERCH_20250314102000_101"}};
  ASSERT_EQ(PostJson("/api/sale", body)["ok"], true);
  const json again = PostJson("/api/sale", body);
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["error"].get<std::string>().rfind("STOP! PAYMENT ALREADY USED", 0), 0u) << again.dump();
  json noRef = body;
  noRef.erase("providerRef");
  // Without a reference the sale is refused too. The alert count below stays at 1, so a missing
  // reference is not logged as reuse.
  EXPECT_EQ(PostJson("/api/sale", noRef)["ok"], false);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts WHERE alert_kind = 'DUPLICATE_REUSE';"), 1);
}

// A confirmation that arrives short for a sale recorded ahead of it is
// linked to that sale as short, never offered as unclaimed.
TEST_F(PaymentGateTest, ShortConfirmationForAWaitingSaleIsLinkedAsShort) {
  // requireVerified false lets the sale be stored before its payment has arrived; the later
  // confirmation is then matched to it by code.
  const json pending =
      PostJson("/api/sale",
               {{"mpesaCode", "SHT0000001"}, {"mpesaKES", 500}, {"itemsDesc", "Shoes"}, {"requireVerified", false}});
  ASSERT_EQ(pending["ok"], true);
  Arrive("SHT0000001", 450);
  EXPECT_EQ(Text("SELECT status || ' ' || linked_sale_no AS t FROM mpesa_inbox;"),
            "LINKED " + pending["saleNo"].get<std::string>());
  // Linked but not verified: 450 for 500 is too far short to count as paid.
  EXPECT_EQ(Count("SELECT verified_mpesa AS n FROM sales;"), 0);
  json state = Get("/api/state").Json();
  // 500 expected less 450 received.
  EXPECT_EQ(state["sales"][0]["mpesaShortKES"], 50);
  EXPECT_EQ(state["kpis"]["unclaimedMpesaCount"], 0);
  EXPECT_EQ(state["kpis"]["unverifiedSaleCount"], 1);
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts WHERE alert_kind = 'SHORT_PAYMENT';"), 1);
}

// A single catalogue item may be sold below its price only within the
// owner's discount limit; a free-text sale keeps the typed amount.
TEST_F(PaymentGateTest, CatalogueSaleKeepsToTheDiscountLimit) {
  const int chair = AddProduct("Chair", 1000);
  struct Case {
    const char* name;
    // cash is the amount for the whole line, not for one piece. With a 10 % limit, 4,500 for five
    // chairs is 900 each and just allowed, while 4,450 is 890 each and refused. Paying above the
    // price passes even with no discount allowed.
    double limitPct, cash;
    int qty;
    bool ok;
  } cases[] = {
      {"no limit, full price", 0, 5000, 5, true},        {"no limit, KES 5 for five", 0, 5, 5, false},
      {"10 % off allowed, 10 % off", 10, 4500, 5, true}, {"10 % off allowed, 11 % off", 10, 4450, 5, false},
      {"more than the price", 0, 1200, 1, true},
  };
  for (const Case& c : cases) {
    // The limit is set anew for each row, because the setting stays in force until it is changed.
    ASSERT_EQ(PostJson("/api/counter-settings", {{"maxLineDiscountPct", c.limitPct}})["ok"], true) << c.name;
    const json r =
        PostJson("/api/sale", {{"productID", chair}, {"qty", c.qty}, {"paymentMode", "Cash"}, {"cashKES", c.cash}});
    EXPECT_EQ(r["ok"], c.ok) << c.name << ": " << r.dump();
  }
  ASSERT_EQ(PostJson("/api/counter-settings", {{"maxLineDiscountPct", 0}})["ok"], true);
  EXPECT_EQ(PostJson("/api/sale", {{"productID", chair}, {"qty", 5}, {"paymentMode", "Cash"}, {"cashKES", 5}})["error"],
            "The owner allows no discount: Chair sells at KES 1,000.00.");
  // The lowest price follows from the limit: 1,000 less 10 % is 900, and the message names both
  // ends of the range.
  ASSERT_EQ(PostJson("/api/counter-settings", {{"maxLineDiscountPct", 10}})["ok"], true);
  EXPECT_EQ(PostJson("/api/sale", {{"productID", chair}, {"qty", 1}, {"paymentMode", "Cash"}, {"cashKES", 5}})["error"],
            "Chair may be sold from KES 900.00 to KES 1,000.00 (the owner allows up to 10% off).");
  // The same KES 5 passes here, as the request names no product and so has no price to be held to.
  EXPECT_EQ(PostJson("/api/sale", {{"paymentMode", "Cash"}, {"cashKES", 5}, {"itemsDesc", "5 x Chair"}})["ok"], true);
}

// A void keeps the sale in the register, returns its payment and stock,
// leaves every total, and cannot be repeated.
TEST_F(PaymentGateTest, VoidReturnsThePaymentWhichPaysTheCorrectedSale) {
  // Ten in stock, so selling two, voiding and selling two again can be followed as 8, 10 and 8.
  const int soap = AddProduct("Soap", 100, 10);
  Arrive("VDX1234567", 200);
  const json sold =
      PostJson("/api/sale", {{"lines", {{{"productID", soap}, {"qty", 2}}}}, {"mpesaCode", "vdx1 234 567"}});
  ASSERT_EQ(sold["ok"], true) << sold.dump();
  const std::string saleNo = sold["saleNo"];
  // An unrelated cash sale that must stay in the totals when the other one is voided.
  ASSERT_EQ(PostJson("/api/sale", {{"paymentMode", "Cash"}, {"cashKES", 70}, {"itemsDesc", "Matches"}})["ok"], true);

  // A reason made only of blanks counts as none.
  EXPECT_EQ(PostJson("/api/sale-void", {{"saleNo", saleNo}, {"reason", " "}})["error"],
            "Please give the reason for voiding this sale.");
  EXPECT_EQ(PostJson("/api/sale-void", {{"saleNo", "INV-1999-0001"}, {"reason", "x"}})["error"], "Receipt not found.");
  const json voided = PostJson("/api/sale-void", {{"saleNo", saleNo}, {"reason", "Wrong item keyed"}});
  ASSERT_EQ(voided["ok"], true) << voided.dump();
  EXPECT_NE(voided["thermal80mm"].get<std::string>().find("*** VOID ***"), std::string::npos);
  EXPECT_NE(voided["officialHTML"].get<std::string>().find("Wrong item keyed"), std::string::npos);
  EXPECT_EQ(PostJson("/api/sale-void", {{"saleNo", saleNo}, {"reason", "again"}})["error"].get<std::string>().rfind(
                "Receipt " + saleNo + " is already void", 0),
            0u);

  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 2);
  EXPECT_EQ(Count("SELECT stock_qty AS n FROM products;"), 10);
  // The bar makes an empty link visible: the payment is unclaimed again and names no sale.
  EXPECT_EQ(Text("SELECT status || '|' || linked_sale_no AS t FROM mpesa_inbox;"), "UNCLAIMED|");
  json state = Get("/api/state").Json();
  EXPECT_EQ(state["kpis"]["totalSalesKES"], 70);
  EXPECT_EQ(state["kpis"]["mpesaSalesKES"], 0);
  EXPECT_EQ(state["kpis"]["saleCount"], 1);
  // The payment of 200 has moved from the sales figures back to the unclaimed ones.
  EXPECT_EQ(state["kpis"]["unclaimedMpesaKES"], 200);
  // The list has the newest sale first, so the voided sale, recorded before the cash sale, is at
  // index 1.
  EXPECT_EQ(state["sales"][1]["voided"], true);
  EXPECT_EQ(state["sales"][1]["voidReason"], "Wrong item keyed");
  // The voided sale keeps its code for the record. The reuse check must therefore pass over voided
  // sales, or the corrected sale below would be blocked.
  EXPECT_EQ(state["sales"][1]["mpesaCode"], "VDX1234567");

  const json corrected =
      PostJson("/api/sale", {{"lines", {{{"productID", soap}, {"qty", 2}}}}, {"mpesaCode", "VDX1234567"}});
  ASSERT_EQ(corrected["ok"], true) << corrected.dump();
  EXPECT_EQ(Text("SELECT status || '|' || linked_sale_no AS t FROM mpesa_inbox;"),
            "LINKED|" + corrected["saleNo"].get<std::string>());
  EXPECT_EQ(Count("SELECT stock_qty AS n FROM products;"), 8);
  state = Get("/api/state").Json();
  // 70 in cash plus 200 from the corrected sale; the voided 200 is not counted a second time.
  EXPECT_EQ(state["kpis"]["totalSalesKES"], 270);
  EXPECT_EQ(state["kpis"]["saleCount"], 2);
  // Neither the void nor paying again with the returned payment is logged as reuse.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM fraud_attempts;"), 0);
}

}  // namespace
