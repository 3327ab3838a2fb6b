// The server thread: binds the HTTP server from its port upward and serves
// until stopped. Every connection gets a thread of its own.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "c2b_key.h"
#include "daraja_pull.h"
#include "endpoints.h"
#include "network.h"
#include "paths.h"
#include "replay.h"
#include "report_scratch.h"
#include "request_guard.h"
#include "stk_prompts.h"
#include "text.h"
#include "uapi.h"
#include "ui_files.h"
#include "updates.h"

using SteadyClock = std::chrono::steady_clock;

namespace {

// The client's IP address as text ("" when unknown).
std::string AddressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (sa && sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa && sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

}  // namespace

// Every open connection: who may be served, and which connections hold a
// connection thread without making progress (headers that never finish, or a
// body that trickles in), so that the server thread can cut them off.
// Silence alone is ended by the server's own idle time-out. Also the budget
// of bodies being received at once.
struct TConnectionWatch {
  enum class TStage { kHeaders, kBody, kHandling };
  struct TEntry {
    int fd = -1;
    std::string address;
    bool loopback = false;
    bool refused = false;  // over a connection limit: answered 503 at once
    TStage stage = TStage::kHeaders;
    SteadyClock::time_point since;  // the stage began
    uint64_t bodyBytes = 0;
    bool cut = false;
  };

  explicit TConnectionWatch(const TServerLimits& limits) : limits(limits) {}

  const TServerLimits& limits;
  // Tests of other devices: the address every connection is taken to come
  // from when set (the server's peer override).
  std::function<std::string()> peerOverride;
  std::mutex mutex;
  std::list<TEntry> entries;
  std::map<std::string, unsigned> perAddress;  // served connections of each address
  unsigned served = 0;                         // all served connections
  unsigned servedOthers = 0;                   // served connections not from loopback
  unsigned refused = 0;
  uint64_t bodiesInFlight = 0;                         // body bytes received and not yet let go
  std::map<std::string, uint64_t> bodyBytesByAddress;  // the same, per address

