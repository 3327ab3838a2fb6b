// "/api/credit-sale", "/api/credit-pay" and "/api/stock-return". Each takes
// the interface's camel-case names and the ledger's column names.
#include <cmath>

#include "change_audit.h"
#include "credit_limit_rule.h"
#include "endpoints.h"
#include "text.h"

namespace api {

namespace {

// Gives 0 when the request names no account, leaving the name and phone to find it.
int32_t ReadAccountId(const json& o) { return ReadIntChain(o, {"accountID", "account_id", "id"}, 0); }
std::string ReadCustomerName(const json& o) { return ReadTextChain(o, {"customerName", "customer_name"}, ""); }
double ReadAmount(const json& o) { return ReadNumberChain(o, {"amountKES", "amount_kes", "amount"}, 0); }

void Refuse(TApiReply& reply, const std::string& error) {
  reply.body["ok"] = false;
  reply.body["error"] = error;
}

// Whether the caller may give a limit above the owner's setting.
bool MayApproveLimit(TTendaroApiThread& api, const TApiRequest& request) {
  TOrvaneManager* manager = api.Manager();
  suite::TLimitApprover approver;
  approver.shopComputer = request.caller.shopComputer;
  // With a manager, its answer replaces the whole approver, including the shopComputer flag set
  // above. Without one, that flag is all the rule has to go on.
  if (manager) approver = suite::LimitApproverOf(*manager, request.caller);
  return suite::MayApproveLimit(approver);
}

// The audit entry of a credit sale that opened an account or changed its
// limit; empty when the limit stayed as it was.
std::string LimitEvent(const suite::TCreditLimitChange& change, const std::string& name) {
  const double after = suite::LimitAfter(change);
  // A new account comes first because it has no earlier limit to compare with; its opening is
  // logged whatever the limit.
  if (!change.accountExists)
    return "Credit account for " + name + " opened with a limit of " + TShopDB::FormatKES(after);
  // Amounts are doubles, so a gap under one cent counts as no change: 5000 against 5000.004 gives
  // no entry, 5000 against 8000 does.
  if (std::abs(after - change.currentLimitKES) < 0.01) return "";
  return "Credit limit of " + name + " changed from " + TShopDB::FormatKES(change.currentLimitKES) + " to " +
         TShopDB::FormatKES(after);
}

}  // namespace

void HandleCreditSale(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  const std::string customerName = ReadCustomerName(o);
  const std::string phone = ReadText(o, "phone", "");
  suite::TCreditLimitChange change;
  change.requestedLimitKES = ReadNumberChain(o, {"creditLimitKES", "credit_limit_kes", "creditLimit"}, 0);
  std::string accountName;
  // Must run before the sale: it captures the limit as it stood, which both the approval check and
  // the later audit entry compare against. It also supplies the stored account name.
  change.accountExists =
      api.Ledger().FindCreditAccount(ReadAccountId(o), customerName, phone, accountName, change.currentLimitKES);
  const double cap = api.Ledger().CreditLimitWithoutManagerKES();
  // Approval is settled before the ledger is touched, so a refused request records no sale. The
  // caller's rights are looked up only when the limit calls for a manager.
  if (suite::LimitNeedsManager(change, cap) && !MayApproveLimit(api, request)) {
    reply.status = 403;
    reply.body["ok"] = false;
    // Sets this refusal, along with the 403, apart from the ledger errors sent through Refuse,
    // which carry neither.
    reply.body["rbacDenied"] = true;
    reply.body["error"] = "Only the owner or a manager can give a credit limit above " + TShopDB::FormatKES(cap) +
                          ". Ask them to approve " + TShopDB::FormatKES(suite::LimitAfter(change)) + ".";
    return;
  }
  int accountId = 0;
  double balance = 0;
  std::string error;
  // The limit passed is the same value the approval check judged; reading it differently here
  // would let the two disagree.
  bool ok = api.Ledger().CreditSale(ReadAccountId(o), customerName, phone, change.requestedLimitKES, ReadAmount(o),
                                    ReadTextChain(o, {"dueDate", "due_date"}, ""), ReadText(o, "notes", ""), accountId,
                                    balance, error);
  if (!ok) return Refuse(reply, error);
  const std::string givenName = platform::Trim(customerName);
  // A request may identify the account by id or phone alone, so a blank name falls back to the one
  // found in the ledger.
  const std::string event = LimitEvent(change, givenName.empty() ? accountName : givenName);
  if (!event.empty()) AuditChange(api, request, event);
  reply.body["ok"] = true;
  reply.body["accountID"] = accountId;
  reply.body["balanceKES"] = balance;
  reply.body["balanceFormatted"] = TShopDB::FormatKES(balance);
}

void HandleCreditPay(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  double balance = 0;
  std::string error;
  // A missing amount reaches the ledger as 0 and a missing payment mode as "Cash". The ledger
  // decides whether the payment stands and fills in the balance returned below.
  bool ok = api.Ledger().CreditPay(ReadAccountId(o), ReadCustomerName(o), ReadText(o, "phone", ""), ReadAmount(o),
                                   ReadTextChain(o, {"paymentMode", "payment_mode"}, "Cash"),
                                   ReadTextChain(o, {"mpesaCode", "mpesa_code"}, ""), ReadText(o, "notes", ""), balance,
                                   error);
  if (!ok) return Refuse(reply, error);
  reply.body["ok"] = true;
  reply.body["balanceKES"] = balance;
  reply.body["balanceFormatted"] = TShopDB::FormatKES(balance);
}

void HandleStockReturn(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  const int productId = ReadIntChain(o, {"productID", "product_id"}, 0);
  const std::string returnType = ReadTextChain(o, {"returnType", "return_type"}, "Customer Return");
  TProductRecord before;
  // The stock must be read before the return is booked, or there is nothing to measure the
  // movement against. A return given only by product name has id 0, so it is booked without a
  // stock entry in the audit log.
  const bool counted = productId > 0 && api.Ledger().GetProduct(productId, before);
  int returnId = 0;
  std::string error;
  bool ok = api.Ledger().StockReturn(ReadTextChain(o, {"returnDate", "return_date"}, ""), returnType, productId,
                                     ReadTextChain(o, {"productName", "product_name"}, ""), ReadInt(o, "qty", 1),
                                     ReadAmount(o), ReadText(o, "reason", ""),
                                     ReadTextChain(o, {"authorizedBy", "authorized_by"}, ""), returnId, error);
  if (!ok) return Refuse(reply, error);
  TProductRecord after;
  // Logs the movement found in the ledger, not the requested quantity: 10 before and 12 after
  // gives "+2 (customer return), now 12". A return that leaves the stock level as it was adds no
  // entry.
  if (counted && api.Ledger().GetProduct(productId, after) && after.stock_qty != before.stock_qty) {
    // The default above covers an absent type; this one covers a type sent as blanks, so the entry
    // never shows empty brackets.
    const std::string kind = platform::Trim(returnType).empty() ? "Customer Return" : platform::Trim(returnType);
    AuditChange(api, request,
                "Stock of " + after.item_name + ": " + SignedUnits(after.stock_qty - before.stock_qty) + " (" +
                    platform::LowerCase(kind) + "), now " + std::to_string(after.stock_qty));
  }
  reply.body["ok"] = true;
  reply.body["id"] = returnId;
}

}  // namespace api
