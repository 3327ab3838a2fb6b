// The sale endpoints through the real server: "/api/product", "/api/sale",
// "/api/sale-view" and "/api/claim-mpesa".
#include "payment_sources.h"
#include "test_support.h"

using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Server fixture with the clock pinned to 10:30 on 5 January 2025, so that receipt numbers such as
// INV-2025-0001 and the printed time can be compared as exact text. The helpers go straight to
// db_, beside the HTTP calls, to put payments in place and to count what was stored.
class SaleEndpointsTest : public ServerTest {
 protected:
  // A confirmation in the M-Pesa inbox; returns its id.
  int64_t Inbox(const std::string& code, const std::string& sender, double amount) {
    bool duplicate = false;
    std::string error;
    // EXPECT and not ASSERT, because googletest's fatal checks return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(db_->AddInbox(code, "0712345678", sender, amount, "2025-01-05 10:00:00", duplicate, error,
                              ledger::kSourceTyped))
        << error;
    // AddInbox reports only success, so the id is looked up by code. The code is joined into the
    // statement as it stands and must not contain a quote.
    return db_->OpenQuery("SELECT id FROM mpesa_inbox WHERE tx_code = '" + code + "';")->Int("id");
  }
  int64_t SaleCount() { return db_->OpenQuery("SELECT COUNT(*) AS n FROM sales;")->Int("n"); }

  PinnedClock clock_{2025, 1, 5, 10, 30, 0};
};

// The member names of a reply, in order.
std::vector<std::string> Members(const std::string& body) {
  std::vector<std::string> names;
  // ordered_json keeps the members as they stand in the reply. The plain json type would sort them
  // by name, and a changed order would go unnoticed.
  const nlohmann::ordered_json reply = nlohmann::ordered_json::parse(body);
  for (auto it = reply.begin(); it != reply.end(); ++it) names.push_back(it.key());
  return names;
}

using Names = std::vector<std::string>;

TEST_F(SaleEndpointsTest, ProductRegistersAnItemAndRefusesAnEmptyName) {
  auto r = Post("/api/product", nlohmann::json{{"name", "Cement 50kg"}, {"unitPrice", 850}, {"stockQty", 10}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"code":"ITM-0001"})");
  // Category and tax rate were not sent, so General and 16 are the defaults the server fills in.
  auto q = db_->OpenQuery("SELECT * FROM products WHERE id = 1;");
  EXPECT_EQ(q->Text("item_name"), "Cement 50kg");
  EXPECT_EQ(q->Text("category"), "General");
  EXPECT_EQ(q->Float("unit_price"), 850.0);
  EXPECT_EQ(q->Int("tax_rate"), 16);
  EXPECT_EQ(q->Int("stock_qty"), 10);

  r = Post("/api/product", nlohmann::json{{"name", "  "}, {"unitPrice", 850}});
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Please enter the item or product name."})");
  r = Post("/api/product", nlohmann::json{{"name", "Nails"}, {"unitPrice", "850"}});  // a text is no number
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Please enter a unit selling price greater than KES 0."})");
}