  // Whether a new connection from `address` would be served (caller holds
  // the mutex). This computer's own clients are held back only by the total.
  bool WouldServe(const std::string& address, bool loopback) const {
    if (served >= limits.connectionLimit) return false;
    if (loopback) return true;
    const unsigned othersLimit =
        limits.connectionLimit > limits.loopbackReserve ? limits.connectionLimit - limits.loopbackReserve : 0;
    auto it = perAddress.find(address);
    return servedOthers < othersLimit && (it == perAddress.end() || it->second < limits.perAddressLimit);
  }
  // At accept: false closes the connection at once, when it would be refused
  // and every refusal slot is taken.
  bool MayAccept(const std::string& address) {
    std::lock_guard<std::mutex> guard(mutex);
    return WouldServe(address, platform::IsLoopbackAddress(address)) || refused < limits.refusalSlots;
  }
  TEntry* Add(int fd, const std::string& peer) {
    const std::string overridden = peerOverride ? peerOverride() : std::string();
    const std::string& address = overridden.empty() ? peer : overridden;
    std::lock_guard<std::mutex> guard(mutex);
    TEntry entry;
    entry.fd = fd;
    entry.address = address;
    entry.loopback = platform::IsLoopbackAddress(address);
    entry.since = SteadyClock::now();
    if (WouldServe(address, entry.loopback)) {
      ++served;
      if (!entry.loopback) {
        ++servedOthers;
        ++perAddress[address];
      }
    } else {
      entry.refused = true;
      ++refused;
    }
    entries.push_back(entry);
    return &entries.back();
  }
  void Remove(TEntry* entry) {
    std::lock_guard<std::mutex> guard(mutex);
    if (entry->refused) {
      --refused;
    } else {
      --served;
      if (!entry->loopback) {
        --servedOthers;
        auto it = perAddress.find(entry->address);
        if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
      }
    }
    entries.remove_if([entry](const TEntry& e) { return &e == entry; });
  }
  void Enter(TEntry* entry, TStage stage) {
    std::lock_guard<std::mutex> guard(mutex);
    entry->stage = stage;
    entry->since = SteadyClock::now();
    entry->bodyBytes = 0;
  }
  void AddBody(TEntry* entry, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    entry->bodyBytes += bytes;
  }
  // The body allowance counts the bytes of bodies actually received. Each
  // address other than loopback may hold its share of it; a part of it is
  // kept for this computer's own clients and for small bodies, so that large
  // uploads from the network never starve the counter.
  bool Fits(const std::string& address, bool privileged, uint64_t bytes) const {
    const uint64_t pool =
        privileged
            ? limits.bodyBudgetBytes
            : (limits.bodyBudgetBytes > limits.bodyReserveBytes ? limits.bodyBudgetBytes - limits.bodyReserveBytes : 0);
    if (bytes > pool || bodiesInFlight > pool - bytes) return false;
    if (platform::IsLoopbackAddress(address)) return true;
    auto it = bodyBytesByAddress.find(address);
    const uint64_t mine = it == bodyBytesByAddress.end() ? 0 : it->second;
    return bytes <= limits.perAddressBodyBytes && mine <= limits.perAddressBodyBytes - bytes;
  }
  // Whether a body of `bytes` would fit now (nothing taken).
  bool WouldFit(const std::string& address, bool privileged, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    return Fits(address, privileged, bytes);
  }
  // Takes `bytes` of the allowance for a body from `address`; false when it
  // would run over.
  bool Reserve(const std::string& address, bool privileged, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!Fits(address, privileged, bytes)) return false;
    bodiesInFlight += bytes;
    bodyBytesByAddress[address] += bytes;
    return true;
  }
  void Release(const std::string& address, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    bodiesInFlight -= std::min(bytes, bodiesInFlight);
    auto it = bodyBytesByAddress.find(address);
    if (it == bodyBytesByAddress.end()) return;
    it->second -= std::min(bytes, it->second);
    if (it->second == 0) bodyBytesByAddress.erase(it);
  }
  // Shuts down the sockets of connections past their limits; the connection
  // thread then sees the end of its input and closes the connection. Entries
  // leave the list before their socket is closed, so no fd here is stale.
  void Sweep() {
    std::lock_guard<std::mutex> guard(mutex);
    const auto now = SteadyClock::now();
    // A refused connection that sends no request soon gives its slot back.
    const double refusedGrace = std::min(2.0, static_cast<double>(limits.headerTimeoutSeconds));
    for (TEntry& e : entries) {
      if (e.cut) continue;
      const double seconds = std::chrono::duration<double>(now - e.since).count();
      bool overdue = false;
      if (e.stage == TStage::kHeaders) {
        overdue = seconds > (e.refused ? refusedGrace : limits.headerTimeoutSeconds);
      } else if (e.stage == TStage::kBody) {
        overdue = seconds > limits.maxBodySeconds ||
                  (seconds > limits.minRateAfterSeconds &&
                   static_cast<double>(e.bodyBytes) < seconds * limits.minBodyBytesPerSecond);
      }
      if (overdue) {
        shutdown(e.fd, SHUT_RDWR);
        e.cut = true;
      }
    }
  }
};

TReplyFile::~TReplyFile() {
  if (fd >= 0) close(fd);
}

