// The basket and the catalogue upkeep through the real server: "/api/sale"
// with "lines", the cash tendered, "/api/product" with barcodes,
// "/api/product-lookup", "/api/product-update", "/api/product-restock",
// "/api/counter-settings" and what the snapshot shows of them.
#include "payment_sources.h"
#include "test_support.h"

using nlohmann::json;
using testing_support::HttpCall;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Drives basket sales and catalogue upkeep over HTTP and checks the outcome in the reply, then in
// the database or the state snapshot. The tests start from Shelves(), which posts three products,
// and address them by the ids 1 to 3 that this order gives, so adding or reordering a product
// there breaks them. Inbox() puts an M-Pesa payment in place before a sale can use its code.
// Refusals come back as a JSON error, and the counts and stock read afterwards show that nothing
// was written.
class BasketEndpointsTest : public ServerTest {
 protected:
  // The sale number takes its year from this clock, so the first sale is INV-2025-0001 whenever
  // the test runs.
  PinnedClock clock_{2025, 1, 5, 10, 30, 0};

  // The query has to return its number under the alias n, since that is the column read.
  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  int64_t Stock(int id) {
    return db_->OpenQuery("SELECT stock_qty AS n FROM products WHERE id = " + std::to_string(id) + ";")->Int("n");
  }
  // Returns void because GoogleTest's ASSERT macros only work in void functions. A failure ends
  // this helper, not the test that called it.
  void Inbox(const std::string& code, double amount) {
    bool duplicate = false;
    std::string error;
    ASSERT_TRUE(db_->AddInbox(code, "0712345678", "JANE WANJIKU", amount, "2025-01-05 10:00:00", duplicate, error,
                              ledger::kSourceTyped))
        << error;
  }
  // Sugar (16 %, 10 counted), milk (0 %, not counted), bread (16 %, 4 counted).
  void Shelves() {
    // Gets id 1. No tax rate is sent, so the 16 % is the default. The braces around the single
    // barcode make a JSON array of one string.
    ASSERT_EQ(
        PostJson("/api/product",
                 {{"name", "Sugar 1kg"}, {"unitPrice", 180}, {"stockQty", 10}, {"barcodes", {"6161101600019"}}})["ok"],
        true);
    // Without a stockQty the item is stored with 0 and is not counted, so it can be sold without
    // running out.
    ASSERT_EQ(PostJson("/api/product", {{"name", "Milk 500ml"}, {"unitPrice", 65}, {"taxRate", 0}})["ok"], true);
    // The refusal test asks for 5 of these 4 units, and the restock test raises them to 28.
    ASSERT_EQ(
        PostJson("/api/product", {{"name", "Bread"}, {"unitPrice", 60}, {"stockQty", 4}, {"lowStockLevel", 5}})["ok"],
        true);
  }
};

// The lines of the items section of a slip, between the rule under the
// column header and the next rule.
std::vector<std::string> ItemRows(const std::string& slip) {
  // Must match the slip byte for byte, padding and line end included. The rule is 42 dashes, as
  // wide as a row.
  const std::string header = "  ITEMS SOLD                   AMOUNT KES \r\n" + std::string(42, '-') + "\r\n";
  size_t start = slip.find(header);
  // A missing section gives an empty list, so the caller's comparison fails instead of reading
  // from a wrong offset.
  if (start == std::string::npos) return {};
  start += header.size();
  size_t end = slip.find(std::string(42, '-'), start);
  std::vector<std::string> rows;
  // Each pass cuts one row without its line end, then steps 2 past the CR LF. The loop stops once
  // pos reaches the closing rule.
  for (size_t pos = start; pos < end;) {
    size_t eol = slip.find("\r\n", pos);
    rows.push_back(slip.substr(pos, eol - pos));
    pos = eol + 2;
  }
  return rows;
}

