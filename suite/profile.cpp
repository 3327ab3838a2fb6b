// Not served yet: every route answers that it is not available.
#include "profile.h"

namespace suite {

ojson LoadBusinessProfile(TOrvaneManager&) { return ojson::object(); }

void HandleBusinessProfile(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleCustomers(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

}  // namespace suite
