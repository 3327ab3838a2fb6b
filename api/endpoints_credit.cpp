// "/api/credit-sale", "/api/credit-pay" and "/api/stock-return". Each takes
// the interface's camel-case names and the ledger's column names.
#include "endpoints.h"

namespace api {

namespace {

int32_t ReadAccountId(const json& o) { return ReadIntChain(o, {"accountID", "account_id", "id"}, 0); }
std::string ReadCustomerName(const json& o) { return ReadTextChain(o, {"customerName", "customer_name"}, ""); }
double ReadAmount(const json& o) { return ReadNumberChain(o, {"amountKES", "amount_kes", "amount"}, 0); }

void Refuse(TApiReply& reply, const std::string& error) {
  reply.body["ok"] = false;
  reply.body["error"] = error;
}

}  // namespace

void HandleCreditSale(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  int accountId = 0;
  double balance = 0;
  std::string error;
  bool ok = api.Ledger().CreditSale(ReadAccountId(o), ReadCustomerName(o), ReadText(o, "phone", ""),
                                    ReadNumberChain(o, {"creditLimitKES", "credit_limit_kes", "creditLimit"}, 0),
                                    ReadAmount(o), ReadTextChain(o, {"dueDate", "due_date"}, ""),
                                    ReadText(o, "notes", ""), accountId, balance, error);
  if (!ok) return Refuse(reply, error);
  reply.body["ok"] = true;
  reply.body["accountID"] = accountId;
  reply.body["balanceKES"] = balance;
  reply.body["balanceFormatted"] = TShopDB::FormatKES(balance);
}

void HandleCreditPay(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  double balance = 0;
  std::string error;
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
  int returnId = 0;
  std::string error;
  bool ok = api.Ledger().StockReturn(ReadTextChain(o, {"returnDate", "return_date"}, ""),
                                     ReadTextChain(o, {"returnType", "return_type"}, "Customer Return"),
                                     ReadIntChain(o, {"productID", "product_id"}, 0),
                                     ReadTextChain(o, {"productName", "product_name"}, ""), ReadInt(o, "qty", 1),
                                     ReadAmount(o), ReadText(o, "reason", ""),
                                     ReadTextChain(o, {"authorizedBy", "authorized_by"}, ""), returnId, error);
  if (!ok) return Refuse(reply, error);
  reply.body["ok"] = true;
  reply.body["id"] = returnId;
}

}  // namespace api
