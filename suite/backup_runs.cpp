// Not served yet: every route answers that it is not available.
#include "backup_runs.h"

namespace suite {

void BackupScheduleCheck(TOrvaneManager&) {}

void HandleBackupStatus(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleBackupDownload(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleBackupConfig(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleBackupPickFolder(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }
void HandleBackupRunNow(TOrvaneManager&, const TSuiteCall&, TSuiteReply& reply) { ReplyNotAvailable(reply); }

}  // namespace suite
