// The closing reports, the report page file and the sales register CSV, built
// over a real ledger whose rows are written directly into its tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths.h"
#include "payment_sources.h"
#include "test_support.h"
#include "ureceipt.h"

namespace {

using F = TReceiptFormatter;
using testing_support::LedgerTest;
using testing_support::PinnedClock;

// Counts matches that do not overlap, because each search resumes just past the last hit. The part
// must not be empty: the position would then never move on and the loop would not end.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

// Fixture for the tests below. Rows are normally written with AddSale and Exec and read back
// through Report, so a test can store values of its own choosing, such as a code of spaces or a
// VAT figure unrelated to the total. Tests that need the ledger's own rules call db_ directly
// instead.
class ReportTest : public LedgerTest {
 protected:
  // Fixes the time for the whole test. The document numbers ending in 20250105 and the header time
  // 05 Jan 2025 14:07 both come from it, so changing it breaks the expected strings throughout.
  PinnedClock clock_{2025, 1, 5, 14, 7, 33};

  // One row of the sales table with defaults for a plain cash sale, so a test sets only the fields
  // it is about. There is no total field, because AddSale works it out.
  struct TSaleRow {
    std::string saleNo;
    std::string customer = "Walk-in";
    std::string items = "Cement 50kg";
    std::string mode = "Cash";
    // The pointer is only borrowed, so the text must stay alive until AddSale has run. Tests that
    // build a code at run time keep it in a local std::string for that reason.
    const char* code = nullptr;  // NULL for a cash sale
    // The VAT figures are stored as given and not derived from the amounts. A test that checks VAT
    // totals has to set them itself.
    double cash = 0, mpesa = 0, vatable = 0, vat = 0;
    std::string etims;
    int verified = 0;
    // Rows that leave this alone share the same time, so their order in a report cannot come from
    // the time.
    std::string createdAt = "2025-01-05 09:14:22";
  };

  // Inserts the row straight into the table without going through CreateSale, so no payment is
  // matched, no VAT is computed and no receipt number is given out. The caller must pick a saleNo
  // and set verified itself. The provider columns are not in the statement and keep whatever the
  // table gives them.
  void AddSale(const TSaleRow& r) {
    auto q = db_->NewQuery(
        "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, cash_kes, mpesa_kes, "
        "total_kes, vatable_kes, vat_kes, etims_cu_no, verified_mpesa, created_at) VALUES (:sno, :cust, :items, "
        ":mode, :code, :cash, :mp, :tot, :vatable, :vat, :etims, :ver, :at);");
    q->BindText(":sno", r.saleNo).BindText(":cust", r.customer).BindText(":items", r.items).BindText(":mode", r.mode);
    // A null pointer is stored as SQL NULL, while an empty or blank string is stored as text. The
    // two are different inputs for the reports, and the register test uses a blank one on purpose.
    if (r.code)
      q->BindText(":code", r.code);
    else
      q->BindNull(":code");
    // The total is always cash plus M-Pesa, so a split sale of 500 and 1,240.50 is stored with a
    // total of 1,740.50 and a row cannot contradict itself.
    q->BindFloat(":cash", r.cash).BindFloat(":mp", r.mpesa).BindFloat(":tot", r.cash + r.mpesa);
    q->BindFloat(":vatable", r.vatable).BindFloat(":vat", r.vat).BindText(":etims", r.etims);
    q->BindInt(":ver", r.verified).BindText(":at", r.createdAt);
    q->Execute();
  }
  // Runs raw SQL with no bound values. The string may hold several statements, as the variance
  // test does with its two DELETEs, and any quoting is up to the caller.
  void Exec(const std::string& sql) { db_->Connection().Exec(sql); }

