// "/api/report-preview" and "/api/export-reports" through the real server.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "paths.h"
#include "test_support.h"
#include "ureceipt.h"

using testing_support::HttpCall;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Each test seeds rows through db_, calls the endpoints over HTTP with Post, PostJson or HttpCall,
// and then checks the reply and the files found under folder_. The seeding goes straight into the
// tables, so the reports are checked against known rows and not against what another endpoint
// stored.
class ReportEndpointsTest : public ServerTest {
 protected:
  // Cash and total are both 1740 and the time is fixed, so two sales added this way differ only in
  // number and customer. Tests that look at their order therefore can't be relying on created_at.
  void AddCashSale(const std::string& saleNo, const std::string& customer) {
    auto q = db_->NewQuery(
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, cash_kes, total_kes, created_at) "
        "VALUES (:sno, :cust, 'Paint 4L', 'Cash', 1740, 1740, '2025-01-05 10:01:00');");
    q->BindText(":sno", saleNo).BindText(":cust", customer);
    q->Execute();
  }
  // Uses EXPECT and not ASSERT because a fatal gtest assertion needs a void function. After a
  // failed read the test goes on with whatever content holds, and the path is in the message.
  std::string Read(const std::string& path) {
    std::string content;
    EXPECT_TRUE(platform::ReadWholeFile(path, content)) << path;
    return content;
  }
  // Every file under the test's base folder, as paths relative to it.
  std::vector<std::string> FilesUnderBase() {
    // Folders themselves are not listed, so an empty one leaves no trace here; tests that care
    // about a folder ask DirectoryExists.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.Path()))
      if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), folder_.Path()).string());
    // Directory iteration has no defined order; sorting makes the result the same on every run.
    std::sort(files.begin(), files.end());
    return files;
  }

  // Fixes the day that the report numbers carry, as in CLS-20250105. As a member it is constructed
  // before the fixture's SetUp runs and destroyed after TearDown.
  PinnedClock clock_{2025, 1, 5, 14, 7, 0};
};

TEST_F(ReportEndpointsTest, PreviewDefaultsToTheDailyClosing) {
  auto r = Post("/api/report-preview", std::string("{}"));
  ASSERT_EQ(r.status, 200);
  auto j = r.Json();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "ok");
  EXPECT_EQ(j["ok"], true);
  const std::string html = j["reportHTML"];
  // rfind with position 0 can match only at the very start, so this is a prefix test that doesn't
  // scan the whole document. The same idiom is used below for pages, file names and error texts.
  EXPECT_EQ(html.rfind("<div class=\"jr-paper\"", 0), 0u);
  // The angle brackets make the number the entire text between two tags; a longer number that
  // merely contains it would not match.
  EXPECT_NE(html.find(">CLS-20250105<"), std::string::npos);
  EXPECT_NE(html.find("DAILY CLOSING CASH, M-PESA & KRA eTIMS SIGN-OFF REPORT"), std::string::npos);
}

TEST_F(ReportEndpointsTest, PreviewOfEachKind) {
  // nlohmann::json turns a braced list of pairs whose first item is a string into an object, so
  // each first member here is a one-key request body.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"kind", "register"}}, ">REG-20250105<"}, {{{"kind", "variance"}}, ">VAR-20250105<"},
      {{{"kind", "fraud"}}, ">SEC-20250105<"},    {{{"kind", "credit"}}, ">CRD-20250105<"},
      {{{"kind", "summary"}}, ">CLS-20250105<"},  {{{"kind", 7}}, ">CLS-20250105<"},  // not a text: the default
  };
  for (const auto& [body, number] : cases) {
    // Adds the request body to any failure message, since the assertions in the loop look alike
    // for all cases.
    SCOPED_TRACE(body.dump());
    auto j = PostJson("/api/report-preview", body);
    EXPECT_EQ(j["ok"], true);
    EXPECT_NE(j["reportHTML"].get<std::string>().find(number), std::string::npos);
  }
  // A reading endpoint: GET with a body is served too.
  auto g = testing_support::HttpCall(port_, "GET", "/api/report-preview", R"({"kind":"fraud"})");
  ASSERT_EQ(g.status, 200);
  EXPECT_NE(g.Json()["reportHTML"].get<std::string>().find(">SEC-20250105<"), std::string::npos);
}

