/*
 * Decides from the path, query, method and headers whether a request may reach a handler.
 * CheckRequest first tests the keys of the two M-Pesa paths, then the origin of requests that are
 * not reads, then the Host name, and stops at the first refusal with its reason in `error`. Origin
 * and Host go through the same SplitHostHeader, so both are compared in one normal form.
 * CheckHeaderCopies stands apart and needs only the header names. Nothing is kept between
 * requests.
 */
#include "request_guard.h"

#include <arpa/inet.h>

#include <algorithm>

#include "c2b_key.h"
#include "text.h"

namespace api {

namespace {

bool IsReadMethod(const std::string& method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

// A missing header and an empty one look the same here; code that must tell them apart searches
// the map itself.
std::string Header(const TApiRequest& request, const char* name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

bool ParsePort(const std::string& text, unsigned& port) {
  // Five digits at most keep the sum far from overflow. Leading zeros are allowed, so "00080" is
  // 80.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

// The origin a browser names in "Origin": scheme, host and port (80 when the
// scheme is http and no port is given).
bool SameOriginAsHost(const std::string& origin, const std::string& hostHeader) {
  const std::string prefix = "http://";
  std::string lowered = platform::LowerCase(origin);
  if (!platform::StartsWith(lowered, prefix)) return false;
  std::string rest = origin.substr(prefix.size());
  // Only host and port may follow the scheme; a path, query, fragment or user part means this is
  // no plain origin.
  if (rest.find_first_of("/?#@") != std::string::npos) return false;
  std::string originHost, ownHost;
  unsigned originPort = 0, ownPort = 0;
  if (!SplitHostHeader(rest, originHost, originPort) || !SplitHostHeader(hostHeader, ownHost, ownPort)) return false;
  if (originPort == 0) originPort = 80;
  if (ownPort == 0) ownPort = 80;
  return originHost == ownHost && originPort == ownPort;
}

bool IsOwnHostName(const std::string& host, const TGuardContext& context) {
  std::string name = host;
  if (!name.empty() && name.back() == '.') name.pop_back();  // "localhost." is the same name
  if (name.empty()) return false;
  // DNS rebinding needs a name that can be pointed elsewhere, so an IP literal passes without
  // being looked up in the list.
  if (IsIpLiteral(name) || name == "localhost") return true;
  return std::find(context.hostNames.begin(), context.hostNames.end(), name) != context.hostNames.end();
}

}  // namespace

bool CheckHeaderCopies(const std::vector<std::string>& headerNames, std::string& error) {
  static const char* const kSingle[] = {"Origin", "Host", "Content-Length"};
  for (const char* single : kSingle) {
    const std::string lowered = platform::LowerCase(single);
    int copies = 0;
    for (const std::string& name : headerNames) {
      // Header names ignore case, so "Host" and "host" count as two copies.
      if (platform::LowerCase(name) == lowered) ++copies;
    }
    if (copies > 1) {
      error = std::string("The request repeats its ") + single + " header.";
      return false;
    }
  }
  error.clear();
  return true;
}

bool QueryParameter(const std::string& query, const std::string& name, std::string& value) {
  return platform::QueryValue(query, name, value);
}

bool SplitHostHeader(const std::string& hostHeader, std::string& host, unsigned& port) {
  std::string text = platform::LowerCase(platform::Trim(hostHeader));
  host.clear();
  port = 0;
  if (text.empty()) return false;
  std::string portText;
  bool hasPort = false;
  // An IPv6 literal has colons of its own, so its port is looked for only after the closing
  // bracket. Without brackets "::1" fails, because the text before its first colon is empty.
  if (text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(0, close + 1);
    std::string after = text.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
      portText = text.substr(colon + 1);
      hasPort = true;
    }
  }
  if (host.empty()) return false;
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#') return false;
  }
  // `hasPort` tells "localhost:" from "localhost": the first has a colon but no digits and is
  // malformed, the second is fine and leaves the port 0.
  if (hasPort && !ParsePort(portText, port)) return false;
  return true;
}

bool IsIpLiteral(const std::string& host) {
  // Sized for the larger IPv6 address, so it serves both families; the parsed bytes are not used.
  unsigned char buf[sizeof(in6_addr)];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buf) == 1;
  return inet_pton(AF_INET, host.c_str(), buf) == 1;
}

bool IsAuthenticatedCallback(const TApiRequest& request, const std::string& c2bKey) {
  if (request.path != kC2BPath) return false;
  std::string given;
  return QueryParameter(request.query, "key", given) && C2BKeyMatches(given, c2bKey);
}

bool IsAuthenticatedSmsForward(const TApiRequest& request, const std::string& smsKey) {
  if (request.path != kSmsPath) return false;
  std::string given;
  return QueryParameter(request.query, "key", given) && C2BKeyMatches(given, smsKey);
}

bool CheckRequest(const TApiRequest& request, const TGuardContext& context, std::string& error) {
  error.clear();
  // Kept for the Host check below, the only one a right callback key lifts. The origin checks
  // still apply to such a callback.
  const bool authenticatedCallback = IsAuthenticatedCallback(request, context.c2bKey);
  if (request.path == kC2BPath && !authenticatedCallback) {
    error = "This callback needs the shop's callback key.";
    return false;
  }
  std::string smsKey;
  // Without a "key" parameter the request passes this step and is left to the caller checks. A
  // wrong key is refused here, even if the caller has a session.
  if (request.path == kSmsPath && QueryParameter(request.query, "key", smsKey) &&
      !IsAuthenticatedSmsForward(request, context.smsKey)) {
    error = "This message needs the shop's SMS key.";
    return false;
  }

  if (!IsReadMethod(request.method)) {
    auto origin = request.headers.find("origin");
    // A request without Origin passes this test, as clients other than browsers often send none.
    // One that has an Origin but no Host is refused, since there is nothing to match it with.
    if (origin != request.headers.end() &&
        (platform::Trim(origin->second) == "null" ||
         !SameOriginAsHost(platform::Trim(origin->second), Header(request, "host")))) {
      error = "Requests from other sites are not accepted.";
      return false;
    }
    if (platform::LowerCase(platform::Trim(Header(request, "sec-fetch-site"))) == "cross-site") {
      error = "Requests from other sites are not accepted.";
      return false;
    }
  }

  if (!authenticatedCallback) {
    auto hostHeader = request.headers.find("host");
    // A request without a Host header is let through; one with an empty or malformed Host is
    // refused.
    if (hostHeader != request.headers.end()) {
      std::string host;
      unsigned port = 0;
      if (!SplitHostHeader(hostHeader->second, host, port) || !IsOwnHostName(host, context)) {
        error = "This server answers only under its own addresses.";
        return false;
      }
    }
  }
  return true;
}

}  // namespace api
