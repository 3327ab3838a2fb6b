/*
 * Makes the program's outgoing web calls and downloads, and holds two helpers for file digests and
 * version numbers. HttpRequest and DownloadFile take the same path: PlanRequest turns the request
 * into a plan, TargetAllowed checks where it leads, ExchangeFor fills in the exchange that is run,
 * and PlanRedirect builds the plan for the next hop. Redirects are followed by the loops here, so
 * each new address passes the target check before it is contacted. Failures come back as values:
 * HttpRequest fills in the reason, DownloadFile gives only false.
 */
#include "http_client.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "crypto.h"
#include "network.h"
#include "paths.h"
#include "text.h"
#include "uorvane.h"
#include "web_client.h"

namespace suite {

namespace {

// A whole text as a whole number: optional sign and digits only.
bool ParseInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  // strtoll would skip leading blanks and stop quietly at the first other character, so the digits
  // are checked beforehand. " 5" and "5a" are both refused here.
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  // strtoll reports overflow through errno and does not clear it on success, so an older error
  // would otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

}  // namespace

namespace outbound {

namespace {

// The header name of a line, lower-cased and trimmed; empty when the line
// has no colon.
std::string HeaderName(const std::string& line) {
  auto colon = line.find(':');
  if (colon == std::string::npos) return "";
  return platform::LowerCase(platform::Trim(line.substr(0, colon)));
}

// A header line ends at its first line break: a CR or LF inside a value
// would add headers of its own.
std::string OneLine(const std::string& line) {
  // "X-A: 1\r\nX-B: 2" becomes "X-A: 1"; the rest is dropped and not sent as a second header.
  auto cut = line.find_first_of("\r\n");
  return cut == std::string::npos ? line : line.substr(0, cut);
}

}  // namespace

bool IsWebAddress(const std::string& url) {
  std::string lower = platform::LowerCase(url.substr(0, 8));
  return platform::StartsWith(lower, "http://") || platform::StartsWith(lower, "https://");
}

bool IsCredentialHeader(const std::string& line) {
  const std::string name = HeaderName(line);
  if (name.empty()) return false;
  // Each part may stand anywhere in the lower-cased name: "Authorization" matches "auth" and
  // "X-Api-Key" matches "key". An unrelated name such as "X-Keyboard" matches as well, so more may
  // be left out on a redirect than strictly needed. The value is not looked at.
  static const char* const kParts[] = {"key", "token", "secret", "auth", "password", "signature", "cookie"};
  for (const char* part : kParts)
    if (name.find(part) != std::string::npos) return true;
  return false;
}

TRequestPlan PlanRequest(const THttpRequest& request, const std::string& userAgentLine) {
  TRequestPlan plan;
  // Control characters in an address would let it say more than it shows.
  const bool controls = std::any_of(request.url.begin(), request.url.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  if (!IsWebAddress(request.url) || controls) {
    // The remaining fields of a refused plan are not filled in, so a caller must test refused
    // before using them.
    plan.refused = true;
    return plan;
  }
  plan.method = platform::UpperCase(request.method);
  plan.url = request.url;
  if (!request.accept.empty()) plan.headers.push_back("Accept: " + request.accept);
  plan.headers.push_back(userAgentLine);
  for (const std::string& given : request.headers) {
    const std::string line = OneLine(given);
    // A line without a colon, or with nothing before it, has no header name and is skipped.
    if (platform::Trim(line).empty() || HeaderName(line).empty()) continue;
    plan.headers.push_back(line);
  }
  // A GET goes out without its body even when the request carries one, and the Content-Type line
  // is added only together with a body.
  if (plan.method != "GET" && !request.body.empty()) {
    plan.sendsBody = true;
    plan.body = platform::CrlfLines(request.body);
    if (!request.contentType.empty()) plan.headers.push_back("Content-Type: " + request.contentType);
  }
  return plan;
}

// Gives false when the redirect is not to be followed; the callers then treat the current answer
// as the final one.
bool PlanRedirect(const TRequestPlan& previous, int status, const std::string& location, TRequestPlan& next) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  // The location must be a full address on the same host. A relative one such as "/next" fails the
  // first test and is not followed.
  if (!IsWebAddress(location) || !SameHost(previous.url, location)) return false;
  // The copy carries over the time limits, the reply cap and the body, so a 307 or 308 repeats the
  // request with the same method and content.
  next = previous;
  next.url = location;
  next.headers.clear();
  // Headers that look like credentials are left out of the next hop, even though the host is the
  // same.
  for (const std::string& line : previous.headers)
    if (!IsCredentialHeader(line)) next.headers.push_back(line);
  // A 303 turns the next request into a GET. A 301 or 302 does so only after a POST: a PUT
  // answered with 302 is repeated as a PUT, body included.
  const bool asGet = status == 303 || ((status == 301 || status == 302) && previous.method == "POST");
  if (asGet) {
    next.method = "GET";
    next.sendsBody = false;
    next.body.clear();
    std::vector<std::string> kept;
    for (const std::string& line : next.headers)
      if (HeaderName(line) != "content-type") kept.push_back(line);
    next.headers = kept;
  }
  return true;
}

}  // namespace outbound

namespace {

TCallFailure FailureOf(platform::TWebFailure failure) {
  switch (failure) {
    case platform::TWebFailure::kNone:
      return TCallFailure::kNone;
    case platform::TWebFailure::kUnreachable:
      return TCallFailure::kUnreachable;
    case platform::TWebFailure::kRefused:
      return TCallFailure::kRefused;
    case platform::TWebFailure::kTooLarge:
      return TCallFailure::kTooLarge;
    default:
      return TCallFailure::kOther;
  }
}

// The exchange libcurl carries out for a plan whose target was checked; each
// connection is judged again as it opens.
platform::TWebExchange ExchangeFor(const outbound::TRequestPlan& plan, const outbound::TTargetCheck& check,
                                   outbound::TAddressTrust trust) {
  platform::TWebExchange exchange;
  exchange.method = plan.method;
  exchange.url = plan.url;
  exchange.headers = plan.headers;
  exchange.body = plan.body;
  exchange.sendsBody = plan.sendsBody;
  exchange.timeoutSeconds = plan.timeoutSeconds;
  exchange.connectSeconds = plan.connectSeconds;
  exchange.replyCap = plan.replyCap;
  exchange.pinnedAddress = check.pin;
  if (trust != outbound::TAddressTrust::kTrusted) {
    // The lambda holds its own copies of the trust level and the machine's addresses, because it
    // is called after this function has returned. A trusted exchange gets no such test.
    exchange.allowAddress = [trust, own = platform::MachineAddresses()](const std::string& address) {
      return outbound::JudgeAddress(address, trust, own) == outbound::TAddressVerdict::kAllowed;
    };
  }
  return exchange;
}

// Checks the target of a plan; false (with the reply filled) when refused.
bool TargetAllowed(const outbound::TRequestPlan& plan, outbound::TAddressTrust trust, outbound::TTargetCheck& check,
                   THttpReply& reply) {
  check = outbound::CheckTarget(plan.url, trust);
  if (check.allowed) return true;
  // A host name that could not be resolved counts as unreachable; one that was resolved but is not
  // permitted counts as refused.
  reply.failure = check.resolved ? TCallFailure::kRefused : TCallFailure::kUnreachable;
  reply.refusal = check.refusal;
  return false;
}

}  // namespace

THttpReply HttpRequest(TOrvaneManager&, const THttpRequest& request) {
  THttpReply reply;
  const std::string agent = std::string("User-Agent: OrvaneSuite/") + kSuiteVersion + " (" + PlatformName() + ")";
  outbound::TRequestPlan plan = outbound::PlanRequest(request, agent);
  if (plan.refused) {
    reply.failure = TCallFailure::kRefused;
    reply.refusal = outbound::VerdictText(outbound::TAddressVerdict::kNotAnAddress);
    return reply;
  }
  for (int hop = 0;; ++hop) {
    outbound::TTargetCheck check;
    if (!TargetAllowed(plan, request.trust, check, reply)) return reply;
    platform::TWebResult result = platform::RunWebExchange(ExchangeFor(plan, check, request.trust));
    if (!result.completed) {
      reply.failure = FailureOf(result.failure);
      if (reply.failure == TCallFailure::kRefused)
        reply.refusal = outbound::VerdictText(outbound::TAddressVerdict::kLoopback);
      return reply;
    }
    outbound::TRequestPlan next;
    // The limit counts redirects, not requests: a limit of 3 would allow four exchanges. Past it,
    // or when PlanRedirect declines, the redirect answer itself is returned with its 3xx status.
    if (hop < outbound::kMaxRedirects && !result.location.empty() &&
        outbound::PlanRedirect(plan, result.status, result.location, next)) {
      plan = std::move(next);
      continue;
    }
    // ok means that the exchange was completed, not that the server agreed: a 404 also arrives
    // with ok true, so callers have to look at status.
    reply.ok = true;
    reply.status = result.status;
    reply.body = platform::Trim(result.body);
    return reply;
  }
}

THttpReply HttpRequest(TOrvaneManager& manager, const std::string& method, const std::string& url,
                       const std::string& body, const std::string& contentType, const std::string& accept,
                       const std::vector<std::string>& headers) {
  // The trust level is fixed to kTrusted, so connections get no address test. A caller with an
  // address from elsewhere should build a THttpRequest with its own trust level.
  return HttpRequest(manager,
                     THttpRequest{method, url, body, contentType, accept, headers, outbound::TAddressTrust::kTrusted});
}

bool HttpJson(TOrvaneManager& manager, const std::string& method, const std::string& url, const std::string& body,
              std::string& reply) {
  THttpReply r = HttpRequest(manager, method, url, body, "application/json", "application/json");
  // The body is handed over on failure too, replacing what reply held. The result asks only for a
  // completed call with some body; neither the status nor the JSON is checked.
  reply = r.body;
  return r.ok && !r.body.empty();
}

bool DownloadFile(TOrvaneManager&, const std::string& url, const std::string& destination, size_t maxBytes) {
  // The trust level is chosen once, from the first address, and kept for later hops, which
  // PlanRedirect holds to the same host.
  const auto trust =
      outbound::SameHost(url, SuiteApiBase()) ? outbound::TAddressTrust::kTrusted : outbound::TAddressTrust::kOutside;
  outbound::TRequestPlan plan = outbound::PlanRequest(THttpRequest{"GET", url, "", "", "", {}, trust}, "");
  if (plan.refused) return false;
  // PlanRequest adds the user agent line unconditionally, here an empty one, so the headers are
  // cleared before the first exchange.
  plan.headers.clear();
  plan.timeoutSeconds = outbound::kDownloadSeconds;
  plan.replyCap = maxBytes;
  for (int hop = 0;; ++hop) {
    outbound::TTargetCheck check;
    THttpReply refused;
    if (!TargetAllowed(plan, trust, check, refused)) return false;
    platform::TWebExchange exchange = ExchangeFor(plan, check, trust);
    exchange.destinationFile = destination;
    const platform::TWebResult result = platform::RunWebExchange(exchange);
    if (!result.completed) return false;
    outbound::TRequestPlan next;
    if (hop < outbound::kMaxRedirects && !result.location.empty() &&
        outbound::PlanRedirect(plan, result.status, result.location, next)) {
      plan = std::move(next);
      continue;
    }
    // Removes what an unsuccessful answer wrote, so an error page is not mistaken for the
    // download. A redirect that was not followed ends here as well.
    if (result.status < 200 || result.status >= 300) {
      unlink(destination.c_str());
      return false;
    }
    return platform::FileExists(destination);
  }
}

std::string FileSha256Hex(TOrvaneManager&, const std::string& path) { return FileSha256Hex(path); }

std::string FileSha256Hex(const std::string& path) {
  // Empty text means that the digest could not be made. An empty file still gives a full digest,
  // so callers must treat empty text as a failure and not as a value to compare.
  if (!platform::FileExists(path)) return "";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  char buf[65536];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is simply tried again. A result of 0 is the end of the file
    // and leaves ok true, while another error clears ok before the loop ends.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) == 1;
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  // Runs on each path past the open; OpenSSL accepts a null context here, so a failed allocation
  // needs no branch of its own.
  EVP_MD_CTX_free(ctx);
  if (!ok) return "";
  return platform::HexLower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

int CompareVersions(const std::string& a, const std::string& b) {
  auto pieces = [](const std::string& text) {
    std::string v = platform::Trim(text);
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
    std::vector<long long> numbers(3, 0);
    size_t start = 0;
    for (int i = 0; i < 3 && start <= v.size(); ++i) {
      size_t end = v.find('.', start);
      if (end == std::string::npos) end = v.size();
      long long n = 0;
      // A piece that is not a plain number counts as 0, and so does a missing one. "v1.10" becomes
      // 1, 10, 0 and "1.2.3-beta" becomes 1, 2, 0. Pieces after the third are ignored.
      if (!ParseInteger(v.substr(start, end - start), n)) n = 0;
      numbers[i] = n;
      if (end == v.size()) break;
      start = end + 1;
    }
    return numbers;
  };
  auto x = pieces(a), y = pieces(b);
  // The first differing piece decides, compared as numbers: 1.10 is newer than 1.9, which a
  // comparison of the texts would reverse.
  for (int i = 0; i < 3; ++i) {
    if (x[i] > y[i]) return 1;
    if (x[i] < y[i]) return -1;
  }
  return 0;
}

}  // namespace suite
