// The server thread: binds the HTTP server from its port upward and serves
// until stopped. Every connection gets a thread of its own.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <list>
#include <memory>

#include "c2b_key.h"
#include "paths.h"
#include "text.h"
#include "uapi.h"
#include "updates.h"

using SteadyClock = std::chrono::steady_clock;

// Every open connection, so that the server thread can cut off the ones that
// hold a connection thread without making progress: headers that never
// finish, or a body that trickles in. (Silence alone is ended by the
// server's own idle time-out.)
struct TConnectionWatch {
  enum class TStage { kHeaders, kBody, kHandling };
  struct TEntry {
    int fd = -1;
    TStage stage = TStage::kHeaders;
    SteadyClock::time_point since;  // the stage began
    uint64_t bodyBytes = 0;
    bool cut = false;
  };

  std::mutex mutex;
  std::list<TEntry> entries;

  TEntry* Add(int fd) {
    std::lock_guard<std::mutex> guard(mutex);
    entries.push_back(TEntry{fd, TStage::kHeaders, SteadyClock::now(), 0, false});
    return &entries.back();
  }
  void Remove(TEntry* entry) {
    std::lock_guard<std::mutex> guard(mutex);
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
  // Shuts down the sockets of connections past their limits; the connection
  // thread then sees the end of its input and closes the connection. Entries
  // leave the list before their socket is closed, so no fd here is stale.
  void Sweep(const TServerLimits& limits) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto now = SteadyClock::now();
    for (TEntry& e : entries) {
      if (e.cut) continue;
      const double seconds = std::chrono::duration<double>(now - e.since).count();
      bool overdue = false;
      if (e.stage == TStage::kHeaders) {
        overdue = seconds > limits.headerTimeoutSeconds;
      } else if (e.stage == TStage::kBody) {
        overdue = seconds > limits.idleTimeoutSeconds &&
                  static_cast<double>(e.bodyBytes) < seconds * limits.minBodyBytesPerSecond;
      }
      if (overdue) {
        shutdown(e.fd, SHUT_RDWR);
        e.cut = true;
      }
    }
  }
};

namespace {

using TStage = TConnectionWatch::TStage;

// Per-request state kept between the calls MHD makes for one request.
struct TRequestContext {
  std::string rawUri;
  std::string body;
  bool started = false;
  bool tooLarge = false;
};

void* UriLogger(void*, const char* uri, MHD_Connection*) {
  auto* ctx = new TRequestContext;
  ctx->rawUri = uri ? uri : "";
  return ctx;
}

TConnectionWatch::TEntry* WatchEntry(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<TConnectionWatch::TEntry*>(info->socket_context) : nullptr;
}

void RequestCompleted(void* cls, MHD_Connection* connection, void** conCls, MHD_RequestTerminationCode) {
  delete static_cast<TRequestContext*>(*conCls);
  *conCls = nullptr;
  // A kept-alive connection waits for the headers of its next request.
  if (auto* entry = WatchEntry(connection)) static_cast<TConnectionWatch*>(cls)->Enter(entry, TStage::kHeaders);
}

void ConnectionNotice(void* cls, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
  auto* watch = static_cast<TConnectionWatch*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    *socketContext = info ? watch->Add(info->connect_fd) : nullptr;
  } else if (*socketContext) {
    watch->Remove(static_cast<TConnectionWatch::TEntry*>(*socketContext));
    *socketContext = nullptr;
  }
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(cls);
  if (key) (*headers)[platform::LowerCase(key)] = value ? value : "";
  return MHD_YES;
}

void FreeReplyText(void* text) { delete static_cast<std::string*>(text); }

// Hands the reply text to the server without copying it: large reports run
// to hundreds of megabytes.
MHD_Result Queue(MHD_Connection* connection, TApiReply& reply) {
  auto* text = new std::string(reply.raw ? std::move(reply.rawBody) : api::DumpJson(reply.body));
  MHD_Response* response =
      MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(), &FreeReplyText, text);
  if (!response) {
    delete text;
    return MHD_NO;
  }
  if (!reply.contentType.empty()) MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result ret = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return ret;
}

TApiReply TooLargeReply() {
  // The connection closes after this reply: the rest of the body is not read.
  TApiReply reply;
  reply.body["ok"] = false;
  reply.body["error"] = "Request body too large.";
  TTendaroApiThread::SendJson(reply, api::DumpJson(reply.body), 413);
  return reply;
}