TEST_F(BasketEndpointsTest, ThreeLineBasketOnOneMpesaCode) {
  Shelves();
  Inbox("BSK7K2LM9P", 610);
  // The basket comes to 2 x 180 + 2 x 65 + 2 x 60 = 610, exactly the payment in the inbox. The
  // code is sent in lower case and stored in upper case, so the match must not depend on case.
  auto r = Post(
      "/api/sale",
      json{{"lines", {{{"productID", 1}, {"qty", 2}}, {{"productID", 2}, {"qty", 2}}, {{"productID", 3}, {"qty", 2}}}},
           {"mpesaCode", "bsk7k2lm9p"}});
  ASSERT_EQ(r.status, 200);
  json j = r.Json();
  ASSERT_EQ(j["ok"], true) << r.body;
  EXPECT_EQ(j["saleNo"], "INV-2025-0001");
  EXPECT_EQ(j["totalFormatted"], "KES 610.00");
  // No cash was tendered, so the member has to be absent, not 0.
  EXPECT_FALSE(j.contains("changeKES"));

  const std::string slip = j["thermal80mm"];
  EXPECT_EQ(ItemRows(slip), (std::vector<std::string>{"  2 x Sugar 1kg (@ 180.00)          360.00",
                                                      "  2 x Milk 500ml (@ 65.00)          130.00",
                                                      "  2 x Bread (@ 60.00)               120.00"}));
  // Prices include the tax, and only sugar and bread carry it: 360 + 120 = 480, and 480 - 480 /
  // 1.16 = 66.21. The 130 for milk stays out.
  EXPECT_NE(slip.find("  VAT (16% KES)                      66.21\r\n"), std::string::npos) << slip;
  EXPECT_NE(slip.find("M-Pesa Guard     : VERIFIED & LOCKED\r\n"), std::string::npos);
  EXPECT_EQ(Stock(1), 8);
  // Two were sold, yet an uncounted item stays at 0 instead of falling to -2.
  EXPECT_EQ(Stock(2), 0);
  EXPECT_EQ(Stock(3), 2);

  // The receipt view and the snapshot read the same three rows back.
  json view = PostJson("/api/sale-view", {{"saleNo", "INV-2025-0001"}});
  EXPECT_EQ(view["thermal80mm"], slip);
  EXPECT_EQ(view["officialHTML"], j["officialHTML"]);
  json state = Get("/api/state").Json();
  EXPECT_EQ(state["latestThermal"], slip);
  EXPECT_EQ(state["sales"][0]["itemsSummary"],
            "2 x Sugar 1kg (@ 180.00), 2 x Milk 500ml (@ 65.00), 2 x Bread (@ 60.00)");
  // The snapshot carries the unrounded tax, about 66.2069. With a tolerance of 1e-9 the slip's
  // 66.21 would fail here.
  EXPECT_NEAR(state["sales"][0]["vatKES"].get<double>(), 480 - 480 / 1.16, 1e-9);

  // The code is locked to that one receipt.
  j = PostJson("/api/sale", {{"lines", {{{"productID", 2}, {"qty", 1}}}}, {"mpesaCode", "BSK7K2LM9P"}});
  EXPECT_EQ(j["ok"], false);
  // rfind from position 0 can only match at the start, so this checks the opening words and leaves
  // the rest of the message free.
  EXPECT_EQ(j["error"].get<std::string>().rfind("STOP! DUPLICATE CODE REUSE BLOCKED", 0), 0u) << j["error"];
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 1);
}

TEST_F(BasketEndpointsTest, BasketRefusalsWriteNothing) {
  Shelves();
  // In the first case the sugar line alone would pass and only the bread is short. The sugar stock
  // of 10 after the loop shows that a good line is not booked when another one fails.
  struct Case {
    const char* label;
    json body;
    const char* error;
  } cases[] = {
      {"beyond counted stock",
       {{"lines", {{{"productID", 1}, {"qty", 1}}, {{"productID", 3}, {"qty", 5}}}}, {"paymentMode", "Cash"}},
       "Only 4 units left in stock for Bread."},
      {"a line that is no object",
       {{"lines", {1, 2}}, {"paymentMode", "Cash"}},
       "Each basket line needs a productID and a qty."},
      {"a price the owner did not allow",
       {{"lines", {{{"productID", 1}, {"qty", 1}, {"unitPrice", 150}}}}, {"paymentMode", "Cash"}},
       "The owner allows no discount: Sugar 1kg sells at KES 180.00."},
      {"tender short of the cash",
       {{"lines", {{{"productID", 1}, {"qty", 1}}}}, {"paymentMode", "Cash"}, {"cashTenderedKES", 100}},
       "The cash tendered (KES 100.00) does not cover the cash part of KES 180.00."},
  };
  for (const Case& c : cases) {
    json j = PostJson("/api/sale", c.body);
    EXPECT_EQ(j["ok"], false) << c.label;
    EXPECT_EQ(j["error"], c.error) << c.label;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 0);
  EXPECT_EQ(Stock(1), 10);
  EXPECT_EQ(Stock(3), 4);
}