  // Builds the report without a period, which takes in the whole ledger whatever the dates of its
  // rows. Tests about a period call ReportHtml with one instead.
  std::string Report(const std::string& kind) { return F::ReportHtml(*db_, kind); }
};

// ---- frame ----

TEST_F(ReportTest, EachKindHasItsTitleAndDocumentNumber) {
  struct TCase {
    const char* kind;
    const char* title;
    const char* number;
  };
  // The last four rows expect the closing report: it has its own kind, and it is also what an
  // empty, unknown or differently cased kind gives. "Register" with a capital is therefore not the
  // register.
  const TCase cases[] = {
      {"register", "OFFICIAL COUNTER SALES, VAT & KRA eTIMS REGISTER", "REG-20250105"},
      {"variance", "M-PESA STATEMENT VS COUNTER SALES VARIANCE AUDIT", "VAR-20250105"},
      {"fraud", "COUNTER SECURITY LOG \xE2\x80\x94 BLOCKED FAKE SMS & REUSE ATTEMPTS", "SEC-20250105"},
      {"credit", "CUSTOMER CREDIT BOOK & CONTROLLED STOCK RETURNS SCHEDULE", "CRD-20250105"},
      {"summary", "DAILY CLOSING CASH, M-PESA & KRA eTIMS SIGN-OFF REPORT", "CLS-20250105"},
      {"", "DAILY CLOSING CASH, M-PESA & KRA eTIMS SIGN-OFF REPORT", "CLS-20250105"},
      {"Register", "DAILY CLOSING CASH, M-PESA & KRA eTIMS SIGN-OFF REPORT", "CLS-20250105"},
      {"nonsense", "DAILY CLOSING CASH, M-PESA & KRA eTIMS SIGN-OFF REPORT", "CLS-20250105"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("kind '") + c.kind + "'");
    const std::string html = Report(c.kind);
    // rfind with a start position of 0 can only match at the very beginning, so this is a test
    // that the text starts with the paper element.
    EXPECT_EQ(html.rfind("<div class=\"jr-paper\"", 0), 0u);
    EXPECT_NE(html.find(std::string("letter-spacing:0.04em\">") + c.title + "</div>"), std::string::npos);
    // The closing tag right after the number makes this an exact match, so a longer number or a
    // suffix would fail.
    EXPECT_NE(html.find(std::string("<div style=\"font-size:13px;font-weight:900\">") + c.number + "</div>"),
              std::string::npos);
    // The pinned time is 14:07:33, and the header cuts it to the minute.
    EXPECT_NE(html.find(">05 Jan 2025 14:07</div>"), std::string::npos);
    // The page file test counts exactly five line ends, all of them from the frame around the
    // report. A line feed inside the report body would break that count.
    EXPECT_EQ(html.find('\n'), std::string::npos);
  }
}

// The number depends on the date alone. Two reports on one day share it, and it changes as soon as
// midnight has passed.
TEST_F(ReportTest, SameDaySameNumberNextDayNext) {
  const std::string first = Report("register");
  // A second pinned clock takes over from the fixture's while it is in scope. This one is the last
  // second of the same day.
  PinnedClock later(2025, 1, 5, 23, 59, 59);
  EXPECT_NE(Report("register").find(">REG-20250105<"), std::string::npos);
  // Two seconds after the previous clock, but on the next day, so the number must move from
  // 20250105 to 20250106.
  PinnedClock nextDay(2025, 1, 6, 0, 0, 1);
  EXPECT_NE(Report("register").find(">REG-20250106<"), std::string::npos);
  EXPECT_NE(first.find(">REG-20250105<"), std::string::npos);
}

TEST_F(ReportTest, HeaderSignOffAndStampCarryTheSettings) {
  // Starts from the stored settings and changes some fields, so that saving does not blank the
  // ones this test leaves alone.
  TShopSettings s = db_->GetSettings();
  s.shopName = "Njeri <Hardware> & Sons";
  s.tagline = "Tough \"Steel\"";
  s.addressLine = "Moi Avenue";
  s.phoneEmail = "0712 345 678";
  // Entered in small letters; the header is expected to show it in capitals.
  s.kraPin = "p051234567q";
  s.tillPaybill = "Till 5123456";
  // Two spaces rather than an empty string, so this also covers a colour that is blank only after
  // trimming. Saving has to accept it, since the ASSERT below needs the save to succeed.
  s.brandColor = "  ";
  s.sign1Title = "Approver";
  s.sign2Title = "Checker";
  s.sign3Title = "Preparer";
  std::string error;
  ASSERT_TRUE(db_->SaveSettings(s, error)) << error;

  const std::string html = Report("summary");
  // Names may hold characters that mean something in HTML, so the angle brackets and the ampersand
  // must come out as entities. The tagline below does the same for double quotes.
  EXPECT_NE(html.find(">Njeri &lt;Hardware&gt; &amp; Sons</div>"), std::string::npos);
  EXPECT_NE(html.find(">Tough &quot;Steel&quot;</div>"), std::string::npos);
  EXPECT_NE(html.find(">Moi Avenue &nbsp;&middot;&nbsp; 0712 345 678</div>"), std::string::npos);
  EXPECT_NE(html.find(">KRA PIN: P051234567Q &nbsp;&middot;&nbsp; Till 5123456</div>"), std::string::npos);
  // An empty brand colour falls back to the shop teal everywhere.
  EXPECT_NE(html.find("border-bottom:3px double #0f766e"), std::string::npos);
  // The colour is used in more than one place, so the double rule and the thick left border are
  // checked separately. A fallback applied to only one of them would fail here.
  EXPECT_NE(html.find("border-left:5px solid #0f766e"), std::string::npos);
  // Sign-off: third title prepares, second checks, first approves.
  const size_t prep = html.find(
      ">Preparer</div><div style=\"font-size:10.5px;color:#64748b;margin-top:2px\">"
      "Prepared By &middot; Date: ________</div>");
  const size_t check = html.find(
      ">Checker</div><div style=\"font-size:10.5px;color:#64748b;margin-top:2px\">"
      "Checked By &middot; Date: ________</div>");
  const size_t approve = html.find(
      ">Approver</div><div style=\"font-size:10.5px;color:#64748b;margin-top:2px\">"
      "Approved By &middot; Date: ________</div>");
  // These must be asserts and come before the comparisons. A missing text gives npos, the largest
  // size_t, and prep < npos would then pass although the checker's line is not there.
  ASSERT_NE(prep, std::string::npos);
  ASSERT_NE(check, std::string::npos);
  ASSERT_NE(approve, std::string::npos);
  EXPECT_LT(prep, check);
  EXPECT_LT(check, approve);
  // The stamp is dated today and comes last.
  const size_t stamp = html.find("<svg width=\"146\" height=\"146\"");
  ASSERT_NE(stamp, std::string::npos);
  EXPECT_GT(stamp, approve);
  // The ending is 24 characters: 6 for the closing svg tag and 3 times 6 for the closing divs.
  // Nothing may follow the stamp inside the paper element.
  EXPECT_EQ(html.substr(html.size() - 24), "</svg></div></div></div>");
}

// Writes the colour past SaveSettings, because that path would not store it. The quote inside the
// value would end the style attribute early and turn the rest into an attribute of its own, so the
// report must check the colour when it reads it and not rely on the save.
TEST_F(ReportTest, AStoredBrandColourThatIsNoColourGivesTheDefault) {
  // Saving refuses such a colour; an older version may have stored one.
  db_->Connection().Exec("UPDATE shop_settings SET brand_color = 'red\" onmouseover=\"x' WHERE id = 1;");
  for (const char* kind : {"register", "variance", "credit", "summary"}) {
    SCOPED_TRACE(kind);
    const std::string html = Report(kind);
    // No piece of the stored value may reach the page, not even in escaped form. The next check
    // makes sure a usable colour took its place.
    EXPECT_EQ(html.find("onmouseover"), std::string::npos);
    EXPECT_NE(html.find("#0f766e"), std::string::npos);
  }
}

// ---- an empty ledger ----

TEST_F(ReportTest, EmptyLedgerShowsEveryEmptyMessage) {
  // The message cell spans 7 columns, the full width of the register. The total row must add up to
  // the same width: a label over 5 columns, then VAT and total. Adding a column to the report
  // means changing both spans.
  const std::string reg = Report("register");
  EXPECT_NE(reg.find("<tr><td colspan=\"7\" style=\"border:1px solid #cbd5e1;text-align:center;color:#64748b;"
                     "font-style:italic;padding:14px\">No counter sales recorded yet.</td></tr>"),
            std::string::npos);
  EXPECT_NE(
      reg.find("<tr><td colspan=\"5\" style=\"background:#f1f5f9;font-weight:900;border:1px solid #94a3b8;padding:8px "
               "6px;text-align:right\">GRAND TOTAL (0 Official Sales)</td><td style=\"background:#f1f5f9;font-"
               "weight:900;border:1px solid #94a3b8;padding:8px 6px;text-align:right;font-family:monospace;white-"
               "space:nowrap\">0.00</td><td style=\"background:#f1f5f9;font-weight:900;border:1px solid "
               "#94a3b8;padding:8px 6px;text-align:right;font-family:monospace;white-space:nowrap;color:#0f766e\">0.00"
               "</td></tr></tbody></table></div>"),
      std::string::npos);

  // The two lists of the variance report have separate messages: green bold text when every sale
  // is verified, and grey italics when no payment is waiting. With nothing on either side the
  // difference is 0 and must show as green.
  const std::string var = Report("variance");
  EXPECT_NE(var.find("<tr><td colspan=\"5\" style=\"border:1px solid #cbd5e1;text-align:center;color:#059669;"
                     "font-weight:bold;padding:12px\">100% Clear \xE2\x80\x94 Every counter M-Pesa sale is verified "
                     "against genuine M-Pesa confirmations!</td></tr>"),
            std::string::npos);
  EXPECT_NE(var.find("color:#64748b;font-style:italic;padding:12px\">No unclaimed M-Pesa Till payments waiting."),
            std::string::npos);
  EXPECT_NE(var.find("<b>Net Variance:</b> <b style=\"color:#059669\">KES 0.00</b>"), std::string::npos);

  EXPECT_NE(Report("fraud").find("color:#059669;font-weight:bold;padding:14px\">Zero fake SMS, duplicate reuse, or "
                                 "short-payment attempts recorded.</td>"),
            std::string::npos);

  // The credit report holds two tables, each 6 columns wide and each with its own message, so one
  // can be empty while the other is not.
  const std::string credit = Report("credit");
  EXPECT_NE(credit.find("<td colspan=\"6\" style=\"border:1px solid #cbd5e1;text-align:center;color:#64748b;font-"
                        "style:italic;padding:12px\">No customer credit accounts recorded yet.</td>"),
            std::string::npos);
  EXPECT_NE(credit.find("<td colspan=\"6\" style=\"border:1px solid #cbd5e1;text-align:center;color:#64748b;font-"
                        "style:italic;padding:12px\">No stock returns or write-offs recorded yet.</td>"),
            std::string::npos);
  EXPECT_NE(credit.find("<b>Total Active Credit Book (\"Madeni\"):</b> <b style=\"color:#0f766e\">KES 0.00</b>"),
            std::string::npos);

  // With no rows to add up, each sum must print as 0.00 or 0. A sum over no rows is NULL in SQL,
  // so this also guards against a blank or broken figure.
  const std::string closing = Report("summary");
  EXPECT_NE(closing.find(">All M-Pesa sales verified</td>"), std::string::npos);
  EXPECT_NE(closing.find(">0 Blocked</div>"), std::string::npos);
  EXPECT_NE(closing.find(">Variance: KES 0.00 (0 unclaimed)</td>"), std::string::npos);
  EXPECT_NE(closing.find(">KRA eTIMS Invoices Declared (0)</td>"), std::string::npos);
  EXPECT_NE(closing.find(">TOTAL GROSS SALES (Incl. VAT KES 0.00)</td>"), std::string::npos);
  EXPECT_NE(closing.find(">0 Total Receipts</td>"), std::string::npos);
}

// ---- register ----

TEST_F(ReportTest, RegisterRowsOldestFirstWithCodesAndTotals) {
  // Three rows cover the three forms of the code line: a verified code, an unverified code, and a
  // code that is blank and so gets no line.
  TSaleRow verified;
  verified.saleNo = "INV-2025-0001";
  verified.customer = "Wanjiku";
  verified.items = "Cement 50kg x 4";
  verified.mode = "M-Pesa";
  verified.code = "QAB12CD34E";
  verified.mpesa = 3480;
  verified.vatable = 3000;
  verified.vat = 480;
  verified.etims = "KRACU0100001";
  verified.verified = 1;
  AddSale(verified);
  TSaleRow pending;
  pending.saleNo = "INV-2025-0002";
  pending.customer = "O'Neil <Ltd>";
  pending.items = "Paint & Brush";
  pending.mode = "Split";
  pending.code = "QZX99YY11";
  pending.cash = 500;
  // 500 + 1,240.50 gives a total of 1,740.50. The VAT of 240.07 below matches 16 % contained in
  // it: 1,740.50 - 1,740.50 / 1.16.
  pending.mpesa = 1240.5;
  pending.vat = 240.07;
  pending.createdAt = "2025-01-05 11:45:10";
  AddSale(pending);
  TSaleRow blank;
  blank.saleNo = "INV-2025-0003";
  blank.mode = "Cash";
  blank.code = "   ";  // a code of spaces only: no code line
  // A large round amount, so that the grand total passes a million and needs two thousands
  // separators.
  blank.cash = 1000000;
  blank.etims = "  ";
  AddSale(blank);

  const std::string html = Report("register");
  // Matches one whole row in a single string, which fixes the order of the cells as well as their
  // content. The time 09:14:22 is cut to 09:14, and 3480 is shown as 3,480.00.
  EXPECT_NE(
      html.find("<tr><td style=\"border:1px solid #cbd5e1;padding:6px;vertical-align:top;font-weight:bold;white-space:"
                "nowrap\">INV-2025-0001</td><td style=\"border:1px solid #cbd5e1;padding:6px;vertical-align:top;white-"
                "space:nowrap\">2025-01-05 09:14</td><td style=\"border:1px solid #cbd5e1;padding:6px;vertical-align:"
                "top\"><b>Cement 50kg x 4</b><div style=\"font-size:10px;color:#64748b\">Wanjiku</div></td><td style="
                "\"border:1px solid #cbd5e1;padding:6px;vertical-align:top\">M-Pesa<div style=\"font-size:10px;font-"
                "family:monospace;color:#0f766e\">QAB12CD34E [OK]</div></td><td style=\"border:1px solid #cbd5e1;"
                "padding:6px;vertical-align:top;font-family:monospace;font-size:10.5px\">KRACU0100001</td><td style="
                "\"border:1px solid #cbd5e1;padding:6px;vertical-align:top;text-align:right;font-family:monospace;"
                "white-space:nowrap\">480.00</td><td style=\"border:1px solid #cbd5e1;padding:6px;vertical-align:top;"
                "text-align:right;font-family:monospace;white-space:nowrap;font-weight:800\">3,480.00</td></tr>"),
      std::string::npos);
  // Angle brackets and the ampersand are escaped, while the apostrophe in O'Neil stays as it is.
  EXPECT_NE(html.find("<b>Paint &amp; Brush</b><div style=\"font-size:10px;color:#64748b\">O'Neil &lt;Ltd&gt;</div>"),
            std::string::npos);
  EXPECT_NE(html.find(">Split<div style=\"font-size:10px;font-family:monospace;color:#0f766e\">QZX99YY11 "
                      "[UNVERIFIED]</div></td>"),
            std::string::npos);
  // The spaces-only code shows no code line, and an empty eTIMS number a dash.
  EXPECT_NE(html.find("vertical-align:top\">Cash</td><td style=\"border:1px solid #cbd5e1;padding:6px;vertical-align:"
                      "top;font-family:monospace;font-size:10.5px\">\xE2\x80\x94</td>"),
            std::string::npos);
  // Three sales but only two markers, one of each kind, because the sale with the blank code must
  // not get one.
  EXPECT_EQ(Count(html, "[OK]") + Count(html, "[UNVERIFIED]"), 2);
  // Oldest first.
  EXPECT_LT(html.find("INV-2025-0001"), html.find("INV-2025-0002"));
  // The third sale has the default time 09:14:22 and the second 11:45:10, yet the third must come
  // last. The order therefore follows the order of recording and not created_at.
  EXPECT_LT(html.find("INV-2025-0002"), html.find("INV-2025-0003"));
  EXPECT_NE(html.find(">GRAND TOTAL (3 Official Sales)</td>"), std::string::npos);
  EXPECT_NE(html.find(">720.07</td>"), std::string::npos);
  EXPECT_NE(html.find("color:#0f766e\">1,005,220.50</td></tr>"), std::string::npos);
  EXPECT_EQ(html.find("No counter sales recorded yet."), std::string::npos);
}

// ---- variance ----

TEST_F(ReportTest, VarianceColourFollowsTheOneCentTolerance) {
  // One till payment against one sale, either of which may be left out. The report shows payments
  // minus sales, so money missing from the till gives a negative figure.
  struct TCase {
    const char* name;
    double inbox;  // one confirmation on the till (0 = none)
    double mpesa;  // one counter sale's M-Pesa part (0 = none)
    const char* expected;
  };
  // The colour follows the exact difference and not the rounded text. 0.005 and 100.01 - 100 both
  // print as KES 0.01, but the first is within a cent and green. The second, in binary floating
  // point, comes out slightly above 0.01 and is red.
  const TCase cases[] = {
      {"half a cent over", 0.005, 0, "<b style=\"color:#059669\">KES 0.01</b>"},
      {"two cents short", 0, 0.02, "<b style=\"color:#e11d48\">KES -0.02</b>"},
      {"one cent over", 100.01, 100, "<b style=\"color:#e11d48\">KES 0.01</b>"},
      {"balanced", 250, 250, "<b style=\"color:#059669\">KES 0.00</b>"},
  };
  // Goes into the codes and sale numbers, so each case uses its own.
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one ledger, and the report adds up everything in it. Without this each case
    // would carry the amounts of the ones before.
    Exec("DELETE FROM sales; DELETE FROM mpesa_inbox;");
    ++n;
    if (c.inbox > 0) {
      auto q = db_->NewQuery(
          "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status, linked_sale_no) "
          "VALUES (:c, '254700000001', 'A', :a, '2025-01-05 08:00:00', 'LINKED', 'X');");
      // The payment codes begin with QIN and the sale codes with QSL, so the two never match. The
      // net variance is a comparison of totals and does not depend on which payment belongs to
      // which sale.
      q->BindText(":c", "QIN" + std::to_string(n)).BindFloat(":a", c.inbox);
      q->Execute();
    }
    if (c.mpesa > 0) {
      TSaleRow r;
      r.saleNo = "INV-2025-000" + std::to_string(n);
      r.mode = "M-Pesa";
      // A named string and not a temporary, because r.code keeps only the pointer and is read in
      // AddSale.
      const std::string code = "QSL" + std::to_string(n);
      r.code = code.c_str();
      r.mpesa = c.mpesa;
      r.verified = 1;
      AddSale(r);
    }
    EXPECT_NE(Report("variance").find(std::string("<b>Net Variance:</b> ") + c.expected), std::string::npos);
  }
}

