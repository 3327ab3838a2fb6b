// The suite shell: the manager that holds the shell's identity, folders and
// JSON data files, runs its background work, and answers the requests under
// "/api/orvane/" through its request hook.
//
// Each service of the shell lives in a file of its own (staff access,
// backups, messaging, payments, hardware, tickets, profile, sync, updates,
// integrations) and works on the manager given to it. Route handlers are
// free functions of the form TSuiteHandler, listed once in the hook's route
// table (hook.cpp) and declared in their service's header.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access_rules.h"
#include "caller.h"
#include "devices.h"
#include "json_members.h"
#include "process.h"
#include "recent_devices.h"
#include "sessions.h"
#include "signin_throttle.h"

namespace suite {

// The shell's version, the application's version too.
constexpr const char* kSuiteVersion = "1.2.0";
// The maker's suite service, used when ORVANE_API_BASE is not set (and
// always by the remote backup vault).
constexpr const char* kDefaultSuiteApiBase = "https://suite.orvanecode.co.ke";
// The MSpace bulk-SMS send address, used when neither ORVANE_MSPACE_URL nor
// the stored "mspaceEndpoint" gives one.
constexpr const char* kDefaultMSpaceUrl = "https://api.mspace.co.ke/smsapi/v2/sendtext";
// The maker's support address (info reply, ticket and error-report replies).
constexpr const char* kSupportEmail = "support@orvanecode.co.ke";
// The brand word whose initial the built-in icon shows.
constexpr const char* kBrandWord = "Orvane";

// The platform word of this build ("linux64"): in the info reply, the user
// agent, tickets, error reports and the update manifest and file names.
const char* PlatformName();

// The one reply text of every unknown suite route.
constexpr const char* kNotAvailableReply = "{\"ok\":false,\"error\":\"Requested action is not available.\"}";

}  // namespace suite

// One request as the hook hands it to a route handler.
struct TSuiteCall {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw text after "?", not decoded
  std::string body;   // the raw body
  // The peer's IP address ("127.0.0.1" for the shop computer itself; empty
  // when unknown, which counts as another device).
  std::string peerAddress;
  // The platform's C2B confirmation callback carrying the shop's key.
  bool callbackAuthenticated = false;
  // The body as a JSON object, parsed once by the router with its depth
  // limit (an empty object when the body is empty, broken, too deep or not
  // an object); the routes that do not read the body see an empty object.
  ojson object = ojson::object();
  // Who is asking (the router works it out once; see caller.h).
  suite::TCaller caller;
  // The right the route needs, when the router has looked it up in its own
  // table or the suite's; unset, the hook looks in the suite's table.
  std::optional<suite::TRight> right;
};

// The call comes from the shop computer itself, not replayed on someone's
// behalf.
inline bool AtShopComputer(const TSuiteCall& call) { return call.caller.shopComputer && !call.caller.replayed; }

// What the hook answers. Handlers set `body` (a JSON text) and, when it is
// not 200, `status`; the content type stays JSON unless a handler says
// otherwise.
struct TSuiteReply {
  bool handled = false;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  int status = 200;
};

class TOrvaneManager;

