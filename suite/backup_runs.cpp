// Backup runs on request and on schedule, their settings, status, listing
// and downloads. The settings live in "orvane_backup_config.json"; the
// password in it is kept in the protected form.
#include "backup_runs.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "backup_archive.h"
#include "backup_files.h"
#include "backup_manifest.h"
#include "http_client.h"
#include "platform/clock.h"
#include "platform/folder_picker.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "suite_service.h"

namespace suite {
namespace {

constexpr char kConfigFile[] = "orvane_backup_config.json";
// Serves both as the value in fresh settings and as the fallback when a stored file has no
// readable "keepCount".
constexpr int kDefaultKeep = 30;
constexpr char kPickerTitle[] = "Choose Backup Folder (Google Drive, OneDrive, Dropbox, USB or PC Folder)";

// Unix seconds of the program's clock (pinned in tests).
int64_t NowEpoch() {
  // mktime reads the fields as local time and may normalise them in place, hence the local copy
  // rather than a const value.
  std::tm now = platform::LocalNow();
  return static_cast<int64_t>(std::mktime(&now));
}

// localtime_r fills the caller's own struct, so threads formatting times together share no buffer.
// The text takes 19 characters plus the terminator, well within the 32.
std::string EpochText(int64_t epoch) {
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Works on the protected form and on a password just placed in `config` as plain text;
// HandleBackupConfig relies on the latter when it checks the length before saving. Empty means no
// password is set.
std::string StoredPassword(const ojson& config) {
  return platform::Trim(ReadStoredSecret(ReadText(config, "passphrase", "")));
}

// A blank "localFolder" means the program's own backups folder. Status and download both resolve
// it here, so they look in the same place.
std::string EffectiveLocalFolder(const TOrvaneManager& manager, const ojson& config) {
  std::string folder = platform::Trim(ReadText(config, "localFolder", ""));
  return folder.empty() ? manager.BackupsDir() : folder;
}

// Takes the first source that is not blank: the two environment variables in order, then the host
// name, then a fixed text, so the result is never empty.
std::string DeviceName() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* value = std::getenv(name);
    if (value && !platform::Trim(value).empty()) return platform::Trim(value);
  }
  // The zeroed buffer and the length one short of its size keep the name terminated even when
  // gethostname cuts a long one without adding a terminator.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && !platform::Trim(host).empty()) return platform::Trim(host);
  return "Linux PC";
}

// The same folder whatever its spelling ("a/b/", "a/./b").
bool SameFolder(const std::string& a, const std::string& b) {
  // realpath also follows symbolic links, but it succeeds only for paths that exist, so both
  // folders must be present for this comparison to count.
  char ra[PATH_MAX], rb[PATH_MAX];
  if (realpath(a.c_str(), ra) && realpath(b.c_str(), rb)) return std::string(ra) == rb;
  // When either folder is missing, the spellings are compared without trailing slashes:
  // "/mnt/usb/" equals "/mnt/usb". The size check keeps the root "/" from becoming empty.
  std::string x = a, y = b;
  while (x.size() > 1 && x.back() == '/') x.pop_back();
  while (y.size() > 1 && y.back() == '/') y.pop_back();
  return x == y;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return platform::WithTrailingSeparator(folder) + name;
}

// Sends a sealed backup to the remote vault; false with the reason the
// shop sees.
bool CloudUpload(TOrvaneManager& manager, const std::string& fileName, const std::string& email,
                 const std::string& password, const std::string& container, std::string& error) {
  error.clear();
  // Without an e-mail the machine id serves as the vault identity. The proof is computed from
  // whichever was chosen, so the same backup sent with and without an e-mail carries different
  // proofs.
  std::string identity = email.empty() ? manager.machineId : email;
  ojson body;
  body["email"] = platform::LowerCase(platform::Trim(email));
  body["machine_id"] = manager.machineId;
  // The request carries this hash and the sealed container; the password itself is not among its
  // members.
  body["vault_proof"] = VaultProof(manager.appSlug, identity, password);
  body["filename"] = fileName;
  body["device_name"] = DeviceName();
  body["app_version"] = kSuiteVersion;
  body["backup_base64"] = Base64Encode(container);
  std::string text = body.dump();
  // The Base64 of the whole container now lives in `text`; dropping the object avoids holding it
  // twice for the length of the upload.
  body = ojson();
  THttpReply reply =
      HttpRequest(manager, "POST", CloudBackupUploadUrl(manager), text, "application/json", "application/json");
  if (!reply.ok) {
    error = "Could not connect to Remote Cloud right now. Your backup is still saved safely on this device.";
    return false;
  }
  // With exceptions off, a reply that is not JSON gives a discarded value, which fails the
  // is_object() test below instead of throwing.
  ojson answer = ojson::parse(reply.body, nullptr, false);
  // A 2xx status alone is not enough: a 200 answer with "ok" false is a failure and its "error"
  // text is passed on. When that text is blank, the status code is reported instead.
  if (reply.status >= 200 && reply.status <= 299 && answer.is_object() && ReadFlag(answer, "ok", false)) return true;
  error = platform::Trim(ReadText(answer, "error", ""));
  if (error.empty()) error = "Remote Cloud upload did not complete (code " + std::to_string(reply.status) + ").";
  return false;
}

}  // namespace

