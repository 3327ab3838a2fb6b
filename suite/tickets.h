// The notify route, support tickets, provider requests and error reports (orvane_tickets.json).
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Re-sends the tickets the suite service has not yet accepted
// (BackgroundTick).
void SyncTickets(TOrvaneManager& manager);

// Route handlers (the hook's route table).
void HandleSupportTicket(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleNotify(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleProviderRequest(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleErrorReport(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