MHD_Result AccessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* uploadData, size_t* uploadSize, void** conCls) {
  auto* api = static_cast<TTendaroApiThread*>(cls);
  auto* ctx = static_cast<TRequestContext*>(*conCls);
  if (!ctx) return MHD_NO;

  const uint64_t maxBody = api->Limits().maxBodyBytes;
  TConnectionWatch::TEntry* entry = WatchEntry(connection);
  TConnectionWatch* watch = api->Watch();

  if (!ctx->started) {
    // First call, headers only: refuse a declared oversize body at once.
    ctx->started = true;
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length) {
      unsigned long long declared = std::strtoull(length, nullptr, 10);
      if (declared > maxBody) {
        ctx->tooLarge = true;
        if (entry && watch) watch->Enter(entry, TStage::kHandling);
        TApiReply tooLarge = TooLargeReply();
        return Queue(connection, tooLarge);
      }
    }
    if (entry && watch) watch->Enter(entry, TStage::kBody);
    return MHD_YES;
  }

  if (*uploadSize != 0) {
    if (ctx->tooLarge) return MHD_NO;  // already answered 413
    if (entry && watch) watch->AddBody(entry, *uploadSize);
    if (ctx->body.size() + *uploadSize > maxBody) {
      // A body sent without a length (chunked) that outgrows the limit: the
      // reading stops here and the connection is closed.
      ctx->tooLarge = true;
      ctx->body.clear();
      ctx->body.shrink_to_fit();
      return MHD_NO;
    }
    ctx->body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (entry && watch) watch->Enter(entry, TStage::kHandling);
  if (ctx->tooLarge) {
    TApiReply tooLarge = TooLargeReply();
    return Queue(connection, tooLarge);
  }

  TApiRequest request;
  request.method = method ? method : "";
  request.path = url ? url : "";
  auto q = ctx->rawUri.find('?');
  if (q != std::string::npos) request.query = ctx->rawUri.substr(q + 1);
  request.body = std::move(ctx->body);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
    const sockaddr* sa = info->client_addr;
    char buf[INET6_ADDRSTRLEN] = {0};
    if (sa && sa->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    } else if (sa && sa->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
    }
    request.peerAddress = buf;
  }
  if (std::string peer = api->PeerAddressOverride(); !peer.empty()) request.peerAddress = peer;

  TApiReply reply;
  try {
    reply = api->HandleRequest(request);
  } catch (...) {
    return MHD_NO;  // the connection ends without a reply
  }
  return Queue(connection, reply);
}

}  // namespace

TTendaroApiThread::TTendaroApiThread(TShopDB& ledger, const std::string& baseFolder, uint16_t port)
    : ledger_(ledger),
      baseFolder_(platform::WithTrailingSeparator(baseFolder)),
      port_(port),
      watch_(std::make_unique<TConnectionWatch>()) {
  api::LoadOrCreateC2BKey(baseFolder_, c2bKey_, c2bKeyError_);
  manager_ = std::make_unique<TOrvaneManager>("tendaro", kAppDisplayName, baseFolder_, port);
  manager_->StartBackgroundTick();
}

TTendaroApiThread::~TTendaroApiThread() {
  StopServer();
  WaitFor();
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

void TTendaroApiThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TTendaroApiThread::Execute() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    if (stopping_) return;
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, port_.load(), nullptr, nullptr, &AccessHandler,
        this, MHD_OPTION_URI_LOG_CALLBACK, &UriLogger, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted,
        watch_.get(), MHD_OPTION_NOTIFY_CONNECTION, &ConnectionNotice, watch_.get(), MHD_OPTION_CONNECTION_TIMEOUT,
        limits_.idleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, limits_.connectionLimit, MHD_OPTION_THREAD_STACK_SIZE,
        static_cast<size_t>(4 * 1024 * 1024), MHD_OPTION_END);
    if (!daemon) {
      port_ = static_cast<uint16_t>(port_.load() + 1);  // taken: try the next port
      continue;
    }
    {
      std::unique_lock<std::mutex> guard(stateMutex_);
      daemon_ = daemon;
      serving_ = true;
      // Serve until stopped, cutting off stalled connections as they overrun.
      while (!stateChanged_.wait_for(guard, std::chrono::milliseconds(250), [this] { return stopping_.load(); })) {
        guard.unlock();
        watch_->Sweep(limits_);
        guard.lock();
      }
      serving_ = false;
      daemon_ = nullptr;
    }
    MHD_stop_daemon(daemon);  // waits for the connection threads
    return;
  }
}

void TTendaroApiThread::SendJson(TApiReply& reply, std::string text, int status) {
  reply.status = status;
  reply.raw = true;
  reply.rawBody = std::move(text);
  reply.contentType = "application/json; charset=utf-8";
  reply.headers["Connection"] = "close";
  reply.headers["Cache-Control"] = "no-cache";
}

void TTendaroApiThread::SendFile(TApiReply& reply, const std::string& path, const std::string& contentType) {
  reply.raw = true;
  reply.headers.clear();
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