// The defaults are returned only when the stored settings are empty; they are not merged into a
// stored file that lacks some members. Readers therefore pass their own fallback for each member.
// The callers here hold manager.lock from load to save, so that two changes cannot overwrite each
// other.
ojson LoadBackupConfig(const TOrvaneManager& manager) {
  ojson defaults;
  defaults["enabled"] = false;
  defaults["interval"] = "daily";
  defaults["localFolder"] = manager.BackupsDir();
  defaults["networkFolder"] = "";
  defaults["remoteCloudEnabled"] = false;
  defaults["cloudEmail"] = "";
  defaults["lastCloudBackupAt"] = "";
  defaults["passphrase"] = "";
  defaults["keepCount"] = kDefaultKeep;
  defaults["lastBackupAt"] = "";
  defaults["lastBackupStatus"] = "never";
  defaults["lastBackupMessage"] = "";
  defaults["lastBackupFile"] = "";
  defaults["nextBackupEpoch"] = 0;
  ojson config = manager.LoadDataFile(kConfigFile, ojson::object());
  if (config.empty()) return defaults;
  return config;
}

void SaveBackupConfig(const TOrvaneManager& manager, ojson config) {
  // A password from an older file may still be plain: store it protected.
  std::string password = ReadStoredSecret(ReadText(config, "passphrase", ""));
  // Reading the secret first and protecting it again lets callers hand over either form: a plain
  // password gets protected, and one already protected is not wrapped a second time.
  config["passphrase"] = ProtectStoredSecret(platform::Trim(password));
  manager.SaveDataFile(kConfigFile, config);
}

// Settings are read under the lock, but the folders are scanned after it is released, since a
// network folder or removable drive can be slow and would hold up every other user of the manager.
TSuiteReply BackupStatusReply(TOrvaneManager& manager) {
  ojson reply;
  std::string localFolder, networkFolder;
  {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    ojson config = LoadBackupConfig(manager);
    ojson integrations = manager.LoadIntegrations();
    localFolder = EffectiveLocalFolder(manager, config);
    networkFolder = platform::Trim(ReadText(config, "networkFolder", ""));
    bool enabled = ReadFlag(config, "enabled", false);
    // get<int64_t>() throws on a value that is not a number, so the type is tested first and
    // anything else counts as 0, meaning no time is set.
    int64_t next = config.contains("nextBackupEpoch") && config["nextBackupEpoch"].is_number()
                       ? config["nextBackupEpoch"].get<int64_t>()
                       : 0;
    std::string password = StoredPassword(config);
    ojson view;
    view["enabled"] = enabled;
    view["interval"] = ReadText(config, "interval", "daily");
    view["localFolder"] = localFolder;
    view["networkFolder"] = networkFolder;
    view["remoteCloudEnabled"] = ReadFlag(config, "remoteCloudEnabled", false);
    view["cloudEmail"] = platform::Trim(ReadText(config, "cloudEmail", ""));
    view["lastCloudBackupAt"] = ReadText(config, "lastCloudBackupAt", "");
    // The view tells whether a password exists but never carries it. A stored one of three
    // characters shows the mask and yet counts as not configured, because RunBackup would refuse
    // it.
    view["passphraseConfigured"] = password.size() >= 4;
    view["passphraseMask"] = password.empty() ? "" : "********";
    view["keepCount"] = ReadInt(config, "keepCount", kDefaultKeep);
    view["lastBackupAt"] = ReadText(config, "lastBackupAt", "");
    view["lastBackupStatus"] = ReadText(config, "lastBackupStatus", "never");
    view["lastBackupMessage"] = ReadText(config, "lastBackupMessage", "");
    view["lastBackupFile"] = ReadText(config, "lastBackupFile", "");
    // The stored time is shown only while the schedule is on.
    view["nextBackupAt"] = enabled && next > 0 ? EpochText(next) : "";
    view["notificationsEnabled"] = ReadFlag(integrations, "notificationsEnabled", true);
    reply["ok"] = true;
    reply["config"] = std::move(view);
  }
  ojson backups = ojson::array();
  ListBackups(localFolder, "On This Device", manager.appSlug, backups);
  // ListBackups appends, so one folder configured as both places would show each backup twice.
  if (!networkFolder.empty() && !SameFolder(networkFolder, localFolder)) {
    ListBackups(networkFolder, "Your Drive / Shared Folder", manager.appSlug, backups);
  }
  reply["backups"] = std::move(backups);
  reply["detectedDrives"] = DetectCloudDrives(manager.appSlug);
  TSuiteReply result;
  ReplyJson(result, reply);
  return result;
}