TEST_F(ReportEndpointsTest, ExportWritesPageAndRegister) {
  AddCashSale("INV-2025-0001", "Wanjiku");
  auto r = Post("/api/export-reports", std::string(R"({"kind":"register"})"));
  ASSERT_EQ(r.status, 200);
  const std::string base = folder_.Path();
  // Compared as raw text, so the key order and the absence of spaces count too. The base path is
  // joined directly to "exports/", so it has to end with its separator.
  EXPECT_EQ(r.body, "{\"ok\":true,\"htmlPath\":\"" + base + "exports/official_closing_register.html\",\"csvPath\":\"" +
                        base + "exports/counter_sales_register.csv\"}");
  const std::string page = Read(base + "exports/official_closing_register.html");
  EXPECT_EQ(page.rfind("<!doctype html><html><head><meta charset=\"utf-8\">\r\n", 0), 0u);
  EXPECT_NE(page.find(">REG-20250105<"), std::string::npos);
  EXPECT_NE(page.find(">Wanjiku</div>"), std::string::npos);
  // The full file is compared: customer and items are quoted, the columns the sale left unset are
  // empty, NO or 0.00, and money has two decimals. Provider is the last column and empty, hence
  // the comma just before the line end.
  EXPECT_EQ(Read(base + "exports/counter_sales_register.csv"),
            "ReceiptNo,DateTime,Customer,ItemsSummary,PaymentMode,MpesaCode,MpesaVerified,EtimsInvoiceNo,CashKES,"
            "MpesaKES,TaxableKES,VatKES,TotalKES,ProviderKES,Provider\r\n"
            "INV-2025-0001,2025-01-05 10:01:00,\"Wanjiku\",\"Paint 4L\",Cash,,NO,,1740.00,0.00,0.00,0.00,1740.00,0.00,"
            "\r\n");

  // A second export replaces both files.
  AddCashSale("INV-2025-0002", "Otieno");
  ASSERT_EQ(PostJson("/api/export-reports", {{"kind", "register"}})["ok"], true);
  EXPECT_NE(Read(base + "exports/official_closing_register.html").find(">Otieno</div>"), std::string::npos);
  const std::string csv = Read(base + "exports/counter_sales_register.csv");
  // The later sale comes first. Both rows have the same created_at, so the order must hold for
  // ties in time as well.
  EXPECT_LT(csv.find("INV-2025-0002"), csv.find("INV-2025-0001"));
}

TEST_F(ReportEndpointsTest, ExportWithoutKindWritesTheSummaryPage) {
  // An unknown key is ignored, and the missing kind becomes "summary" in the file name too. An
  // empty kind is a different case: it stays empty in the name.
  auto j = PostJson("/api/export-reports", nlohmann::json::object({{"other", 1}}));
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["htmlPath"], folder_.Path() + "exports/official_closing_summary.html");
  EXPECT_NE(Read(folder_.Path() + "exports/official_closing_summary.html").find(">CLS-20250105<"), std::string::npos);
}

TEST_F(ReportEndpointsTest, KindNeverLeavesTheExportsFolder) {
  // Bytes other than ASCII letters, digits, '-' and '_' become one underscore each. For "../x\y"
  // the two dots and the slash give three, which after the underscore of the fixed prefix makes
  // four in a row, and the backslash gives the one between x and y.
  const std::pair<const char*, const char*> cases[] = {
      {"../x\\y", "official_closing____x_y.html"},
      {"../../etc/passwd", "official_closing_______etc_passwd.html"},
      {"/abs", "official_closing__abs.html"},
      {"a b.c-d_e", "official_closing_a_b_c-d_e.html"},
      {"caf\xC3\xA9", "official_closing_caf__.html"},  // each byte of a non-ASCII letter
      {"", "official_closing_.html"},
  };
  for (const auto& [kind, file] : cases) {
    SCOPED_TRACE(kind);
    auto j = PostJson("/api/export-reports", {{"kind", kind}});
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["htmlPath"], folder_.Path() + "exports/" + file);
    EXPECT_TRUE(platform::FileExists(folder_.Path() + "exports/" + file));
    // The report itself is built from the kind as received: an unknown kind
    // is the daily closing.
    EXPECT_NE(Read(folder_.Path() + "exports/" + file).find(">CLS-20250105<"), std::string::npos);
  }
  for (const std::string& f : FilesUnderBase()) {
    SCOPED_TRACE(f);
    // Allowed places are exports, data and the base folder itself; a file in any other folder
    // means that a kind steered the path.
    EXPECT_TRUE(f.rfind("exports/", 0) == 0 || f.rfind("data/", 0) == 0 || f.find('/') == std::string::npos);
    if (f.rfind("exports/", 0) == 0) {
      // "exports/" is 8 characters long, so the search starts just behind its slash and finds only
      // a further one.
      EXPECT_EQ(f.find('/', 8), std::string::npos);  // nothing in a sub-folder of exports
    }
  }
  // The loop accepts files lying directly in the base folder, so this name needs a check of its
  // own. Where a backslash is an ordinary file name character, it could exist there as a single
  // file.
  EXPECT_FALSE(platform::FileExists(folder_.Path() + "x\\y.html"));
}