// One sale and one payment belong together and must appear in neither list. The other sale and the
// other payment have no partner and must each appear in theirs, while all four amounts still count
// in the totals.
TEST_F(ReportTest, VarianceListsUnverifiedSalesAndUnclaimedPayments) {
  TSaleRow unverified;
  unverified.saleNo = "INV-2025-0001";
  unverified.items = "Roofing sheets";
  unverified.mode = "M-Pesa";
  unverified.code = "QZX99YY11";
  unverified.mpesa = 11000;
  unverified.createdAt = "2025-01-05 11:45:10";
  AddSale(unverified);
  TSaleRow verified;
  verified.saleNo = "INV-2025-0002";
  verified.mode = "M-Pesa";
  verified.code = "QAB12CD34E";
  verified.mpesa = 3480;
  verified.verified = 1;
  AddSale(verified);
  Exec(
      "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status, linked_sale_no) "
      "VALUES ('QAB12CD34E', '254712345678', 'WANJIKU', 3480, '2025-01-05 09:13:50', 'LINKED', 'INV-2025-0002'),"
      "('QUN55TT66R', '254722000111', 'PETER <M>', 950, '2025-01-05 12:20:59', 'UNCLAIMED', '');");

  // The statement total takes linked and unclaimed payments: 3,480 + 950 = 4,430. The sales total
  // takes verified and unverified ones: 11,000 + 3,480 = 14,480. The difference is -10,050, red
  // because it is far beyond a cent.
  const std::string html = Report("variance");
  EXPECT_NE(html.find("<b>Official M-Pesa Statement Total:</b> KES 4,430.00 &nbsp;&middot;&nbsp; <b>Counter M-Pesa "
                      "Sales:</b> KES 14,480.00 &nbsp;&middot;&nbsp; <b>Net Variance:</b> <b style=\"color:#e11d48\">"
                      "KES -10,050.00</b>"),
            std::string::npos);
  EXPECT_NE(
      html.find("<tr><td style=\"border:1px solid #cbd5e1;padding:7px;vertical-align:top;font-weight:bold;white-space:"
                "nowrap\">INV-2025-0001</td><td style=\"border:1px solid #cbd5e1;padding:7px;vertical-align:top;white-"
                "space:nowrap\">2025-01-05 11:45</td><td style=\"border:1px solid #cbd5e1;padding:7px;vertical-align:"
                "top;font-family:monospace;color:#b91c1c;font-weight:800\">QZX99YY11</td><td style=\"border:1px solid "
                "#cbd5e1;padding:7px;vertical-align:top\">Roofing sheets</td><td style=\"border:1px solid #cbd5e1;"
                "padding:7px;vertical-align:top;text-align:right;font-family:monospace;white-space:nowrap\">11,000.00"
                "</td></tr>"),
      std::string::npos);
  EXPECT_EQ(html.find(">INV-2025-0002<"), std::string::npos);  // verified: not an exception
  EXPECT_NE(html.find(">QUN55TT66R</td>"), std::string::npos);
  EXPECT_NE(html.find(">2025-01-05 12:20</td>"), std::string::npos);
  // The phone is stored without a plus sign and shown with one.
  EXPECT_NE(html.find(">+254722000111</td>"), std::string::npos);
  EXPECT_NE(html.find(">PETER &lt;M&gt;</td>"), std::string::npos);
  EXPECT_EQ(html.find("QAB12CD34E"), std::string::npos);  // linked: not unclaimed
  // Each empty message must give way once its list has a row.
  EXPECT_EQ(html.find("100% Clear"), std::string::npos);
  EXPECT_EQ(html.find("No unclaimed M-Pesa"), std::string::npos);
}

