/*
 * Runs an HTTP server on a loopback port that records the requests it gets and answers them in
 * place of the suite service. Each connection has its own thread: Access gathers and records the
 * request, waits where the test asked for a hold or a delay, then calls Answer, which tries the
 * mode, the responder, the fixed replies and last the built-in service. mutex_ guards this state,
 * and changed_ wakes both waiting handlers and waiting tests. Stop sets stopping_ so that waiting
 * handlers leave, and Listen clears it. The fixture at the end lets the manager's start-up run
 * finish before a test triggers a tick.
 */
#include "stand_in_suite_service.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "suite_service.h"
#include "text.h"
#include "uorvane.h"

namespace testing_support {

using json = nlohmann::json;

std::string TRecordedRequest::Header(const std::string& name) const {
  // Keys were stored in lower case by CollectHeader, so the lookup ignores case. An absent header
  // and an empty one both give "".
  auto it = headers.find(platform::LowerCase(name));
  return it == headers.end() ? "" : it->second;
}

// With exceptions off, a body that does not parse gives a discarded value instead of a throw;
// is_object() is false for it, which is what callers test.
json TRecordedRequest::Json() const { return json::parse(body, nullptr, false); }

// The server's callbacks; they reach the stand-in's private parts.
struct TStandInCallbacks {
  struct TContext {
    TRecordedRequest request;
    bool started = false;
  };

  // Runs before Access, and the pointer it returns arrives there as *conCls. The query is taken
  // here, still undecoded, because Access gets the URL without it.
  static void* UriLogger(void*, const char* uri, MHD_Connection*) {
    auto* ctx = new TContext;
    std::string raw = uri ? uri : "";
    auto q = raw.find('?');
    if (q != std::string::npos) ctx->request.query = raw.substr(q + 1);
    return ctx;
  }

  static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    // A header that is sent twice keeps its last value, as the later one overwrites the earlier.
    if (key) (*static_cast<std::map<std::string, std::string>*>(cls))[platform::LowerCase(key)] = value ? value : "";
    return MHD_YES;
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char* uploadData, size_t* uploadSize, void** conCls) {
    auto* self = static_cast<TStandInSuiteService*>(cls);
    auto* ctx = static_cast<TContext*>(*conCls);
    if (!ctx) return MHD_NO;
    // The library calls Access several times for one request: first with the headers alone, then
    // once for each piece of the body, and last with a size of 0. The first call must return
    // without a reply so that the body is still read.
    if (!ctx->started) {
      ctx->started = true;
      ctx->request.method = method ? method : "";
      ctx->request.path = url ? url : "";
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &ctx->request.headers);
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      // The piece is only valid during this call, so it is copied. Setting the size to 0 tells the
      // library that all of it was taken.
      ctx->request.body.append(uploadData, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    TStandInSuiteService::TReply reply;
    {
      std::unique_lock<std::mutex> lock(self->mutex_);
      // Recorded before any hold, delay or failing mode, so a test can see that a request has
      // arrived while its reply is still outstanding.
      self->requests_.push_back(ctx->request);
      self->changed_.notify_all();
      if (self->holdRemaining_ > 0 && ctx->request.path == self->holdPath_) {
        --self->holdRemaining_;
        ++self->held_;
        self->changed_.notify_all();
        // A held request leaves when the generation differs from the one it saw on entry. If it
        // enters at 3, ReleaseHeld makes it 4 and lets it go, even if a new HoldNext is set before
        // this thread wakes. A plain flag would have to be reset and could be missed.
        const unsigned generation = self->holdGeneration_;
        self->changed_.wait(lock,
                            [self, generation] { return self->stopping_ || self->holdGeneration_ != generation; });
        --self->held_;
      }
      // Waiting on changed_ gives up the mutex, so other requests go on, and Stop can cut the
      // delay short. Other notifications do not end it, because the predicate looks at stopping_
      // alone.
      if (self->delay_.count() > 0) self->changed_.wait_for(lock, self->delay_, [self] { return self->stopping_; });
      // Closes the connection without a reply, so the client sees a broken connection and not an
      // HTTP error.
      if (self->stopping_) return MHD_NO;
      // Chosen after the waits, so a mode or reply that the test sets while the request is held
      // applies to it.
      reply = self->Answer(ctx->request);
    }
    // The library must copy the body: reply is a local and is gone before the response has been
    // sent.
    MHD_Response* response =
        MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
    if (!reply.location.empty()) MHD_add_response_header(response, "Location", reply.location.c_str());
    MHD_Result ret = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // Drops only this function's reference; the queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return ret;
  }

  // Called when a request ends, whether it was answered or broken off, so this is where the
  // context made in UriLogger is freed.
  static void Completed(void*, MHD_Connection*, void** conCls, MHD_RequestTerminationCode) {
    delete static_cast<TContext*>(*conCls);
    *conCls = nullptr;
  }
};

TStandInSuiteService::TStandInSuiteService() {
  manifest_ = {{"latest_version", "1.2.0"}, {"release_notes", ""}, {"binary_update_url", ""}, {"binary_sha256", ""}};
  if (!Listen(0)) throw std::runtime_error("the stand-in suite service did not start");
}

TStandInSuiteService::~TStandInSuiteService() {
  // Comes first because the server's threads use the members; they must have ended before those
  // are destroyed.
  Stop();
  if (pointedVault_) suite::OverrideVaultBase(std::nullopt);
  if (pointedEnvironment_) {
    auto restore = [](const char* name, const std::optional<std::string>& value) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    };
    restore("ORVANE_API_BASE", oldApiBase_);
    restore("NO_PROXY", oldNoProxy_);
  }
}

