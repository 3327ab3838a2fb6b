// The shop endpoint handlers, one group per file.
#pragma once
#include "uapi.h"

namespace api {

// settings (endpoints_settings.cpp)
void HandlePreset(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleSettings(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// M-Pesa (endpoints_mpesa.cpp)
void HandleMpesaIncoming(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleVerifyCode(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// sales (endpoints_sales.cpp)
void HandleProduct(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleSale(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleSaleView(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleSaleVoid(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleClaimMpesa(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// catalogue upkeep and the counter's own settings (endpoints_catalogue.cpp)
void HandleProductUpdate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleProductRestock(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleProductLookup(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleCounterSettings(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
// A catalogue item as the lookup and the snapshot's products show it.
ojson ProductJson(const TProductRecord& product);

// imports and templates (endpoints_import.cpp)
void HandleImportMpesaCsv(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleImportEtimsCsv(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleTemplates(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// reports (endpoints_reports.cpp)
void HandleReportPreview(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleExportReports(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// credit book and returns (endpoints_credit.cpp)
void HandleCreditSale(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleCreditPay(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleStockReturn(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// exported files as downloads (endpoints_download.cpp)
void HandleExportFile(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// the C2B callback address for the owner (endpoints_callback.cpp)
void HandleC2BCallbackUrl(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleC2BKeyRotate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// the forwarding phone's address and key, for the owner (endpoints_callback.cpp)
void HandleMpesaSmsLink(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleMpesaSmsKeyRotate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

// the till's SMS as they come in (endpoints_sms.cpp)
void HandleMpesaSms(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleMpesaSmsStatus(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleMpesaSmsNotUnderstood(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

}  // namespace api