// ---- security log ----

TEST_F(ReportTest, SecurityLogNewestFirst) {
  Exec(
      "INSERT INTO fraud_attempts (attempted_code, claimed_kes, alert_kind, details, recorded_at) VALUES "
      "('QOLD111111', 2500, 'FAKE_OR_MISSING', 'Not on the till.', '2025-01-04 13:02:11'),"
      "('QNEW222222', 1200.5, 'SHORT_PAYMENT', 'Paid 1,000 of 1,200.50 <short>', '2025-01-05 08:30:45');");
  // The older attempt was inserted first, so reading the table in the order of insertion would
  // give the wrong order here.
  const std::string html = Report("fraud");
  ASSERT_NE(html.find("QNEW222222"), std::string::npos);
  EXPECT_LT(html.find("QNEW222222"), html.find("QOLD111111"));
  // The claimed amount has its own column and is formatted, so 1200.5 becomes 1,200.50. The
  // details are free text and are only escaped.
  EXPECT_NE(
      html.find(
          "<tr><td style=\"border:1px solid #cbd5e1;padding:7px;vertical-align:top;white-space:nowrap\">2025-01-05"
          " 08:30</td><td style=\"border:1px solid #cbd5e1;padding:7px;vertical-align:top;font-family:monospace;"
          "font-weight:800;color:#b91c1c\">QNEW222222</td><td style=\"border:1px solid #cbd5e1;padding:7px;"
          "vertical-align:top;font-weight:bold\">SHORT_PAYMENT</td><td style=\"border:1px solid #cbd5e1;padding:"
          "7px;vertical-align:top;text-align:right;font-family:monospace;white-space:nowrap\">1,200.50</td><td "
          "style=\"border:1px solid #cbd5e1;padding:7px;vertical-align:top\">Paid 1,000 of 1,200.50 &lt;short&gt;"
          "</td></tr>"),
      std::string::npos);
  EXPECT_EQ(html.find("Zero fake SMS"), std::string::npos);
}

