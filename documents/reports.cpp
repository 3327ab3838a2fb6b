// Reports and exports: the five printable reports, the standalone report page
// and the CSV sales register. Every value read from the ledger or the settings
// goes through HtmlEscape before it reaches the markup.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock.h"
#include "paths.h"
#include "payment_sources.h"
#include "secure_files.h"
#include "text.h"
#include "ureceipt.h"

namespace {

// The sales rows with "is_void": a void sale stays in the register, marked,
// and is left out of every total.
const char* const kSalesWithVoids =
    "SELECT sales.*, EXISTS (SELECT 1 FROM sale_voids v WHERE v.sale_id = sales.id) AS is_void FROM sales";

const char* const kDefaultBrand = "#0f766e";
const char* const kCrLf = "\r\n";
// Spelled as its three UTF-8 bytes, so the result does not hang on the encoding the compiler
// assumes for the source. The exported page declares utf-8, which is what makes a browser show the
// bytes as one character.
const char* const kDash = "\xE2\x80\x94";  // the em dash shown for an empty value

// Text from the ledger or the settings passes through here once, at the point where it joins the
// markup. The helpers below paste their content as it is, so escaping inside them as well would
// turn an "&" already escaped into visible entity text.
std::string Esc(const std::string& text) { return TReceiptFormatter::HtmlEscape(text); }

// The brand colour of documents: the trimmed setting when it is a colour, else
// the default.
std::string Brand(const TShopSettings& settings) {
  // Only a colour goes into a style: anything else stored (by an older
  // version) gives the default.
  std::string colour = platform::Trim(settings.brandColor);
  if (!TShopDB::IsBrandColour(colour)) colour = kDefaultBrand;
  // The result is ready to paste into a quoted style attribute, and the callers do so without a
  // further Esc.
  return Esc(colour);
}

// A time cell: the stored text down to the minute ("yyyy-mm-dd hh:nn").
std::string TimeCell(const std::string& stored) { return Esc(stored.substr(0, 16)); }

std::string Money(double amount) { return TShopDB::FormatMoney(amount); }
std::string Kes(double amount) { return TShopDB::FormatKES(amount); }

// ---- tables ----

// How one table looks: font size, outer margin, header background and cell
// paddings.
struct TTableLook {
  // These five strings are pasted as raw CSS values inside a double-quoted style attribute, so
  // they must hold no double quote. A padding of "7px 6px" means 7 px above and below and 6 px at
  // the sides.
  std::string fontSize;
  std::string margin;
  // Serves both as the fill and as the border colour of the header cells. Their text is fixed to
  // white, so a pale value here would make the titles unreadable.
  std::string headBackground;
  std::string headPadding;
  std::string cellPadding;
};

struct TColumn {
  const char* title;  // already markup (entities allowed)
  bool right;         // amounts and counts are right-aligned
};

// Leaves the wrapper div, the table and the tbody open. The caller adds only whole rows and then
// kTableEnd, which closes these three in reverse order. The wrapper scrolls sideways, so a table
// too wide for a small screen does not stretch the page.
std::string TableStart(const TTableLook& look, const std::vector<TColumn>& columns) {
  std::string h =
      "<div class=\"jr-table-wrap\" style=\"width:100%;overflow-x:auto\">"
      "<table style=\"width:100%;border-collapse:collapse;font-size:" +
      look.fontSize + ";margin:" + look.margin + "\"><thead><tr>";
  for (const TColumn& c : columns) {
    h += "<th style=\"background:" + look.headBackground + ";color:#ffffff;padding:" + look.headPadding +
         ";border:1px solid " + look.headBackground + ";text-align:" + (c.right ? "right" : "left") +
         ";font-weight:800;white-space:nowrap\">" + c.title + "</th>";
  }
  return h + "</tr></thead><tbody>";
}

const char* const kTableEnd = "</tbody></table></div>";

// A body cell: the 1 px grid border, the table's padding, then `extra` styles.
std::string Cell(const TTableLook& look, const std::string& content, const std::string& extra = "") {
  // The extra styles come last in the attribute, so by the CSS rule that the later declaration
  // wins they can override the padding or the alignment set before them. The content must already
  // be markup.
  return "<td style=\"border:1px solid #cbd5e1;padding:" + look.cellPadding + ";vertical-align:top" +
         (extra.empty() ? "" : ";" + extra) + "\">" + content + "</td>";
}

// An amount cell: right-aligned, monospace, never wrapped.
std::string AmountCell(const TTableLook& look, const std::string& content, const std::string& extra = "") {
  // Extra styles are joined to the amount styles with a semicolon and handed to Cell as one
  // string: "font-weight:800" arrives there as
  // "text-align:right;font-family:monospace;white-space:nowrap;font-weight:800".
  return Cell(look, content,
              "text-align:right;font-family:monospace;white-space:nowrap" + (extra.empty() ? "" : ";" + extra));
}

// The one row of an empty table: the message centred over every column.
std::string EmptyRow(int columns, const std::string& message, const std::string& style) {
  // The column count has to equal the number of headings given to TableStart for the same table,
  // such as 7 for the sales register. A smaller number leaves the message off centre with a gap at
  // the right.
  return "<tr><td colspan=\"" + std::to_string(columns) + "\" style=\"border:1px solid #cbd5e1;text-align:center;" +
         style + "\">" + message + "</td></tr>";
}

// Grey is for a table that merely has nothing to list; the green style below is for the two tables
// where no rows is good news. Callers append their own ";padding:..." to either one, so neither
// ends in a semicolon.
const char* const kGreyEmpty = "color:#64748b;font-style:italic";
const char* const kGreenEmpty = "color:#059669;font-weight:bold";

// The text is pasted as markup, so an ampersand in a heading is passed as an entity. The extra
// styles are appended last.
std::string Heading(const std::string& text, const std::string& colour, const std::string& extra = "") {
  return "<h3 style=\"font-size:12.5px;text-transform:uppercase;margin:16px 0 8px;color:" + colour +
         (extra.empty() ? "" : ";" + extra) + "\">" + text + "</h3>";
}

std::string SummaryBox(const std::string& fontSize, const std::string& content) {
  return "<div style=\"padding:12px 16px;background:#f8fafc;border:1px solid #cbd5e1;border-radius:8px;"
         "margin:14px 0;font-size:" +
         fontSize + "\">" + content + "</div>";
}

const char* const kDot = " &nbsp;&middot;&nbsp; ";

// The rows of a report's table: `select`, the rows kept by `filter` (may be
// empty) and, with a period, by the period's days on `timeColumn`, then
// `order`. For the whole ledger the query is the plain one.
std::unique_ptr<ledger::TQuery> Rows(TShopDB& db, const ledger::TReportPeriod& period, const std::string& select,
                                     const std::string& filter, const char* timeColumn, const std::string& order) {
  // The select text must stop at its FROM clause, with no WHERE of its own, because the WHERE is
  // added here. With an empty filter and the whole ledger no WHERE is written at all.
  std::string where = filter;
  // The two conditions are joined by a bare AND. A filter with an OR at its top level would have
  // to bring its own brackets, or the period would limit only its last part.
  if (!period.Whole()) where += (where.empty() ? "" : " AND ") + period.Condition(timeColumn);
  const std::string sql = select + (where.empty() ? "" : " WHERE " + where) + " " + order + ";";
  if (period.Whole()) return db.OpenQuery(sql);
  // A period puts parameters into the SQL, so the query is created unopened, bound and only then
  // opened. Both paths hand back an open query that the caller owns and can start reading at once.
  auto q = db.NewQuery(sql);
  period.Bind(*q);
  q->Open();
  return q;
}

// ---- bodies ----

void RegisterBody(TShopDB& db, const TShopSettings& settings, const TShopSummary& summary,
                  const ledger::TReportPeriod& period, TTextSink& h) {
  // The colour serves twice: as the header background of the table and as the text colour of the
  // grand total.
  const std::string c = Brand(settings);
  const TTableLook look{"11px", "14px 0", c, "7px 6px", "6px"};
  h += TableStart(look, {{"Receipt #", false},
                         {"Date", false},
                         {"Items / Customer", false},
                         {"Payment / M-Pesa", false},
                         {"eTIMS No", false},
                         {"VAT (16%)", true},
                         {"Total (KES)", true}});
  // Oldest sale first, the reverse of the CSV register. Void sales are fetched too, because the
  // numbered receipts should show no unexplained gap.
  auto q = Rows(db, period, kSalesWithVoids, "", "created_at", "ORDER BY id ASC");
  bool any = false;
  for (; !q->Eof(); q->Next()) {
    any = true;
    const bool isVoid = q->Int("is_void") == 1;
    std::string payment = Esc(q->Text("payment_mode"));
    if (isVoid) payment = "<b style=\"color:#b91c1c\">VOID</b> " + payment;
    const std::string code = q->Text("mpesa_code");
    // A code of nothing but spaces counts as no code, so the sub-line with its [OK] or
    // [UNVERIFIED] mark is left out. The mark follows verified_mpesa alone.
    if (!platform::Trim(code).empty()) {
      payment += "<div style=\"font-size:10px;font-family:monospace;color:#0f766e\">" + Esc(code) +
                 (q->Int("verified_mpesa") == 1 ? " [OK]" : " [UNVERIFIED]") + "</div>";
    }
    // Money paid into a merchant account, apart from the drawer and the till.
    if (q->Float("provider_kes") > 0) {
      payment += "<div style=\"font-size:10px;font-family:monospace;color:#075985\">" + Esc(q->Text("provider")) + " " +
                 Money(q->Float("provider_kes")) + "</div>";
    }
    const std::string etims = q->Text("etims_cu_no");
    // The amounts of a void sale are struck through rather than blanked: the reader still sees
    // what was cancelled, and also why adding up the column by hand gives more than the grand
    // total.
    h += "<tr>" + Cell(look, Esc(q->Text("sale_no")), "font-weight:bold;white-space:nowrap") +
         Cell(look, TimeCell(q->Text("created_at")), "white-space:nowrap") +
         Cell(look, "<b>" + Esc(q->Text("items_summary")) + "</b><div style=\"font-size:10px;color:#64748b\">" +
                        Esc(q->Text("customer_name")) + "</div>") +
         Cell(look, payment) +
         Cell(look, platform::Trim(etims).empty() ? kDash : Esc(etims), "font-family:monospace;font-size:10.5px") +
         AmountCell(look, isVoid ? "<s>" + Money(q->Float("vat_kes")) + "</s>" : Money(q->Float("vat_kes"))) +
         AmountCell(look, isVoid ? "<s>" + Money(q->Float("total_kes")) + "</s>" : Money(q->Float("total_kes")),
                    "font-weight:800") +
         "</tr>";
  }
  if (!any) {
    h += EmptyRow(7, period.Whole() ? "No counter sales recorded yet." : "No counter sales recorded in this period.",
                  std::string(kGreyEmpty) + ";padding:14px");
  }
  // The total cells are written by hand because Cell would give them the ordinary grid border and
  // padding. The label spans 5 columns and the VAT and total cells take one each, which makes up
  // the 7 of the header.
  const std::string total = "background:#f1f5f9;font-weight:900;border:1px solid #94a3b8;padding:8px 6px";
  // The figures come from the summary and are not added up from the rows above. They agree with
  // the table only when the summary was made for the same period as the rows.
  h += "<tr><td colspan=\"5\" style=\"" + total + ";text-align:right\">GRAND TOTAL (" +
       std::to_string(summary.saleCount) + " Official Sales)</td><td style=\"" + total +
       ";text-align:right;font-family:monospace;white-space:nowrap\">" + Money(summary.totalVatKES) +
       "</td><td style=\"" + total + ";text-align:right;font-family:monospace;white-space:nowrap;color:" + c + "\">" +
       Money(summary.totalSalesKES) + "</td></tr>";
  h += kTableEnd;
}

// The report looks at the mismatch from both sides: table A lists sales whose payment was not
// verified, table B lists payments that no sale has claimed. A code mistyped at the counter can
// therefore show up once in each.
void VarianceBody(TShopDB& db, const TShopSettings& settings, const TShopSummary& summary,
                  const ledger::TReportPeriod& period, TTextSink& h) {
  const std::string c = Brand(settings);
  const double variance = summary.salesVsMpesaVarianceKES;
  // Amounts are doubles, so a balanced book may differ from zero by a tiny rounding rest. Anything
  // under one cent either way counts as balanced: 0.004 is green, while -250 is red because the
  // sign is dropped first.
  const char* varianceColour = std::fabs(variance) < 0.01 ? "#059669" : "#e11d48";
  h += SummaryBox("12px", "<b>Official M-Pesa Statement Total:</b> " + Kes(summary.mpesaInboxTotalKES) + kDot +
                              "<b>Counter M-Pesa Sales:</b> " + Kes(summary.mpesaSalesKES) + kDot +
                              "<b>Net Variance:</b> <b style=\"color:" + varianceColour + "\">" + Kes(variance) +
                              "</b>");

  h += Heading("A. Counter M-Pesa Sales Missing from Official M-Pesa Statement", "#b91c1c");
  const TTableLook missing{"11.5px", "0 0 16px", "#991b1b", "7px", "7px"};
  h += TableStart(missing, {{"Receipt #", false},
                            {"Date &amp; Time", false},
                            {"Claimed M-Pesa Code", false},
                            {"Items Sold", false},
                            {"Amount (KES)", true}});
  {
    // The test is on the M-Pesa part of the sale, not on its payment mode, so split payments are
    // included. A sale of 1000 with 300 in cash and 700 unverified is listed with 700. Void sales
    // are left out, as they are no longer owed a payment.
    auto q = Rows(db, period, "SELECT * FROM sales",
                  "mpesa_kes > 0 AND verified_mpesa = 0 AND id NOT IN (SELECT sale_id FROM sale_voids)", "created_at",
                  "ORDER BY id ASC");
    bool any = false;
    for (; !q->Eof(); q->Next()) {
      any = true;
      h += "<tr>" + Cell(missing, Esc(q->Text("sale_no")), "font-weight:bold;white-space:nowrap") +
           Cell(missing, TimeCell(q->Text("created_at")), "white-space:nowrap") +
           Cell(missing, Esc(q->Text("mpesa_code")), "font-family:monospace;color:#b91c1c;font-weight:800") +
           Cell(missing, Esc(q->Text("items_summary"))) + AmountCell(missing, Money(q->Float("mpesa_kes"))) + "</tr>";
    }
    if (!any) {
      h += EmptyRow(5,
                    "100% Clear \xE2\x80\x94 Every counter M-Pesa sale is verified against genuine M-Pesa "
                    "confirmations!",
                    std::string(kGreenEmpty) + ";padding:12px");
    }
  }
  h += kTableEnd;

  h += Heading("B. Unclaimed M-Pesa Payments on Till / Paybill (Not Yet Receipted)", c);
  const TTableLook unclaimed{"11.5px", "0", c, "7px", "7px"};
  h += TableStart(unclaimed, {{"M-Pesa Code", false},
                              {"Time", false},
                              {"Customer Phone", false},
                              {"Sender Name", false},
                              {"Amount (KES)", true}});
  {
    // Payments are placed in the period by their own time, whereas the sales of table A go by the
    // time of the sale. A payment at 23:58 whose sale was entered at 00:03 belongs to the earlier
    // day here and its sale to the next.
    auto q = Rows(db, period, "SELECT * FROM mpesa_inbox", "status = 'UNCLAIMED'", "tx_time", "ORDER BY id ASC");
    bool any = false;
    for (; !q->Eof(); q->Next()) {
      any = true;
      h += "<tr>" + Cell(unclaimed, Esc(q->Text("tx_code")), "font-family:monospace;font-weight:800") +
           Cell(unclaimed, TimeCell(q->Text("tx_time")), "white-space:nowrap") +
           Cell(unclaimed, "+" + Esc(q->Text("sender_phone")), "white-space:nowrap") +
           Cell(unclaimed, Esc(q->Text("sender_name"))) + AmountCell(unclaimed, Money(q->Float("amount_kes"))) +
           "</tr>";
    }
    if (!any) h += EmptyRow(5, "No unclaimed M-Pesa Till payments waiting.", std::string(kGreyEmpty) + ";padding:12px");
  }
  h += kTableEnd;
}

// Takes neither settings nor summary: the table has a fixed red header and no total row, so the
// page frame is the only place where the brand colour shows in this report.
void SecurityBody(TShopDB& db, const ledger::TReportPeriod& period, TTextSink& h) {
  const TTableLook look{"11.5px", "14px 0", "#991b1b", "8px", "7px"};
  h += TableStart(
      look,
      {{"Time", false}, {"Code Checked", false}, {"Alert Type", false}, {"Claimed (KES)", true}, {"Details", false}});
  // Newest first, so the latest alerts head the list.
  auto q = Rows(db, period, "SELECT * FROM fraud_attempts", "", "recorded_at", "ORDER BY id DESC");
  bool any = false;
  for (; !q->Eof(); q->Next()) {
    any = true;
    h += "<tr>" + Cell(look, TimeCell(q->Text("recorded_at")), "white-space:nowrap") +
         Cell(look, Esc(q->Text("attempted_code")), "font-family:monospace;font-weight:800;color:#b91c1c") +
         Cell(look, Esc(q->Text("alert_kind")), "font-weight:bold") + AmountCell(look, Money(q->Float("claimed_kes"))) +
         Cell(look, Esc(q->Text("details"))) + "</tr>";
  }
  if (!any) {
    h += EmptyRow(5, "Zero fake SMS, duplicate reuse, or short-payment attempts recorded.",
                  std::string(kGreenEmpty) + ";padding:14px");
  }
  h += kTableEnd;
}

// Only the stock returns follow the period. The credit total is taken from the summary and the
// account table is read whole.
void CreditBody(TShopDB& db, const TShopSettings& settings, const TShopSummary& summary,
                const ledger::TReportPeriod& period, TTextSink& h) {
  const std::string c = Brand(settings);
  h += SummaryBox("12.5px", "<b>Total Active Credit Book (\"Madeni\"):</b> <b style=\"color:" + c + "\">" +
                                Kes(summary.totalCreditBookKES) + "</b>");

  // With a period chosen, the heading says that the balances are those of today, since the
  // accounts below are not cut down to that period.
  h += Heading(period.Whole() ? "A. Customer Credit Accounts" : "A. Customer Credit Accounts (Balances Today)", c);
  const TTableLook accounts{"11.5px", "0 0 16px", c, "7px", "7px"};
  h += TableStart(accounts, {{"Customer", false},
                             {"Phone", false},
                             {"Credit Limit", true},
                             {"Balance Owed", true},
                             {"Due Date", false},
                             {"Last Activity", false}});
  {
    // Bypasses Rows on purpose of scope: an account row holds a current balance, not an event with
    // a date to filter on. The largest debts come first, and equal balances keep the order of
    // their ids, so two prints of the same data match.
    auto q = db.OpenQuery("SELECT * FROM credit_accounts ORDER BY balance_kes DESC, id ASC;");
    bool any = false;
    for (; !q->Eof(); q->Next()) {
      any = true;
      const std::string phone = q->Text("phone");
      const std::string due = q->Text("due_date");
      // The plus sign is added for display only, and just when a number is there; a blank phone
      // gives a lone dash instead. The due date is treated the same way.
      h += "<tr>" + Cell(accounts, Esc(q->Text("customer_name")), "font-weight:bold") +
           Cell(accounts, platform::Trim(phone).empty() ? kDash : "+" + Esc(phone), "white-space:nowrap") +
           AmountCell(accounts, Money(q->Float("credit_limit_kes"))) +
           AmountCell(accounts, Money(q->Float("balance_kes")), "font-weight:800;color:#b91c1c") +
           Cell(accounts, platform::Trim(due).empty() ? kDash : Esc(due), "white-space:nowrap") +
           Cell(accounts, Esc(q->Text("last_activity"))) + "</tr>";
    }
    if (!any) h += EmptyRow(6, "No customer credit accounts recorded yet.", std::string(kGreyEmpty) + ";padding:12px");
  }
  h += kTableEnd;

  h += Heading("B. Controlled Stock Returns &amp; Write-Offs", "#334155");
  const TTableLook returns{"11.5px", "0", "#334155", "7px", "7px"};
  h += TableStart(returns, {{"Date", false},
                            {"Return Type", false},
                            {"Item", false},
                            {"Qty", true},
                            {"Value (KES)", true},
                            {"Reason &amp; Authorized By", false}});
  {
    auto q = Rows(db, period, "SELECT * FROM stock_returns", "", "return_date", "ORDER BY id DESC");
    bool any = false;
    for (; !q->Eof(); q->Next()) {
      any = true;
      std::string reason = Esc(q->Text("reason"));
      const std::string by = q->Text("authorized_by");
      // The name in brackets is added only when it holds more than spaces, which avoids an empty
      // "()" after the reason.
      if (!platform::Trim(by).empty()) reason += " (" + Esc(by) + ")";
      h += "<tr>" + Cell(returns, Esc(q->Text("return_date")), "white-space:nowrap") +
           Cell(returns, Esc(q->Text("return_type")), "font-weight:bold") +
           Cell(returns, Esc(q->Text("product_name"))) + AmountCell(returns, std::to_string(q->Int("qty"))) +
           AmountCell(returns, Money(q->Float("amount_kes"))) + Cell(returns, reason) + "</tr>";
    }
    if (!any) {
      h += EmptyRow(6, "No stock returns or write-offs recorded yet.", std::string(kGreyEmpty) + ";padding:12px");
    }
  }
  h += kTableEnd;
}

// The caption, accent and value are pasted as they are, so they have to be markup or plain figures
// already.
std::string KpiCard(const std::string& caption, const std::string& accent, const std::string& value) {
  return "<div style=\"padding:10px 12px;background:#f8fafc;border:1px solid #cbd5e1;border-top:3px solid " + accent +
         ";border-radius:6px\"><div style=\"font-size:10px;font-weight:800;color:#64748b\">" + caption +
         "</div><div style=\"font-size:14.5px;font-weight:900;margin-top:4px;white-space:nowrap\">" + value +
         "</div></div>";
}

// The confirmations of the period by the way each came, in plain words.
std::string PaymentsBySource(TShopDB& db, const ledger::TReportPeriod& period, int64_t& total) {
  // Pairs each stored source key with the words shown for it. A key that is not in this list is
  // still counted and printed under its stored name, so a new source appears in the report before
  // it gets words here.
  static const std::pair<const char*, const char*> kNames[] = {
      {ledger::kSourceC2B, "C2B callback"},
      {ledger::kSourceTyped, "typed"},
      {ledger::kSourceStatement, "statement"},
      {ledger::kSourceSms, "till SMS"},
      {ledger::kSourcePull, "Daraja Pull"},
      {ledger::kSourceStk, "M-Pesa prompt"},
      {ledger::kSourceUnknown, "older (way not kept)"},
  };
  std::string text;
  // The out parameter is reset first, so whatever the caller had in it does not leak into the
  // count.
  total = 0;
  for (const auto& [source, count] : db.InboxCountsBySource(period)) {
    std::string name = source;
    for (const auto& [key, words] : kNames)
      if (source == key) name = words;
    // With 4 typed payments and 9 by till SMS the text reads "typed: 4", the dot, "till SMS: 9",
    // and the total becomes 13. The separator is put before each entry except the first.
    text += (text.empty() ? "" : kDot) + Esc(name) + ": " + std::to_string(count);
    total += count;
  }
  return text.empty() ? std::string("No M-Pesa payments") : text;
}

void ClosingBody(TShopDB& db, const TShopSettings& settings, const TShopSummary& summary,
                 const ledger::TReportPeriod& period, TTextSink& h) {
  const std::string c = Brand(settings);
  // As many cards as fit stand in one row and the rest wrap. At full page width, 940 px less 84 of
  // padding and 2 of border leaves 854; five cards need 5 x 155 + 4 x 10 = 815, so the row holds
  // five.
  h += "<div style=\"display:grid;grid-template-columns:repeat(auto-fit,minmax(155px,1fr));gap:10px;margin:16px 0\">";
  h += KpiCard("TOTAL COUNTER SALES", c, Kes(summary.totalSalesKES));
  h += KpiCard("VERIFIED M-PESA", "#059669", Kes(summary.verifiedMpesaKES));
  h += KpiCard("CASH IN DRAWER", "#d97706", Kes(summary.cashSalesKES));
  h += KpiCard("PAYSTACK / PAYPAL", "#0284c7", Kes(summary.providerSalesKES));
  h += KpiCard("FRAUD ATTEMPTS BLOCKED", "#e11d48", std::to_string(summary.fraudBlockedCount) + " Blocked");
  h += "</div>";

  h += "<h3 style=\"font-size:13px;text-transform:uppercase;margin:16px 0 8px;color:" + c +
       ";letter-spacing:0.05em\">1. Three-Way Closing Reconciliation (Sales vs M-Pesa vs KRA eTIMS)</h3>";
  const TTableLook look{"12.5px", "0", c, "8px 10px", "8px 10px"};
  h += TableStart(look, {{"Closing Check", false}, {"Recorded Figure (KES)", true}, {"Audit Status", false}});
  // Appends one row straight to the sink. The three texts go in unescaped, so anything from the
  // ledger has to be escaped before it is passed, as PaymentsBySource does with the source names.
  auto row = [&](const std::string& check, const std::string& figure, const std::string& status) {
    h += "<tr>" + Cell(look, check, "font-weight:bold") + AmountCell(look, figure) + Cell(look, status) + "</tr>";
  };
  row("Cash Drawer Expected", Money(summary.cashSalesKES), "Count physical cash before handover");
  row("Paystack / PayPal Payments", Money(summary.providerSalesKES),
      "Paystack: " + Kes(summary.paystackSalesKES) + kDot + "PayPal: " + Kes(summary.paypalSalesKES) +
          " (in the merchant accounts, not the drawer)");
  row("Counter M-Pesa Sales", Money(summary.mpesaSalesKES),
      summary.unverifiedSaleCount == 0 ? std::string("All M-Pesa sales verified")
                                       : std::to_string(summary.unverifiedSaleCount) + " sale(s) unverified!");
  row("M-Pesa Till / Statement Total", Money(summary.mpesaInboxTotalKES),
      "Variance: " + Kes(summary.salesVsMpesaVarianceKES) + " (" + std::to_string(summary.unclaimedMpesaCount) +
          " unclaimed)");
  int64_t payments = 0;
  // This must be a statement of its own before the row is written. Were the call placed among the
  // arguments of row, the count could be read before the call had filled it, as C++ does not fix
  // the order in which arguments are evaluated.
  const std::string bySource = PaymentsBySource(db, period, payments);
  row("M-Pesa Payments by Source", std::to_string(payments), bySource);
  row("KRA eTIMS Invoices Declared (" + std::to_string(summary.etimsInvoiceCount) + ")",
      Money(summary.etimsDeclaredKES), "Sales minus eTIMS Gap: " + Kes(summary.salesVsEtimsVarianceKES));
  const std::string total = "background:#f1f5f9;font-weight:900;border:1px solid #94a3b8;padding:9px 10px";
  h += "<tr><td style=\"" + total + "\">TOTAL GROSS SALES (Incl. VAT " + Kes(summary.totalVatKES) +
       ")</td><td style=\"" + total + ";text-align:right;font-family:monospace;white-space:nowrap;color:" + c + "\">" +
       Kes(summary.totalSalesKES) + "</td><td style=\"" + total + "\">" + std::to_string(summary.saleCount) +
       " Total Receipts</td></tr>";
  h += kTableEnd;
}

// ---- the frame ----

struct TKind {
  // Both members point at string literals, so a TKind can be copied and returned freely. The title
  // goes into the page without escaping.
  const char* title;
  const char* prefix;
};

// The keys must stay the same as those tested in WriteReportHtml, which picks the body. An unknown
// or empty kind falls through to the daily closing report in both places, so title and body still
// match.
TKind KindOf(const std::string& kind) {
  if (kind == "register") return {"OFFICIAL COUNTER SALES, VAT & KRA eTIMS REGISTER", "REG-"};
  if (kind == "variance") return {"M-PESA STATEMENT VS COUNTER SALES VARIANCE AUDIT", "VAR-"};
  if (kind == "fraud") return {"COUNTER SECURITY LOG \xE2\x80\x94 BLOCKED FAKE SMS & REUSE ATTEMPTS", "SEC-"};
  if (kind == "credit") return {"CUSTOMER CREDIT BOOK & CONTROLLED STOCK RETURNS SCHEDULE", "CRD-"};
  return {"DAILY CLOSING CASH, M-PESA & KRA eTIMS SIGN-OFF REPORT", "CLS-"};
}

// One signing cell. The title and caption sit in a block tall enough for two
// lines of each, so the three signing lines stay level when a long title or
// caption wraps in one cell and not in the others (as on an A4 page).
std::string SignCell(const std::string& title, const char* caption) {
  return "<div style=\"text-align:center\"><div style=\"height:40px;border-bottom:1.5px solid #334155\"></div>"
         "<div style=\"min-height:60px\"><div style=\"font-size:12px;font-weight:800;margin-top:6px\">" +
         Esc(title) + "</div><div style=\"font-size:10.5px;color:#64748b;margin-top:2px\">" + caption +
         "</div></div></div>";
}

// The page lines of a report file, each ended by CR LF.
const char* const kPageLines[] = {
    "<!doctype html><html><head><meta charset=\"utf-8\">",
    "<title>Official Business Closing Report</title>",
    "<style>@page{size:A4;margin:14mm}body{background:#f1f5f9;margin:0;padding:24px}",
    "@media print{body{background:#fff;padding:0}.jr-paper{box-shadow:none!important;border:none!important;"
    "max-width:100%!important}}</style>",
};

// Creates the folder that will hold `filePath`, or raises.
void PrepareFolderOf(const std::string& filePath) {
  // A bare file name has no folder to create, and a separator at position 0 means the root folder,
  // which exists already. With "/" as separator, "/srv/out/r.csv" gives "/srv/out".
  auto slash = filePath.rfind(platform::kPathSeparator);
  if (slash == std::string::npos || slash == 0) return;
  const std::string folder = filePath.substr(0, slash);
  if (!platform::ForceDirectories(folder, platform::kPrivateFolderMode))
    throw std::runtime_error("Cannot create the folder " + folder);
}

// A file written as it is built: the text goes into a file beside the target
// (its name + ".part"), which replaces the target only at Finish(). Without
// Finish() the partial file is removed and the target stays as it was.
class TFileSink : public TTextSink {
 public:
  // If the constructor raises, the destructor does not run. That leaves no open handle, because
  // the last thing that can fail on the file is opening it.
  explicit TFileSink(const std::string& filePath) : path_(filePath), partPath_(filePath + ".part") {
    PrepareFolderOf(filePath);
    // Readable by the shop's user only: reports carry customers' phones.
    file_ = platform::OpenPrivateFileForWriting(partPath_);
    if (!file_) throw std::runtime_error("Cannot write the file " + path_);
    // Gives the stream a 64 KiB buffer, since a report arrives in many small pieces. setvbuf has
    // to come before the first write, and the buffer must live until fclose; the destructor body
    // closes the file before the members are destroyed.
    buffer_.resize(1 << 16);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  }
  ~TFileSink() override {
    // Reached with an open file when an exception cuts the export short. The file is closed before
    // it is removed, because some systems refuse to delete an open one.
    if (file_) std::fclose(file_);
    if (!finished_) std::remove(partPath_.c_str());
  }
  TFileSink(const TFileSink&) = delete;
  TFileSink& operator=(const TFileSink&) = delete;

