// Restoring backups from a file, an upload or the remote vault. Every file
// of an archive is checked before anything is written; databases are merged
// table by table on a connection of their own while the shop keeps serving.
#include "restore.h"

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "backup_archive.h"
#include "backup_files.h"
#include "backup_manifest.h"
#include "backup_runs.h"
#include "devices.h"
#include "http_client.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "restore_database.h"
#include "suite_service.h"

namespace suite {
namespace {

// Built as a JSON value and not by joining strings, because messages may carry file or shop names
// with quotes that need escaping.
void ReplyError(TSuiteReply& reply, const std::string& message, int status) {
  ojson answer;
  answer["ok"] = false;
  answer["error"] = message;
  ReplyJson(reply, answer, status);
}

struct TVaultRequest {
  std::string email;
  std::string password;
};

// Email and password fall back to the stored backup settings separately, so a typed password can
// go with the stored email. Either may still come back empty or short; the callers test the
// length. The manager's lock covers just the reading of the settings and is gone before any
// network call.
TVaultRequest VaultCredentials(TOrvaneManager& manager, const ojson& in) {
  TVaultRequest request;
  request.email = platform::LowerCase(platform::Trim(ReadText(in, "cloudEmail", "")));
  request.password = platform::Trim(ReadText(in, "passphrase", ""));
  std::lock_guard<std::recursive_mutex> guard(manager.lock);
  ojson config = LoadBackupConfig(manager);
  if (request.email.empty()) request.email = platform::LowerCase(platform::Trim(ReadText(config, "cloudEmail", "")));
  if (request.password.empty()) request.password = platform::Trim(ReadStoredSecret(ReadText(config, "passphrase", "")));
  return request;
}

// The password itself is not put in the body, only a proof derived from it. The proof is bound to
// the email, or to the machine identifier when there is no email, so both sides must use the same
// identity.
ojson VaultBody(TOrvaneManager& manager, const TVaultRequest& request, bool withProof) {
  ojson body;
  body["email"] = request.email;
  body["machine_id"] = manager.machineId;
  if (withProof) {
    std::string identity = request.email.empty() ? manager.machineId : request.email;
    body["vault_proof"] = VaultProof(manager.appSlug, identity, request.password);
  }
  return body;
}

void PassOn(TSuiteReply& reply, const THttpReply& answer) {
  // The remote body goes through unparsed with its own status. Without a usable status (0 or less)
  // the caller gets 502.
  ReplyJson(reply, answer.body, answer.status > 0 ? answer.status : 502);
}

// The choices of a restore request that do not name the backup. The staff
// access file is taken only when asked for at the shop computer itself.
TRestoreRequest RestoreRequestOf(const TSuiteCall& call) {
  TRestoreRequest request;
  request.confirmShop = ReadText(call.object, "confirmShop", "");
  // Both conditions must hold. A request from elsewhere that sets the flag is not refused; the
  // staff file is then listed as skipped.
  request.includeStaffAccess = ReadFlag(call.object, "includeStaffAccess", false) && AtShopComputer(call);
  return request;
}

}  // namespace

namespace {

// One restore at a time: two would each take the other's records for the
// live ones.
std::mutex restoreMutex;

// The recorded kind is enough by itself; otherwise the extension decides, in any letter case, so
// "SHOP.DB" counts.
bool IsDatabaseEntry(const TArchiveFile& entry) {
  std::string lower = platform::LowerCase(entry.name);
  return entry.kind == "sqlite" || platform::EndsWith(lower, ".sqlite3") || platform::EndsWith(lower, ".db");
}

// 0 stands for an empty file and for a failed stat alike, so a file that cannot be examined passes
// the size limit and is left to the read to report.
uint64_t FileSizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Rounds down: 5767168 bytes (5.5 MiB) gives "5 MiB".
std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Whether the backup comes from another shop than this one, and the name it
// is to be confirmed by.
struct TOtherShop {
  bool other = false;
  std::string shopName;
  std::string machineId;
  // The text shown to the user and the text the confirmation is compared with, so both must come
  // from here.
  std::string Name() const { return shopName.empty() ? machineId : shopName; }
};

// Either sign makes it another shop: a shop name that differs from the live one beyond letter
// case, or a different machine identifier. The same shop on a new computer therefore has to
// confirm too. A database without a shop name, in the backup or here, gives no sign. Needs staged
// databases, since the backup's name is taken from them.
TOtherShop CompareShops(const TOrvaneManager& manager, const TBackupArchive& archive,
                        const std::vector<TPreparedDatabase>& databases) {
  TOtherShop shop;
  shop.machineId = archive.machineId;
  for (const TPreparedDatabase& database : databases) {
    if (database.backupShopName.empty()) continue;
    shop.shopName = database.backupShopName;
    std::string live = LiveShopName(database.dbPath);
    if (!live.empty() && !platform::SameTextIgnoringCase(live, database.backupShopName)) shop.other = true;
  }
  if (!archive.machineId.empty() && archive.machineId != manager.machineId) shop.other = true;
  return shop;
}

}  // namespace

// Runs in stages: password, container, decryption, sorting of entries, staging, confirmation,
// merging, swapping, then the JSON files. A failure returns at once with its own status, and no
// live database is replaced before the swap. The manager's lock is held just for reading the
// settings and writing the JSON files, not during the long database work.
TSuiteReply RestoreBackup(TOrvaneManager& manager, const TRestoreRequest& request) {
  TSuiteReply reply;
  std::string password = platform::Trim(request.password);
  // A password under four bytes counts as not given: "abc" is dropped and the stored one tried.
  if (password.size() < 4) {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    password = platform::Trim(ReadStoredSecret(ReadText(LoadBackupConfig(manager), "passphrase", "")));
  }
  if (password.size() < 4) {
    ReplyError(reply, "Enter your backup password to unlock and restore this backup.", 422);
    return reply;
  }

  std::string container;
  // An upload wins over a path. dataBase64 is a pointer, so the caller's string must live until
  // this function returns.
  if (request.dataBase64) {
    if (!DecodeBase64Strict(platform::Trim(*request.dataBase64), container)) {
      ReplyError(reply, "Uploaded backup file could not be decoded.", 422);
      return reply;
    }
  } else {
    std::string path = platform::Trim(request.filePath);
    if (path.empty()) {
      ReplyError(reply, "Select a saved backup from the list or choose a backup file to restore.", 422);
      return reply;
    }
    // Measured before reading, so an oversized file is not loaded into memory. A missing file
    // skips this test and gets the 404 below.
    if (platform::FileExists(path) && FileSizeOf(path) > kMaxBackupFileBytes) {
      ReplyError(
          reply,
          "This file is larger than " + MiB(kMaxBackupFileBytes) + ", more than any backup this program restores.",
          413);
      return reply;
    }
    if (!ReadFileBytes(path, container)) {
      ReplyError(reply, "Selected backup archive file could not be read from folder.", 404);
      return reply;
    }
  }

  // try_to_lock answers a second request with 409 at once instead of making it wait. The lock is
  // held until the function returns, so it covers the JSON files as well.
  std::unique_lock<std::mutex> one(restoreMutex, std::try_to_lock);
  if (!one.owns_lock()) {
    ReplyError(reply, "Another restore is running. Try again when it has finished.", 409);
    return reply;
  }
  std::string plaintext, error;
  // container is moved from here, and plaintext by the next call; neither may be read afterwards.
  if (!OpenBackup(std::move(container), password, plaintext, error)) {
    ReplyError(reply, error, 403);
    return reply;
  }
  TBackupArchive archive;
  bool readable = ReadBackupArchive(std::move(plaintext), manager.appSlug, archive, error);
  if (!readable) {
    ReplyError(reply, error, 422);
    return reply;
  }

  // What is restored: the backup settings and the paired devices of this
  // installation never (an archive must not bring a device in, nor back a
  // revoked one), the staff access file only when the owner asked for it at
  // the shop computer.
  const std::string dataDir = platform::WithTrailingSeparator(manager.baseDir + "data");
  // These point into archive.files, which must not be resized or moved while they are in use.
  std::vector<TArchiveFile*> databases, dataFiles;
  ojson skipped = ojson::array();
  for (TArchiveFile& entry : archive.files) {
    std::string lower = platform::LowerCase(entry.name);
    // Left out of the skipped list, because no choice in the request could bring them in.
    if (lower == "orvane_backup_config.json" || lower == kDevicesFile) continue;
    // Comes before the type tests, so that neither kind nor extension can route the staff file
    // into a restore unasked.
    if (lower == kStaffAccessFile && !request.includeStaffAccess) {
      skipped.push_back(entry.name);
    } else if (IsDatabaseEntry(entry)) {
      databases.push_back(&entry);
    } else if (platform::EndsWith(lower, ".json")) {
      dataFiles.push_back(&entry);
    }
  }
  // Also reached when the staff access file was the sole usable entry and was not asked for.
  if (databases.empty() && dataFiles.empty()) {
    ReplyError(reply, "Backup archive contains no restorable files.", 422);
    return reply;
  }

  // Every database is checked and merged beside the live one before any is
  // put in place; the shop sells on meanwhile.
  platform::ForceDirectories(dataDir);
  // prepared[i] belongs to databases[i] in every loop below, so the two must keep the same length
  // and order.
  std::vector<TPreparedDatabase> prepared(databases.size());
  for (size_t i = 0; i < databases.size(); ++i) {
    if (!StageBackupDatabase(dataDir + databases[i]->name, manager.UpdatesDir(), databases[i]->bytes, prepared[i],
                             error)) {
      ReplyError(reply, "Could not restore your records (" + databases[i]->name + "): " + error, 500);
      return reply;
    }
    // Lets go of the bytes once staged, to keep large archives from filling memory; clear() may
    // keep the capacity.
    databases[i]->bytes = std::string();
  }
  TOtherShop shop = CompareShops(manager, archive, prepared);
  // Blanks at the ends and letter case are ignored: " corner shop " confirms "Corner Shop". Asked
  // after staging, which yields the name, and before any merging.
  if (shop.other && !platform::SameTextIgnoringCase(platform::Trim(request.confirmShop), shop.Name())) {
    ojson answer;
    answer["ok"] = false;
    answer["error"] =
        "This backup was made by another shop: \"" + shop.Name() +
        "\". Restoring it replaces this shop's records with theirs. To go ahead, confirm with the name \"" +
        shop.Name() + "\".";
    // Tells this 409 from the one for a restore already running.
    answer["needsConfirmation"] = true;
    answer["backupShopName"] = shop.shopName;
    answer["backupMachineId"] = shop.machineId;
    ReplyJson(reply, answer, 409);
    return reply;
  }
  // All merges finish before the first swap, so a failed merge leaves every live database in
  // place.
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (!MergeBackupDatabase(prepared[i], error)) {
      ReplyError(reply, "Could not restore your records (" + databases[i]->name + "): " + error, 500);
      return reply;
    }
  }
  int restored = 0;
  std::string failedName;
  // A filled failedName ends the loop, so error still describes that failure when the reply is
  // built.
  auto swap = [&] {
    for (size_t i = 0; i < prepared.size() && failedName.empty(); ++i) {
      if (SwapInMergedDatabase(prepared[i], error)) {
        ++restored;
      } else {
        failedName = databases[i]->name;
      }
    }
  };
  // The swap goes through ledgerExclusion when one is set. It captures locals by reference and its
  // results are read right below, so the hook must have run it before returning.
  if (manager.ledgerExclusion) {
    manager.ledgerExclusion(swap);
  } else {
    swap();
  }
  // Done for every database before the failure test, so a failed swap gets the same cleanup.
  for (TPreparedDatabase& database : prepared) {
    database.Discard();
    FoldWriteAheadLog(database.dbPath);
  }
  if (!failedName.empty()) {
    ReplyError(reply, "Could not restore your records (" + failedName + "): " + error, 500);
    return reply;
  }