// Works in three stages: settings are copied under the lock; packing, writing and uploading run
// without it; the outcome is saved under a new lock. The local copy decides success. A failed
// network copy or upload only turns the status into "warning", and the reply still says "ok".
TSuiteReply RunBackup(TOrvaneManager& manager, const TBackupRunRequest& request) {
  TSuiteReply result;
  std::string password, localFolder, networkFolder, email;
  bool upload = false;
  int keep = kDefaultKeep;
  {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    ojson config = LoadBackupConfig(manager);
    password = platform::Trim(request.password).empty() ? StoredPassword(config) : platform::Trim(request.password);
    // An empty request field falls back to the saved setting, while one holding only blanks does
    // not and is trimmed to nothing. For the local folder that leads to the default folder; for
    // the network folder it skips that copy in this run.
    localFolder =
        platform::Trim(request.localFolder.empty() ? ReadText(config, "localFolder", "") : request.localFolder);
    if (localFolder.empty()) localFolder = manager.BackupsDir();
    networkFolder =
        platform::Trim(request.networkFolder.empty() ? ReadText(config, "networkFolder", "") : request.networkFolder);
    email = platform::LowerCase(
        platform::Trim(request.cloudEmail.empty() ? ReadText(config, "cloudEmail", "") : request.cloudEmail));
    // A request can add an upload to this run but cannot cancel one that the settings ask for.
    upload = request.forceUpload || ReadFlag(config, "remoteCloudEnabled", false);
    keep = ReadInt(config, "keepCount", kDefaultKeep);
  }
  // Checked before any packing, and the run ends without touching the recorded status of the last
  // backup.
  if (password.size() < 4) {
    ReplyJson(result, "{\"ok\":false,\"error\":\"Enter a backup password of at least 4 characters.\"}", 422);
    return result;
  }

  // Pack every database and data file, then seal the archive.
  ojson manifest;
  // ReadBackupArchive refuses an archive whose magic differs or whose slug names another
  // application, so these members must keep matching what it checks.
  manifest["magic"] = kArchiveMagic;
  manifest["appSlug"] = manager.appSlug;
  manifest["appName"] = manager.appName;
  manifest["version"] = kSuiteVersion;
  manifest["createdAt"] = NowStamp();
  manifest["machineId"] = manager.machineId;
  std::string plaintext;
  // "data" is appended without a separator, so baseDir has to end in one. The updates folder only
  // lends space for the scratch files of the database snapshots.
  int packed = PackArchiveText(manifest, manager.baseDir + "data", manager.UpdatesDir(), plaintext);
  // The archive text can be as large as all the data together; it is handed over rather than
  // copied and is not used again afterwards.
  std::string container = SealBackup(std::move(plaintext), password);

  // The slug prefix and the extension are what PruneBackups matches. With the year first and
  // fixed-width fields, sorting by name is sorting by age, which the newest-first listing depends
  // on.
  const std::string fileName = manager.appSlug + "_" + platform::NowText("%Y%m%d_%H%M%S") + ".orvbkp";
  const std::string localPath = JoinPath(localFolder, fileName);
  std::string error;
  // The local write comes first, and its failure ends the run before the network folder or the
  // vault is tried.
  if (!WriteFileAtomic(localPath, container, error)) {
    {
      std::lock_guard<std::recursive_mutex> guard(manager.lock);
      // Loaded afresh because the lock was released meanwhile and the settings may have changed;
      // saving the earlier copy would undo that change. "lastBackupFile" stays as it was, so it
      // still names the last backup that was written.
      ojson config = LoadBackupConfig(manager);
      config["lastBackupAt"] = NowStamp();
      config["lastBackupStatus"] = "error";
      config["lastBackupMessage"] = "Local folder write failed: " + error;
      SaveBackupConfig(manager, std::move(config));
    }
    manager.NotifyUser(manager.appName + " Backup Failed", "Could not save backup to " + localFolder + ": " + error,
                       false, "error");
    ojson reply;
    reply["ok"] = false;
    reply["error"] = "Could not save backup to " + localFolder + " (" + error + ").";
    ReplyJson(result, reply, 500);
    return result;
  }
  // Pruned only once the new file is in place, so a failed write never costs an older backup. The
  // new file counts: with keep at 30 and 31 files present, one is deleted.
  PruneBackups(localFolder, manager.appSlug, keep);

  bool networkSaved = false;
  std::string networkError, networkPath;
  if (!networkFolder.empty()) {
    std::string path = JoinPath(networkFolder, fileName);
    networkSaved = WriteFileAtomic(path, container, networkError);
    if (networkSaved) {
      networkPath = path;
      PruneBackups(networkFolder, manager.appSlug, keep);
    }
  }
  bool cloudSaved = false;
  std::string cloudError;
  // The vault receives the same sealed bytes that were written to disk.
  if (upload) cloudSaved = CloudUpload(manager, fileName, email, password, container, cloudError);

  std::string status = "ok";
  std::string message;
  // The order of the cases matters: an unreachable network folder is reported first, even when the
  // upload succeeded, and the reply's "cloudSaved" then still shows that it did. The later cases
  // go from most copies to fewest.
  if (!networkFolder.empty() && !networkSaved) {
    status = "warning";
    message =
        "Saved on this device (" + fileName + "), but your Drive / shared folder was unreachable: " + networkError;
  } else if (networkSaved && cloudSaved) {
    message = "Backup saved safely to Device, Your Drive & Remote Cloud (" + fileName + ").";
  } else if (cloudSaved) {
    message = "Backup saved safely to Device & Remote Cloud (" + fileName + ").";
  } else if (networkSaved) {
    message = "Backup saved safely to Device & Your Drive folder (" + fileName + ").";
  } else {
    message = "Backup saved safely on this device (" + fileName + ").";
  }
  // Appended rather than assigned, so a run in which both the network copy and the upload failed
  // reports both.
  if (upload && !cloudSaved && !cloudError.empty()) {
    status = "warning";
    message += " Remote Cloud note: " + cloudError;
  }

  {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    ojson config = LoadBackupConfig(manager);
    // Values given with the request become the saved settings, but only now that the local write
    // has succeeded, and blank ones change nothing. The password goes in plain here;
    // SaveBackupConfig protects it.
    if (!platform::Trim(request.password).empty()) config["passphrase"] = platform::Trim(request.password);
    if (!platform::Trim(request.localFolder).empty()) config["localFolder"] = platform::Trim(request.localFolder);
    if (!platform::Trim(request.networkFolder).empty()) config["networkFolder"] = platform::Trim(request.networkFolder);
    if (!platform::Trim(request.cloudEmail).empty())
      config["cloudEmail"] = platform::LowerCase(platform::Trim(request.cloudEmail));
    if (cloudSaved) config["lastCloudBackupAt"] = NowStamp();
    config["lastBackupAt"] = NowStamp();
    config["lastBackupStatus"] = status;
    config["lastBackupMessage"] = message;
    config["lastBackupFile"] = localPath;
    // The next run is counted from the end of this one, replacing the time BackupScheduleCheck
    // booked. A backup made by hand therefore also pushes the scheduled one back by a whole
    // interval.
    if (ReadFlag(config, "enabled", false)) {
      config["nextBackupEpoch"] = NowEpoch() + IntervalSeconds(ReadText(config, "interval", "daily"));
    }
    SaveBackupConfig(manager, std::move(config));
  }
  manager.NotifyUser(manager.appName + (request.scheduled ? " Scheduled Backup Saved" : " Backup Saved"), message,
                     false, "backup");

  ojson reply;
  reply["ok"] = true;
  reply["fileName"] = fileName;
  reply["localPath"] = localPath;
  reply["networkPath"] = networkPath;
  reply["networkSaved"] = networkSaved;
  reply["cloudSaved"] = cloudSaved;
  reply["cloudError"] = cloudError;
  reply["packedFiles"] = packed;
  // The size of the sealed container as stored on disk, not of the data files packed in it.
  reply["sizeBytes"] = static_cast<int64_t>(container.size());
  reply["status"] = status;
  reply["message"] = message;
  // Included on request only, since Base64 adds a third: a 30 MiB backup makes 40 MiB of reply
  // text.
  if (request.includeBase64) reply["dataBase64"] = Base64Encode(container);
  ReplyJson(result, reply);
  return result;
}

