// Restoring backups from a file, an upload or the remote vault.
#pragma once
#include <cstdint>
#include <string>

#include "uorvane.h"

namespace suite {

// The largest backup file a restore reads (a ledger of 300,000 sales backs
// up to about 220 MiB).
inline constexpr uint64_t kMaxBackupFileBytes = 512ull << 20;
// The staff accounts, roles and PINs: restored only when the owner asks for
// it at the shop computer.
inline constexpr char kStaffAccessFile[] = "orvane_rbac.json";

struct TRestoreRequest {
  std::string password;
  const std::string* dataBase64 = nullptr;  // the Base64 of a container, when given
  std::string filePath;                     // else the file to read it from
  // The name of the other shop the backup comes from, when the owner has
  // confirmed it.
  std::string confirmShop;
  bool includeStaffAccess = false;  // asked for at the shop computer
};

// Opens, checks and restores one backup: from `dataBase64` when given, else
// from the file `filePath`. Databases are merged beside the live ones and
// put in place through the manager's ledger exclusion.
TSuiteReply RestoreBackup(TOrvaneManager& manager, const TRestoreRequest& request);

// Route handlers (the hook's route table).
void HandleBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupStatus(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCloudBackupDelete(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