  ojson failed = ojson::array();
  {
    // Other handlers load, change and save data files under this lock; without it, one could write
    // its older copy over a restored file.
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    for (TArchiveFile* entry : dataFiles) {
      // A failed write does not stop the loop; the name is noted and the remaining files are still
      // tried.
      if (WriteFileAtomic(dataDir + entry->name, entry->bytes, error)) {
        ++restored;
      } else {
        failed.push_back(entry->name);
      }
      entry->bytes = std::string();
    }
  }
  const std::string taken = archive.createdAt.empty() ? std::string("earlier") : archive.createdAt;
  ojson answer;
  // A partial result is reported as a failure that still gives the count: one database and three
  // JSON files, one of them unwritable, answer 500 with restoredFiles 3.
  if (!failed.empty()) {
    std::string names;
    for (const auto& name : failed) names += (names.empty() ? "" : ", ") + name.get<std::string>();
    manager.NotifyUser(manager.appName + " Backup Restore Incomplete",
                       "Restored " + std::to_string(restored) + " record file(s) from backup taken " + taken +
                           "; these could not be written: " + names + ".",
                       false, "error");
    answer["ok"] = false;
    answer["error"] = "Restored " + std::to_string(restored) + " file(s), but these could not be written: " + names +
                      ". Try the restore again.";
    answer["restoredFiles"] = restored;
    answer["failedFiles"] = failed;
    ReplyJson(reply, answer, 500);
    return reply;
  }
  manager.NotifyUser(manager.appName + " Backup Restored",
                     "Restored " + std::to_string(restored) + " record file(s) from backup taken " + taken + ".", false,
                     "restore");
  answer["ok"] = true;
  answer["restoredFiles"] = restored;
  answer["backupCreatedAt"] = archive.createdAt;
  answer["backupVersion"] = archive.version;
  answer["message"] =
      "Backup (" + (archive.createdAt.empty() ? std::string("saved") : archive.createdAt) + ") restored safely!";
  // Only the staff access file is ever put in this list, which is why the note can be fixed text.
  if (!skipped.empty()) {
    answer["skippedFiles"] = skipped;
    answer["note"] =
        "Staff access (accounts, roles and PINs) was kept as it is here. To restore it from this backup, tick "
        "\"Include staff access\" at the shop computer.";
  }
  ReplyJson(reply, answer);
  return reply;
}

void HandleBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  const ojson& in = call.object;
  TRestoreRequest request = RestoreRequestOf(call);
  request.password = ReadText(in, "passphrase", "");
  if (in.contains("dataBase64") && in["dataBase64"].is_string()) {
    // Points into the call's own body to avoid copying a large upload; call outlives
    // RestoreBackup. A member that is not a string falls back to filePath.
    request.dataBase64 = in["dataBase64"].get_ptr<const std::string*>();
  } else {
    request.filePath = ReadText(in, "filePath", "");
  }
  reply = RestoreBackup(manager, request);
}

void HandleCloudBackupStatus(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  TVaultRequest request = VaultCredentials(manager, call.object);
  // The proof is sent only with a password of at least four bytes; without it the request still
  // goes out.
  ojson body = VaultBody(manager, request, request.password.size() >= 4);
  THttpReply answer =
      HttpRequest(manager, "POST", CloudBackupStatusUrl(manager), body.dump(), "application/json", "application/json");
  // ok tells whether the exchange took place, not whether it succeeded: a remote error status
  // passes this test and is handed on.
  if (!answer.ok) {
    ReplyError(reply, "Could not connect to Remote Cloud right now. Check your internet connection.", 503);
    return;
  }
  PassOn(reply, answer);
}

// Downloads the chosen backup and gives it to RestoreBackup as an upload, so the same checks and
// shop confirmation apply. One password serves for the vault proof and for unlocking the archive.
void HandleCloudBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  std::string id = platform::Trim(ReadText(call.object, "backupId", ""));
  if (id.empty()) {
    ReplyError(reply, "Select a Remote Cloud backup to restore.", 422);
    return;
  }
  TVaultRequest request = VaultCredentials(manager, call.object);
  if (request.password.size() < 4) {
    ReplyError(reply, "Enter your Backup Password (at least 4 characters) to unlock and restore this cloud backup.",
               422);
    return;
  }
  ojson body = VaultBody(manager, request, true);
  body["as_json"] = true;
  THttpReply answer = HttpRequest(manager, "POST", CloudBackupDownloadUrl(manager, id), body.dump(), "application/json",
                                  "application/json");
  if (!answer.ok) {
    ReplyError(reply, "Could not download backup from Remote Cloud. Check your internet connection.", 503);
    return;
  }
  // A refusal by the vault goes back as received; only a 2xx body is read as a backup.
  if (answer.status < 200 || answer.status > 299) {
    PassOn(reply, answer);
    return;
  }
  // With exceptions turned off, malformed JSON gives a discarded value, which is no object and
  // ends in the 502 below.
  ojson document = ojson::parse(answer.body, nullptr, false);
  // The body, the parsed document and the encoded text each hold the whole backup, so each is
  // released once the next exists.
  answer.body = std::string();
  if (!document.is_object()) {
    ReplyError(reply, "Could not read Remote Cloud backup.", 502);
    return;
  }
  std::string encoded = platform::Trim(ReadText(document, "backup_base64", ""));
  document = ojson();
  if (encoded.empty()) {
    ReplyError(reply, "Remote Cloud backup copy was empty.", 404);
    return;
  }
  TRestoreRequest restore = RestoreRequestOf(call);
  restore.password = request.password;
  // encoded is a local of this function and so outlives the call that reads it.
  restore.dataBase64 = &encoded;
  reply = RestoreBackup(manager, restore);
}

void HandleCloudBackupDelete(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  std::string id = platform::Trim(ReadText(call.object, "backupId", ""));
  if (id.empty()) {
    ReplyError(reply, "Missing backup ID.", 422);
    return;
  }
  TVaultRequest request = VaultCredentials(manager, call.object);
  // Unlike the cloud restore, a short or absent password is not refused here; the request goes
  // without proof and the remote answer is passed on.
  ojson body = VaultBody(manager, request, request.password.size() >= 4);
  THttpReply answer = HttpRequest(manager, "POST", CloudBackupDeleteUrl(manager, id), body.dump(), "application/json",
                                  "application/json");
  if (!answer.ok) {
    ReplyError(reply, "Could not connect to Remote Cloud right now.", 503);
    return;
  }
  PassOn(reply, answer);
}

}  // namespace suite