TEST_F(ReportEndpointsTest, ReportsOfAPeriod) {
  // The placeholder :t stands for both cash and total, so one bound value fills the two columns.
  auto sale = [&](const std::string& no, const std::string& at, double total) {
    auto q = db_->NewQuery(
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, cash_kes, total_kes, created_at) "
        "VALUES (:sno, 'C', 'Goods', 'Cash', :t, :t, :at);");
    q->BindText(":sno", no).BindFloat(":t", total).BindText(":at", at);
    q->Execute();
  };
  // The dates separate the periods used below: all four sales are in the whole ledger, three in
  // January 2025 and two on 5 January, which sum to 250 + 500 = 750.
  sale("INV-2024-0001", "2024-12-31 18:00:00", 100);
  sale("INV-2025-0001", "2025-01-04 09:00:00", 1000);
  sale("INV-2025-0002", "2025-01-05 09:00:00", 250);
  // Later than the pinned 14:07 and well after midnight of the end date, so it counts only if the
  // last day of a period is taken whole.
  sale("INV-2025-0003", "2025-01-05 17:00:00", 500);

  // Both ends are inclusive: the same date twice means that one day, and the title then shows a
  // single date instead of "from TO to".
  auto j = PostJson("/api/report-preview", {{"kind", "summary"}, {"from", "2025-01-05"}, {"to", "2025-01-05"}});
  ASSERT_EQ(j["ok"], true) << j.dump();
  std::string html = j["reportHTML"];
  EXPECT_NE(html.find("SIGN-OFF REPORT &middot; 2025-01-05</div>"), std::string::npos);
  EXPECT_NE(html.find(">CLS-20250105<"), std::string::npos);  // the number keeps its form
  EXPECT_NE(html.find("KES 750.00"), std::string::npos);
  EXPECT_NE(html.find("2 Total Receipts"), std::string::npos);

  j = PostJson("/api/report-preview", {{"kind", "register"}, {"from", "2025-01-01"}, {"to", "2025-01-31"}});
  html = j["reportHTML"];
  EXPECT_NE(html.find("REGISTER &middot; 2025-01-01 TO 2025-01-31</div>"), std::string::npos);
  EXPECT_NE(html.find("GRAND TOTAL (3 Official Sales)"), std::string::npos);
  EXPECT_EQ(html.find("INV-2024-0001"), std::string::npos);

  // Each period's files have names of their own; the whole ledger's keep theirs.
  const std::string base = folder_.Path() + "exports/";
  j = PostJson("/api/export-reports", {{"kind", "register"}, {"from", "2025-01-01"}, {"to", "2025-01-31"}});
  EXPECT_EQ(j["htmlPath"], base + "official_closing_register_2025-01-01_to_2025-01-31.html");
  EXPECT_EQ(j["csvPath"], base + "counter_sales_register_2025-01-01_to_2025-01-31.csv");
  j = PostJson("/api/export-reports", {{"kind", "register"}, {"from", "2024-12-01"}, {"to", "2024-12-31"}});
  EXPECT_EQ(j["csvPath"], base + "counter_sales_register_2024-12-01_to_2024-12-31.csv");
  j = PostJson("/api/export-reports", {{"kind", "summary"}, {"from", "2025-01-05"}, {"to", "2025-01-05"}});
  // A one-day period puts its date in the name once. The CSV is written along with the summary
  // page and is limited to the same day.
  EXPECT_EQ(j["htmlPath"], base + "official_closing_summary_2025-01-05.html");
  EXPECT_EQ(j["csvPath"], base + "counter_sales_register_2025-01-05.csv");
  // An empty date counts as no limit, so the plain name is used and the file holds the whole
  // ledger, including the sale of December 2024 checked further down.
  j = PostJson("/api/export-reports", {{"kind", "register"}, {"from", ""}});
  EXPECT_EQ(j["csvPath"], base + "counter_sales_register.csv");

  const std::string header =
      "ReceiptNo,DateTime,Customer,ItemsSummary,PaymentMode,MpesaCode,MpesaVerified,EtimsInvoiceNo,CashKES,MpesaKES,"
      "TaxableKES,VatKES,TotalKES,ProviderKES,Provider\r\n";
  EXPECT_EQ(
      Read(base + "counter_sales_register_2024-12-01_to_2024-12-31.csv"),
      header + "INV-2024-0001,2024-12-31 18:00:00,\"C\",\"Goods\",Cash,,NO,,100.00,0.00,0.00,0.00,100.00,0.00,\r\n");
  const std::string january = Read(base + "counter_sales_register_2025-01-01_to_2025-01-31.csv");
  EXPECT_NE(january.find("INV-2025-0001"), std::string::npos);
  EXPECT_EQ(january.find("INV-2024-0001"), std::string::npos);
  // The sale of 4 January is the nearest one outside the period, so a start date that is off by a
  // day would show here.
  EXPECT_EQ(Read(base + "counter_sales_register_2025-01-05.csv").find("INV-2025-0001"), std::string::npos);
  EXPECT_NE(Read(base + "counter_sales_register.csv").find("INV-2024-0001"), std::string::npos);
  EXPECT_NE(Read(base + "official_closing_register_2025-01-01_to_2025-01-31.html").find("GRAND TOTAL (3 Official"),
            std::string::npos);
}

