// Not served yet: every route answers that it is not available.
#include "sync.h"

namespace suite {

void CloudSyncPush(TOrvaneManager&, const std::string&, const std::string&) {}

void HandleSyncExport(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleSyncImport(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleSyncCloudNow(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

}  // namespace suite
