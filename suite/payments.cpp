// Not served yet: every route answers that it is not available.
#include "payments.h"

namespace suite {

void HandlePaystackVerify(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandlePaypalVerify(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandlePaystackCharge(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandlePaypalCreate(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

}  // namespace suite
