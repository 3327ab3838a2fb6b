// Not served yet: every route answers that it is not available.
#include "tickets.h"

namespace suite {

void SyncTickets(TOrvaneManager&) {}

void HandleSupportTicket(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleNotify(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleProviderRequest(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleErrorReport(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

}  // namespace suite
