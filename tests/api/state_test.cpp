// The state snapshot: its members in order, the guard panel, every list with
// its order, limit and member names, and the latest receipt documents.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Checks the JSON snapshot from BuildStateJson by writing rows straight into the ledger's tables
// and comparing what comes back. StateTest runs its SQL and its API object on the same database,
// so rows added through AddSale or Exec show up in the next State call. Many expectations compare
// the dump() text, which makes member order and number format part of the check. Lists are filled
// past their limits to show both which rows are kept and in what order. The last test asks a
// running server for the same snapshot over HTTP.
std::vector<std::string> Keys(const ojson& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

class StateTest : public LedgerTest {
 protected:
  // The base class is built before this initializer runs, so LedgerTest's constructor must already
  // have set db_ and folder_; opening the ledger later, in SetUp, would be too late for the
  // dereference here.
  StateTest() : api_(std::make_unique<TTendaroApiThread>(*db_, folder_.Path(), 0)) {}

  ojson State() { return api_->BuildStateJson(); }
  void Exec(const std::string& sql) { db_->Connection().Exec(sql); }

  // A sale written straight into the table; `code` nullptr stores NULL.
  void AddSale(int n, double cash, double mpesa, int verified, const char* code,
               const std::string& createdAt = "2025-01-05 09:14:22") {
    // VAT and the eTIMS number are fixed at 0 and empty; a test that needs them updates the row
    // afterwards. The id is left to the database, so in a fresh table the first sale gets id 1.
    auto q = db_->NewQuery(
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, mpesa_kes, "
        "total_kes, vatable_kes, vat_kes, etims_cu_no, verified_mpesa, created_at) VALUES (:sno, :cust, 'Item', "
        ":mode, :code, :cash, :mp, :tot, 0, 0, '', :ver, :at);");
    char saleNo[32];
    // Pads to four digits, so 7 becomes INV-2025-0007. Even the longest int fits in the 32 bytes.
    std::snprintf(saleNo, sizeof saleNo, "INV-2025-%04d", n);
    q->BindText(":sno", saleNo).BindText(":cust", "Customer " + std::to_string(n));
    // The mode follows the code, not the amounts: a sale without a code is stored as Cash whatever
    // `mpesa` holds.
    q->BindText(":mode", code ? "M-Pesa" : "Cash");
    if (code)
      q->BindText(":code", code);
    else
      q->BindNull(":code");
    // The total is derived here, so a case that compares sales with declared invoices can be read
    // from its cash and M-Pesa amounts.
    q->BindFloat(":cash", cash).BindFloat(":mp", mpesa).BindFloat(":tot", cash + mpesa);
    q->BindInt(":ver", verified).BindText(":at", createdAt);
    q->Execute();
  }

  // Declared before api_, so the time is already pinned when the API object is built and stays
  // pinned until that object is gone. The closing number expected in FreshLedger comes from this
  // date.
  PinnedClock clock_{2025, 1, 5, 14, 7, 0};
  std::unique_ptr<TTendaroApiThread> api_;
};

TEST_F(StateTest, FreshLedger) {
  const ojson s = State();
  // Comparing the names as a vector fails on a moved member as well as on a missing or extra one.
  EXPECT_EQ(Keys(s), (std::vector<std::string>{"settings", "financials", "kpis", "totalCreditBookKES", "guard",
                                               "products", "sales", "latestReceiptHTML", "latestThermal", "inbox",
                                               "etims", "fraud", "creditAccounts", "stockReturns", "defaultReportHTML",
                                               "catalogueExtras", "storedTimes"}));
  EXPECT_EQ(s["storedTimes"].dump(), "{\"changed\":0,\"unreadable\":0,\"notice\":\"\"}");
  EXPECT_EQ(s["catalogueExtras"].dump(),
            "{\"maxLineDiscountPct\":0.0,\"creditLimitWithoutManagerKES\":5000.0,\"products\":[]}");
  EXPECT_EQ(s["settings"]["shopName"], "Our Shop / Business");
  // Amounts must stay floating point and counts integer: dump() writes an empty amount as 0.0 and
  // an empty count as 0, so a changed type fails here although the values are equal.
  EXPECT_EQ(s["kpis"].dump(),
            "{\"totalSalesKES\":0.0,\"cashSalesKES\":0.0,\"mpesaSalesKES\":0.0,\"verifiedMpesaKES\":0.0,"
            "\"unverifiedMpesaKES\":0.0,\"mpesaInboxTotalKES\":0.0,\"unclaimedMpesaKES\":0.0,\"etimsDeclaredKES\":0.0,"
            "\"totalVatKES\":0.0,\"salesVsMpesaVarianceKES\":0.0,\"salesVsEtimsVarianceKES\":0.0,\"saleCount\":0,"
            "\"productCount\":0,\"unclaimedMpesaCount\":0,\"unverifiedSaleCount\":0,\"fraudBlockedCount\":0,"
            "\"etimsInvoiceCount\":0,\"totalCreditBookKES\":0.0,\"providerSalesKES\":0.0,\"paystackSalesKES\":0.0,"
            "\"paypalSalesKES\":0.0}");
  EXPECT_EQ(s["totalCreditBookKES"].dump(), "0.0");
  // With nothing sold the shield is full, yet the verified and eTIMS badges stay locked: a gap of
  // zero between no sales and no invoices does not earn a badge.
  EXPECT_EQ(s["guard"].dump(),
            "{\"shieldPct\":100.0,\"shieldTitle\":\"Counter Fully Verified\",\"badges\":["
            "{\"id\":\"reuse_lock\",\"icon\":\"shield\",\"title\":\"Code Reuse Lock Active\",\"desc\":\"Every M-Pesa "
            "confirmation code is locked to a single receipt\",\"unlocked\":true,\"color\":\"#0f766e\"},"
            "{\"id\":\"zero_unverified\",\"icon\":\"check\",\"title\":\"100% Verified M-Pesa\",\"desc\":\"Every "
            "recorded M-Pesa sale matches a genuine Till confirmation\",\"unlocked\":false,\"color\":\"#0284c7\"},"
            "{\"id\":\"etims_matched\",\"icon\":\"file\",\"title\":\"eTIMS Balanced\",\"desc\":\"Counter sales match "
            "declared KRA eTIMS invoices with zero gap\",\"unlocked\":false,\"color\":\"#7c3aed\"},"
            "{\"id\":\"fraud_stopper\",\"icon\":\"bolt\",\"title\":\"Scam Shield Proven\",\"desc\":\"Blocked 1 or more "
            "fake SMS, duplicate reuse, or short-payment attempts\",\"unlocked\":false,\"color\":\"#d97706\"}]}");
  for (const char* list : {"products", "sales", "inbox", "etims", "fraud", "creditAccounts", "stockReturns"}) {
    SCOPED_TRACE(list);
    // empty() is also true for a JSON null, so this check is what holds a list without rows to [].
    EXPECT_TRUE(s[list].is_array());
    EXPECT_TRUE(s[list].empty());
  }
  EXPECT_EQ(s["latestReceiptHTML"], "");
  EXPECT_EQ(s["latestThermal"], "");
  const std::string report = s["defaultReportHTML"];
  // Searching backwards from position 0 can match only at the very start, so this means "begins
  // with".
  EXPECT_EQ(report.rfind("<div class=\"jr-paper\"", 0), 0u);
  EXPECT_NE(report.find(">CLS-20250105<"), std::string::npos);
  EXPECT_NE(report.find(">All M-Pesa sales verified</td>"), std::string::npos);
}

TEST_F(StateTest, FiftyNewestSalesAndTheNewestReceipts) {
  // One sale more than the list shows, with totals from 101 to 151, so each sale can be told apart
  // by its amount. All share one created_at, so the expected order cannot come from the time.
  for (int n = 1; n <= 51; ++n) AddSale(n, 100 + n, 0, 0, nullptr);
  const ojson s = State();
  ASSERT_EQ(s["sales"].size(), 50u);
  EXPECT_EQ(s["sales"][0]["saleNo"], "INV-2025-0051");
  // Fifty rows counted down from 51 end at 2; sale 1 is the one dropped.
  EXPECT_EQ(s["sales"][49]["saleNo"], "INV-2025-0002");
  // The count covers the whole table and must not be taken from the shortened list.
  EXPECT_EQ(s["kpis"]["saleCount"], 51);
  const std::string html = s["latestReceiptHTML"], slip = s["latestThermal"];
  EXPECT_NE(html.find("INV-2025-0051"), std::string::npos);
  EXPECT_NE(html.find("Customer 51"), std::string::npos);
  EXPECT_EQ(html.find("INV-2025-0050"), std::string::npos);
  EXPECT_NE(slip.find("INV-2025-0051"), std::string::npos);
  // Sale 51 was stored with 100 + 51 in cash, printed with two decimals.
  EXPECT_NE(slip.find("151.00"), std::string::npos);
  EXPECT_EQ(slip.find("INV-2025-0050"), std::string::npos);
}

TEST_F(StateTest, SaleRowMembers) {
  // The 59 seconds show that the time is cut to the minute and not rounded: 14:03:59 must come out
  // as 14:03.
  AddSale(1, 0, 3480, 1, "QAB12CD34E", "2024-05-01 14:03:59");
  AddSale(2, 1740.5, 0, 0, nullptr, "2024-05-01 14:05:01");
  // Fills the two columns that AddSale leaves at fixed values. Id 1 is the first sale added above,
  // which the snapshot lists second.
  Exec("UPDATE sales SET vat_kes = 480, etims_cu_no = 'KRACU01' WHERE id = 1;");
  const ojson s = State();
  ASSERT_EQ(s["sales"].size(), 2u);
  // The newer sale comes first. Its NULL code must appear as an empty string, and the stored 0 for
  // verified as a JSON false.
  EXPECT_EQ(s["sales"][0].dump(),
            "{\"saleNo\":\"INV-2025-0002\",\"createdAt\":\"2024-05-01 14:05\",\"customerName\":\"Customer 2\","
            "\"itemsSummary\":\"Item\",\"paymentMode\":\"Cash\",\"mpesaCode\":\"\",\"cashKES\":1740.5,\"mpesaKES\":0.0,"
            "\"providerKES\":0.0,\"provider\":\"\",\"totalKES\":1740.5,\"vatKES\":0.0,\"etimsCuNo\":\"\","
            "\"verifiedMpesa\":false}");
  EXPECT_EQ(s["sales"][1].dump(),
            "{\"saleNo\":\"INV-2025-0001\",\"createdAt\":\"2024-05-01 14:03\",\"customerName\":\"Customer 1\","
            "\"itemsSummary\":\"Item\",\"paymentMode\":\"M-Pesa\",\"mpesaCode\":\"QAB12CD34E\",\"cashKES\":0.0,"
            "\"mpesaKES\":3480.0,\"providerKES\":0.0,\"provider\":\"\",\"totalKES\":3480.0,\"vatKES\":480.0,"
            "\"etimsCuNo\":\"KRACU01\",\"verifiedMpesa\":true}");
}

TEST_F(StateTest, ShieldAndBadges) {
  struct TCase {
    const char* name;
    std::vector<std::tuple<double, double, int>> sales;  // cash, M-Pesa, verified
    double etims;                                        // declared gross (0 = none)
    int fraud;                                           // fraud log rows
    // Expected share of the M-Pesa money that is verified, in percent; 100 where there is no
    // M-Pesa money to verify.
    double shield;
    const char* title;
    bool zeroUnverified, etimsMatched, fraudStopper;
  };
  // In the first case 750 of 1000 is verified, which gives 75. Half a cent is too little to lower
  // the shield, but its sale still counts as unverified in the title and keeps the second badge
  // locked. A cash sale alone unlocks that badge. The eTIMS cases fix the tolerance from both
  // sides: 100 against 99.996 or 100.004 is balanced, so the sign of the gap does not matter,
  // while 100.01 against 100 is not.
  const TCase cases[] = {
      {"750 of 1000 verified", {{0, 750, 1}, {0, 250, 0}}, 0, 0, 75, "1 Sale(s) Need Check", false, false, false},
      {"M-Pesa of half a cent counts as none",
       {{10, 0.005, 0}},
       0,
       0,
       100,
       "1 Sale(s) Need Check",
       false,
       false,
       false},
      {"all verified", {{0, 400, 1}, {100, 0, 0}}, 0, 0, 100, "Counter Fully Verified", true, false, false},
      {"three unverified", {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}}, 0, 0, 0, "3 Sale(s) Need Check", false, false, false},
      {"eTIMS gap 0.004", {{100, 0, 0}}, 99.996, 0, 100, "Counter Fully Verified", true, true, false},
      {"eTIMS gap 0.01", {{100.01, 0, 0}}, 100, 0, 100, "Counter Fully Verified", true, false, false},
      {"eTIMS over-declared by 0.004", {{100, 0, 0}}, 100.004, 0, 100, "Counter Fully Verified", true, true, false},
      {"a blocked attempt", {}, 0, 1, 100, "Counter Fully Verified", false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The guard draws on all three tables, so rows left from the previous case would change the
    // next result.
    Exec("DELETE FROM sales; DELETE FROM etims_log; DELETE FROM fraud_attempts;");
    int n = 0;
    for (const auto& [cash, mpesa, verified] : c.sales) {
      ++n;
      const std::string code = "QCODE" + std::to_string(n);
      // The test is for more than zero, so the half-cent sale still gets a code and is stored as
      // an M-Pesa sale.
      AddSale(n, cash, mpesa, verified, mpesa > 0 ? code.c_str() : nullptr);
    }
    // A case with 0 leaves the log empty instead of declaring an invoice of zero.
    if (c.etims > 0) {
      auto q = db_->NewQuery("INSERT INTO etims_log (cu_invoice_no, gross_kes, issued_at) VALUES ('CU1', :g, 't');");
      q->BindFloat(":g", c.etims);
      q->Execute();
    }
    for (int i = 0; i < c.fraud; ++i)
      Exec(
          "INSERT INTO fraud_attempts (attempted_code, alert_kind, details, recorded_at) "
          "VALUES ('X', 'FAKE_OR_MISSING', 'd', 't');");
    // Copies the member out of the temporary snapshot; a reference to it would dangle after this
    // line.
    const ojson g = State()["guard"];
    EXPECT_DOUBLE_EQ(g["shieldPct"].get<double>(), c.shield);
    EXPECT_EQ(g["shieldTitle"], c.title);
    // Expected unlocked in every case, since this badge does not depend on the rows.
    EXPECT_EQ(g["badges"][0]["unlocked"], true);
    EXPECT_EQ(g["badges"][1]["unlocked"], c.zeroUnverified);
    EXPECT_EQ(g["badges"][2]["unlocked"], c.etimsMatched);
    EXPECT_EQ(g["badges"][3]["unlocked"], c.fraudStopper);
  }
}

TEST_F(StateTest, InboxUnclaimedFirstThenNewestUpToSixty) {
  // 70 confirmations: every tenth unclaimed, the rest linked.
  for (int i = 1; i <= 70; ++i) {
    auto q = db_->NewQuery(
        "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status, linked_sale_no) "
        "VALUES (:c, '254712345678', 'PETER', :a, '2025-01-05 12:20:59', :st, :l);");
    const bool unclaimed = i % 10 == 0;
    q->BindText(":c", "QIN" + std::to_string(i)).BindFloat(":a", i);
    q->BindText(":st", unclaimed ? "UNCLAIMED" : "LINKED").BindText(":l", unclaimed ? "" : "INV-1");
    q->Execute();
  }
  const ojson inbox = State()["inbox"];
  // Stops the test on a short list, because indexing a const JSON array past its end is undefined.
  ASSERT_EQ(inbox.size(), 60u);
  // The seven unclaimed rows, newest first, then the linked ones from 69 down. The ids equal `i`
  // because the table starts empty.
  const int expectedIds[] = {70, 60, 50, 40, 30, 20, 10, 69, 68, 67};
  for (size_t i = 0; i < std::size(expectedIds); ++i) EXPECT_EQ(inbox[i]["id"], expectedIds[i]) << i;
  // 69 down to 12 is 58 ids; without the five tens from 60 to 20 that leaves 53, and the 7
  // unclaimed make 60.
  EXPECT_EQ(inbox[59]["id"], 12);  // 53 linked shown: 69 down to 12, tens skipped
  EXPECT_EQ(inbox[0].dump(),
            "{\"id\":70,\"txCode\":\"QIN70\",\"phone\":\"254712345678\",\"senderName\":\"PETER\",\"amountKES\":70.0,"
            "\"txTime\":\"2025-01-05 12:20\",\"status\":\"UNCLAIMED\",\"linkedSaleNo\":\"\"}");
  EXPECT_EQ(inbox[7]["status"], "LINKED");
  EXPECT_EQ(inbox[7]["linkedSaleNo"], "INV-1");
}

TEST_F(StateTest, InboxOrderMatchesStatusThenNewestWhateverTheMix) {
  struct TCase {
    const char* name;
    std::vector<int> unclaimedIds;  // the rest of 1..total are linked
    // Number of rows to insert; 0 marks the case whose lists are filled in the loop.
    int total;
  };
  const TCase cases[] = {
      {"two old unclaimed", {1, 2}, 100},     {"no unclaimed", {}, 75},
      {"only unclaimed", {1, 2, 3, 4, 5}, 5}, {"more unclaimed than shown", {}, 0},  // filled below: 65 unclaimed of 80
      {"newest unclaimed", {90}, 90},
  };
  // Taken by value because the marked case is completed below while the table itself is const.
  for (TCase c : cases) {
    SCOPED_TRACE(c.name);
    if (c.total == 0) {
      c.total = 80;
      // With 65 unclaimed rows the limit of 60 is reached before a linked row is due, so ids 65
      // down to 6 are expected.
      for (int i = 1; i <= 65; ++i) c.unclaimedIds.push_back(i);
    }
    Exec("DELETE FROM mpesa_inbox;");
    for (int i = 1; i <= c.total; ++i) {
      const bool unclaimed = std::find(c.unclaimedIds.begin(), c.unclaimedIds.end(), i) != c.unclaimedIds.end();
      // The id is written explicitly, so it matches unclaimedIds in each case and does not depend
      // on how the database numbers rows after a delete.
      Exec("INSERT INTO mpesa_inbox (id, tx_code, sender_phone, sender_name, amount_kes, tx_time, status) VALUES (" +
           std::to_string(i) + ", 'Q" + std::to_string(i) + "', '2547', 'A', 1, 't', '" +
           (unclaimed ? "UNCLAIMED" : "LINKED") + "');");
    }
    std::vector<int64_t> expected;
    // The plain query is the reference for the order. UNCLAIMED sorts after LINKED as text, so
    // descending status puts the unclaimed rows first.
    for (auto q = db_->OpenQuery("SELECT id FROM mpesa_inbox ORDER BY status DESC, id DESC LIMIT 60;"); !q->Eof();
         q->Next())
      expected.push_back(q->Int("id"));
    // Kept in a named variable because looping directly over a member of State()'s temporary
    // result could outlive that result.
    const ojson state = State();
    std::vector<int64_t> shown;
    for (const auto& row : state["inbox"]) shown.push_back(row["id"].get<int64_t>());
    EXPECT_EQ(shown, expected);
    // Guards the comparison above against two lists that agree but are both too short: 5 rows must
    // give 5, and 75 must give 60.
    EXPECT_EQ(shown.size(), std::min<size_t>(60, static_cast<size_t>(c.total)));
  }
}

TEST_F(StateTest, EtimsFraudCreditReturnsAndProducts) {
  // Five rows more than the 40 shown, so both lists must run from 45 down to 6.
  for (int i = 1; i <= 45; ++i) {
    const std::string n = std::to_string(i);
    Exec("INSERT INTO etims_log (cu_invoice_no, sale_no, buyer_pin, gross_kes, vat_kes, issued_at) VALUES ('CU" + n +
         "', 'INV-" + n + "', 'P05', " + n + ".5, 1, '2025-01-05 09:15:07');");
    Exec("INSERT INTO fraud_attempts (attempted_code, claimed_kes, alert_kind, details, recorded_at) VALUES ('QF" + n +
         "', 2500, 'SHORT_PAYMENT', 'd" + n + "', '2025-01-05 13:02:11');");
  }
  for (int i = 1; i <= 85; ++i) {
    const std::string n = std::to_string(i);
    // Accounts whose number divides by 3 owe 100, the others their own number, at most 85. Account
    // 84 is thus the newest with the highest balance and must lead, ahead of the newer 85.
    Exec(
        "INSERT INTO credit_accounts (customer_name, phone, credit_limit_kes, balance_kes, due_date, last_activity, "
        "notes) VALUES ('C" +
        n + "', '2547', 5000, " + std::to_string(i % 3 == 0 ? 100 : i) + ", '2025-02-01', 'act', 'n');");
    Exec(
        "INSERT INTO stock_returns (return_date, return_type, product_id, product_name, qty, amount_kes, reason, "
        "authorized_by) VALUES ('2025-01-05', 'Customer Return', 3, 'P" +
        n + "', 2, 10.25, 'r', 'Mgr');");
  }
  // Inserted with Zinc Sheet first, while the snapshot must list Adhesive first, so the order of
  // insertion is not enough.
  Exec(
      "INSERT INTO products (item_code, item_name, category, unit_price, tax_rate, stock_qty, created_at) VALUES "
      "('ITM-0001', 'Zinc Sheet', 'Roofing', 950.5, 16, 40, '2025-01-05 08:00'),"
      "('ITM-0002', 'Adhesive', 'General', 120, 0, 3, '2025-01-05 08:00');");

  const ojson s = State();
  ASSERT_EQ(s["etims"].size(), 40u);
  EXPECT_EQ(s["etims"][0].dump(),
            "{\"cuInvoiceNo\":\"CU45\",\"saleNo\":\"INV-45\",\"buyerPin\":\"P05\",\"grossKES\":45.5,\"vatKES\":1.0,"
            "\"issuedAt\":\"2025-01-05 09:15\"}");
  EXPECT_EQ(s["etims"][39]["cuInvoiceNo"], "CU6");
  ASSERT_EQ(s["fraud"].size(), 40u);
  EXPECT_EQ(s["fraud"][0].dump(),
            "{\"code\":\"QF45\",\"claimedKES\":2500.0,\"kind\":\"SHORT_PAYMENT\",\"details\":\"d45\","
            "\"recordedAt\":\"2025-01-05 13:02\"}");
  EXPECT_EQ(s["fraud"][39]["code"], "QF6");

  // Highest balance first, equal balances newest first: every third account
  // owes 100, above all others.
  const ojson credit = s["creditAccounts"];
  ASSERT_EQ(credit.size(), 80u);
  EXPECT_EQ(credit[0].dump(),
            "{\"id\":84,\"customerName\":\"C84\",\"phone\":\"2547\",\"creditLimitKES\":5000.0,\"balanceKES\":100.0,"
            "\"dueDate\":\"2025-02-01\",\"lastActivity\":\"act\",\"notes\":\"n\"}");
  // Checks neighbours only, which is enough to prove the order of the whole list. Comparing the
  // balances with == is exact here because they are whole numbers.
  for (size_t i = 1; i < credit.size(); ++i) {
    const double prev = credit[i - 1]["balanceKES"], cur = credit[i]["balanceKES"];
    EXPECT_GE(prev, cur) << i;
    if (prev == cur) {
      EXPECT_GT(credit[i - 1]["id"].get<int>(), credit[i]["id"].get<int>()) << i;
    }
  }

  const ojson returns = s["stockReturns"];
  ASSERT_EQ(returns.size(), 80u);
  // All returns carry the same date, so the newest is told by its id. Eighty rows from 85 down end
  // at 6.
  EXPECT_EQ(returns[0].dump(),
            "{\"id\":85,\"returnDate\":\"2025-01-05\",\"returnType\":\"Customer Return\",\"productID\":3,"
            "\"productName\":\"P85\",\"qty\":2,\"amountKES\":10.25,\"reason\":\"r\",\"authorizedBy\":\"Mgr\"}");
  EXPECT_EQ(returns[79]["id"], 6);

  ASSERT_EQ(s["products"].size(), 2u);
  EXPECT_EQ(s["products"].dump(),
            "[{\"id\":2,\"code\":\"ITM-0002\",\"name\":\"Adhesive\",\"category\":\"General\",\"unitPrice\":120.0,"
            "\"taxRate\":0,\"stockQty\":3},{\"id\":1,\"code\":\"ITM-0001\",\"name\":\"Zinc Sheet\",\"category\":"
            "\"Roofing\",\"unitPrice\":950.5,\"taxRate\":16,\"stockQty\":40}]");
  EXPECT_EQ(s["kpis"]["productCount"], 2);
  // The credit total appears both at the top level and among the kpis, and the two must agree.
  EXPECT_DOUBLE_EQ(s["totalCreditBookKES"].get<double>(), s["kpis"]["totalCreditBookKES"].get<double>());
}

// Uses a running server to check what a direct BuildStateJson call cannot show: the route, the
// status and the headers.
class StateServerTest : public ServerTest {};

TEST_F(StateServerTest, ServedWithoutOkAndWithoutReadingTheBody) {
  auto r = Get("/api/state");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
  auto j = r.Json();
  // The snapshot is sent bare, without the "ok" member that the router's error answers carry.
  EXPECT_FALSE(j.contains("ok"));
  EXPECT_TRUE(j.contains("defaultReportHTML"));
  // A body that is not JSON must not matter: the snapshot takes no input, so the request still
  // succeeds.
  EXPECT_EQ(Post("/api/state", std::string("not json")).status, 200);
}

}  // namespace