// Starts at most one backup per call. Missed intervals are not made up: if the due time passed
// several intervals ago, one run follows and the next is booked from now.
void BackupScheduleCheck(TOrvaneManager& manager) {
  bool due = false;
  {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    ojson config = LoadBackupConfig(manager);
    // Leaves quietly when the schedule is off or the password is too short, so RunBackup is not
    // called just to refuse.
    if (!ReadFlag(config, "enabled", false) || StoredPassword(config).size() < 4) return;
    int64_t now = NowEpoch();
    int64_t next = config.contains("nextBackupEpoch") && config["nextBackupEpoch"].is_number()
                       ? config["nextBackupEpoch"].get<int64_t>()
                       : 0;
    // A time below 1 means none was booked yet, so the first check after that runs at once.
    if (next < 1 || now >= next) {
      // Booked and saved before the backup starts, so another check during a long run does not
      // start a second one, and a failed run waits a full interval instead of being repeated at
      // the next check.
      config["nextBackupEpoch"] = now + IntervalSeconds(ReadText(config, "interval", "daily"));
      SaveBackupConfig(manager, std::move(config));
      due = true;
    }
  }
  // Run outside the guard: the mutex is recursive, so holding it would not block this thread, but
  // it would keep all others waiting for the whole backup.
  if (due) {
    // The text fields stay empty, so password, folders and e-mail come from the saved settings.
    TBackupRunRequest request;
    request.scheduled = true;
    RunBackup(manager, request);
  }
}

