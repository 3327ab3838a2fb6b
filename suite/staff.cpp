// Not served yet: every route answers that it is not available.
#include "staff.h"

namespace suite {

bool AccessGate(TOrvaneManager&, const TSuiteCall&, TSuiteReply&) { return true; }

void HandleRbacConfig(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleRbacLogin(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleRbacLogout(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleRbacSave(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleRbacAudit(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

}  // namespace suite
