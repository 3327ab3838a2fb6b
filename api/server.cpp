// The server thread: binds the HTTP server from its port upward and serves
// until stopped. Every connection gets a thread of its own.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "paths.h"
#include "text.h"
#include "uapi.h"

namespace {

// Bodies larger than this are refused with 413 before they are read.
constexpr uint64_t kMaxBodyBytes = 256ull * 1024 * 1024;
// A connection that sends nothing for this long is closed.
constexpr unsigned kConnectionTimeoutSeconds = 30;
// More simultaneous connections than this are refused at accept.
constexpr unsigned kConnectionLimit = 256;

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

void RequestCompleted(void*, MHD_Connection*, void** conCls, MHD_RequestTerminationCode) {
  delete static_cast<TRequestContext*>(*conCls);
  *conCls = nullptr;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(cls);
  if (key) (*headers)[platform::LowerCase(key)] = value ? value : "";
  return MHD_YES;
}

MHD_Result Queue(MHD_Connection* connection, const TApiReply& reply) {
  std::string text = reply.raw ? reply.rawBody : api::DumpJson(reply.body);
  MHD_Response* response =
      MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  if (!reply.contentType.empty()) MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result ret = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return ret;
}

TApiReply TooLargeReply() {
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

  if (!ctx->started) {
    // First call, headers only: refuse a declared oversize body at once.
    ctx->started = true;
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length) {
      unsigned long long declared = std::strtoull(length, nullptr, 10);
      if (declared > kMaxBodyBytes) {
        ctx->tooLarge = true;
        return Queue(connection, TooLargeReply());
      }
    }
    return MHD_YES;
  }

  if (*uploadSize != 0) {
    if (!ctx->tooLarge) {
      if (ctx->body.size() + *uploadSize > kMaxBodyBytes) {
        ctx->tooLarge = true;
        ctx->body.clear();
        ctx->body.shrink_to_fit();
      } else {
        ctx->body.append(uploadData, *uploadSize);
      }
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  if (ctx->tooLarge) return Queue(connection, TooLargeReply());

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
    : ledger_(ledger), baseFolder_(platform::WithTrailingSeparator(baseFolder)), port_(port) {}

TTendaroApiThread::~TTendaroApiThread() {
  StopServer();
  WaitFor();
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
        this, MHD_OPTION_URI_LOG_CALLBACK, &UriLogger, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
        MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(4 * 1024 * 1024), MHD_OPTION_END);
    if (!daemon) {
      port_ = static_cast<uint16_t>(port_.load() + 1);  // taken: try the next port
      continue;
    }
    {
      std::unique_lock<std::mutex> guard(stateMutex_);
      daemon_ = daemon;
      serving_ = true;
      stateChanged_.wait(guard, [this] { return stopping_.load(); });
      serving_ = false;
      daemon_ = nullptr;
    }
    MHD_stop_daemon(daemon);  // waits for the connection threads
    return;
  }
}

void TTendaroApiThread::SendJson(TApiReply& reply, const std::string& text, int status) {
  reply.status = status;
  reply.raw = true;
  reply.rawBody = text;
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
