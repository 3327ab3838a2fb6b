// Backup runs on request and on schedule, their settings, status and downloads (orvane_backup_config.json).
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Starts a scheduled backup when one is due (the scheduler, every 20 s).
void BackupScheduleCheck(TOrvaneManager& manager);

// Route handlers (the hook's route table).
void HandleBackupStatus(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleBackupDownload(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleBackupConfig(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleBackupPickFolder(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleBackupRunNow(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
