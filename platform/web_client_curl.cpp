/*
 * Carries out one blocking libcurl transfer and sorts its outcome into a reply or a failure kind.
 * RunWebExchange fills in the options and hands libcurl one context; the callbacks use it to vet
 * addresses, store the reply and note why they stopped the transfer. Those notes are read
 * afterwards, because libcurl's own code does not tell these causes apart.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <mutex>

#include "secure_files.h"
#include "web_client.h"

namespace platform {

namespace {

void InitialiseOnce() {
  // call_once lets one thread run the global set-up while others that arrive meanwhile wait for
  // it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TContext {
  const TWebExchange* exchange = nullptr;
  std::string body;
  int fd = -1;
  size_t received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  bool refused = false;
};

// A return value other than n makes libcurl abort the transfer, so each refusal first sets its
// flag.
size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* context = static_cast<TContext*>(user);
  const size_t n = size * count;
  // Tested before anything is stored: with a cap of 10 and 8 received, a block of 3 is dropped
  // whole, while one of 2 still fits.
  if (context->received + n > context->exchange->replyCap) {
    context->tooLarge = true;
    return 0;
  }
  context->received += n;
  if (context->fd >= 0) {
    if (!WriteAll(context->fd, std::string_view(data, n))) {
      context->writeFailed = true;
      return 0;
    }
  } else {
    context->body.append(data, n);
  }
  return n;
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

// libcurl calls this after name resolution, just before connecting, so the address judged is the
// one the socket is for.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* context = static_cast<TContext*>(user);
  const sockaddr* where = &address->addr;
  if (where->sa_family != AF_INET && where->sa_family != AF_INET6) {
    context->refused = true;
    return CURL_SOCKET_BAD;
  }
  if (context->exchange->allowAddress && !context->exchange->allowAddress(AddressText(where))) {
    context->refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

TWebFailure FailureOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return TWebFailure::kUnreachable;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return TWebFailure::kTls;
    default:
      return TWebFailure::kOther;
  }
}

// Frees the handle and both lists on every return path. libcurl keeps only pointers to the lists,
// so they must live until the transfer is over.
struct TCurlHandles {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  ~TCurlHandles() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

TWebResult RunWebExchange(const TWebExchange& exchange) {
  InitialiseOnce();
  TWebResult result;
  TCurlHandles handles;
  CURL* curl = handles.curl;
  if (!curl) {
    result.failure = TWebFailure::kOther;
    return result;
  }
  TContext context;
  context.exchange = &exchange;
  if (!exchange.destinationFile.empty()) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    context.fd = open(exchange.destinationFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (context.fd < 0) {
      result.failure = TWebFailure::kOther;
      result.error = "The file cannot be written: " + exchange.destinationFile;
      return result;
    }
  }
  for (const std::string& line : exchange.headers) handles.headers = curl_slist_append(handles.headers, line.c_str());
  // libcurl adds "Expect: 100-continue" to larger bodies; services answer
  // without it.
  handles.headers = curl_slist_append(handles.headers, "Expect:");
  // A request without a body names no content type (libcurl would add a
  // form's to an empty POST).
  if (!exchange.sendsBody) handles.headers = curl_slist_append(handles.headers, "Content-Type:");
  if (!exchange.pinnedAddress.empty()) handles.resolve = curl_slist_append(nullptr, exchange.pinnedAddress.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, exchange.timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, exchange.connectSeconds);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handles.headers);
  if (handles.resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, handles.resolve);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &context);
  // Stops a reply whose announced length is over the cap before its body arrives; OnData counts
  // the others as they come.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(exchange.replyCap));
  if (exchange.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (exchange.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // Changes just the method word: a PUT with a body still goes through the POST options below,
    // and a DELETE without one is sent like a GET.
    if (exchange.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    if (exchange.sendsBody || exchange.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // libcurl does not copy this body, so the exchange must stay unchanged until the perform
      // call returns. The explicit size lets the body contain zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, exchange.sendsBody ? exchange.body.data() : "");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(exchange.sendsBody ? exchange.body.size() : 0));
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  // Closing can report a late write error, so it comes before the outcome is judged.
  if (context.fd >= 0 && close(context.fd) != 0) context.writeFailed = true;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  // Any HTTP status counts as completed, 404 and 500 included.
  if (code == CURLE_OK && !context.writeFailed) {
    result.completed = true;
    result.body = std::move(context.body);
    char* location = nullptr;
    // The address belongs to the curl handle and is copied into the result before the handle is
    // freed.
    if (status >= 300 && status < 400 && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location)
      result.location = location;
    return result;
  }
  result.error = curl_easy_strerror(code);
  // The flags go first: a refused address would otherwise look like a failed connection, and a
  // reply over the cap like a write error.
  if (context.refused) {
    result.failure = TWebFailure::kRefused;
  } else if (context.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    result.failure = TWebFailure::kTooLarge;
  } else if (context.writeFailed) {
    result.failure = TWebFailure::kOther;
  } else {
    result.failure = FailureOf(code);
  }
  if (!exchange.destinationFile.empty()) unlink(exchange.destinationFile.c_str());
  return result;
}

}  // namespace platform