// ---- credit ----

TEST_F(ReportTest, CreditBookAndReturns) {
  // Covers a normal debtor, one with blank phone and due date, one who has overpaid and so has a
  // negative balance, and one whose balance ties with the first. They are not inserted in the
  // order of their balances, so the report has to sort them.
  Exec(
      "INSERT INTO credit_accounts (customer_name, phone, credit_limit_kes, balance_kes, due_date, last_activity) "
      "VALUES ('Small Debt', '254700111222', 5000, 100, '2025-02-01', 'sale'),"
      "('No Phone', '  ', 5000, 7450, '  ', ''),"
      "('Paid Up', '254700333444', 0, -50, '', 'overpaid'),"
      "('Tie Later', '254700555666', 0, 100, '', '');");
  Exec(
      "INSERT INTO stock_returns (return_date, return_type, product_name, qty, amount_kes, reason, authorized_by) "
      "VALUES ('2025-01-04', 'Customer Return', 'Paint 4L', 1, 1740, 'Wrong colour', 'Shop Manager'),"
      "('2025-01-05', 'Damaged Write-Off', 'Cement <50kg>', 12, 1740, 'Torn bags', '   ');");

  const std::string html = Report("credit");
  // Positive balances only make up the book.
  EXPECT_NE(html.find("<b>Total Active Credit Book (\"Madeni\"):</b> <b style=\"color:#0f766e\">KES 7,650.00</b>"),
            std::string::npos);
  // Highest balance first; equal balances oldest first.
  const size_t big = html.find(">No Phone</td>"), small = html.find(">Small Debt</td>"),
               tie = html.find(">Tie Later</td>"), paid = html.find(">Paid Up</td>");
  ASSERT_NE(big, std::string::npos);
  EXPECT_LT(big, small);
  EXPECT_LT(small, tie);
  EXPECT_LT(tie, paid);
  // A phone of spaces counts as missing and shows a dash. The due date of the same customer is
  // checked the same way below.
  EXPECT_NE(html.find(">No Phone</td><td style=\"border:1px solid #cbd5e1;padding:7px;vertical-align:top;white-space:"
                      "nowrap\">\xE2\x80\x94</td>"),
            std::string::npos);
  EXPECT_NE(html.find(">+254700111222</td>"), std::string::npos);
  EXPECT_NE(html.find("font-weight:800;color:#b91c1c\">7,450.00</td><td style=\"border:1px solid #cbd5e1;padding:"
                      "7px;vertical-align:top;white-space:nowrap\">\xE2\x80\x94</td>"),
            std::string::npos);
  EXPECT_NE(html.find(">2025-02-01</td>"), std::string::npos);
  // The overpaid account is left out of the total above but still has its row, with the minus
  // sign.
  EXPECT_NE(html.find("color:#b91c1c\">-50.00</td>"), std::string::npos);

  // Returns newest first; the authoriser in brackets only when there is one.
  ASSERT_NE(html.find(">Cement &lt;50kg&gt;</td>"), std::string::npos);
  // Both returns have the same amount, and the older one was inserted first.
  EXPECT_LT(html.find(">Cement &lt;50kg&gt;</td>"), html.find(">Paint 4L</td>"));
  EXPECT_NE(html.find(">Wrong colour (Shop Manager)</td>"), std::string::npos);
  // The cell closes straight after the reason, so an authoriser of spaces must leave no empty
  // brackets behind.
  EXPECT_NE(html.find(">Torn bags</td>"), std::string::npos);
  // The quantity is shown as a whole number, without the two decimals of the money columns.
  EXPECT_NE(html.find("white-space:nowrap\">12</td>"), std::string::npos);
  EXPECT_EQ(html.find("No customer credit accounts"), std::string::npos);
  EXPECT_EQ(html.find("No stock returns"), std::string::npos);
}

// ---- daily closing ----

TEST_F(ReportTest, ClosingFiguresAndAuditTexts) {
  // Three sales, one for each way the money can split: all M-Pesa and verified, part cash with an
  // unverified M-Pesa part, and cash alone. Their totals are 3,480, 11,500 and 1,740, which make
  // 16,720.
  TSaleRow a;
  a.saleNo = "INV-2025-0001";
  a.mode = "M-Pesa";
  a.code = "QAAA";
  a.mpesa = 3480;
  a.vat = 480;
  a.verified = 1;
  AddSale(a);
  TSaleRow b;
  b.saleNo = "INV-2025-0002";
  b.mode = "Split";
  b.code = "QBBB";
  b.cash = 500;
  b.mpesa = 11000;
  b.vat = 1586.21;
  AddSale(b);
  TSaleRow c;
  c.saleNo = "INV-2025-0003";
  c.cash = 1740;
  c.vat = 240;
  AddSale(c);
  // The times here and below are not dates at all. That works because a report without a period
  // does not filter by date; with a period these rows could not be placed.
  Exec(
      "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time, status) VALUES "
      "('QAAA', '2547', 'A', 3480, 't', 'LINKED'), ('QUNC', '2547', 'B', 950, 't', 'UNCLAIMED');");
  Exec("INSERT INTO etims_log (cu_invoice_no, gross_kes, issued_at) VALUES ('CU1', 3480, 't');");
  Exec(
      "INSERT INTO fraud_attempts (attempted_code, alert_kind, details, recorded_at) VALUES "
      "('X', 'FAKE_OR_MISSING', 'd', 't'), ('Y', 'DUPLICATE_REUSE', 'd', 't');");

  const std::string html = Report("summary");
  // The label and the figure are matched together, so an amount that lands on the wrong card fails
  // even if it appears elsewhere on the page.
  EXPECT_NE(html.find("border-top:3px solid #0f766e;border-radius:6px\"><div style=\"font-size:10px;font-weight:800;"
                      "color:#64748b\">TOTAL COUNTER SALES</div><div style=\"font-size:14.5px;font-weight:900;margin-"
                      "top:4px;white-space:nowrap\">KES 16,720.00</div>"),
            std::string::npos);
  // Only the verified sale counts on this card. The reconciliation row further down shows 14,480,
  // which includes the unverified 11,000.
  EXPECT_NE(html.find("#059669;border-radius:6px\"><div style=\"font-size:10px;font-weight:800;color:#64748b\">"
                      "VERIFIED M-PESA</div><div style=\"font-size:14.5px;font-weight:900;margin-top:4px;white-space:"
                      "nowrap\">KES 3,480.00</div>"),
            std::string::npos);
  // 500 from the split sale plus 1,740 from the cash sale.
  EXPECT_NE(html.find(">CASH IN DRAWER</div><div style=\"font-size:14.5px;font-weight:900;margin-top:4px;white-space:"
                      "nowrap\">KES 2,240.00</div>"),
            std::string::npos);
  EXPECT_NE(html.find(">2 Blocked</div>"), std::string::npos);
  EXPECT_NE(html.find(">1 sale(s) unverified!</td>"), std::string::npos);
  EXPECT_NE(html.find(">14,480.00</td>"), std::string::npos);
  // Payments of 3,480 + 950 minus M-Pesa sales of 14,480. One of the two payments is unclaimed.
  EXPECT_NE(html.find(">Variance: KES -10,050.00 (1 unclaimed)</td>"), std::string::npos);
  EXPECT_NE(html.find(">KRA eTIMS Invoices Declared (1)</td>"), std::string::npos);
  // Sales of 16,720 minus the 3,480 in etims_log. The sales rows carry no eTIMS number here, so
  // the declared amount comes from the log.
  EXPECT_NE(html.find(">Sales minus eTIMS Gap: KES 13,240.00</td>"), std::string::npos);
  // 480 + 1,586.21 + 240 = 2,306.21, the sum of the stored VAT figures.
  EXPECT_NE(html.find(">TOTAL GROSS SALES (Incl. VAT KES 2,306.21)</td>"), std::string::npos);
  EXPECT_NE(html.find("color:#0f766e\">KES 16,720.00</td>"), std::string::npos);
  EXPECT_NE(html.find(">3 Total Receipts</td>"), std::string::npos);
}

