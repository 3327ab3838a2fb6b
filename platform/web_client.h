// One HTTP exchange over libcurl, inside this process: nothing goes on a
// command line and no temporary file is written. The caller decides what is
// sent (see suite/http_client); this layer only carries it out, with TLS
// verification always on, time limits, a size cap on what comes back, and a
// check of every address a connection is about to be opened to.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What went wrong with an exchange, when something did.
enum class TWebFailure {
  kNone,
  kUnreachable,  // name not resolved, no connection, time-out, connection dropped
  kRefused,      // the address check refused the connection
  kTooLarge,     // the reply passed its cap
  kTls,          // the certificate or the TLS handshake failed
  kOther,        // anything else (a file that cannot be written, a bad address)
};

struct TWebExchange {
  std::string method;                // upper-case
  std::string url;                   // http:// or https:// only
  std::vector<std::string> headers;  // complete lines "Name: value"
  std::string body;                  // sent when `sendsBody`
  bool sendsBody = false;
  long timeoutSeconds = 16;
  long connectSeconds = 10;
  size_t replyCap = 8u << 20;
  // When not empty: the host name is pinned to this address, so no second
  // name lookup can lead elsewhere ("host:port:address", as libcurl takes it).
  std::string pinnedAddress;
  // Called with the numeric address of every connection about to be opened;
  // false refuses it.
  std::function<bool(const std::string& address)> allowAddress;
  // When not empty, the reply body is streamed into this file (created 0600,
  // replaced) instead of being kept in memory; the file is removed when the
  // exchange fails.
  std::string destinationFile;
};

struct TWebResult {
  bool completed = false;  // an HTTP reply came back in full
  int status = 0;
  std::string body;
  std::string location;  // the redirect target of a 3xx reply, absolute
  TWebFailure failure = TWebFailure::kNone;
  std::string error;  // libcurl's own words, for logs
};

// Carries out one exchange; redirects are never followed here.
TWebResult RunWebExchange(const TWebExchange& exchange);

}  // namespace platform
