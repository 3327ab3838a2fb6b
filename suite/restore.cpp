// Restoring backups from a file, an upload or the remote vault. Every file
// of an archive is checked before anything is written; databases are merged
// table by table on a connection of their own while the shop keeps serving.
#include "restore.h"

#include "backup_archive.h"
#include "backup_files.h"
#include "backup_manifest.h"
#include "backup_runs.h"
#include "http_client.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "suite_service.h"

namespace suite {
namespace {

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
  ReplyJson(reply, answer.body, answer.status > 0 ? answer.status : 502);
}

}  // namespace

TSuiteReply RestoreBackup(TOrvaneManager& manager, const std::string& givenPassword, const std::string* dataBase64,
                          const std::string& filePath) {
  TSuiteReply reply;
  std::string password = platform::Trim(givenPassword);
  if (password.size() < 4) {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    password = platform::Trim(ReadStoredSecret(ReadText(LoadBackupConfig(manager), "passphrase", "")));
  }
  if (password.size() < 4) {
    ReplyError(reply, "Enter your backup password to unlock and restore this backup.", 422);
    return reply;
  }

  std::string container;
  if (dataBase64) {
    if (!DecodeBase64Strict(platform::Trim(*dataBase64), container)) {
      ReplyError(reply, "Uploaded backup file could not be decoded.", 422);
      return reply;
    }
  } else {
    std::string path = platform::Trim(filePath);
    if (path.empty()) {
      ReplyError(reply, "Select a saved backup from the list or choose a backup file to restore.", 422);
      return reply;
    }
    if (!ReadFileBytes(path, container)) {
      ReplyError(reply, "Selected backup archive file could not be read from folder.", 404);
      return reply;
    }
  }

  std::string plaintext, error;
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

  int restored = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    std::string dataDir = manager.baseDir + "data";
    platform::ForceDirectories(dataDir);
    for (TArchiveFile& entry : archive.files) {
      std::string lower = platform::LowerCase(entry.name);
      if (lower == "orvane_backup_config.json") continue;
      std::string target = platform::WithTrailingSeparator(dataDir) + entry.name;
      if (entry.kind == "sqlite" || platform::EndsWith(lower, ".sqlite3") || platform::EndsWith(lower, ".db")) {
        if (!RestoreDatabase(target, manager.UpdatesDir(), entry.bytes, error)) {
          ReplyError(reply, "Could not restore your records (" + entry.name + "): " + error, 500);
          return reply;
        }
        ++restored;
      } else if (platform::EndsWith(lower, ".json")) {
        if (WriteFileAtomic(target, entry.bytes, error)) ++restored;
      }
      entry.bytes = std::string();
    }
  }
  manager.NotifyUser(manager.appName + " Backup Restored",
                     "Restored " + std::to_string(restored) + " record file(s) from backup taken " +
                         (archive.createdAt.empty() ? std::string("earlier") : archive.createdAt) + ".",
                     false, "restore");
  ojson answer;
  answer["ok"] = true;
  answer["restoredFiles"] = restored;
  answer["backupCreatedAt"] = archive.createdAt;
  answer["backupVersion"] = archive.version;
  answer["message"] =
      "Backup (" + (archive.createdAt.empty() ? std::string("saved") : archive.createdAt) + ") restored safely!";
  ReplyJson(reply, answer);
  return reply;
}

void HandleBackupRestore(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  const ojson& in = call.object;
  std::string password = ReadText(in, "passphrase", "");
  if (in.contains("dataBase64") && in["dataBase64"].is_string()) {
    reply = RestoreBackup(manager, password, in["dataBase64"].get_ptr<const std::string*>(), "");
  } else {
    reply = RestoreBackup(manager, password, nullptr, ReadText(in, "filePath", ""));
  }
}

void HandleCloudBackupStatus(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  TVaultRequest request = VaultCredentials(manager, call.object);
  ojson body = VaultBody(manager, request, request.password.size() >= 4);
  THttpReply answer =
      HttpRequest(manager, "POST", CloudBackupStatusUrl(manager), body.dump(), "application/json", "application/json");
  if (!answer.ok) {
    ReplyError(reply, "Could not connect to Remote Cloud right now. Check your internet connection.", 503);
    return;
  }
  PassOn(reply, answer);
}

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
  if (answer.status < 200 || answer.status > 299) {
    PassOn(reply, answer);
    return;
  }
  ojson document = ojson::parse(answer.body, nullptr, false);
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
  reply = RestoreBackup(manager, request.password, &encoded, "");
}

void HandleCloudBackupDelete(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  std::string id = platform::Trim(ReadText(call.object, "backupId", ""));
  if (id.empty()) {
    ReplyError(reply, "Missing backup ID.", 422);
    return;
  }
  TVaultRequest request = VaultCredentials(manager, call.object);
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
