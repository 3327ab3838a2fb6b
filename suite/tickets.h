// The notify route, support tickets, provider requests and error reports
// (orvane_tickets.json, orvane_error_reports.json).
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Re-sends what the suite service has not yet accepted: the tickets marked
// unsynced and the error reports kept while it could not be reached
// (BackgroundTick). Tickets and reports that arrive meanwhile are kept.
void SyncTickets(TOrvaneManager& manager);

// Route handlers (the hook's route table).
void HandleSupportTicket(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleNotify(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleProviderRequest(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleErrorReport(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

// The stored error reports waiting to be sent, oldest last, at most
// kMaxStoredErrorReports (the oldest go first).
constexpr size_t kMaxStoredErrorReports = 100;
ojson LoadStoredErrorReports(TOrvaneManager& manager);

}  // namespace suite