  void Write(const char* data, size_t size) override {
    // A short count from fwrite means an error. Since the stream is buffered, a full disk may show
    // up only later, at the flush in Finish(). Nothing may be written after Finish(), when the
    // handle is null.
    if (size != 0 && std::fwrite(data, 1, size, file_) != size)
      throw std::runtime_error("Cannot write the file " + path_);
  }
  // To be called once, after the last write. The flush and the close are both carried out before
  // either result is tested, so the handle is released even when the flush failed.
  void Finish() {
    const bool written = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    // Cleared at once, whatever fclose returned, so that the destructor does not close the same
    // stream twice.
    file_ = nullptr;
    // The target is touched only after all bytes were handed over without error. The partial file
    // lies in the same folder, so the rename stays within one file system.
    if (!written || !closed || std::rename(partPath_.c_str(), path_.c_str()) != 0)
      throw std::runtime_error("Cannot write the file " + path_);
    // Set last: if any step above raises, the destructor still sees an unfinished file and removes
    // the partial one.
    finished_ = true;
  }

 private:
  std::string path_;
  std::string partPath_;
  std::vector<char> buffer_;
  std::FILE* file_ = nullptr;
  bool finished_ = false;
};

// ---- CSV ----

// A field the register writes unquoted. A value holding a comma, a quote or a
// line break would split the line, so only such a value is quoted.
std::string PlainField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char ch : value) {
    // A quote inside the value is written twice, the CSV way to tell it from the closing quote:
    // the value 5" pipe, red becomes "5"" pipe, red". An empty value never gets here and leaves
    // nothing between its commas.
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

// A field the register always quotes, its quotes doubled.
std::string QuotedField(const std::string& value) {
  // Unlike PlainField, an empty value gives a pair of quotes. These free-text columns thus look
  // the same in every row, whatever they hold.
  std::string quoted = "\"";
  for (char ch : value) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

// Two decimals, a full stop, no grouping, whatever the locale.
std::string Decimal2(double value) {
  char buf[64];
  // The value 1234.5 becomes 1234.50. A result longer than the 64 bytes is reported through ec,
  // and the text end is given by the returned pointer, as to_chars adds no terminating zero.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buf, end);
}

}  // namespace

std::string TReceiptFormatter::ReportHtml(TShopDB& db, const std::string& kind, const ledger::TReportPeriod& period) {
  std::string text;
  // The sink writes into text, so text has to be declared first and outlive it. The whole report
  // is held in memory here, unlike in the export to a file.
  TStringSink out(text);
  WriteReportHtml(db, kind, out, period);
  return text;
}

std::string TReceiptFormatter::ReportHtml(TShopDB& db, const std::string& kind, const TShopSettings& settings,
                                          const TShopSummary& summary, const ledger::TReportPeriod& period) {
  std::string text;
  TStringSink out(text);
  WriteReportHtml(db, kind, settings, summary, out, period);
  return text;
}

// Reads the settings and the summary once and hands them on, so the header, the totals and the
// sign-off of one report share the same figures.
void TReceiptFormatter::WriteReportHtml(TShopDB& db, const std::string& kind, TTextSink& out,
                                        const ledger::TReportPeriod& period) {
  const TShopSettings settings = db.GetSettings();
  const TShopSummary summary = period.Whole() ? db.GetSummary() : db.GetSummary(period);
  WriteReportHtml(db, kind, settings, summary, out, period);
}

// The caller must pass a summary made for the same period: the rows are read from the ledger here,
// but the totals are printed from the summary unchecked. Pieces go to the sink as they are built,
// so a failure midway leaves it holding part of a report.
void TReceiptFormatter::WriteReportHtml(TShopDB& db, const std::string& kind, const TShopSettings& settings,
                                        const TShopSummary& summary, TTextSink& h,
                                        const ledger::TReportPeriod& period) {
  const TKind k = KindOf(kind);
  const std::string c = Brand(settings);
  // Built from the kind's prefix and today's date, not from the period: a register made on 14
  // March 2025 is REG-20250314, and a second one that day bears the same number.
  const std::string documentNo = std::string(k.prefix) + platform::NowText("%Y%m%d");
  h += "<div class=\"jr-paper\" style=\"background:#ffffff;color:#0f172a;padding:36px 42px;border-radius:12px;"
       "border:1px solid #cbd5e1;font-family:sans-serif;width:100%;max-width:940px;box-sizing:border-box;"
       "margin:0 auto;box-shadow:0 14px 36px rgba(15,23,42,0.10)\">";
  // Header: logo and shop identity on the left, the document box on the right.
  h += "<div style=\"display:flex;flex-wrap:wrap;align-items:center;justify-content:space-between;gap:16px;"
       "padding-bottom:16px;border-bottom:3px double " +
       c + "\"><div style=\"display:flex;align-items:center;gap:14px\">" + LogoMarkup(settings, 68) +
       "<div><div style=\"font-size:20px;font-weight:900;letter-spacing:0.03em;color:" + c +
       ";text-transform:uppercase\">" + Esc(settings.shopName) +
       "</div><div style=\"font-family:Georgia,serif;font-style:italic;font-size:12.5px;color:#475569\">" +
       Esc(settings.tagline) + "</div><div style=\"font-size:11.5px;color:#64748b;margin-top:2px\">" +
       Esc(settings.addressLine) + kDot + Esc(settings.phoneEmail) +
       "</div><div style=\"font-size:11.5px;font-weight:bold;color:#334155;margin-top:2px\">KRA PIN: " +
       Esc(settings.kraPin) + kDot + Esc(settings.tillPaybill) + "</div></div></div>";
  h += "<div style=\"text-align:right;background:#f8fafc;border:1px solid #cbd5e1;border-radius:8px;padding:8px 14px\">"
       "<div style=\"font-size:10px;font-weight:800;color:#64748b\">DOCUMENT NO</div>"
       "<div style=\"font-size:13px;font-weight:900\">" +
       documentNo + "</div><div style=\"font-size:10.5px;color:#475569\">" + Esc(platform::NowText("%d %b %Y %H:%M")) +
       "</div></div></div>";
  // Title bar, body.
  h += "<div style=\"background:#f1f5f9;border-left:5px solid " + c +
       ";padding:10px 14px;margin:16px 0;font-size:14px;font-weight:900;letter-spacing:0.04em\">" + k.title +
       (period.Whole() ? std::string() : " &middot; " + Esc(period.Title())) + "</div>";
  // Each body writes its own tables in full, opening and closing them, so the frame can go on with
  // the sign-off grid whichever was chosen.
  if (kind == "register")
    RegisterBody(db, settings, summary, period, h);
  else if (kind == "variance")
    VarianceBody(db, settings, summary, period, h);
  else if (kind == "fraud")
    SecurityBody(db, period, h);
  else if (kind == "credit")
    CreditBody(db, settings, summary, period, h);
  else
    ClosingBody(db, settings, summary, period, h);
  // Sign-off grid and the stamp.
  h += "<div style=\"display:grid;grid-template-columns:1fr 1fr 1fr auto;gap:18px;align-items:end;margin-top:34px;"
       "padding-top:18px;border-top:1.5px solid #cbd5e1\">";
  // The settings number the signatures from the top down, while the page runs from preparer to
  // approver, so the third title comes first.
  h += SignCell(settings.sign3Title, "Prepared By &middot; Date: ________");
  h += SignCell(settings.sign2Title, "Checked By &middot; Date: ________");
  h += SignCell(settings.sign1Title, "Approved By &middot; Date: ________");
  // The stamp takes the fourth grid column, which is as wide as its content. The closing tags end,
  // in order, the stamp's cell, the grid and the paper opened at the start.
  h += "<div>" + StampSvg(settings, platform::NowText("%Y-%m-%d")) + "</div></div></div>";
}

// Success is the only value returned; failures are raised. An exception from the database or the
// disk unwinds through the sink, which drops the partial file and leaves an earlier report in
// place.
bool TReceiptFormatter::ExportReportPage(TShopDB& db, const std::string& kind, const std::string& filePath,
                                         const ledger::TReportPeriod& period) {
  TFileSink page(filePath);
  // The head lines end with CR LF, while the report body is written as one run of markup between
  // them and the closing tags.
  for (const char* line : kPageLines) page += std::string(line) + kCrLf;
  page += "</head><body>";
  WriteReportHtml(db, kind, page, period);
  page += std::string("</body></html>") + kCrLf;
  page.Finish();
  return true;
}

bool TReceiptFormatter::ExportSalesRegisterCsv(TShopDB& db, const std::string& filePath,
                                               const ledger::TReportPeriod& period) {
  TFileSink csv(filePath);
  // The column names must keep the order of the fields joined in the loop below, 15 in each; a new
  // column has to be added in both places.
  csv +=
      "ReceiptNo,DateTime,Customer,ItemsSummary,PaymentMode,MpesaCode,MpesaVerified,EtimsInvoiceNo,CashKES,MpesaKES,"
      "TaxableKES,VatKES,TotalKES,ProviderKES,Provider";
  csv += kCrLf;
  {
    // Newest sale first. The block destroys the query before the file is finished.
    auto q = Rows(db, period, kSalesWithVoids, "", "created_at", "ORDER BY id DESC");
    for (; !q->Eof(); q->Next()) {
      // VOID wins over the verification state, so a void sale reads VOID even if its payment had
      // been verified. Its amounts are still written in full, so anyone adding up a column must
      // skip these rows to reach the report's totals.
      const char* guard = q->Int("is_void") == 1 ? "VOID" : q->Int("verified_mpesa") == 1 ? "YES" : "NO";
      csv += PlainField(q->Text("sale_no")) + "," + PlainField(q->Text("created_at")) + "," +
             QuotedField(q->Text("customer_name")) + "," + QuotedField(q->Text("items_summary")) + "," +
             PlainField(q->Text("payment_mode")) + "," + PlainField(q->Text("mpesa_code")) + "," + guard + "," +
             PlainField(q->Text("etims_cu_no")) + "," + Decimal2(q->Float("cash_kes")) + "," +
             Decimal2(q->Float("mpesa_kes")) + "," + Decimal2(q->Float("vatable_kes")) + "," +
             Decimal2(q->Float("vat_kes")) + "," + Decimal2(q->Float("total_kes")) + "," +
             Decimal2(q->Float("provider_kes")) + "," + PlainField(q->Text("provider")) + kCrLf;
    }
  }
  // The earlier file is replaced only once every row is written.
  csv.Finish();
  return true;
}