TEST_F(BasketEndpointsTest, CashTenderedShowsTheChangeOnTheSlip) {
  Shelves();
  // The setting starts at 0, which refuses any reduced price, so it has to be raised first.
  // Selling at 170 instead of 180 is about 5.6 % off and fits within 10 %.
  ASSERT_EQ(PostJson("/api/counter-settings", {{"maxLineDiscountPct", 10}})["ok"], true);
  json j = PostJson("/api/sale", {{"lines", {{{"productID", 1}, {"qty", 2}, {"unitPrice", 170}}}},
                                  {"paymentMode", "Cash"},
                                  {"cashTenderedKES", 500}});
  ASSERT_EQ(j["ok"], true) << j;
  // 2 x 170 = 340, and 500 - 340 = 160. The discount row below gives the sum for the line, 2 x 10
  // = 20.00, beside the list price of one unit.
  EXPECT_EQ(j["changeKES"], 160.0);
  const std::string slip = j["thermal80mm"];
  EXPECT_EQ(ItemRows(slip), (std::vector<std::string>{"  2 x Sugar 1kg (@ 170.00)          340.00",
                                                      "    Discount 20.00 off list 180.00 each"}));
  EXPECT_NE(slip.find("  Cash Tendered                     500.00\r\n  Change Given                      160.00\r\n"),
            std::string::npos)
      << slip;

  // A single-item cash sale keeps the tender too; without one its reply and
  // slip are exactly as they always were.
  j = PostJson("/api/sale",
               {{"itemsDesc", "Nails"}, {"paymentMode", "Cash"}, {"cashKES", 430}, {"cashTenderedKES", 1000}});
  ASSERT_EQ(j["ok"], true);
  EXPECT_EQ(j["changeKES"], 570.0);
  EXPECT_NE(j["thermal80mm"].get<std::string>().find("  Change Given                      570.00\r\n"),
            std::string::npos);
  j = PostJson("/api/sale",
               {{"itemsDesc", "Nails"}, {"paymentMode", "Cash"}, {"cashKES", 430}, {"cashTenderedKES", 400}});
  EXPECT_EQ(j["error"], "The cash tendered (KES 400.00) does not cover the cash part of KES 430.00.");
  // An empty lines array does not make this a basket: the sale is still booked from itemsDesc and
  // cashKES.
  auto r = Post("/api/sale",
                json{{"itemsDesc", "Nails"}, {"paymentMode", "Cash"}, {"cashKES", 430}, {"lines", json::array()}});
  const std::string body = r.body;
  // Searching the raw body covers the reply's members and the slip text inside it at once.
  EXPECT_EQ(body.find("changeKES"), std::string::npos);
  EXPECT_EQ(body.find("Change Given"), std::string::npos);
  // The discounted basket and two sales of nails were stored. The one with 400 tendered for 430
  // was not.
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM sales;"), 3);
}

TEST_F(BasketEndpointsTest, LookupFindsABarcodeOrAnItemCode) {
  Shelves();
  json j = PostJson("/api/product-lookup", {{"code", "6161101600019"}});
  ASSERT_EQ(j["ok"], true);
  // The whole object is compared, so a member added to the lookup reply fails here too.
  EXPECT_EQ(j["product"], json({{"id", 1},
                                {"code", "ITM-0001"},
                                {"name", "Sugar 1kg"},
                                {"category", "General"},
                                {"unitPrice", 180.0},
                                {"taxRate", 16},
                                {"stockQty", 10}}));
  // Item codes are found whatever their case: the catalogue holds ITM-0003.
  EXPECT_EQ(PostJson("/api/product-lookup", {{"code", "itm-0003"}})["product"]["name"], "Bread");
  j = PostJson("/api/product-lookup", {{"code", "999"}});
  EXPECT_EQ(j, json({{"ok", false}, {"error", "No catalogue item has the code 999."}}));

  // A barcode already taken is refused for the next product.
  j = PostJson("/api/product", {{"name", "Brown Sugar"}, {"unitPrice", 190}, {"barcodes", {"6161101600019"}}});
  EXPECT_EQ(j, json({{"ok", false}, {"error", "The barcode 6161101600019 already belongs to Sugar 1kg."}}));
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM products;"), 3);
}