bool TStandInSuiteService::Listen(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    // Cleared before the daemon starts, since a request may arrive at once and would be dropped if
    // stopping_ were still true from an earlier Stop.
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = false;
  }
  // One thread for each connection lets a held request block without stopping the others. Address
  // reuse lets ComeBack bind the same port soon after GoAway.
  MHD_Daemon* daemon =
      MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, port, nullptr, nullptr,
                       &TStandInCallbacks::Access, this, MHD_OPTION_SOCK_ADDR, &addr,
                       MHD_OPTION_LISTENING_ADDRESS_REUSE, static_cast<unsigned>(1), MHD_OPTION_URI_LOG_CALLBACK,
                       &TStandInCallbacks::UriLogger, this, MHD_OPTION_NOTIFY_COMPLETED, &TStandInCallbacks::Completed,
                       this, MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(60), MHD_OPTION_END);
  if (!daemon) return false;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  std::lock_guard<std::mutex> guard(mutex_);
  daemon_ = daemon;
  // Holds the port really bound, also when 0 was asked for; Base() and ComeBack rely on it.
  if (info) port_ = info->port;
  return true;
}

void TStandInSuiteService::Stop() {
  MHD_Daemon* daemon = nullptr;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    changed_.notify_all();
    // Taken out under the lock, so a second Stop, such as the destructor's after GoAway, finds
    // null and does nothing.
    daemon = daemon_;
    daemon_ = nullptr;
  }
  // Must run without mutex_: it waits for the connection threads, and those need the mutex to wake
  // and leave.
  if (daemon) MHD_stop_daemon(daemon);
}

std::string TStandInSuiteService::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TStandInSuiteService::PointEnvironment() {
  if (!pointedEnvironment_) {
    const char* base = std::getenv("ORVANE_API_BASE");
    const char* noProxy = std::getenv("NO_PROXY");
    if (base) oldApiBase_ = base;
    if (noProxy) oldNoProxy_ = noProxy;
    pointedEnvironment_ = true;
  }
  setenv("ORVANE_API_BASE", Base().c_str(), 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

void TStandInSuiteService::PointVault() {
  suite::OverrideVaultBase(Base());
  pointedVault_ = true;
}

std::vector<TRecordedRequest> TStandInSuiteService::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

std::vector<TRecordedRequest> TStandInSuiteService::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<TRecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t TStandInSuiteService::RequestCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_.size();
}

// Counts what has been recorded since the last ClearRequests, not what arrives after the call:
// with 3 recorded, waiting for 3 returns true at once. False means the time ran out.
bool TStandInSuiteService::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void TStandInSuiteService::ClearRequests() {
  std::lock_guard<std::mutex> guard(mutex_);
  requests_.clear();
}

void TStandInSuiteService::SetMode(TMode mode) {
  std::lock_guard<std::mutex> guard(mutex_);
  mode_ = mode;
}

void TStandInSuiteService::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(mutex_);
  delay_ = delay;
}

// One path can be held at a time; a new call replaces the path and the count. Requests already
// waiting stay held until ReleaseHeld or Stop.
void TStandInSuiteService::HoldNext(const std::string& path, int count) {
  std::lock_guard<std::mutex> guard(mutex_);
  holdPath_ = path;
  holdRemaining_ = count;
}

bool TStandInSuiteService::WaitForHeld(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // held_ is the number waiting at this moment, not a total, so released requests no longer count.
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

void TStandInSuiteService::ReleaseHeld() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Also cancels holds not yet used: after HoldNext with 3 and one request held, the next two pass
  // freely.
  holdRemaining_ = 0;
  ++holdGeneration_;
  changed_.notify_all();
}

void TStandInSuiteService::GoAway() { Stop(); }

