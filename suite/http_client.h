// Calls to outside services: one client, libcurl inside this process, for
// every call the suite makes (providers, payments, the suite service, sync,
// the vault, update downloads). No secret ever goes on a command line or
// into a temporary file; TLS is always verified; every call has a time
// limit and a cap on what comes back; every address passes the guard of
// outbound_guard.h before a connection opens, and again as it opens.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "outbound_guard.h"

class TOrvaneManager;

namespace suite {

// Why a call gave nothing back.
enum class TCallFailure {
  kNone,
  kUnreachable,  // no internet, the name not found, no answer in time
  kRefused,      // the guard refused the address
  kTooLarge,     // the reply passed its cap
  kOther,        // TLS, a bad address, a file that cannot be written
};

// What a call gave back. `ok`: a whole HTTP reply came back. An error status
// from the service (404, 500) is still `ok`; each caller decides what a
// status means.
struct THttpReply {
  bool ok = false;
  std::string body;  // trimmed
  int status = 0;    // 0 when no reply came
  TCallFailure failure = TCallFailure::kNone;
  std::string refusal;  // the guard's reason when refused
};

// The words every reply adds when a provider could not be reached at all:
// the keys were never put to the test.
constexpr const char* kKeysNotChecked =
    "There is no connection to it (no internet, the name was not found, or no answer in time), so your keys were "
    "not checked.";

// One request. Header lines are complete ("Name: value"). `trust` says
// where the address came from: a setting or a request (the default) may
// lead only to public networks.
struct THttpRequest {
  std::string method;
  std::string url;
  std::string body;
  std::string contentType;
  std::string accept;
  std::vector<std::string> headers;
  outbound::TAddressTrust trust = outbound::TAddressTrust::kOutside;
};

// Runs one request synchronously on the calling thread, bounded by 16
// seconds. Never call it while holding the manager's lock.
THttpReply HttpRequest(TOrvaneManager& manager, const THttpRequest& request);
// The same for an address that the program or its environment sets (the
// suite service, the vault, a built-in provider host): trusted as given.
THttpReply HttpRequest(TOrvaneManager& manager, const std::string& method, const std::string& url,
                       const std::string& body, const std::string& contentType, const std::string& accept,
                       const std::vector<std::string>& headers = {});

// A JSON call to a trusted address: content type and accept type
// "application/json", no extra headers. Succeeds only when the request did
// and the reply body is not empty; the status is not passed on.
bool HttpJson(TOrvaneManager& manager, const std::string& method, const std::string& url, const std::string& body,
              std::string& reply);

// The largest release file a download takes unless told otherwise.
constexpr size_t kDownloadCapBytes = size_t{512} << 20;

// Streams a URL into a file (created owner-only) under a cap of its own,
// bounded by 120 seconds. An HTTP error status, a reply past `maxBytes` or
// any failure leaves no file. An address on the suite service's host is
// trusted; any other passes the guard as an outside address.
bool DownloadFile(TOrvaneManager& manager, const std::string& url, const std::string& destination,
                  size_t maxBytes = kDownloadCapBytes);

// SHA-256 of a file's whole contents as 64 lower-case hexadecimal digits;
// empty text when the file does not exist or cannot be read.
std::string FileSha256Hex(TOrvaneManager& manager, const std::string& path);
std::string FileSha256Hex(const std::string& path);

// Compares two version texts ("v1.10.0", "1.2"): 1 when a is newer, -1 when
// older, 0 when equal. Only the first three numbers count; a missing or
// non-numeric piece counts as 0.
int CompareVersions(const std::string& a, const std::string& b);

// The pieces of a call, kept free of the network so they can be checked on
// their own.
namespace outbound {

constexpr int kRequestSeconds = 16;
constexpr int kConnectSeconds = 10;
constexpr int kDownloadSeconds = 120;
constexpr size_t kReplyCapBytes = size_t{8} << 20;
constexpr int kMaxRedirects = 5;

// True when the address begins "http://" or "https://" (any case).
bool IsWebAddress(const std::string& url);

// True for header lines that carry a credential (Authorization, apikey,
// api-key, X-Postmark-Server-Token, any name with "key", "token", "secret",
// "auth", "password", "signature" or "cookie" in it). A redirect never
// carries them on.
bool IsCredentialHeader(const std::string& line);

// What libcurl is given for one request.
struct TRequestPlan {
  bool refused = false;  // not an http:// or https:// address: nothing runs
  std::string method;    // upper-case
  std::string url;
  std::vector<std::string> headers;  // in the order sent
  bool sendsBody = false;
  std::string body;  // its lines each ended by CR LF
  long timeoutSeconds = kRequestSeconds;
  long connectSeconds = kConnectSeconds;
  size_t replyCap = kReplyCapBytes;
};

// Builds the plan of a request. `userAgentLine` is the whole line
// ("User-Agent: OrvaneSuite/1.2.0 (linux64)").
TRequestPlan PlanRequest(const THttpRequest& request, const std::string& userAgentLine);

// The plan that follows a redirect reply (301, 302, 303, 307, 308) to
// `location`: only to the same host and to http:// or https://, and never
// with the credential header lines. 303, and 301 or 302 after a POST, go on
// as a GET without a body; 307 and 308 keep the method and body. False when
// the redirect is not followed.
bool PlanRedirect(const TRequestPlan& previous, int status, const std::string& location, TRequestPlan& next);

}  // namespace outbound

}  // namespace suite
