// A stand-in for the maker's suite service, for tests: a real HTTP server on
// a loopback port that answers the service's calls (support tickets, error
// reports, the update manifest, team sync, the backup vault), records every
// request it receives, and can be told to misbehave. The program under test
// reaches it through real curl, pointed at it by ORVANE_API_BASE
// (PointEnvironment) and, for the vault, by the suite's vault override
// (PointVault).
//
// Built-in answers (anything else: 404 {"ok":false,"error":"Not found."}):
//   POST /api/suite/support-ticket          {"ok":true,"ticket_ref":"TCK-000001"} (numbered)
//   POST /api/suite/error-report            {"ok":true,"received":true}
//   GET  /api/suite/<slug>/update-manifest  the manifest (SetManifest), by default
//                                           version "1.2.0" with no download
//   POST /api/suite/<slug>/cloud-sync/push  {"ok":true,"queued_actions":[...]} (QueueActions);
//                                           "consume_queue" true empties the queue; a room's
//                                           first passkey sticks, another one gets 403
//   POST /api/suite/<slug>/cloud-backup/upload        stores "backup_base64", answers
//                                                     {"ok":true,"backup_id":"BK-1",...}
//   POST /api/suite/<slug>/cloud-backup/status        {"ok":true,"backups":[...]} for the e-mail
//   POST /api/suite/<slug>/cloud-backup/download/<id> {"ok":true,"backup_id",..."backup_base64"}
//   POST /api/suite/<slug>/cloud-backup/delete/<id>   {"ok":true,"deleted":true}
//   The vault keys backups by "email"; the first "vault_proof" seen for an
//   e-mail sticks and another one gets 403; an unknown id gets 404.
//   Any path set with SetReply or ServeFile answers as set (before the above).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

struct MHD_Daemon;
class TOrvaneManager;

namespace testing_support {

// One request as the stand-in received it.
struct TRecordedRequest {
  std::string method;
  std::string path;                            // without the query
  std::string query;                           // raw text after "?"
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // The header's value, or empty text; the name in any case.
  std::string Header(const std::string& name) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  nlohmann::json Json() const;
};

// One backup held by the stand-in vault.
struct TVaultBackup {
  std::string id, email, machineId, filename, deviceName, appVersion, backupBase64, uploadedAt;
};

class TStandInSuiteService {
 public:
  // How every request is answered, whatever its path.
  enum class TMode {
    kNormal,        // the built-in answers
    kFailing,       // 500 {"ok":false,"error":"Service unavailable."}
    kNotFoundHtml,  // 404 with an HTML page, as a web server without the service would
    kEmpty,         // 200 with an empty body
  };

  // Starts listening on a free loopback port.
  TStandInSuiteService();
  // Stops, and gives ORVANE_API_BASE back its earlier value when
  // PointEnvironment set it.
  ~TStandInSuiteService();
  TStandInSuiteService(const TStandInSuiteService&) = delete;
  TStandInSuiteService& operator=(const TStandInSuiteService&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string Base() const;
  // Sets ORVANE_API_BASE to Base() (and NO_PROXY to the loopback names, so
  // that a proxy in the environment is not asked). Call before the manager
  // starts its threads.
  void PointEnvironment();
  // Points the remote backup vault, which never follows ORVANE_API_BASE, at
  // this stand-in too; undone on destruction.
  void PointVault();

  // Every request received so far, oldest first.
  std::vector<TRecordedRequest> Requests() const;
  // Those whose path is exactly `path`.
  std::vector<TRecordedRequest> RequestsTo(const std::string& path) const;
  size_t RequestCount() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void ClearRequests();

  // Misbehaviour.
  void SetMode(TMode mode);
  // Every answer waits this long first (0: at once). Stopping cuts the wait.
  void SetDelay(std::chrono::milliseconds delay);
  // Holds the next `count` requests to `path` before answering them, until
  // ReleaseHeld (other requests are answered as usual). Lets a test act
  // while the program waits for the service.
  void HoldNext(const std::string& path, int count = 1);
  // Waits until `count` requests are being held; false on time-out.
  bool WaitForHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void ReleaseHeld();
  // Stops listening: connections are refused until ComeBack.
  void GoAway();
  // Listens again, on the same port.
  void ComeBack();

  // A fixed answer for one method and path (query ignored), before the
  // built-in answers; also served in kNormal mode only.
  void SetReply(const std::string& method, const std::string& path, int status, const std::string& body,
                const std::string& contentType = "application/json");
  // A redirect (`status` 301 to 308) from one method and path to `location`.
  void SetRedirect(const std::string& method, const std::string& path, int status, const std::string& location);
  // Bytes served to GET `path` with status 200 (for downloads).
  void ServeFile(const std::string& path, const std::string& bytes);
  void ClearReplies();

  // An answer a responder gives.
  struct TAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
  };
  // Asked first for every request in kNormal mode (before SetReply's and
  // the built-in answers); nothing given, the others answer. Other stand-ins
  // serve through it. Called with the stand-in's own lock held.
  using TResponder = std::function<std::optional<TAnswer>(const TRecordedRequest& request)>;
  void SetResponder(TResponder responder);

  // The update manifest's members (replaces the default object).
  void SetManifest(const nlohmann::json& manifest);
  // Actions handed out by the next cloud-sync push.
  void QueueActions(const nlohmann::json& actions);
  // The backups held in the vault, in upload order.
  std::vector<TVaultBackup> VaultBackups() const;

 private:
  struct TReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string location = {};  // a redirect's target
  };
  friend struct TStandInCallbacks;
  bool Listen(uint16_t port);
  void Stop();
  TReply Answer(const TRecordedRequest& request);
  TReply AnswerService(const TRecordedRequest& request);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  MHD_Daemon* daemon_ = nullptr;
  uint16_t port_ = 0;
  bool stopping_ = false;
  TMode mode_ = TMode::kNormal;
  std::chrono::milliseconds delay_{0};
  std::string holdPath_;
  int holdRemaining_ = 0;
  int held_ = 0;
  unsigned holdGeneration_ = 0;
  std::vector<TRecordedRequest> requests_;
  std::map<std::string, TReply> replies_;  // "METHOD path"
  TResponder responder_;
  nlohmann::json manifest_;
  nlohmann::json queuedActions_ = nlohmann::json::array();
  std::map<std::string, std::string> roomPasskeys_;
  std::map<std::string, std::string> vaultProofs_;
  std::vector<TVaultBackup> vault_;
  int ticketCount_ = 0;
  int backupCount_ = 0;
  bool pointedEnvironment_ = false;
  bool pointedVault_ = false;
  std::optional<std::string> oldApiBase_, oldNoProxy_;
};

// Sets up the stand-in before the server (and its suite shell) start, so
// that no background run of the shell ever reaches the real service.
struct TWithStandInService {
  TWithStandInService() {
    service_.PointEnvironment();
    service_.PointVault();
  }
  TStandInSuiteService service_;
};

// The real server on a loopback port whose suite shell talks to the
// stand-in service.
class SuiteServerTest : public TWithStandInService, public ServerTest {
 protected:
  SuiteServerTest();
  TOrvaneManager& Manager();
  // Waits until the BackgroundTick run the shell starts by itself 1.2 s
  // after start-up has ended (its requests to the stand-in included).
  void WaitForStartUpRun();
  // Runs the shell's BackgroundTick once, after the start-up run (so that
  // this one is not turned away as a second run).
  void RunBackgroundTick();

 private:
  std::chrono::steady_clock::time_point started_;
};

}  // namespace testing_support