// A day of one cash sale, one M-Pesa sale and one sale paid by a Paystack
// prompt, recorded through the ledger as the counter records them. Worked by
// hand: sales 640 + 1,160 + 2,320 = 4,120; the drawer holds the cash alone
// (640), the merchant account the Paystack sale (2,320), the till the M-Pesa
// sale and one payment nobody claimed (1,160 + 500 = 1,660, a variance of
// 500); VAT at 16 % of the whole: 4,120 - 4,120 / 1.16 = 568.28. A sale of
// 500 rung up by mistake against that payment and voided counts nowhere, and
// its payment is unclaimed again.
TEST_F(ReportTest, AClosingDayOfCashMpesaPaystackAndAVoidAddsUpByHand) {
  TSaleRecord cash, mpesa, paystack;
  std::string error;
  bool duplicate = false;
  ASSERT_TRUE(db_->CreateSale(0, 1, "Sugar 2kg", "", "Cash", "", 640, 0, 16, "", "", true, cash, error)) << error;
  // The payment has to be in the inbox before the sale that names its code, so that the sale can
  // be recorded as verified. The two payments give their times in different forms, and both must
  // be understood as 5 January.
  ASSERT_TRUE(db_->AddInbox("SLK4H7PQ2X", "0712345678", "JANE W", 1160, "05/01/2025 09:20", duplicate, error,
                            ledger::kSourceTyped));
  ASSERT_TRUE(db_->AddInbox("SLK4H7PQ3Y", "0712345679", "PETER K", 500, "20250105093000", duplicate, error,
                            ledger::kSourceTyped));
  ASSERT_TRUE(db_->CreateSale(0, 1, "Rice 5kg", "", "M-Pesa", "SLK4H7PQ2X", 0, 1160, 16, "", "", true, mpesa, error))
      << error;
  // The 2,320 is passed in the same place as the 640 of the cash sale. The ledger must see from
  // the payment mode and the reference that it is a provider payment and move it out of cash,
  // which the next three checks confirm.
  ASSERT_TRUE(db_->CreateSale(0, 1, "Cooking oil 5L", "Mary", "Paystack M-Pesa", "", 2320, 0, 16, "",
                              "Paystack M-Pesa ref MERCH_20250105101500_417", true, "MERCH_20250105101500_417",
                              paystack, error))
      << error;
  EXPECT_DOUBLE_EQ(paystack.cash_kes, 0);
  EXPECT_DOUBLE_EQ(paystack.provider_kes, 2320);
  EXPECT_EQ(paystack.provider, "Paystack");
  TSaleRecord mistaken, voided;
  // This sale claims the payment of 500, and voiding it must release the payment again. The report
  // below shows both effects: one unclaimed payment, and three receipts instead of four.
  ASSERT_TRUE(db_->CreateSale(0, 1, "Bread", "", "M-Pesa", "SLK4H7PQ3Y", 0, 500, 16, "", "", true, mistaken, error))
      << error;
  ASSERT_TRUE(db_->VoidSale(mistaken.sale_no, "Rung up by mistake", "Owner", voided, error)) << error;

  const TShopSummary s = db_->GetSummary();
  EXPECT_DOUBLE_EQ(s.totalSalesKES, 4120);
  EXPECT_DOUBLE_EQ(s.cashSalesKES, 640);
  EXPECT_DOUBLE_EQ(s.mpesaSalesKES, 1160);
  EXPECT_DOUBLE_EQ(s.providerSalesKES, 2320);
  EXPECT_DOUBLE_EQ(s.paystackSalesKES, 2320);
  EXPECT_DOUBLE_EQ(s.paypalSalesKES, 0);
  // The three parts must cover the whole with nothing counted twice: 640 + 1,160 + 2,320 = 4,120.
  // Paystack and PayPal are a breakdown of the provider part and do not add to it.
  EXPECT_DOUBLE_EQ(s.cashSalesKES + s.mpesaSalesKES + s.providerSalesKES, s.totalSalesKES);

  const std::string html = Report("summary");
  // The markup between a card's label and its figure. Joining them through it ties each amount to
  // its own card.
  const std::string card = "</div><div style=\"font-size:14.5px;font-weight:900;margin-top:4px;white-space:nowrap\">";
  EXPECT_NE(html.find(">TOTAL COUNTER SALES" + card + "KES 4,120.00</div>"), std::string::npos);
  EXPECT_NE(html.find(">VERIFIED M-PESA" + card + "KES 1,160.00</div>"), std::string::npos);
  EXPECT_NE(html.find(">CASH IN DRAWER" + card + "KES 640.00</div>"), std::string::npos);
  EXPECT_NE(html.find(">PAYSTACK / PAYPAL" + card + "KES 2,320.00</div>"), std::string::npos);
  EXPECT_NE(html.find(">0 Blocked</div>"), std::string::npos);
  // The reconciliation rows in their order, each with its figure.
  const std::vector<std::string> rows = {
      ">Cash Drawer Expected</td>",
      ">640.00</td>",
      ">Paystack / PayPal Payments</td>",
      ">2,320.00</td>",
      ">Paystack: KES 2,320.00 &nbsp;&middot;&nbsp; PayPal: KES 0.00 (in the merchant accounts, not the drawer)</td>",
      ">Counter M-Pesa Sales</td>",
      ">1,160.00</td>",
      ">All M-Pesa sales verified</td>",
      ">M-Pesa Till / Statement Total</td>",
      ">1,660.00</td>",
      ">Variance: KES 500.00 (1 unclaimed)</td>",
      ">Sales minus eTIMS Gap: KES 4,120.00</td>",
      ">TOTAL GROSS SALES (Incl. VAT KES 568.28)</td>",
      "\">KES 4,120.00</td>",
      ">3 Total Receipts</td>",
  };
  // The search position moves forward with each row found, so the rows must appear in this order
  // and a figure that stands only earlier on the page does not count.
  size_t at = 0;
  for (const std::string& row : rows) {
    at = html.find(row, at);
    // Must stop the test at once, because the next search would start from npos and fail for every
    // row that follows.
    ASSERT_NE(at, std::string::npos) << row;
  }

  // The register shows the Paystack part under the payment mode; the CSV
  // carries it in columns of its own, apart from cash.
  const std::string reg = Report("register");
  EXPECT_NE(reg.find("Paystack M-Pesa<div style=\"font-size:10px;font-family:monospace;color:#075985\">Paystack "
                     "2,320.00</div>"),
            std::string::npos);
  const std::string path = folder_.Path() + "exports/register.csv";
  ASSERT_TRUE(F::ExportSalesRegisterCsv(*db_, path));
  std::string csv;
  ASSERT_TRUE(platform::ReadWholeFile(path, csv));
  // Takes the text up to the first line end, which is the header. The provider columns stand at
  // the end, after the total.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "ReceiptNo,DateTime,Customer,ItemsSummary,PaymentMode,MpesaCode,MpesaVerified,EtimsInvoiceNo,CashKES,"
            "MpesaKES,TaxableKES,VatKES,TotalKES,ProviderKES,Provider");
  // 2,320 / 1.16 = 2,000 taxable and 320 VAT. Cash and M-Pesa are both 0.00, then come the total
  // and the provider amount, which are equal because the provider paid it all.
  EXPECT_NE(csv.find(",\"Mary\",\"Cooking oil 5L\",Paystack M-Pesa,,NO,,0.00,0.00,2000.00,320.00,2320.00,2320.00,"
                     "Paystack\r\n"),
            std::string::npos);
  // 640 / 1.16 = 551.72 and 640 - 551.72 = 88.28. The comma at the end belongs to the empty
  // provider name, which keeps the number of columns the same in every row.
  EXPECT_NE(csv.find(",\"Sugar 2kg\",Cash,,NO,,640.00,0.00,551.72,88.28,640.00,0.00,\r\n"), std::string::npos);
  // VOID stands in the column that otherwise says YES or NO, and the code column before it is
  // empty, since the payment no longer belongs to this sale.
  EXPECT_NE(csv.find(",\"Bread\",M-Pesa,,VOID,"), std::string::npos) << "the void stays in the register";
}