TEST_F(ReportEndpointsTest, PeriodThatIsNotOneIsRefused) {
  // One case for each reason to refuse: a text not in year-month-day form, a well-formed date that
  // the calendar lacks, and a start after the end.
  const nlohmann::json cases[] = {
      {{"from", "5 Jan 2025"}},
      {{"to", "2025-02-30"}},
      {{"from", "2025-01-06"}, {"to", "2025-01-05"}},
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body.dump());
    auto j = PostJson("/api/report-preview", body);
    EXPECT_EQ(j["ok"], false);
    EXPECT_FALSE(j.contains("reportHTML"));
    EXPECT_EQ(PostJson("/api/export-reports", body)["ok"], false);
  }
  // Refusal has to come before anything touches the disk; the folder doesn't exist until an export
  // makes it.
  EXPECT_FALSE(platform::DirectoryExists(folder_.Path() + "exports"));
  // A date of another JSON type counts as absent.
  EXPECT_EQ(PostJson("/api/report-preview", {{"from", 20250105}})["ok"], true);
}

TEST_F(ReportEndpointsTest, ExportIsAWriteEndpoint) {
  // Unlike the preview, which also answers GET, this path with GET gets the reply of an unknown
  // request, and nothing is written.
  auto g = testing_support::HttpCall(port_, "GET", "/api/export-reports", R"({"kind":"register"})");
  EXPECT_EQ(g.status, 404);
  EXPECT_EQ(g.body, R"({"ok":false,"error":"Unknown request."})");
  EXPECT_FALSE(platform::DirectoryExists(folder_.Path() + "exports"));
}

TEST_F(ReportEndpointsTest, ExportThatCannotWriteIsARequestError) {
  // "exports" taken by a plain file: nothing can be written under it.
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "exports", "x"));
  auto r = Post("/api/export-reports", std::string(R"({"kind":"register"})"));
  EXPECT_EQ(r.status, 500);
  auto j = r.Json();
  EXPECT_EQ(j["ok"], false);
  const std::string error = j["error"];
  // Only the prefix is fixed; what follows depends on the failure.
  EXPECT_EQ(error.rfind("Request error: ", 0), 0u) << error;
  // The lock is free again.
  EXPECT_EQ(PostJson("/api/report-preview", {{"kind", "fraud"}})["ok"], true);
}