TEST_F(BasketEndpointsTest, UpdateAndRestockKeepTheCatalogueTrue) {
  Shelves();
  // Only the members sent are changed. The name is left out here and checked further down.
  json j = PostJson("/api/product-update",
                    {{"productID", 3}, {"unitPrice", 65}, {"barcodes", {"5000112637922"}}, {"lowStockLevel", 6}});
  ASSERT_EQ(j, json({{"ok", true}}));
  j = PostJson("/api/product-restock", {{"productID", 3}, {"qty", 24}, {"note", "Supplier delivery"}});
  ASSERT_EQ(j, json({{"ok", true}, {"stockQty", 28}}));

  json state = Get("/api/state").Json();
  const json& bread = state["products"][0];  // by name: Bread first
  EXPECT_EQ(bread["name"], "Bread");         // the name was left as it was
  EXPECT_EQ(bread["unitPrice"], 65.0);
  EXPECT_EQ(bread["stockQty"], 28);
  // Milk is not listed, having neither a barcode nor a low stock level. Sugar is, with level 0,
  // because it has a barcode. These entries run by id, unlike the products above.
  EXPECT_EQ(state["catalogueExtras"], json({{"creditLimitWithoutManagerKES", 5000.0},
                                            {"maxLineDiscountPct", 0.0},
                                            {"products",
                                             {{{"id", 1}, {"barcodes", {"6161101600019"}}, {"lowStockLevel", 0}},
                                              {{"id", 3}, {"barcodes", {"5000112637922"}}, {"lowStockLevel", 6}}}}}));
  // The snapshot's own members stay in their order, the additions after them.
  std::vector<std::string> names;
  // nlohmann::json sorts its keys, so only ordered_json can show the order in which the server
  // sent them.
  const auto ordered = nlohmann::ordered_json::parse(Get("/api/state").body);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names[names.size() - 2], "catalogueExtras");
  EXPECT_EQ(names[names.size() - 3], "defaultReportHTML");

  // A restock without a qty is refused, not taken as 1, and the text "10" is not read as the
  // number 10.
  struct Case {
    const char* label;
    const char* path;
    json body;
    const char* error;
  } cases[] = {
      {"update of a missing product",
       "/api/product-update",
       {{"productID", 9}, {"name", "X"}},
       "That item is not in the catalogue."},
      {"update with a blank name",
       "/api/product-update",
       {{"productID", 3}, {"name", " "}},
       "Please enter the item or product name."},
      {"update with another tax rate",
       "/api/product-update",
       {{"productID", 3}, {"taxRate", 8}},
       "Please choose a tax rate of 0 or 16 %."},
      {"restock of a missing product",
       "/api/product-restock",
       {{"productID", 9}, {"qty", 5}},
       "That item is not in the catalogue."},
      {"restock of nothing",
       "/api/product-restock",
       {{"productID", 3}},
       "Please enter a quantity received from 1 to 1,000,000."},
      {"discount beyond 100 %",
       "/api/counter-settings",
       {{"maxLineDiscountPct", 150}},
       "Please enter a discount from 0 to 100 %."},
      {"discount not given",
       "/api/counter-settings",
       {{"maxLineDiscountPct", "10"}},
       "Please enter a discount from 0 to 100 %."},
  };
  for (const Case& c : cases) {
    j = PostJson(c.path, c.body);
    EXPECT_EQ(j, json({{"ok", false}, {"error", c.error}})) << c.label;
  }
  EXPECT_EQ(Stock(3), 28);

  // Changes only by a write method; a GET changes nothing.
  for (const char* path : {"/api/product-update", "/api/product-restock", "/api/counter-settings"}) {
    // One body holds usable fields for all three paths, so the 404 is due to the method. A restock
    // that went through would make the stock 33.
    auto r = HttpCall(port_, "GET", path, json{{"productID", 3}, {"qty", 5}, {"maxLineDiscountPct", 5}}.dump());
    EXPECT_EQ(r.status, 404) << path;
  }
  EXPECT_EQ(Stock(3), 28);
  // The lookup writes nothing and therefore answers a GET as well, with the code in the body.
  EXPECT_EQ(HttpCall(port_, "GET", "/api/product-lookup", json{{"code", "ITM-0001"}}.dump()).Json()["ok"], true);
}

}  // namespace