TEST_F(SaleEndpointsTest, CatalogueSaleDefaultsToMpesaAndNeedsACode) {
  ASSERT_EQ(PostJson("/api/product", {{"name", "Cement 50kg"}, {"unitPrice", 850}})["ok"], true);
  // Neither a payment mode nor a code is sent. The demand for a code is what shows that M-Pesa was
  // assumed; productID 1 is the item registered just before.
  auto r = PostJson("/api/sale", {{"productID", 1}, {"qty", 2}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "Please enter the M-Pesa confirmation code so it is locked against reuse.");
  EXPECT_EQ(SaleCount(), 0);
}

TEST_F(SaleEndpointsTest, CashSaleAnswersWithTheTotalAndBothReceipts) {
  // Item and customer are left out on purpose, so the slip below has to fall back to "Counter
  // Goods Sale" and "Walk-In Customer".
  auto r = Post("/api/sale", nlohmann::json{{"paymentMode", "Cash"}, {"cashKES", 500}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Members(r.body), (Names{"ok", "saleNo", "totalFormatted", "officialHTML", "thermal80mm"}));
  auto j = r.Json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["saleNo"], "INV-2025-0001");
  EXPECT_EQ(j["totalFormatted"], "KES 500.00");
  // The slip is built from the stored sale and the seeded settings.
  const std::string expected =
      "==========================================\r\n"
      "           OUR SHOP / BUSINESS\r\n"
      "            Main Street, Kenya\r\n"
      "             Shop Tel | Email\r\n"
      "   KRA PIN: P000000000X | M-Pesa Till /\r\n"
      "                 Paybill\r\n"
      "==========================================\r\n"
      "OFFICIAL RECEIPT : INV-2025-0001\r\n"
      "Date & Time      : 2025-01-05 10:30:00\r\n"
      "Customer         : Walk-In Customer\r\n"
      "Payment Method   : Cash\r\n"
      "------------------------------------------\r\n"
      "  ITEMS SOLD                   AMOUNT KES \r\n"
      "------------------------------------------\r\n"
      "  Counter Goods Sale                500.00\r\n"
      "------------------------------------------\r\n"
      "  Taxable Net (KES)                 431.03\r\n"
      "  VAT (16% KES)                      68.97\r\n"
      "  Cash Paid                         500.00\r\n"
      "------------------------------------------\r\n"
      "  TOTAL PAID (KES)                  500.00\r\n"
      "==========================================\r\n"
      "In Words: Kenya Shillings Five Hundred\r\n"
      "  Only\r\n"
      "------------------------------------------\r\n"
      "Goods once sold are subject to shop return\r\n"
      "policy. Thank you for shopping with us!\r\n"
      "------------------------------------------\r\n"
      "Counter Cashier: _________________________\r\n";
  // The total includes the tax: 500 / 1.16 gives 431.03 net and leaves 68.97 as VAT. Lines are at
  // most 42 characters wide and end in CR LF. The words up to "Hundred" take 38 characters, and "
  // Only" would make 43, so it wraps to an indented line.
  EXPECT_EQ(j["thermal80mm"], expected);
  const std::string html = j["officialHTML"];
  // rfind with position 0 looks at the start of the text only: it gives 0 if the document opens
  // with this element and npos otherwise.
  EXPECT_EQ(html.rfind("<div class=\"jr-paper\"", 0), 0u);
  EXPECT_NE(html.find(">CASH COUNTER SALE</span>"), std::string::npos);
  EXPECT_NE(html.find(">Our Shop / Business</div>"), std::string::npos);
  // On an M-Pesa receipt this dash joins the payment mode to the code. A cash sale has no code, so
  // no dash may be left hanging.
  EXPECT_EQ(html.find("&mdash;"), std::string::npos);
}

TEST_F(SaleEndpointsTest, UnverifiedSaleShowsThePendingStatus) {
  // The inbox is empty and requireVerified is not sent, so the check against received payments
  // applies by default. The reply shows the code in capitals although it was typed in lower case.
  auto refused = PostJson("/api/sale", {{"mpesaCode", "qwe123abc9"}, {"mpesaKES", 200}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"],
            "DANGER! CODE NOT FOUND IN M-PESA \xE2\x80\x94 Code QWE123ABC9 has NOT arrived on your Shop Till/Paybill. "
            "Beware of fake SMS messages!");
  EXPECT_EQ(SaleCount(), 0);

  // The same code passes once requireVerified is false. The sale is stored, but both documents
  // must say that the payment has not been confirmed.
  auto r = PostJson(
      "/api/sale",
      {{"mpesaCode", "qwe123abc9"}, {"mpesaKES", 200}, {"customerName", "Jane Wanjiku"}, {"requireVerified", false}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["totalFormatted"], "KES 200.00");
  const std::string html = r["officialHTML"];
  EXPECT_NE(html.find(">PENDING STATEMENT CHECK</span>"), std::string::npos);
  EXPECT_NE(html.find("<b>M-Pesa</b> &mdash; <span style=\"font-family:monospace\">QWE123ABC9</span>"),
            std::string::npos);
  const std::string slip = r["thermal80mm"];
  EXPECT_NE(slip.find("\r\nM-Pesa Code      : QWE123ABC9\r\nM-Pesa Guard     : RECORDED (UNVERIFIED)\r\n"),
            std::string::npos);
  EXPECT_NE(slip.find("\r\n  M-Pesa Paid                       200.00\r\n"), std::string::npos);
  // The slip prints a line only for a part that was paid; the cash slip above likewise has no
  // M-Pesa line.
  EXPECT_EQ(slip.find("Cash Paid"), std::string::npos);
}

TEST_F(SaleEndpointsTest, VerifiedSplitSaleWithEtimsNumberAndNote) {
  // The payment holds 200, the M-Pesa part of the split, and not the total of 500. The sale below
  // sends the code in lower case with blanks around it and must still find this row.
  Inbox("SGH7K2LM9P", "PETER OTIENO", 200);
  auto r = PostJson("/api/sale", {{"itemsDesc", "Roofing nails"},
                                  {"paymentMode", "Split"},
                                  {"mpesaCode", " sgh7k2lm9p "},
                                  {"cashKES", 300},
                                  {"mpesaKES", 200},
                                  {"etimsCuNo", "kracu0100012345"},
                                  {"cashierNote", "Collect on Friday"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["totalFormatted"], "KES 500.00");
  const std::string html = r["officialHTML"];
  // The HTML document escapes the ampersand, while the slip below is plain text and prints it as
  // it is.
  EXPECT_NE(html.find(">VERIFIED &amp; LOCKED</span>"), std::string::npos);
  EXPECT_NE(html.find("TOTAL AMOUNT PAID (Cash: 300.00 | M-Pesa: 200.00)"), std::string::npos);
  EXPECT_NE(html.find(">KRACU0100012345</span>"), std::string::npos);
  EXPECT_NE(html.find("Collect on Friday"), std::string::npos);
  const std::string slip = r["thermal80mm"];
  // The search text spans two whole lines with their breaks, so it checks that the eTIMS line
  // directly follows the guard line and not just that both exist.
  EXPECT_NE(slip.find("\r\nM-Pesa Guard     : VERIFIED & LOCKED\r\neTIMS Invoice    : KRACU0100012345\r\n"),
            std::string::npos);
  EXPECT_NE(slip.find("\r\n  Cash Paid                         300.00\r\n"
                      "  M-Pesa Paid                       200.00\r\n"),
            std::string::npos);
  EXPECT_NE(slip.find("\r\nNote: Collect on Friday\r\n"), std::string::npos);
}

TEST_F(SaleEndpointsTest, SaleViewRebuildsTheReceiptsOrSaysNotFound) {
  auto sale = PostJson("/api/sale", {{"paymentMode", "Cash"}, {"cashKES", 500}});
  ASSERT_EQ(sale["ok"], true);

  // A reading endpoint: served for GET with a body as well as for POST.
  auto r = testing_support::HttpCall(port_, "GET", "/api/sale-view", R"({"saleNo":" INV-2025-0001 "})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Members(r.body), (Names{"ok", "officialHTML", "thermal80mm"}));
  EXPECT_EQ(r.Json()["officialHTML"], sale["officialHTML"]);
  EXPECT_EQ(r.Json()["thermal80mm"], sale["thermal80mm"]);

  // The documents follow the settings as they are now.
  TShopSettings settings = db_->GetSettings();
  settings.shopName = "Mama Njeri Hardware";
  std::string error;
  ASSERT_TRUE(db_->SaveSettings(settings, error)) << error;
  auto after = PostJson("/api/sale-view", {{"saleNo", "INV-2025-0001"}});
  // The shop name comes from the settings and not from the sale, so an old receipt shows the new
  // name, in capitals. It is centred: 19 characters on a 42 character line leave 23, of which 11
  // go in front.
  EXPECT_NE(after["thermal80mm"].get<std::string>().find("\r\n           MAMA NJERI HARDWARE\r\n"), std::string::npos);

  // An unknown number and an empty one get the same answer. It is a 200 with ok false, since the
  // endpoint itself was found; a 404 would mean an unknown path or method.
  for (const char* unknown : {"INV-2025-0002", ""}) {
    auto missing = Post("/api/sale-view", nlohmann::json{{"saleNo", unknown}});
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, R"({"ok":false,"error":"Receipt not found."})") << unknown;
  }
}

TEST_F(SaleEndpointsTest, ClaimTurnsAnUnclaimedPaymentIntoASaleOnce) {
  int64_t id = Inbox("RKT5ZX81QW", "MARY AKINYI", 1250);
  // Only the row id is sent. The customer name on the slip has to come from the payment, and the
  // item text and the note from the endpoint's own defaults.
  auto r = Post("/api/claim-mpesa", nlohmann::json{{"inboxID", id}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Members(r.body), (Names{"ok", "saleNo", "officialHTML", "thermal80mm"}));
  auto j = r.Json();
  ASSERT_EQ(j["ok"], true) << r.body;
  EXPECT_EQ(j["saleNo"], "INV-2025-0001");
  const std::string slip = j["thermal80mm"];
  EXPECT_NE(slip.find("\r\nCustomer         : MARY AKINYI\r\n"), std::string::npos);
  EXPECT_NE(slip.find("\r\nM-Pesa Guard     : VERIFIED & LOCKED\r\n"), std::string::npos);
  EXPECT_NE(slip.find("\r\nCounter Sale (Matched from M-Pesa)"), std::string::npos);
  EXPECT_NE(slip.find("\r\nNote: Issued from Unclaimed M-Pesa Inbox\r\n"), std::string::npos);

  // The claim has linked the row to a sale, so a second claim counts as reuse of the code. Only
  // the start of the message is compared, and the sale count shows that the refusal stored
  // nothing.
  auto again = PostJson("/api/claim-mpesa", nlohmann::json{{"inboxID", id}});
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(again["error"].get<std::string>().rfind("STOP! DUPLICATE CODE REUSE BLOCKED", 0), 0u) << again.dump();
  EXPECT_EQ(SaleCount(), 1);
}

TEST_F(SaleEndpointsTest, ClaimOfARowLinkedByASaleIsRefused) {
  int64_t id = Inbox("PLM4QW77ZX", "JOHN MWANGI", 700);
  // A sale that names the code uses up the inbox row as well. Claiming by row id afterwards must
  // run into the same block, or one payment could pay for two sales.
  ASSERT_EQ(PostJson("/api/sale", {{"mpesaCode", "PLM4QW77ZX"}, {"mpesaKES", 700}})["ok"], true);
  auto r = PostJson("/api/claim-mpesa", nlohmann::json{{"inboxID", id}, {"itemsDesc", "Bread"}});
  EXPECT_EQ(r["error"].get<std::string>().rfind("STOP! DUPLICATE CODE REUSE BLOCKED", 0), 0u) << r.dump();
  EXPECT_EQ(SaleCount(), 1);
}

TEST_F(SaleEndpointsTest, WriteEndpointsAnswerOnlyPostPutAndDelete) {
  // One body with the members of all three endpoints. It would be a valid product and a valid
  // sale, so the zero counts below prove that the method alone stopped it.
  const std::string body = R"({"paymentMode":"Cash","cashKES":500,"name":"Cement","unitPrice":850,"inboxID":1})";
  for (const char* path : {"/api/product", "/api/sale", "/api/claim-mpesa"}) {
    auto r = testing_support::HttpCall(port_, "GET", path, body);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, R"({"ok":false,"error":"Unknown request."})") << path;
  }
  EXPECT_EQ(SaleCount(), 0);
  EXPECT_EQ(db_->OpenQuery("SELECT COUNT(*) AS n FROM products;")->Int("n"), 0);
  // The same body under PUT stores a sale, which rules out a fault in the body as the reason for
  // the refusals above.
  EXPECT_EQ(testing_support::HttpCall(port_, "PUT", "/api/sale", body).Json()["ok"], true);
  EXPECT_EQ(SaleCount(), 1);
}

}  // namespace

namespace {

// A sale the counter records once a Paystack prompt is paid, as the counter
// sends it: the amount in the part that is not M-Pesa, under the provider's
// mode. The state shows it apart from the cash in the drawer.
TEST_F(SaleEndpointsTest, AProviderPaidSaleIsShownApartFromCashInTheState) {
  const json cash = PostJson("/api/sale", json{{"paymentMode", "Cash"}, {"cashKES", 500}, {"itemsDesc", "Bread"}});
  ASSERT_EQ(cash["ok"], true) << cash.dump();
  const json paid = PostJson("/api/sale", json{{"paymentMode", "Paystack M-Pesa"},
                                               {"cashKES", 1160},
                                               {"mpesaKES", 0},
                                               {"itemsDesc", "Rice 5kg"},
                                               {"cashierNote", "Paystack M-Pesa ref MERCH_20250105103000_417"},
                                               {"providerRef", "MERCH_20250105103000_417"}});
  ASSERT_EQ(paid["ok"], true) << paid.dump();
  EXPECT_NE(paid["officialHTML"].get<std::string>().find(">PAID BY PAYSTACK</span>"), std::string::npos);

  const json state = Get("/api/state").Json();
  // The two sales are 500 in cash and 1160 through Paystack, together 1660. Both were sent in
  // cashKES, so without the split by payment mode the cash figure would read 1660 and the drawer
  // would seem to hold money it never received.
  EXPECT_DOUBLE_EQ(state["kpis"]["cashSalesKES"].get<double>(), 500);
  EXPECT_DOUBLE_EQ(state["kpis"]["providerSalesKES"].get<double>(), 1160);
  EXPECT_DOUBLE_EQ(state["kpis"]["paystackSalesKES"].get<double>(), 1160);
  EXPECT_DOUBLE_EQ(state["kpis"]["paypalSalesKES"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(state["kpis"]["totalSalesKES"].get<double>(), 1660);
  // Sales are listed newest first: index 0 is the Paystack sale and index 1 the cash sale, whose
  // provider is empty text. The provider's amount moves out of cashKES here too.
  const json& newest = state["sales"][0];
  EXPECT_EQ(newest["saleNo"], paid["saleNo"]);
  EXPECT_DOUBLE_EQ(newest["cashKES"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(newest["providerKES"].get<double>(), 1160);
  EXPECT_EQ(newest["provider"], "Paystack");
  EXPECT_EQ(state["sales"][1]["provider"], "");
  EXPECT_EQ(state["storedTimes"]["notice"], "");
}

}  // namespace
