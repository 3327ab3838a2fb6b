// The manager's identity, folders and JSON data files.
#include <stdexcept>

#include "leftovers.h"
#include "network.h"
#include "notify.h"
#include "paths.h"
#include "secure_files.h"
#include "text.h"
#include "uorvane.h"

namespace suite {

const char* PlatformName() { return "linux64"; }

}  // namespace suite

// The body reads this->baseDir because a plain baseDir there means the parameter, which may lack
// the trailing separator that the path helpers below rely on when they append names.
TOrvaneManager::TOrvaneManager(const std::string& appSlug, const std::string& appName, const std::string& baseDir,
                               uint16_t port)
    : appSlug(platform::LowerCase(platform::Trim(appSlug))),
      appName(platform::Trim(appName)),
      baseDir(platform::WithTrailingSeparator(baseDir)),
      port(port) {
  machineId = suite::ComputeMachineId(this->baseDir);
  lanAddress = platform::LanIPv4Address();
  for (const char* folder : {"data", "updates", "backups"}) platform::ForceDirectories(this->baseDir + folder);
  platform::TidyFoldersAtStart(this->baseDir);
  // Started last: the loop may run at once on its own thread, so the identity fields must be set
  // and the folders made by then.
  scheduler_ = std::thread([this] { SchedulerLoop(); });
}

std::string TOrvaneManager::DataFilePath(const std::string& name) const { return baseDir + "data/" + name; }
std::string TOrvaneManager::BackupsDir() const { return baseDir + "backups"; }
std::string TOrvaneManager::UpdatesDir() const { return baseDir + "updates"; }

// `def` is both the fallback and the expected shape: an array default accepts an array, other
// defaults accept an object. Text that can't be parsed yields a discarded value, which is neither,
// so it falls back to `def` like an unreadable file.
ojson TOrvaneManager::LoadDataFile(const std::string& name, const ojson& def) const {
  std::string text;
  if (!platform::ReadWholeFile(DataFilePath(name), text)) return def;
  ojson parsed = ojson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (def.is_array() ? parsed.is_array() : parsed.is_object()) return parsed;
  return def;
}

void TOrvaneManager::SaveDataFile(const std::string& name, const ojson& document) const {
  // With the replace handler, bytes that are not valid UTF-8 become a replacement character; the
  // default handler would throw and lose the save.
  const std::string pretty = document.dump(2, ' ', false, ojson::error_handler_t::replace);
  std::string text;
  text.reserve(pretty.size() + pretty.size() / 16 + 2);
  // Line breaks inside strings are escaped, so every "\n" here is a line end.
  for (char c : pretty) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  text += "\r\n";
  // Written beside and renamed over the old file (a failed write leaves the
  // old file whole), readable by the shop's user only.
  if (!platform::WritePrivateFile(DataFilePath(name), text)) throw std::runtime_error("Could not write " + name);
}

ojson TOrvaneManager::LoadNotifications() const { return LoadDataFile("orvane_notifications.json", ojson::array()); }

// The lock spans load, insert and save, so that two callers can't overwrite each other's entry.
// The mutex is recursive, so a thread that already holds it may call this.
void TOrvaneManager::AddNotification(const std::string& title, const std::string& body, const std::string& kind) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  ojson list = LoadNotifications();
  ojson entry = {{"createdAt", suite::NowStamp()}, {"title", title}, {"body", body}, {"kind", kind}};
  // Newest first, so trimming from the end drops the oldest: with 25 stored, the new entry makes
  // 26 and the last one goes.
  list.insert(list.begin(), std::move(entry));
  while (list.size() > 25) list.erase(list.end() - 1);
  SaveDataFile("orvane_notifications.json", list);
}

ojson TOrvaneManager::LoadSmsLog() const { return LoadDataFile("orvane_sms_log.json", ojson::array()); }

// Works like AddNotification, under the same lock, but keeps 50 entries.
void TOrvaneManager::AddSmsLog(const std::string& channel, const std::string& status, const std::string& summary,
                               int recipientCount) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  ojson list = LoadSmsLog();
  ojson entry = {{"createdAt", suite::NowStamp()},
                 {"channel", channel},
                 {"recipients", recipientCount},
                 {"status", status},
                 {"summary", summary}};
  list.insert(list.begin(), std::move(entry));
  while (list.size() > 50) list.erase(list.end() - 1);
  SaveDataFile("orvane_sms_log.json", list);
}

// The result tells about the desktop popup alone: with popups switched off and no `force`, the
// notification is still stored and false comes back. An empty body stores nothing.
bool TOrvaneManager::NotifyUser(const std::string& title, const std::string& body, bool force,
                                const std::string& kind) {
  std::string t = platform::Trim(title);
  const std::string b = platform::Trim(body);
  if (t.empty()) t = appName;
  if (b.empty()) return false;
  bool enabled = true;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    enabled = suite::ReadFlag(LoadIntegrations(), "notificationsEnabled", true);
  }
  AddNotification(t, b, kind);
  if (!force && !enabled) return false;
  return platform::ShowDesktopNotification(appName, t, b, 4500);
}