void TStandInSuiteService::ComeBack() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Still listening, so there is nothing to do. Otherwise the same port is used again, which
    // keeps addresses already given out valid; recorded requests and stored backups are kept as
    // well.
    if (daemon_) return;
  }
  if (!Listen(port_)) throw std::runtime_error("the stand-in suite service could not listen again");
}

void TStandInSuiteService::SetRedirect(const std::string& method, const std::string& path, int status,
                                       const std::string& location) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Shares its key with SetReply, for example "GET /file", so the later of the two calls wins.
  replies_[method + " " + path] = TReply{status, "", "text/plain", location};
}

void TStandInSuiteService::SetReply(const std::string& method, const std::string& path, int status,
                                    const std::string& body, const std::string& contentType) {
  std::lock_guard<std::mutex> guard(mutex_);
  replies_[method + " " + path] = TReply{status, body, contentType};
}

void TStandInSuiteService::ServeFile(const std::string& path, const std::string& bytes) {
  SetReply("GET", path, 200, bytes, "application/octet-stream");
}

void TStandInSuiteService::ClearReplies() {
  std::lock_guard<std::mutex> guard(mutex_);
  replies_.clear();
}

// The responder is called with mutex_ held, and that mutex is not recursive, so it must not call
// back into this object's locking methods. Returning no value passes the request on to the fixed
// replies.
void TStandInSuiteService::SetResponder(TResponder responder) {
  std::lock_guard<std::mutex> guard(mutex_);
  responder_ = std::move(responder);
}

void TStandInSuiteService::SetManifest(const json& manifest) {
  std::lock_guard<std::mutex> guard(mutex_);
  manifest_ = manifest;
}

void TStandInSuiteService::QueueActions(const json& actions) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& a : actions) queuedActions_.push_back(a);
}

std::vector<TVaultBackup> TStandInSuiteService::VaultBackups() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return vault_;
}

// Called with mutex_ held.
TStandInSuiteService::TReply TStandInSuiteService::Answer(const TRecordedRequest& request) {
  // The failing modes come before everything else, so they also override a responder and fixed
  // replies.
  switch (mode_) {
    case TMode::kFailing:
      return TReply{500, R"({"ok":false,"error":"Service unavailable."})"};
    case TMode::kNotFoundHtml:
      return TReply{404,
                    "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
                    "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p></body></html>\n",
                    "text/html; charset=utf-8"};
    case TMode::kEmpty:
      return TReply{200, "", "application/json"};
    case TMode::kNormal:
      break;
  }
  if (responder_) {
    if (std::optional<TAnswer> answer = responder_(request))
      return TReply{answer->status, answer->body, answer->contentType};
  }
  // The path has no query string, so a reply fixed for "GET /file" also serves "/file?x=1".
  auto fixed = replies_.find(request.method + " " + request.path);
  if (fixed != replies_.end()) return fixed->second;
  return AnswerService(request);
}

