// Backup runs on request and on schedule, their settings, status and
// downloads (orvane_backup_config.json).
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// What a run is asked to do; empty texts take the stored settings.
struct TBackupRunRequest {
  std::string password;
  std::string localFolder;
  std::string networkFolder;
  std::string cloudEmail;
  bool scheduled = false;
  bool includeBase64 = false;
  bool forceUpload = false;
};

// The stored backup settings, or the defaults when there are none. The
// password member holds the stored (protected) form.
ojson LoadBackupConfig(const TOrvaneManager& manager);
// Writes the settings back; a plain password is stored protected.
void SaveBackupConfig(const TOrvaneManager& manager, ojson config);

// The status reply: settings without the password, the backups of both
// folders, and the folders where a second copy could go.
TSuiteReply BackupStatusReply(TOrvaneManager& manager);
// Packs, seals and writes one backup; the reply and its status.
TSuiteReply RunBackup(TOrvaneManager& manager, const TBackupRunRequest& request);

// Starts a scheduled backup when one is due (the scheduler, every 20 s).
void BackupScheduleCheck(TOrvaneManager& manager);

// Route handlers (the hook's route table).
void HandleBackupStatus(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleBackupDownload(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleBackupConfig(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleBackupPickFolder(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleBackupRunNow(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