// Fills the sales table with `count` cash sales at once, straight in SQL.
void FillSales(TShopDB& db, int count, const std::string& customer) {
  // The recursive query counts i from 1 to count and derives the columns from it, so any row can
  // be worked out by hand. Odd rows are cash, even ones M-Pesa with code QB and i; every third has
  // a CU number and every fourth is verified. Dividing by 100.0 and not 100 keeps the cents: row
  // 25 totals 150.25.
  db.Connection().Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
      ") INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, mpesa_kes, "
      "total_kes, vat_kes, etims_cu_no, verified_mpesa, created_at) SELECT 'INV-BULK-' || i, '" +
      customer +
      "', 'Sugar 2kg <' || i || '>', CASE WHEN i % 2 THEN 'Cash' ELSE 'M-Pesa' END, CASE WHEN i % 2 THEN NULL "
      "ELSE 'QB' || i END, 150, 0, 150 + i / 100.0, 20.69, CASE WHEN i % 3 = 0 THEN 'CU' || i ELSE '' END, i % 4 = 0, "
      "'2025-01-04 08:00:00' FROM n;");
}

TEST_F(ReportEndpointsTest, RepliesAndFilesAreTheDocumentsAsBuiltByteForByte) {
  // Texts that need escaping in HTML, in JSON and in CSV, characters of
  // every width, a control character and a byte that is no UTF-8, over more
  // rows than one batch of the streamed reply holds.
  db_->Connection().Exec(
      "UPDATE shop_settings SET shop_name = 'Mama \"Njeri\" <Duka> & Sons', tagline = 'caf\xC3\xA9 \xE2\x82\xAC "
      "\xF0\x9F\x98\x80 tab\there', brand_color = '#0f766e\"x';");
  // The name ends in a backslash, which in JSON would swallow the closing quote if it were not
  // escaped. The byte FF can't occur in valid UTF-8, and C3 A9 is one letter of two bytes.
  FillSales(*db_, 4000, "Jo \"K\", Nairobi\x01 \xC3\xA9\xFF end\\");
  db_->Connection().Exec(
      "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time) VALUES ('QX1', '254700', "
      "'A \"B\"\n\xC3', 10, '2025-01-04 09:00:00');"
      "INSERT INTO fraud_attempts (attempted_code, claimed_kes, alert_kind, details, recorded_at) VALUES ('QF', 5, "
      "'FAKE_OR_MISSING', '<script>\"x\"</script>', '2025-01-04 09:00:00');"
      "INSERT INTO credit_accounts (customer_name, phone, balance_kes) VALUES ('Otieno \xE2\x80\x94 \"O\"', '', 12);");
  // The rows inserted above give the inbox, fraud and credit reports awkward texts of their own
  // besides those of the sales.
  for (const char* kind : {"register", "variance", "fraud", "credit", "summary"}) {
    SCOPED_TRACE(kind);
    // The reference is built whole in memory from the same database, with its keys set in the
    // order the reply must have.
    ojson expected;
    expected["ok"] = true;
    expected["reportHTML"] = TReceiptFormatter::ReportHtml(*db_, kind);
    auto r = PostJson("/api/report-preview", {{"kind", kind}});
    auto raw = Post("/api/report-preview", nlohmann::json{{"kind", kind}});
    ASSERT_EQ(raw.status, 200);
    EXPECT_EQ(raw.headers["content-type"], "application/json; charset=utf-8");
    // The length counts bytes, not characters, so the multi-byte texts above would expose a
    // mix-up.
    EXPECT_EQ(raw.headers["content-length"], std::to_string(raw.body.size()));
    // Comparing inside EXPECT_TRUE prints just the short message on a mismatch; EXPECT_EQ would
    // print both large documents.
    EXPECT_TRUE(raw.body == api::DumpJson(expected)) << "the reply differs from the document as built";

    ASSERT_EQ(PostJson("/api/export-reports", {{"kind", kind}})["ok"], true);
    // In the file the report stands between a fixed head and tail exactly as the formatter returns
    // it, with none of the JSON escaping the preview reply needs.
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\">\r\n"
        "<title>Official Business Closing Report</title>\r\n"
        "<style>@page{size:A4;margin:14mm}body{background:#f1f5f9;margin:0;padding:24px}\r\n"
        "@media print{body{background:#fff;padding:0}.jr-paper{box-shadow:none!important;"
        "border:none!important;max-width:100%!important}}</style>\r\n"
        "</head><body>" +
        TReceiptFormatter::ReportHtml(*db_, kind) + "</body></html>\r\n";
    EXPECT_TRUE(Read(folder_.Path() + "exports/official_closing_" + std::string(kind) + ".html") == page);
  }
  const std::string csv = Read(folder_.Path() + "exports/counter_sales_register.csv");
  // One header line and 4000 rows. The count works because no text in the sales rows contains a
  // line break.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4001);
  // Row 4000 traced: even, so M-Pesa with QB4000; divisible by 4, so YES; not by 3, so no CU
  // number; total 150 + 40 = 190.00. In the CSV only the quotes change, by doubling, while the
  // control character, the stray byte and the backslash pass through as they are.
  EXPECT_NE(csv.find("INV-BULK-4000,2025-01-04 08:00:00,\"Jo \"\"K\"\", Nairobi\x01 \xC3\xA9\xFF end\\\",\"Sugar 2kg "
                     "<4000>\",M-Pesa,QB4000,YES,,150.00,0.00,0.00,20.69,190.00,0.00,\r\n"),
            std::string::npos);
  // No scratch or partial file is left behind.
  for (const std::string& f : FilesUnderBase()) {
    EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    EXPECT_EQ(f.find(".scratch"), std::string::npos) << f;
  }
}