// A route handler.
using TSuiteHandler = void (*)(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

// One row of the route table: the methods it answers (kGet | kPost ...),
// the exact path, whether the handler receives the parsed body, the
// handler, and the one right a caller needs for it.
struct TSuiteRoute {
  enum : unsigned { kGet = 1, kPost = 2, kDelete = 4 };
  unsigned methods;
  const char* path;
  bool readsBody;
  TSuiteHandler handler;
  suite::TRight right;
};

// The hook's routes in the order they are tried (hook.cpp).
const TSuiteRoute* SuiteRoutes(size_t& count);
// The row answering `method` and `path`, or nullptr.
const TSuiteRoute* FindSuiteRoute(const std::string& method, const std::string& path);

class TOrvaneManager {
 public:
  // Computes the identity, creates the folders "data", "updates" and
  // "backups" under `baseDir` and starts the scheduler thread.
  TOrvaneManager(const std::string& appSlug, const std::string& appName, const std::string& baseDir, uint16_t port);
  // Stops the scheduler and waits for it and for every one-shot thread.
  ~TOrvaneManager();
  TOrvaneManager(const TOrvaneManager&) = delete;
  TOrvaneManager& operator=(const TOrvaneManager&) = delete;

  // --- Identity: written during construction only, read without the lock.
  const std::string appSlug;  // trimmed, lower-cased
  const std::string appName;  // trimmed
  const std::string baseDir;  // always ends in "/"
  // The port the server listens on: the one asked for, until the server
  // finds it taken and binds a later one.
  std::atomic<uint16_t> port;

  // Re-entrant. Guards the fields below and every read-modify-write of a
  // suite data file. Never held across a child process or an outside call.
  std::recursive_mutex lock;

  std::string machineId;   // "OVM-" and 12 upper-case hexadecimal digits
  std::string lanAddress;  // first LAN IPv4 address, else "127.0.0.1"

  // --- Guarded by `lock`.
  std::string updateStatus = "up_to_date";  // up_to_date, checking, downloading, ready_to_restart, offline
  std::string latestVersion = suite::kSuiteVersion;
  std::string releaseNotes;
  std::string pendingUpdate;  // path of a staged update
  std::string updateProblem;  // why the last offered update was not staged; empty when none
  std::string hardwareCache = "{\"printers\":[],\"modems\":[]}";
  bool busy = false;  // a BackgroundTick runs
  // Staff sign-in sessions; marked used by every check, so also by const
  // readers of the manager.
  mutable suite::TSessionTable sessions;
  suite::TSignInThrottle signInThrottle;  // wrong staff PINs, per account and address
  bool signInCountsLoaded = false;        // signInThrottle holds the file's counts
  // The staff configuration as last read, reloaded when its file changes.
  mutable suite::TStaffConfigCache staffConfigCache;

  // --- With a lock of its own: the other devices that used the program in
  // the last ten minutes (noted by the request hook, counted in the info).
  suite::TRecentDevices recentDevices;

  // --- With a lock of its own: the devices paired with this computer, the
  // requests of devices asking to be paired, and whether every device on
  // the network is trusted (devices.cpp).
  suite::TPairedDevices devices{*this};

  const std::string& MachineId() const { return machineId; }
  const std::string& LanAddress() const { return lanAddress; }

  // --- Folders and data files.
  std::string DataFilePath(const std::string& name) const;  // baseDir + "data/" + name
  std::string BackupsDir() const;                           // baseDir + "backups"
  std::string UpdatesDir() const;                           // baseDir + "updates"

  // The JSON file store: the whole file is read and parsed; a missing file,
  // text that does not parse, or a top level of another kind than `def`'s
  // (object or array) gives `def`. Nothing is written back on a read.
  ojson LoadDataFile(const std::string& name, const ojson& def) const;
  // Writes the whole document, two-space indented with CR LF line ends and
  // a final line break, replacing the file in one step. Raises
  // std::runtime_error when the file cannot be written.
  void SaveDataFile(const std::string& name, const ojson& document) const;

  // "orvane_integrations.json": secrets come back in plain form (protected
  // on disk). The default object when there is none (integrations.cpp).
  ojson LoadIntegrations() const;
  void SaveIntegrations(const ojson& integrations) const;

  // "orvane_notifications.json": newest first, at most 25.
  ojson LoadNotifications() const;
  void AddNotification(const std::string& title, const std::string& body, const std::string& kind);
  // Logs the notification and shows it on the desktop when notifications
  // are on or `force` is set; true when it was shown. An empty body does
  // nothing and gives false.
  bool NotifyUser(const std::string& title, const std::string& body, bool force = false,
                  const std::string& kind = "info");

  // "orvane_sms_log.json": newest first, at most 50.
  ojson LoadSmsLog() const;
  void AddSmsLog(const std::string& channel, const std::string& status, const std::string& summary, int recipientCount);

  // --- Background work.
  // Starts a one-shot thread that runs BackgroundTick once, 1.2 s later.
  void StartBackgroundTick();
  // The periodic suite job: ticket re-send, team sync push, update check.
  // Returns at once when another run is in progress. Errors of its steps
  // pass to the caller after `busy` is cleared.
  void BackgroundTick();
  // Extra work done in every BackgroundTick run after its own steps (tests
  // use it to hold a run or make it fail). Set before the runs start.
  std::function<void()> extraTickWork;
  // Runs its argument while no shop request touches the ledger; set by the
  // server before it serves. A restore puts the records in place through it.
  // Unset, the argument simply runs.
  std::function<void(const std::function<void()>& work)> ledgerExclusion;
  // Runs one request through the program's own router, in this process, as
  // a request of `caller` (marked replayed: nothing on the wire can say so),
  // and gives its reply; set by the server when it creates the manager. Team
  // sync replays its actions and reads the state snapshot through it, never
  // through the program's own port. Unset, nothing can be replayed.
  std::function<TSuiteReply(const suite::TCaller& caller, const std::string& method, const std::string& path,
                            const std::string& body)>
      dispatch;

  // --- The request hook (hook.cpp).
  // `peerAddress` and `callbackAuthenticated` are as in TSuiteCall.
  TSuiteReply HandleSuiteRequest(const std::string& method, const std::string& path, const std::string& query,
                                 const std::string& body, const std::string& peerAddress = "",
                                 bool callbackAuthenticated = false);
  // The same, for a caller the router has already identified (and, when
  // `object` is given, the body it has already parsed).
  TSuiteReply HandleSuiteRequest(TSuiteCall call);
  // The "/api/orvane/info" reply, built under `lock` (info.cpp).
  std::string BuildInfo();
  // Opens a plain http or https address in the default browser (hook.cpp).
  bool OpenUrl(const std::string& url);

 private:
  void SchedulerLoop();
  // Waits up to `ms`; true when the manager is stopping.
  bool WaitOrStop(int ms);

  std::mutex threadsMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread scheduler_;
  struct TOneShot {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by threadsMutex_
  };
  std::list<TOneShot> oneShots_;
};

// Helpers the suite's services share.
namespace suite {

using platform::ReadFlag;
using platform::ReadInt;
using platform::ReadNumber;
using platform::ReadText;
using platform::RunProcess;

// Base URL of the suite service: ORVANE_API_BASE (trimmed, one trailing "/"
// or "\" removed) when set, else kDefaultSuiteApiBase. Read at every use.
std::string SuiteApiBase();
// The host name of SuiteApiBase ("suite.example.com").
std::string SuiteApiHost();
// MSpace send address: ORVANE_MSPACE_URL, else the integrations'
// "mspaceEndpoint", else kDefaultMSpaceUrl (each trimmed, one trailing "/"
// or "\" removed).
std::string MSpaceUrl(const ojson& integrations = ojson());

// The machine identifier for a base folder, from the environment.
std::string ComputeMachineId(const std::string& baseDir);

// Text helpers.
std::string Sha256HexLower(const std::string& text);
std::string DigitsOnly(const std::string& text);
std::string MaskSecret(const std::string& text);
std::string UrlEncode(const std::string& text);
std::string XmlEscape(const std::string& text);
std::string NormalizeKenyanPhone(const std::string& text);
// The value of the first "&"-separated piece whose name matches (any case),
// percent-decoded; empty when missing.
std::string QueryParam(const std::string& query, const std::string& name);
// Local time now, "yyyy-mm-dd hh:nn:ss".
std::string NowStamp();

// Secrets kept in data files: protected with the user's key on disk.
// ProtectStoredSecret gives the stored form (empty stays empty; raises
// std::runtime_error when no key can be had). ReadStoredSecret gives the
// plain secret of a stored value: a plain value from an older file is
// returned as it stands; a protected value that cannot be opened reads as
// empty (reported once on standard error).
std::string ProtectStoredSecret(const std::string& plain);
std::string ReadStoredSecret(const std::string& stored);

// Replies.
void ReplyJson(TSuiteReply& reply, const std::string& text, int status = 200);
void ReplyJson(TSuiteReply& reply, const char* text, int status = 200);
void ReplyJson(TSuiteReply& reply, const ojson& document, int status = 200);
// The 404 of a route that is not available.
void ReplyNotAvailable(TSuiteReply& reply);
// A route handler that answers the 404 (for routes not served here).
void HandleNotAvailable(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