namespace {

std::string Text(const json& object, const char* name) {
  if (!object.is_object()) return "";
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string NowUtc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// Called with mutex_ held.
TStandInSuiteService::TReply TStandInSuiteService::AnswerService(const TRecordedRequest& request) {
  auto reply = [](int status, const json& body) { return TReply{status, body.dump()}; };
  const json notFound = {{"ok", false}, {"error", "Not found."}};
  const std::string prefix = "/api/suite/";
  if (!platform::StartsWith(request.path, prefix)) return reply(404, notFound);
  const std::string rest = request.path.substr(prefix.size());
  const json body = request.Json();
  const bool post = request.method == "POST";
  // Refused before any counter or store changes. Other POST paths without a slash skip this and
  // end as 404.
  if (post && (!body.is_object()))
    if (rest == "support-ticket" || rest == "error-report" || rest.find('/') != std::string::npos)
      return reply(400, {{"ok", false}, {"error", "Invalid JSON body."}});

  if (rest == "support-ticket" && post) {
    char ref[32];
    // Counted up before use, so the first ticket is "TCK-000001".
    std::snprintf(ref, sizeof ref, "TCK-%06d", ++ticketCount_);
    return reply(200, {{"ok", true}, {"ticket_ref", ref}, {"message", "Ticket received."}});
  }
  if (rest == "error-report" && post) return reply(200, {{"ok", true}, {"received", true}});

  // Calls under an application's slug.
  auto slash = rest.find('/');
  if (slash == std::string::npos) return reply(404, notFound);
  // For "shop/cloud-sync/push" the call is "cloud-sync/push". The slug is not looked at again, so
  // all applications share one manifest, one set of rooms and one vault.
  const std::string call = rest.substr(slash + 1);

  if (call == "update-manifest" && request.method == "GET") return reply(200, manifest_);

  if (call == "cloud-sync/push" && post) {
    const std::string room = Text(body, "room_code"), passkey = Text(body, "passkey");
    // The first push to a room sets its passkey; later pushes must send the same one.
    auto known = roomPasskeys_.find(room);
    if (known != roomPasskeys_.end() && known->second != passkey)
      return reply(403, {{"ok", false}, {"error", "Wrong passkey for this room."}});
    roomPasskeys_[room] = passkey;
    // The reply copies the queue before it is emptied. Without consume_queue the same actions are
    // sent again on the next push, whatever the room.
    json out = {{"ok", true}, {"queued_actions", queuedActions_}};
    if (body.value("consume_queue", false)) queuedActions_ = json::array();
    return reply(200, out);
  }

  const std::string vault = "cloud-backup/";
  if (platform::StartsWith(call, vault) && post) {
    const std::string action = call.substr(vault.size());
    const std::string email = Text(body, "email"), proof = Text(body, "vault_proof");
    if (email.empty() || proof.empty())
      return reply(422, {{"ok", false}, {"error", "E-mail and vault proof are required."}});
    auto known = vaultProofs_.find(email);
    if (known != vaultProofs_.end() && known->second != proof)
      return reply(403, {{"ok", false}, {"error", "Vault proof does not match."}});
    // The first proof sent for an e-mail becomes the one that later calls must match, whatever the
    // action, even a status query.
    vaultProofs_[email] = proof;
    auto describe = [](const TVaultBackup& b) {
      return json{{"id", b.id},
                  {"filename", b.filename},
                  {"device_name", b.deviceName},
                  {"app_version", b.appVersion},
                  {"machine_id", b.machineId},
                  {"size_bytes", b.backupBase64.size()},
                  {"uploaded_at", b.uploadedAt}};
    };
    if (action == "upload") {
      TVaultBackup b;
      b.backupBase64 = Text(body, "backup_base64");
      if (b.backupBase64.empty()) return reply(422, {{"ok", false}, {"error", "No backup received."}});
      // The counter does not go back on a delete, so an id is not given out twice.
      b.id = "BK-" + std::to_string(++backupCount_);
      b.email = email;
      b.machineId = Text(body, "machine_id");
      b.filename = Text(body, "filename");
      b.deviceName = Text(body, "device_name");
      b.appVersion = Text(body, "app_version");
      b.uploadedAt = NowUtc();
      vault_.push_back(b);
      json out = describe(b);
      out["ok"] = true;
      out["backup_id"] = b.id;
      return reply(200, out);
    }
    if (action == "status") {
      // Lists this e-mail's backups in upload order, described without their content; that comes
      // only with a download.
      json list = json::array();
      for (const auto& b : vault_)
        if (b.email == email) list.push_back(describe(b));
      return reply(200, {{"ok", true}, {"backups", list}});
    }
    for (const char* verb : {"download/", "delete/"}) {
      if (!platform::StartsWith(action, verb)) continue;
      const std::string id = action.substr(std::string(verb).size());
      for (auto it = vault_.begin(); it != vault_.end(); ++it) {
        // Both must match, so another e-mail's backup gets the same 404 as an unknown id.
        if (it->id != id || it->email != email) continue;
        if (std::string(verb) == "delete/") {
          // Erasing invalidates the iterator, so the loop must be left here; id is a separate copy
          // and can still go into the reply.
          vault_.erase(it);
          return reply(200, {{"ok", true}, {"deleted", true}, {"backup_id", id}});
        }
        json out = describe(*it);
        out["ok"] = true;
        out["backup_id"] = id;
        out["backup_base64"] = it->backupBase64;
        return reply(200, out);
      }
      return reply(404, {{"ok", false}, {"error", "Backup not found."}});
    }
  }
  return reply(404, notFound);
}

SuiteServerTest::SuiteServerTest() : started_(std::chrono::steady_clock::now()) {}

TOrvaneManager& SuiteServerTest::Manager() { return *api_->Manager(); }

void SuiteServerTest::WaitForStartUpRun() {
  // The start-up run begins 1.2 s after the manager was made.
  std::this_thread::sleep_until(started_ + std::chrono::milliseconds(1400));
  TOrvaneManager& m = Manager();
  for (;;) {
    {
      // The lock is released before each sleep, so the run can take it and finish. There is no
      // time limit here.
      std::lock_guard<std::recursive_mutex> guard(m.lock);
      if (!m.busy) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SuiteServerTest::RunBackgroundTick() {
  // Keeps the tick from overlapping the start-up run.
  WaitForStartUpRun();
  Manager().BackgroundTick();
}

}  // namespace testing_support