// ---- files ----

TEST_F(ReportTest, ReportPageIsFiveLinesAndCreatesItsFolder) {
  // Neither folder level is created by the test itself, so the export has to make the missing
  // path.
  const std::string path = folder_.Path() + "exports/deeper/page.html";
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "old.html", "x"));
  EXPECT_TRUE(F::ExportReportPage(*db_, "variance", path));
  std::string page;
  ASSERT_TRUE(platform::ReadWholeFile(path, page));
  const std::string head =
      "<!doctype html><html><head><meta charset=\"utf-8\">\r\n"
      "<title>Official Business Closing Report</title>\r\n"
      "<style>@page{size:A4;margin:14mm}body{background:#f1f5f9;margin:0;padding:24px}\r\n"
      "@media print{body{background:#fff;padding:0}.jr-paper{box-shadow:none!important;border:none!important;"
      "max-width:100%!important}}</style>\r\n"
      "</head><body><div class=\"jr-paper\"";
  EXPECT_EQ(page.substr(0, head.size()), head);
  // 14 characters of closing tags plus the line end make 16.
  EXPECT_EQ(page.substr(page.size() - 16), "</body></html>\r\n");
  // Four line ends in the head and one at the very end. The same count for the bare line feed
  // below shows that each one is part of a pair and that the report body adds none.
  EXPECT_EQ(Count(page, "\r\n"), 5);
  EXPECT_EQ(Count(page, "\n"), 5);
  EXPECT_NE(page.find("VAR-20250105"), std::string::npos);

  // A second export replaces the page.
  EXPECT_TRUE(F::ExportReportPage(*db_, "fraud", path));
  ASSERT_TRUE(platform::ReadWholeFile(path, page));
  // The old number must be gone, which shows that the file was overwritten and not appended to.
  EXPECT_EQ(page.find("VAR-20250105"), std::string::npos);
  EXPECT_NE(page.find("SEC-20250105"), std::string::npos);
}

// The file runs newest first, the opposite of the register page. The customer and the items are
// quoted in every row, even for plain text such as Walk-in, while the payment mode is quoted only
// when it needs it. A quote inside a field is doubled.
TEST_F(ReportTest, RegisterCsvNewestFirstQuotedWhereNeeded) {
  TSaleRow first;
  first.saleNo = "INV-2025-0001";
  first.customer = "Otieno, \"Big\" Sons";
  first.items = "Nails 2\" x 100";
  first.mode = "M-Pesa";
  first.code = "QAB12CD34E";
  first.mpesa = 3480;
  first.vatable = 3000;
  first.vat = 480;
  first.etims = "KRACU0100001";
  first.verified = 1;
  AddSale(first);
  TSaleRow second;
  second.saleNo = "INV-2025-0002";
  second.customer = "Walk-in";
  second.items = "Paint 4L";
  second.mode = "Cash, Till";  // would split the line unquoted
  // These three amounts test the rounding to two decimals. 1234567.005 must give 1234567.00, 0.125
  // is an exact tie that goes to the even digit and gives 0.12, and a third gives 0.33. The file
  // also has no thousands separators, which would split the columns.
  second.cash = 1234567.005;
  second.vatable = 0.125;
  second.vat = 1.0 / 3;
  second.createdAt = "2025-01-05 10:01:00";
  AddSale(second);

  const std::string path = folder_.Path() + "exports/new/register.csv";
  EXPECT_TRUE(F::ExportSalesRegisterCsv(*db_, path));
  std::string csv;
  ASSERT_TRUE(platform::ReadWholeFile(path, csv));
  // Compares the whole file, so an extra line, a byte order mark or a different line end would
  // fail as well.
  EXPECT_EQ(
      csv,
      "ReceiptNo,DateTime,Customer,ItemsSummary,PaymentMode,MpesaCode,MpesaVerified,EtimsInvoiceNo,CashKES,"
      "MpesaKES,TaxableKES,VatKES,TotalKES,ProviderKES,Provider\r\n"
      "INV-2025-0002,2025-01-05 10:01:00,\"Walk-in\",\"Paint 4L\",\"Cash, Till\",,NO,,1234567.00,0.00,0.12,0.33,"
      "1234567.00,0.00,\r\n"
      "INV-2025-0001,2025-01-05 09:14:22,\"Otieno, \"\"Big\"\" Sons\",\"Nails 2\"\" x 100\",M-Pesa,QAB12CD34E,YES,"
      "KRACU0100001,0.00,3480.00,3000.00,480.00,3480.00,0.00,\r\n");

  // An empty ledger gives the header alone, and the file is replaced.
  Exec("DELETE FROM sales;");
  // Writes to the same path again. The old rows must not survive, although the new content is
  // shorter than the old.
  EXPECT_TRUE(F::ExportSalesRegisterCsv(*db_, path));
  ASSERT_TRUE(platform::ReadWholeFile(path, csv));
  EXPECT_EQ(csv,
            "ReceiptNo,DateTime,Customer,ItemsSummary,PaymentMode,MpesaCode,MpesaVerified,EtimsInvoiceNo,CashKES,"
            "MpesaKES,TaxableKES,VatKES,TotalKES,ProviderKES,Provider\r\n");
}