namespace {

using TStage = TConnectionWatch::TStage;

// Per-request state kept between the calls MHD makes for one request.
struct TRequestContext {
  std::string rawUri;
  std::string body;
  bool started = false;
  bool tooLarge = false;
  uint64_t limit = 0;          // the largest body this request may carry
  uint64_t reserved = 0;       // bytes taken from the body allowance (those received)
  std::string address;         // whose allowance they count against
  std::shared_ptr<void> hold;  // the reply's, kept until it has been sent
  bool privileged = false;     // loopback, or a body declared under the small-body size
};

// No C++ exception may unwind through the server's C code: every callback
// below catches all of them. A request whose context could not be made is
// closed without a reply (AccessHandler sees no context).
void* UriLogger(void*, const char* uri, MHD_Connection*) noexcept {
  try {
    auto ctx = std::make_unique<TRequestContext>();
    ctx->rawUri = uri ? uri : "";
    return ctx.release();
  } catch (...) {
    return nullptr;
  }
}

TConnectionWatch::TEntry* WatchEntry(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<TConnectionWatch::TEntry*>(info->socket_context) : nullptr;
}

void RequestCompleted(void* cls, MHD_Connection* connection, void** conCls, MHD_RequestTerminationCode) noexcept {
  auto* watch = static_cast<TConnectionWatch*>(cls);
  auto* ctx = static_cast<TRequestContext*>(*conCls);
  try {
    if (ctx) watch->Release(ctx->address, ctx->reserved);
  } catch (...) {
  }
  delete ctx;
  *conCls = nullptr;
  // A kept-alive connection waits for the headers of its next request.
  try {
    if (auto* entry = WatchEntry(connection)) watch->Enter(entry, TStage::kHeaders);
  } catch (...) {
  }
}

std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info ? AddressText(info->client_addr) : std::string();
}

MHD_Result AcceptPolicy(void* cls, const sockaddr* addr, socklen_t) noexcept {
  try {
    return static_cast<TConnectionWatch*>(cls)->MayAccept(AddressText(addr)) ? MHD_YES : MHD_NO;
  } catch (...) {
    return MHD_NO;
  }
}

void ConnectionNotice(void* cls, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) noexcept {
  auto* watch = static_cast<TConnectionWatch*>(cls);
  try {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      *socketContext = nullptr;
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      *socketContext = info ? watch->Add(info->connect_fd, ClientAddress(connection)) : nullptr;
    } else if (*socketContext) {
      auto* entry = static_cast<TConnectionWatch::TEntry*>(*socketContext);
      *socketContext = nullptr;
      watch->Remove(entry);
    }
  } catch (...) {
  }
}

// The request's headers, and whether every one of them could be kept.
struct THeaderCollector {
  std::map<std::string, std::string>* headers;
  bool failed = false;
};

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) noexcept {
  auto* collector = static_cast<THeaderCollector*>(cls);
  try {
    if (key) (*collector->headers)[platform::LowerCase(key)] = value ? value : "";
    return MHD_YES;
  } catch (...) {
    collector->failed = true;
    return MHD_NO;
  }
}

MHD_Result CollectHeaderName(void* cls, MHD_ValueKind, const char* key, const char*) noexcept {
  try {
    if (key) static_cast<std::vector<std::string>*>(cls)->push_back(key);
    return MHD_YES;
  } catch (...) {
    return MHD_NO;
  }
}

void FreeReplyText(void* text) { delete static_cast<std::string*>(text); }

// Hands the reply to the server without copying it: large reports run to
// hundreds of megabytes, and those come from a scratch file.
MHD_Result Queue(MHD_Connection* connection, TApiReply& reply) {
  MHD_Response* response = nullptr;
  if (reply.file) {
    response = MHD_create_response_from_fd64(reply.file->size, reply.file->fd);
    if (!response) return MHD_NO;
    reply.file->fd = -1;  // the response closes it
  } else {
    auto* text = new std::string(reply.raw ? std::move(reply.rawBody) : api::DumpJson(reply.body));
    response = MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(), &FreeReplyText, text);
    if (!response) {
      delete text;
      return MHD_NO;
    }
  }
  if (!reply.contentType.empty()) MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result ret = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return ret;
}

// A refusal before the body is read; the connection closes after it.
MHD_Result Refuse(MHD_Connection* connection, int status, const std::string& message) {
  TApiReply reply;
  TTendaroApiThread::SendJson(reply, "{\"ok\":false,\"error\":\"" + api::JsonEscape(message) + "\"}", status);
  if (status == 503) reply.headers["Retry-After"] = "2";
  return Queue(connection, reply);
}