TEST_F(ReportEndpointsTest, AFailedExportLeavesTheEarlierFilesWhole) {
  AddCashSale("INV-2025-0001", "Wanjiku");
  ASSERT_EQ(PostJson("/api/export-reports", {{"kind", "register"}})["ok"], true);
  const std::string csvPath = folder_.Path() + "exports/counter_sales_register.csv";
  // Taken from a successful export, this is the content that has to survive the failing one.
  const std::string before = Read(csvPath);
  // The register page is written first; the CSV then cannot be: its partial
  // file's name is taken by a folder.
  ASSERT_TRUE(platform::ForceDirectories(csvPath + ".part"));
  // Changes what a new register would contain; without this sale a rewritten CSV would equal the
  // old one and the last check would prove nothing.
  AddCashSale("INV-2025-0002", "Otieno");
  EXPECT_EQ(Post("/api/export-reports", std::string(R"({"kind":"register"})")).status, 500);
  EXPECT_EQ(Read(csvPath), before);
}

// The register is large enough that building it takes seconds. Under the
// address checker everything runs several times slower, so a tenth of the
// rows takes as long there.
#ifdef __SANITIZE_ADDRESS__
constexpr int kLargeRegisterSales = 15000;
#else
constexpr int kLargeRegisterSales = 150000;
#endif

TEST_F(ReportEndpointsTest, ACounterSaleIsAnsweredWhileALargeRegisterIsBuilt) {
  constexpr int kSales = kLargeRegisterSales;
  FillSales(*db_, kSales, "Bulk");
  using Clock = std::chrono::steady_clock;
  // launch::async forces a thread of its own. With the default policy the call might be deferred
  // until get(), after the sale, and the two would never overlap. The end time is taken in that
  // thread as soon as the reply is in, so waiting in get() doesn't distort it.
  auto preview = std::async(std::launch::async, [&] {
    auto r = HttpCall(port_, "POST", "/api/report-preview", R"({"kind":"register"})");
    return std::make_pair(r, Clock::now());
  });
  // Gives the register a head start, so that its building is under way when the sale arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto saleStart = Clock::now();
  auto sale = PostJson("/api/sale", {{"paymentMode", "Cash"}, {"cashKES", 500}, {"customerName", "During"}});
  const auto saleEnd = Clock::now();
  EXPECT_EQ(sale["ok"], true) << sale.dump();
  auto [reply, previewEnd] = preview.get();
  ASSERT_EQ(reply.status, 200);
  // The sale did not wait for the register.
  EXPECT_LT(saleEnd, previewEnd);
  // Ending before the preview is not enough, as a sale held up for most of the build would still
  // pass that check; the limit of one second rules this out.
  EXPECT_LT(saleEnd - saleStart, std::chrono::milliseconds(1000));
  // The register is one consistent picture: the sale made while it was built
  // is either wholly in it (row and grand total) or wholly out of it.
  const std::string html = reply.Json()["reportHTML"];
  // Either outcome is accepted, as it depends on timing, but row and total must agree: with 150000
  // bulk sales, a listed sale requires a grand total of 150001.
  const bool listed = html.find(">During</div>") != std::string::npos;
  const int total = listed ? kSales + 1 : kSales;
  EXPECT_NE(html.find("GRAND TOTAL (" + std::to_string(total) + " Official Sales)"), std::string::npos);
  EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 0);
}

}  // namespace
