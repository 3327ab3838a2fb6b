// Restoring backups from a file, an upload or the remote vault.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Opens, checks and restores one backup: from `dataBase64` when given (the
// Base64 of a container), else from the file `filePath`.
TSuiteReply RestoreBackup(TOrvaneManager& manager, const std::string& password, const std::string* dataBase64,
                          const std::string& filePath);

// Route handlers (the hook's route table).
void HandleBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupStatus(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupDelete(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
