// The shop endpoint handlers, one group per file.
#pragma once
#include "daraja_pull.h"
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

// the platform's own API: Pull, the connection test and the counter's
// M-Pesa prompts (endpoints_daraja.cpp)
void HandleDarajaStatus(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleDarajaTest(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleDarajaRegister(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleStkPush(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleStkStatus(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleStkCancel(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
// Records payments fetched by Pull in the inbox, holding the ledger once.
void RecordPulledPayments(TTendaroApiThread& api, const std::vector<suite::daraja::TPullRow>& rows, int& added,
                          int& duplicates);

// the C2B callback address for the owner (endpoints_callback.cpp)
void HandleC2BCallbackUrl(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);
void HandleC2BKeyRotate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

}  // namespace api