// A failed export must be reported by an exception and not pass quietly.
TEST_F(ReportTest, UnwritablePathsRaise) {
  // An ordinary file stands where the paths below need a folder, so the folder can be neither
  // created nor used.
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "plainfile", "x"));
  EXPECT_THROW(F::ExportSalesRegisterCsv(*db_, folder_.Path() + "plainfile/sub/register.csv"), std::exception);
  EXPECT_THROW(F::ExportReportPage(*db_, "summary", folder_.Path() + "plainfile/page.html"), std::exception);
  EXPECT_THROW(F::ExportReportPage(*db_, "summary", folder_.Path()), std::exception);  // a folder, not a file
}

}  // namespace

namespace {

// ---- a period ----

TEST_F(ReportTest, EachTableOfAPeriodHoldsOnlyItsRows) {
  // Each table gets one row on the 4th, one on the 5th and one on the 6th;
  // the reports of the 5th show only the 5th's.
  const char* days[] = {"2025-01-04", "2025-01-05", "2025-01-06"};
  // The sales are 100, 200 and 300, so the total of the closing report shows which days were
  // counted: exactly 200 for the 5th alone, and 300, 500 or 600 if a neighbouring day slips in.
  for (int i = 0; i < 3; ++i) {
    const std::string d = days[i];
    const std::string n = std::to_string(i + 1);
    TSaleRow sale;
    sale.saleNo = "INV-" + d;
    sale.mode = "M-Pesa";
    // Lives to the end of the loop body, which covers the AddSale call that reads it through
    // sale.code.
    const std::string code = "WAIT" + n;
    sale.code = code.c_str();
    sale.mpesa = 100 * (i + 1);
    sale.createdAt = d + " 12:00:00";
    AddSale(sale);
    // No status is given, so the row takes the table's default. The variance case expects it in
    // the list of unclaimed payments.
    Exec("INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time) VALUES ('PAID" + n +
         "', '254700000000', 'X', 50, '" + d + " 08:00:00');");
    Exec("INSERT INTO fraud_attempts (attempted_code, alert_kind, details, recorded_at) VALUES ('FAKE" + n +
         "', 'FAKE_OR_MISSING', 'd', '" + d + " 09:00:00');");
    // The return date is a bare day, while the other tables store a day with a time. The period
    // has to work for both forms.
    Exec("INSERT INTO stock_returns (return_date, return_type, product_name, amount_kes) VALUES ('" + d +
         "', 'Damaged', 'ITEM" + n + "', 10);");
  }
  // An account has a balance but no day it belongs to, so the credit report shows it for any
  // period and labels the figures as balances of today.
  Exec("INSERT INTO credit_accounts (customer_name, balance_kes) VALUES ('Old Debtor', 400);");
  // Both ends are included. First and last day are the same here, and the sale at 12:00 on that
  // day must still fall inside.
  const ledger::TReportPeriod fifth{"2025-01-05", "2025-01-05"};
  struct TCase {
    const char* kind;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"register", {"INV-2025-01-05", "GRAND TOTAL (1 Official Sales)"}, {"INV-2025-01-04", "INV-2025-01-06"}},
      {"variance", {"WAIT2", "PAID2", "KES 50.00"}, {"WAIT1", "WAIT3", "PAID1", "PAID3"}},
      {"fraud", {"FAKE2"}, {"FAKE1", "FAKE3"}},
      {"credit", {"ITEM2", "Old Debtor", "(Balances Today)"}, {"ITEM1", "ITEM3"}},
      {"summary", {"KES 200.00", "1 Blocked", "1 Total Receipts"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string html = F::ReportHtml(*db_, c.kind, fifth);
    // A period of one day is written as a single date in the title; a longer one is written with
    // TO between its ends, as checked at the end of this test.
    EXPECT_EQ(Count(html, " &middot; 2025-01-05</div>"), 1);
    for (const std::string& s : c.shown) EXPECT_NE(html.find(s), std::string::npos) << s;
    for (const std::string& s : c.hidden) EXPECT_EQ(html.find(s), std::string::npos) << s;
  }
  // A day without records.
  const std::string empty = F::ReportHtml(*db_, "register", ledger::TReportPeriod{"2025-02-01", "2025-02-28"});
  // The wording differs from the message of an empty ledger, because the ledger does have sales,
  // just none in February.
  EXPECT_NE(empty.find("No counter sales recorded in this period."), std::string::npos);
  EXPECT_NE(empty.find("REGISTER &middot; 2025-02-01 TO 2025-02-28</div>"), std::string::npos);
}

}  // namespace

namespace {

// The closing report counts the period's payments by the way each came; one
// recorded before the ways were kept counts as older.
TEST_F(ReportTest, TheClosingReportCountsPaymentsByTheWayTheyCame) {
  // Payments that go through AddInbox with a stated source. Two of them share a source, so its
  // count must reach 2, and the one from the Pull source falls on the day before.
  struct TArrival {
    const char* code;
    const char* time;
    const char* source;
  } arrivals[] = {
      {"SLF1AAAAA1", "2025-01-05 08:00:00", ledger::kSourceC2B},
      {"SLF1AAAAA2", "2025-01-05 09:00:00", ledger::kSourceSms},
      {"SLF1AAAAA3", "2025-01-05 10:00:00", ledger::kSourceC2B},
      {"SLF1AAAAA4", "2025-01-04 10:00:00", ledger::kSourcePull},
  };
  for (const TArrival& a : arrivals) {
    bool duplicate = false;
    std::string error;
    ASSERT_TRUE(db_->AddInbox(a.code, "254700000000", "X", 50, a.time, duplicate, error, a.source)) << error;
  }
  // Inserted directly and without a source, which stands for a payment from before the source was
  // stored.
  Exec(
      "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time) VALUES ('OLD1', "
      "'254700000000', 'X', 50, '2025-01-05 11:00:00');");

  const std::string dot = " &nbsp;&middot;&nbsp; ";
  // Without a period all five payments count, including the one of 4 January.
  const std::string whole = Report("summary");
  EXPECT_NE(whole.find(">M-Pesa Payments by Source</td>"), std::string::npos);
  // The sources have a fixed order that differs from the order of arrival: the SMS payment came in
  // before the Pull one but is listed after it.
  EXPECT_NE(whole.find(">C2B callback: 2" + dot + "Daraja Pull: 1" + dot + "till SMS: 1" + dot +
                       "older (way not kept): 1</td>"),
            std::string::npos);
  // The figure of the row is the number of payments, 2 + 1 + 1 + 1, and not their amount.
  EXPECT_NE(whole.find(">5</td>"), std::string::npos);
  // On the 5th alone there is no Pull payment, and a source with no payments is left out rather
  // than shown as 0.
  const std::string fifth = F::ReportHtml(*db_, "summary", ledger::TReportPeriod{"2025-01-05", "2025-01-05"});
  EXPECT_NE(fifth.find(">C2B callback: 2" + dot + "till SMS: 1" + dot + "older (way not kept): 1</td>"),
            std::string::npos);
  // With nothing to count, the list gives way to a sentence instead of an empty cell.
  const std::string none = F::ReportHtml(*db_, "summary", ledger::TReportPeriod{"2025-02-01", "2025-02-28"});
  EXPECT_NE(none.find(">No M-Pesa payments</td>"), std::string::npos);
}

}  // namespace
