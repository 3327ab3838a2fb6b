// "/api/product", "/api/sale", "/api/sale-view" and "/api/claim-mpesa": the
// counter. The sale replies carry both receipts, built from the stored sale
// and the settings read at the start of the request.
#include "endpoints.h"
#include "ureceipt.h"

namespace api {

namespace {

void Refuse(TApiReply& reply, const std::string& error) {
  reply.body["ok"] = false;
  reply.body["error"] = error;
}

void AddReceipts(TApiReply& reply, const TSaleRecord& sale, const TShopSettings& settings) {
  reply.body["officialHTML"] = TReceiptFormatter::ReceiptHtml(sale, settings);
  reply.body["thermal80mm"] = TReceiptFormatter::ThermalReceipt(sale, settings);
}

}  // namespace

void HandleProduct(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  std::string code, error;
  bool ok = api.Ledger().AddProduct(ReadText(o, "name", ""), ReadText(o, "category", "General"),
                                    ReadNumber(o, "unitPrice", 0), ReadInt(o, "taxRate", 16), ReadInt(o, "stockQty", 0),
                                    code, error);
  if (!ok) return Refuse(reply, error);
  reply.body["ok"] = true;
  reply.body["code"] = code;
}

void HandleSale(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  TShopSettings settings = api.Ledger().GetSettings();
  TSaleRecord sale;
  std::string error;
  bool ok = api.Ledger().CreateSale(
      ReadInt(o, "productID", 0), ReadInt(o, "qty", 1), ReadText(o, "itemsDesc", ""), ReadText(o, "customerName", ""),
      ReadText(o, "paymentMode", "M-Pesa"), ReadText(o, "mpesaCode", ""), ReadNumber(o, "cashKES", 0),
      ReadNumber(o, "mpesaKES", 0), ReadInt(o, "taxRate", 16), ReadText(o, "etimsCuNo", ""),
      ReadText(o, "cashierNote", ""), ReadFlag(o, "requireVerified", true), sale, error);
  if (!ok) return Refuse(reply, error);
  reply.body["ok"] = true;
  reply.body["saleNo"] = sale.sale_no;
  reply.body["totalFormatted"] = TShopDB::FormatKES(sale.total_kes);
  AddReceipts(reply, sale, settings);
}

void HandleSaleView(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  TShopSettings settings = api.Ledger().GetSettings();
  TSaleRecord sale;
  if (!api.Ledger().GetSale(ReadText(request.object, "saleNo", ""), sale)) return Refuse(reply, "Receipt not found.");
  reply.body["ok"] = true;
  AddReceipts(reply, sale, settings);
}

void HandleClaimMpesa(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  TShopSettings settings = api.Ledger().GetSettings();
  TSaleRecord sale;
  std::string error;
  bool ok = api.Ledger().ClaimInbox(ReadInt(o, "inboxID", 0), ReadText(o, "itemsDesc", ""),
                                    ReadText(o, "etimsCuNo", ""), ReadInt(o, "taxRate", 16), sale, error);
  if (!ok) return Refuse(reply, error);
  reply.body["ok"] = true;
  reply.body["saleNo"] = sale.sale_no;
  AddReceipts(reply, sale, settings);
}

}  // namespace api