void HandleBackupStatus(TOrvaneManager& manager, const TSuiteCall&, TSuiteReply& reply) {
  reply = BackupStatusReply(manager);
}

void HandleBackupDownload(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  std::string raw = platform::Trim(QueryParam(call.query, "file"));
  // Only the part after the last slash of either kind is used: "a/b/shop.orvbkp" becomes
  // "shop.orvbkp", looked up in the configured folders alone.
  size_t slash = raw.find_last_of("/\\");
  std::string name = slash == std::string::npos ? raw : raw.substr(slash + 1);
  std::string lower = platform::LowerCase(name);
  // ".." is searched for in the whole parameter, not just in the name cut from it. The length test
  // comes before compare because size() - 7 would wrap around for a shorter name.
  if (name.empty() || raw.find("..") != std::string::npos || lower.size() < 7 ||
      lower.compare(lower.size() - 7, 7, ".orvbkp") != 0) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Invalid backup filename.\"}", 422);
    return;
  }
  std::string localFolder, networkFolder;
  {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    ojson config = LoadBackupConfig(manager);
    localFolder = EffectiveLocalFolder(manager, config);
    networkFolder = platform::Trim(ReadText(config, "networkFolder", ""));
  }
  bool fromNetwork = platform::LowerCase(QueryParam(call.query, "source")).find("network") != std::string::npos;
  std::string bytes;
  bool found = false;
  // A request for the network copy does not fall back to the local one, though it does read
  // locally when no network folder is set. Other requests try the local folder first and then the
  // network folder.
  if (fromNetwork && !networkFolder.empty()) {
    found = ReadFileBytes(JoinPath(networkFolder, name), bytes);
  } else {
    found = ReadFileBytes(JoinPath(localFolder, name), bytes);
    if (!found && !networkFolder.empty()) found = ReadFileBytes(JoinPath(networkFolder, name), bytes);
  }
  if (!found) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Backup archive file not found on disk.\"}", 404);
    return;
  }
  ojson answer;
  answer["ok"] = true;
  answer["fileName"] = name;
  answer["sizeBytes"] = static_cast<int64_t>(bytes.size());
  answer["dataBase64"] = Base64Encode(bytes);
  ReplyJson(reply, answer);
}