const char* const kTooLarge = "Request body too large.";
const char* const kBusy = "The server is busy. Try again in a moment.";

// The first call for a request, headers only: refuses at once what must not
// be read. Returns MHD_YES to go on reading the body.
MHD_Result Admit(TTendaroApiThread* api, TConnectionWatch* watch, TConnectionWatch::TEntry* entry,
                 MHD_Connection* connection, const char* url, TRequestContext* ctx) {
  ctx->started = true;
  if (entry && entry->refused) {
    watch->Enter(entry, TStage::kHandling);
    return Refuse(connection, 503, kBusy);
  }
  std::vector<std::string> names;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeaderName, &names);
  std::string refusal;
  if (!api::CheckHeaderCopies(names, refusal)) {
    if (entry) watch->Enter(entry, TStage::kHandling);
    return Refuse(connection, 400, refusal);
  }
  ctx->limit = api->BodyLimit(url ? url : "");
  ctx->address = entry ? entry->address : ClientAddress(connection);
  ctx->privileged = platform::IsLoopbackAddress(ctx->address);
  if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    const unsigned long long declared = std::strtoull(length, nullptr, 10);
    if (declared > ctx->limit) {
      ctx->tooLarge = true;
      if (entry) watch->Enter(entry, TStage::kHandling);
      return Refuse(connection, 413, kTooLarge);
    }
    ctx->privileged = ctx->privileged || declared < api->Limits().smallBodyBytes;
    // Only what arrives is counted; a body that could not fit even now is
    // turned away before it is read.
    if (declared > 0 && !watch->WouldFit(ctx->address, ctx->privileged, declared)) {
      if (entry) watch->Enter(entry, TStage::kHandling);
      return Refuse(connection, 503, kBusy);
    }
    ctx->body.reserve(std::min<unsigned long long>(declared, api->Limits().smallBodyBytes));
  }
  if (entry) watch->Enter(entry, TStage::kBody);
  return MHD_YES;
}

MHD_Result HandleAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                        const char* uploadData, size_t* uploadSize, void** conCls) {
  auto* api = static_cast<TTendaroApiThread*>(cls);
  auto* ctx = static_cast<TRequestContext*>(*conCls);
  if (!ctx) return MHD_NO;
  TConnectionWatch::TEntry* entry = WatchEntry(connection);
  TConnectionWatch* watch = api->Watch();

  if (!ctx->started) return Admit(api, watch, entry, connection, url, ctx);

  if (*uploadSize != 0) {
    if (ctx->tooLarge) return MHD_NO;  // already answered
    if (entry) watch->AddBody(entry, *uploadSize);
    const uint64_t total = ctx->body.size() + *uploadSize;
    if (total > ctx->limit) {
      // A body sent without a length (chunked) that outgrows the limit: the
      // reading stops here and the connection is closed.
      ctx->tooLarge = true;
      ctx->body.clear();
      ctx->body.shrink_to_fit();
      return MHD_NO;
    }
    if (total > ctx->reserved) {
      // The allowance is taken as the body arrives.
      if (total >= api->Limits().smallBodyBytes && !platform::IsLoopbackAddress(ctx->address)) ctx->privileged = false;
      if (!watch->Reserve(ctx->address, ctx->privileged, total - ctx->reserved)) return MHD_NO;
      ctx->reserved = total;
    }
    ctx->body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (entry) watch->Enter(entry, TStage::kHandling);
  if (ctx->tooLarge) return Refuse(connection, 413, kTooLarge);

  TApiRequest request;
  request.method = method ? method : "";
  request.path = url ? url : "";
  auto q = ctx->rawUri.find('?');
  if (q != std::string::npos) request.query = ctx->rawUri.substr(q + 1);
  request.body = std::move(ctx->body);
  THeaderCollector collector{&request.headers};
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &collector);
  if (collector.failed) return MHD_NO;
  request.peerAddress = ClientAddress(connection);
  if (std::string peer = api->PeerAddressOverride(); !peer.empty()) request.peerAddress = peer;

  TApiReply reply;
  try {
    reply = api->HandleRequest(request);
  } catch (...) {
    return MHD_NO;  // the connection ends without a reply
  }
  ctx->hold = std::move(reply.hold);
  return Queue(connection, reply);
}

