// Restoring backups from a file, an upload or the remote vault.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Route handlers (the hook's route table).
void HandleBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupStatus(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupDelete(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
