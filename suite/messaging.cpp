// Not served yet: every route answers that it is not available.
#include "messaging.h"

namespace suite {

void HandleSmsSend(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleMessagingSend(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

}  // namespace suite