// The server's request callback. A failure of memory while the body is read
// or the reply is made closes the connection; nothing unwinds into the server.
MHD_Result AccessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* uploadData, size_t* uploadSize, void** conCls) noexcept {
  try {
    return HandleAccess(cls, connection, url, method, uploadData, uploadSize, conCls);
  } catch (...) {
    return MHD_NO;
  }
}

}  // namespace

TTendaroApiThread::TTendaroApiThread(TShopDB& ledger, const std::string& baseFolder, uint16_t port)
    : ledger_(ledger),
      baseFolder_(platform::WithTrailingSeparator(baseFolder)),
      port_(port),
      startPort_(port),
      watch_(std::make_unique<TConnectionWatch>(limits_)) {
  watch_->peerOverride = [this] { return PeerAddressOverride(); };
  scratchBudget_ = std::make_unique<api::TScratchBudget>();
  api::SweepScratchLeftovers(ScratchFolder(), baseFolder_ + "updates", baseFolder_ + "data");
  {
    std::lock_guard<std::mutex> guard(c2bMutex_);
    api::LoadOrCreateC2BKey(baseFolder_, c2bKey_, c2bKeyError_);
  }
  manager_ = std::make_unique<TOrvaneManager>("tendaro", kAppDisplayName, baseFolder_, port);
  manager_->ledgerExclusion = [this](const std::function<void()>& work) { RunWithLedgerHeld(work); };
  manager_->dispatch = [this](const suite::TCaller& caller, const std::string& method, const std::string& path,
                              const std::string& body) {
    return api::ReplayRequest(*this, caller, method, path, body);
  };
  manager_->StartBackgroundTick();
  stkPrompts_ = std::make_unique<api::TStkPrompts>();
  daraja_ = std::make_unique<suite::daraja::TLink>(*manager_);
  daraja_->SetRecorder([this](const std::vector<suite::daraja::TPullRow>& rows, int& added, int& duplicates) {
    api::RecordPulledPayments(*this, rows, added, duplicates);
  });
  daraja_->Start();
}

TTendaroApiThread::~TTendaroApiThread() {
  StopServer();
  WaitFor();
  daraja_.reset();  // stops pulling before the ledger and the shell go
  if (manager_) {
    suite::ApplyPendingUpdate(*manager_);
    manager_.reset();
  }
}

void TTendaroApiThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void TTendaroApiThread::StopServer() {
  {
    std::lock_guard<std::mutex> guard(stateMutex_);
    stopping_ = true;
  }
  stateChanged_.notify_all();
}

bool TTendaroApiThread::WaitUntilServing(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(stateMutex_);
  stateChanged_.wait_for(guard, timeout, [this] { return serving_.load() || bindFailed_.load() || stopping_.load(); });
  return serving_.load();
}

void TTendaroApiThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TTendaroApiThread::Execute() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    if (stopping_) return;
    // The server's own limit is never reached: the watch turns connections
    // away first, with a reply where it can.
    const unsigned serverLimit = limits_.connectionLimit + limits_.refusalSlots + 8;
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, port_.load(), &AcceptPolicy, watch_.get(),
        &AccessHandler, this, MHD_OPTION_URI_LOG_CALLBACK, &UriLogger, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &RequestCompleted, watch_.get(), MHD_OPTION_NOTIFY_CONNECTION, &ConnectionNotice, watch_.get(),
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, serverLimit,
        MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(4 * 1024 * 1024), MHD_OPTION_END);
    if (!daemon) {
      port_ = static_cast<uint16_t>(port_.load() + 1);  // taken: try the next port
      continue;
    }
    // The suite shell reads the shop's own API (team sync) and tells
    // devices where to connect on the port actually bound.
    if (manager_) manager_->port = port_.load();
    {
      std::unique_lock<std::mutex> guard(stateMutex_);
      daemon_ = daemon;
      serving_ = true;
      stateChanged_.notify_all();
      // Serve until stopped, cutting off stalled connections as they overrun.
      while (!stateChanged_.wait_for(guard, std::chrono::milliseconds(250), [this] { return stopping_.load(); })) {
        guard.unlock();
        watch_->Sweep();
        guard.lock();
      }
      serving_ = false;
      daemon_ = nullptr;
    }
    MHD_stop_daemon(daemon);  // waits for the connection threads
    return;
  }
  // No port could be bound: whoever waits for the server learns it at once.
  {
    std::lock_guard<std::mutex> guard(stateMutex_);
    bindFailed_ = true;
  }
  stateChanged_.notify_all();
}

void TTendaroApiThread::SendJson(TApiReply& reply, std::string text, int status) {
  reply.status = status;
  reply.raw = true;
  reply.rawBody = std::move(text);
  reply.contentType = "application/json; charset=utf-8";
  reply.headers["Connection"] = "close";
  reply.headers["Cache-Control"] = "no-cache";
  reply.headers["Content-Security-Policy"] = api::kContentSecurityPolicy;
}

void TTendaroApiThread::SendFile(TApiReply& reply, const std::string& path, const std::string& contentType) {
  reply.raw = true;
  reply.headers.clear();
  reply.headers["Content-Security-Policy"] = api::kContentSecurityPolicy;
  if (!platform::FileExists(path) || !platform::ReadWholeFile(path, reply.rawBody)) {
    reply.status = 404;
    reply.rawBody = "Not found";
    reply.contentType = "text/plain; charset=utf-8";
    return;
  }
  reply.status = 200;
  reply.contentType = contentType;
  reply.headers["Connection"] = "close";
  reply.headers["Cache-Control"] = platform::StartsWith(contentType, "font/") ? "public, max-age=86400" : "no-cache";
}

std::string TTendaroApiThread::ScratchFolder() const {
  const std::string& path = ledger_.DatabasePath();
  auto slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? baseFolder_ : path.substr(0, slash);
}

void TTendaroApiThread::ReadSnapshot(const std::function<void(TShopDB& ledger)>& reads) {
  std::lock_guard<std::mutex> snapshot(snapshotLock_);
  // A fresh connection each time: it holds no memory between reports and
  // always reads the file the ledger has open now.
  std::unique_ptr<TShopDB> reader;
  if (platform::FileExists(ledger_.DatabasePath())) {
    try {
      reader = std::make_unique<TShopDB>(ledger_.DatabasePath(), TShopDB::TReadOnly{});
    } catch (const std::exception&) {
      reader.reset();
    }
  }
  if (!reader) {
    std::lock_guard<std::mutex> guard(lock_);
    reads(ledger_);
    return;
  }
  reader->ReadSnapshot([&] {
    {
      // The snapshot begins while no request can write, so the closing sums
      // the ledger keeps hold for it too: a report reads only the newest rows
      // for its figures.
      std::lock_guard<std::mutex> guard(lock_);
      reader->AdoptKeptTotals(ledger_);
    }
    reads(*reader);
  });
}

bool TTendaroApiThread::RotateC2BKey(std::string& error) {
  std::lock_guard<std::mutex> guard(c2bMutex_);
  std::string fresh;
  if (!api::RotateC2BKeyFile(baseFolder_, fresh, error)) return false;
  c2bKey_ = fresh;
  c2bKeyError_.clear();
  return true;
}
