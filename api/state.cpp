// The state snapshot: the whole picture the interface shows, in one reply.
// It is rebuilt on every call (after each action and on every poll), so every
// bounded list reads only the rows it shows.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "text.h"
#include "uapi.h"
#include "ureceipt.h"

namespace {

using ledger::TQuery;

// The stored text down to the minute ("yyyy-mm-dd hh:nn").
std::string First16(const std::string& text) { return text.substr(0, 16); }

void AddBadge(ojson& badges, const char* id, const char* icon, const char* title, const char* desc, bool unlocked,
              const char* colour) {
  ojson badge = ojson::object();
  badge["id"] = id;
  badge["icon"] = icon;
  badge["title"] = title;
  badge["desc"] = desc;
  badge["unlocked"] = unlocked;
  badge["color"] = colour;
  badges.push_back(std::move(badge));
}

// The ending of each key matters: BuildStateJson drops the keys ending in "KES" when it is called
// without financials. A new money total needs that ending to be left out there, and a new count
// must not have it, or it vanishes from that reply.
ojson KpisJson(const TShopSummary& s) {
  ojson k = ojson::object();
  k["totalSalesKES"] = s.totalSalesKES;
  k["cashSalesKES"] = s.cashSalesKES;
  k["mpesaSalesKES"] = s.mpesaSalesKES;
  k["verifiedMpesaKES"] = s.verifiedMpesaKES;
  k["unverifiedMpesaKES"] = s.unverifiedMpesaKES;
  k["mpesaInboxTotalKES"] = s.mpesaInboxTotalKES;
  k["unclaimedMpesaKES"] = s.unclaimedMpesaKES;
  k["etimsDeclaredKES"] = s.etimsDeclaredKES;
  k["totalVatKES"] = s.totalVatKES;
  k["salesVsMpesaVarianceKES"] = s.salesVsMpesaVarianceKES;
  k["salesVsEtimsVarianceKES"] = s.salesVsEtimsVarianceKES;
  k["saleCount"] = s.saleCount;
  k["productCount"] = s.productCount;
  k["unclaimedMpesaCount"] = s.unclaimedMpesaCount;
  k["unverifiedSaleCount"] = s.unverifiedSaleCount;
  k["fraudBlockedCount"] = s.fraudBlockedCount;
  k["etimsInvoiceCount"] = s.etimsInvoiceCount;
  k["totalCreditBookKES"] = s.totalCreditBookKES;
  k["providerSalesKES"] = s.providerSalesKES;
  k["paystackSalesKES"] = s.paystackSalesKES;
  k["paypalSalesKES"] = s.paypalSalesKES;
  return k;
}

// Turns the summary into a percentage, a title and a list of badges. The percentage is verified
// M-Pesa over all M-Pesa sales: 7,500 verified of 10,000 sold gives 75. It reads the summary and
// not the "kpis" object, so it comes out the same with or without financials.
ojson GuardJson(const TShopSummary& s) {
  double shield = 100;
  // With no M-Pesa sales the shield stays at 100, and a division by zero is avoided.
  if (s.mpesaSalesKES > 0.01) {
    shield = s.verifiedMpesaKES / s.mpesaSalesKES * 100;
    // Verified money above the M-Pesa sales, say 10,200 against 10,000, would give 102, so the
    // figure stops at 100.
    if (shield > 100) shield = 100;
  }
  ojson guard = ojson::object();
  guard["shieldPct"] = shield;
  guard["shieldTitle"] = s.unverifiedSaleCount == 0 ? std::string("Counter Fully Verified")
                                                    : std::to_string(s.unverifiedSaleCount) + " Sale(s) Need Check";
  ojson badges = ojson::array();
  AddBadge(badges, "reuse_lock", "shield", "Code Reuse Lock Active",
           "Every M-Pesa confirmation code is locked to a single receipt", true, "#0f766e");
  // An empty ledger has no unverified sales either, so at least one sale is required before this
  // badge unlocks; the next badge asks the same.
  AddBadge(badges, "zero_unverified", "check", "100% Verified M-Pesa",
           "Every recorded M-Pesa sale matches a genuine Till confirmation",
           s.saleCount > 0 && s.unverifiedSaleCount == 0, "#0284c7");
  // The variance is a floating-point figure and may have either sign, so its size is compared with
  // one cent: -0.004 counts as balanced, -0.50 does not.
  AddBadge(badges, "etims_matched", "file", "eTIMS Balanced",
           "Counter sales match declared KRA eTIMS invoices with zero gap",
           s.saleCount > 0 && std::fabs(s.salesVsEtimsVarianceKES) < 0.01, "#7c3aed");
  AddBadge(badges, "fraud_stopper", "bolt", "Scam Shield Proven",
           "Blocked 1 or more fake SMS, duplicate reuse, or short-payment attempts", s.fraudBlockedCount > 0,
           "#d97706");
  guard["badges"] = std::move(badges);
  return guard;
}

// Runs one list query and turns each row into an object.
template <typename RowToJson>
void AppendRows(TShopDB& db, const std::string& sql, RowToJson rowToJson, ojson& list) {
  // Rows are appended in the order the query gives them, so the ORDER BY in the SQL is the order
  // in the reply. The list is not cleared first, which lets InboxJson fill one list from two
  // queries.
  for (auto q = db.OpenQuery(sql); !q->Eof(); q->Next()) list.push_back(rowToJson(*q));
}

template <typename RowToJson>
ojson ListJson(TShopDB& db, const char* sql, RowToJson rowToJson) {
  ojson list = ojson::array();
  AppendRows(db, sql, rowToJson, list);
  return list;
}

ojson InboxRow(const TQuery& q) {
  ojson o = ojson::object();
  o["id"] = q.Int("id");
  o["txCode"] = q.Text("tx_code");
  o["phone"] = q.Text("sender_phone");
  o["senderName"] = q.Text("sender_name");
  o["amountKES"] = q.Float("amount_kes");
  o["txTime"] = First16(q.Text("tx_time"));
  o["status"] = q.Text("status");
  o["linkedSaleNo"] = q.Text("linked_sale_no");
  return o;
}

// The 60 confirmations in status order (text descending, so "UNCLAIMED"
// before "LINKED"), newest first within a status. A confirmation is only ever
// "UNCLAIMED" or "LINKED", so the list is read as two walks back along the
// primary key that stop as soon as they have their rows, instead of sorting
// the whole inbox on every snapshot: first the unclaimed ones (their count is
// known from the closing figures), then the newest linked ones.
ojson InboxJson(TShopDB& db, int unclaimedCount) {
  constexpr int kLimit = 60;
  ojson list = ojson::array();
  // 12 unclaimed confirmations leave room for 48 linked ones; 75 unclaimed are cut to 60, and then
  // no linked one is read. The LIMIT made from this number lets the walk stop at the last
  // unclaimed row instead of searching the rest of the table for more.
  const int unclaimed = std::min(unclaimedCount, kLimit);
  if (unclaimed > 0) {
    AppendRows(db,
               "SELECT * FROM mpesa_inbox WHERE status = 'UNCLAIMED' ORDER BY id DESC LIMIT " +
                   std::to_string(unclaimed) + ";",
               InboxRow, list);
  }
  // The room left is counted from the rows that came back, not from unclaimedCount, so a count
  // higher than the rows found still lets linked ones fill the list.
  const int linked = kLimit - static_cast<int>(list.size());
  if (linked > 0) {
    AppendRows(
        db, "SELECT * FROM mpesa_inbox WHERE status = 'LINKED' ORDER BY id DESC LIMIT " + std::to_string(linked) + ";",
        InboxRow, list);
  }
  return list;
}

// The barcodes and low-stock levels of the products that have any, and the
// discount the owner allows on a line.
ojson CatalogueExtrasJson(TShopDB& db) {
  // Keyed by product id, so rows of both tables meet in one object and the products come out in
  // ascending id.
  std::map<int64_t, ojson> byProduct;
  auto entry = [&byProduct](int64_t id) -> ojson& {
    ojson& o = byProduct[id];
    // operator[] inserts a null value for an id not seen before; that null marks the entry as new,
    // and it gets its defaults once. A product with only a low-stock level thus has an empty
    // barcode list, and one with only barcodes has level 0.
    if (o.is_null()) {
      o = ojson::object();
      o["id"] = id;
      o["barcodes"] = ojson::array();
      o["lowStockLevel"] = 0;
    }
    return o;
  };
  for (auto q = db.OpenQuery("SELECT product_id, barcode FROM product_barcodes ORDER BY product_id, barcode;");
       !q->Eof(); q->Next())
    entry(q->Int("product_id"))["barcodes"].push_back(q->Text("barcode"));
  for (auto q = db.OpenQuery("SELECT product_id, low_stock_level FROM product_stock_levels;"); !q->Eof(); q->Next())
    entry(q->Int("product_id"))["lowStockLevel"] = q->Int("low_stock_level");
  ojson products = ojson::array();
  for (auto& [id, o] : byProduct) products.push_back(std::move(o));
  ojson extras = ojson::object();
  extras["maxLineDiscountPct"] = db.MaxLineDiscountPct();
  extras["creditLimitWithoutManagerKES"] = db.CreditLimitWithoutManagerKES();
  extras["products"] = std::move(products);
  return extras;
}

}  // namespace

