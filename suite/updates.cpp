// Not served yet: every route answers that it is not available.
#include "updates.h"

namespace suite {

void CheckForUpdate(TOrvaneManager&) {}
bool ApplyPendingUpdate(TOrvaneManager&) { return false; }

void HandleRestartUpdate(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

}  // namespace suite