// Changes only the members present in the call and leaves the rest as stored. The contains() tests
// are required, because operator[] on a const object must not be given a missing key.
void HandleBackupConfig(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  const ojson& in = call.object;
  {
    std::lock_guard<std::recursive_mutex> guard(manager.lock);
    ojson config = LoadBackupConfig(manager);
    if (in.contains("enabled")) config["enabled"] = in["enabled"];
    if (in.contains("interval")) {
      std::string word = platform::LowerCase(platform::Trim(ReadText(in, "interval", "")));
      // An unknown word is stored as "daily", so the settings show the interval that is really
      // used.
      if (word != "hourly" && word != "6hours" && word != "daily" && word != "weekly") word = "daily";
      config["interval"] = word;
    }
    if (in.contains("localFolder")) {
      std::string folder = platform::Trim(ReadText(in, "localFolder", ""));
      config["localFolder"] = folder.empty() ? manager.BackupsDir() : folder;
    }
    // A blank value is stored as such and turns the second copy off.
    if (in.contains("networkFolder")) config["networkFolder"] = platform::Trim(ReadText(in, "networkFolder", ""));
    if (in.contains("remoteCloudEnabled")) config["remoteCloudEnabled"] = in["remoteCloudEnabled"];
    if (in.contains("cloudEmail"))
      config["cloudEmail"] = platform::LowerCase(platform::Trim(ReadText(in, "cloudEmail", "")));
    if (in.contains("passphrase")) {
      std::string password = platform::Trim(ReadText(in, "passphrase", ""));
      // A blank password keeps the stored one, so a form can be saved without typing it again.
      if (!password.empty()) config["passphrase"] = password;
    }
    // Out-of-range counts are pulled to the nearest limit: 1 becomes 3 and 1000 becomes 365.
    if (in.contains("keepCount")) config["keepCount"] = std::clamp(ReadInt(in, "keepCount", kDefaultKeep), 3, 365);
    bool enabled = ReadFlag(config, "enabled", false);
    // Tested on the merged settings, so a password sent in the same call counts. A refusal returns
    // before saving, and none of the call's changes are kept.
    if (enabled && StoredPassword(config).size() < 4) {
      ReplyJson(reply,
                "{\"ok\":false,\"error\":\"Set a backup password (at least 4 characters) before turning on automatic "
                "backups.\"}",
                422);
      return;
    }
    // Every accepted change restarts the countdown, even one that leaves the interval alone. Zero
    // marks that nothing is booked while the schedule is off.
    config["nextBackupEpoch"] = enabled ? NowEpoch() + IntervalSeconds(ReadText(config, "interval", "daily")) : 0;
    SaveBackupConfig(manager, std::move(config));
    if (in.contains("notificationsEnabled")) {
      ojson integrations = manager.LoadIntegrations();
      integrations["notificationsEnabled"] = ReadFlag(in, "notificationsEnabled", true);
      manager.SaveIntegrations(integrations);
    }
  }
  // Built after the lock's scope ends, since it scans folders, and read back from the saved
  // settings, so the caller sees them as trimmed and limited above.
  reply = BackupStatusReply(manager);
}

void HandleBackupPickFolder(TOrvaneManager&, const TSuiteCall& call, TSuiteReply& reply) {
  std::string chosen;
  // Closing the dialog and choosing a blank path give the same "cancelled" answer, which carries
  // no error text.
  if (platform::PickFolder(kPickerTitle, platform::Trim(ReadText(call.object, "initialPath", "")), chosen) &&
      !platform::Trim(chosen).empty()) {
    ojson answer;
    answer["ok"] = true;
    answer["path"] = platform::Trim(chosen);
    ReplyJson(reply, answer);
    return;
  }
  ReplyJson(reply, "{\"ok\":false,\"cancelled\":true}");
}

void HandleBackupRunNow(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply) {
  TBackupRunRequest request;
  // Values are passed on untrimmed; RunBackup does the trimming and takes the saved setting for
  // any that are missing here.
  request.password = ReadText(call.object, "passphrase", "");
  request.localFolder = ReadText(call.object, "localFolder", "");
  request.networkFolder = ReadText(call.object, "networkFolder", "");
  request.cloudEmail = ReadText(call.object, "cloudEmail", "");
  request.forceUpload = ReadFlag(call.object, "uploadToCloud", false);
  request.includeBase64 = ReadFlag(call.object, "downloadBase64", false);
  reply = RunBackup(manager, request);
}

}  // namespace suite