// Builds the whole reply from ledger_ without taking a lock itself. Settings and summary are read
// once at the top and handed to the parts that need them, so the indicators, guard and closing
// report work from the same figures. The lists run their own queries.
ojson TTendaroApiThread::BuildStateJson(bool financials) {
  const TShopSettings settings = ledger_.GetSettings();
  const TShopSummary summary = ledger_.GetSummary();

  ojson state = ojson::object();
  state["settings"] = SettingsToJson(settings);
  state["financials"] = financials;
  state["kpis"] = KpisJson(summary);
  if (financials) {
    state["totalCreditBookKES"] = summary.totalCreditBookKES;
  } else {
    // Counts stay (the screens' badges); the money totals go.
    ojson counts = ojson::object();
    // The counts are copied to a second object because the first is being walked. By the key's
    // ending, "totalSalesKES" goes and "saleCount" stays; the assignment after the loop replaces
    // the full set.
    for (const auto& [name, value] : state["kpis"].items())
      if (!platform::EndsWith(name, "KES")) counts[name] = value;
    state["kpis"] = std::move(counts);
  }
  state["guard"] = GuardJson(summary);

  state["products"] = ListJson(ledger_, "SELECT * FROM products ORDER BY item_name ASC;", [](const TQuery& q) {
    ojson o = ojson::object();
    o["id"] = q.Int("id");
    o["code"] = q.Text("item_code");
    o["name"] = q.Text("item_name");
    o["category"] = q.Text("category");
    o["unitPrice"] = q.Float("unit_price");
    o["taxRate"] = q.Int("tax_rate");
    o["stockQty"] = q.Int("stock_qty");
    return o;
  });

  // The newest sale heads the list; its receipts follow the list.
  std::string latestSaleNo;
  bool first = true;
  // A void sale is listed, marked; a short payment linked to a waiting sale
  // shows its shortfall.
  const char* const salesSql =
      "SELECT sales.*, v.voided_by, v.voided_at, v.reason AS void_reason, v.mpesa_code AS void_code, "
      "(SELECT sales.mpesa_kes - i.amount_kes FROM mpesa_inbox i WHERE i.tx_code = sales.mpesa_code "
      "AND sales.verified_mpesa = 0 AND i.status = 'LINKED') AS short_kes "
      "FROM sales LEFT JOIN sale_voids v ON v.sale_id = sales.id ORDER BY sales.id DESC LIMIT 50;";
  // Rows come newest first, so the first one gives the sale number for the receipts; with no rows,
  // `first` stays true and no receipt is looked up. The left join keeps sales without a void,
  // whose void columns are then null.
  state["sales"] = ListJson(ledger_, salesSql, [&](const TQuery& q) {
    ojson o = ojson::object();
    o["saleNo"] = q.Text("sale_no");
    if (first) latestSaleNo = o["saleNo"].get<std::string>();
    first = false;
    o["createdAt"] = First16(q.Text("created_at"));
    o["customerName"] = q.Text("customer_name");
    o["itemsSummary"] = q.Text("items_summary");
    o["paymentMode"] = q.Text("payment_mode");
    o["mpesaCode"] = q.Text("mpesa_code");
    o["cashKES"] = q.Float("cash_kes");
    o["mpesaKES"] = q.Float("mpesa_kes");
    o["providerKES"] = q.Float("provider_kes");
    o["provider"] = q.Text("provider");
    o["totalKES"] = q.Float("total_kes");
    o["vatKES"] = q.Float("vat_kes");
    o["etimsCuNo"] = q.Text("etims_cu_no");
    o["verifiedMpesa"] = q.Int("verified_mpesa") == 1;
    // short_kes is null unless the sale is unverified and a linked confirmation carries its code.
    // A sale of 500 by M-Pesa with a linked payment of 450 gives 50; otherwise the key is left
    // out.
    if (!q.IsNull("short_kes")) o["mpesaShortKES"] = q.Float("short_kes");
    // A non-null voided_at marks a void sale. The code kept with the void then replaces the sale's
    // own, set further up, so this block must stay after that line.
    if (!q.IsNull("voided_at")) {
      o["voided"] = true;
      o["mpesaCode"] = q.Text("void_code");
      o["voidedBy"] = q.Text("voided_by");
      o["voidedAt"] = First16(q.Text("voided_at"));
      o["voidReason"] = q.Text("void_reason");
    }
    return o;
  });

  TSaleRecord latest;
  // The extras are looked up by the id of the record just loaded, so GetSale comes first. With no
  // sale, or one that cannot be loaded, both receipts are empty strings and their keys stay in the
  // reply.
  if (!first && ledger_.GetSale(latestSaleNo, latest)) {
    const TSaleExtras extras = ledger_.GetSaleExtras(latest.id);
    state["latestReceiptHTML"] = TReceiptFormatter::ReceiptHtml(latest, settings, extras);
    state["latestThermal"] = TReceiptFormatter::ThermalReceipt(latest, settings, extras);
  } else {
    state["latestReceiptHTML"] = "";
    state["latestThermal"] = "";
  }

  state["inbox"] = InboxJson(ledger_, summary.unclaimedMpesaCount);

  state["etims"] = ListJson(ledger_, "SELECT * FROM etims_log ORDER BY id DESC LIMIT 40;", [](const TQuery& q) {
    ojson o = ojson::object();
    o["cuInvoiceNo"] = q.Text("cu_invoice_no");
    o["saleNo"] = q.Text("sale_no");
    o["buyerPin"] = q.Text("buyer_pin");
    o["grossKES"] = q.Float("gross_kes");
    o["vatKES"] = q.Float("vat_kes");
    o["issuedAt"] = First16(q.Text("issued_at"));
    return o;
  });

  state["fraud"] = ListJson(ledger_, "SELECT * FROM fraud_attempts ORDER BY id DESC LIMIT 40;", [](const TQuery& q) {
    ojson o = ojson::object();
    o["code"] = q.Text("attempted_code");
    o["claimedKES"] = q.Float("claimed_kes");
    o["kind"] = q.Text("alert_kind");
    o["details"] = q.Text("details");
    o["recordedAt"] = First16(q.Text("recorded_at"));
    return o;
  });

  // The largest balances come first, and of equal balances the newest account; accounts past the
  // 80th are not in this list.
  state["creditAccounts"] = ListJson(
      ledger_, "SELECT * FROM credit_accounts ORDER BY balance_kes DESC, id DESC LIMIT 80;", [](const TQuery& q) {
        ojson o = ojson::object();
        o["id"] = q.Int("id");
        o["customerName"] = q.Text("customer_name");
        o["phone"] = q.Text("phone");
        o["creditLimitKES"] = q.Float("credit_limit_kes");
        o["balanceKES"] = q.Float("balance_kes");
        o["dueDate"] = q.Text("due_date");
        o["lastActivity"] = q.Text("last_activity");
        o["notes"] = q.Text("notes");
        return o;
      });

  state["stockReturns"] =
      ListJson(ledger_, "SELECT * FROM stock_returns ORDER BY id DESC LIMIT 80;", [](const TQuery& q) {
        ojson o = ojson::object();
        o["id"] = q.Int("id");
        o["returnDate"] = q.Text("return_date");
        o["returnType"] = q.Text("return_type");
        o["productID"] = q.Int("product_id");
        o["productName"] = q.Text("product_name");
        o["qty"] = q.Int("qty");
        o["amountKES"] = q.Float("amount_kes");
        o["reason"] = q.Text("reason");
        o["authorizedBy"] = q.Text("authorized_by");
        return o;
      });

  // The closing report from the settings and figures already read above.
  state["defaultReportHTML"] =
      financials ? TReceiptFormatter::ReportHtml(ledger_, "summary", settings, summary) : std::string();

  // What the counter keeps beside the catalogue, after everything above.
  state["catalogueExtras"] = CatalogueExtrasJson(ledger_);

  // What the one-off conversion of an older ledger's times could not read.
  const TStoredTimeUpgrade times = ledger_.StoredTimeUpgrade();
  ojson storedTimes = ojson::object();
  storedTimes["changed"] = times.changed;
  storedTimes["unreadable"] = times.unreadable;
  storedTimes["notice"] = times.Notice();
  state["storedTimes"] = std::move(storedTimes);
  return state;
}
