// The checks every request passes before any handler runs: the C2B callback
// key, cross-site writes and the Host name (DNS rebinding).
#pragma once
#include <string>
#include <vector>

#include "uapi.h"

namespace api {

// The path of the platform's confirmation callback, which must carry the key.
inline constexpr const char* kC2BPath = "/api/mpesa/c2b";
// The path the phone that forwards the till's SMS posts to; with "?key=" it
// needs the SMS key, without one a known caller's session.
inline constexpr const char* kSmsPath = "/api/mpesa/sms";

// What the checks know of this server.
struct TGuardContext {
  std::string c2bKey;                  // empty: no callback is accepted
  std::vector<std::string> hostNames;  // this machine's own names, lower-cased
  std::string smsKey;                  // empty: no forwarded SMS is taken by key
};

// True when the request may go on. Otherwise `error` says why; the request is
// then answered 403 and no handler runs.
//  - "/api/mpesa/c2b" needs "?key=" with the shop's key.
//  - "/api/mpesa/sms" with a "key" parameter needs the SMS key.
//  - A request other than GET, HEAD and OPTIONS is refused when its "Origin"
//    is "null" or names another origin than "http://" + its "Host", or when
//    its "Sec-Fetch-Site" is "cross-site".
//  - The "Host" must be an IP address, "localhost" or one of the machine's
//    own names; a C2B callback with the right key is exempt (a relay
//    forwards it under its own name).
bool CheckRequest(const TApiRequest& request, const TGuardContext& context, std::string& error);

// Headers a request may carry once only ("Origin", "Host" and
// "Content-Length"): with two copies a proxy could forward one while the
// checks read the other. False, with `error` naming the header, when
// `headerNames` (as received, any case) repeats one; the request is then
// answered 400 before its body is read.
bool CheckHeaderCopies(const std::vector<std::string>& headerNames, std::string& error);

// True when the request is the platform's confirmation callback carrying
// the shop's key ("/api/mpesa/c2b?key=..."): such a request is authenticated
// by the key alone.
bool IsAuthenticatedCallback(const TApiRequest& request, const std::string& c2bKey);

// True when the request is the forwarding phone's post carrying the SMS key
// ("/api/mpesa/sms?key=..."): it is authenticated by the key alone.
bool IsAuthenticatedSmsForward(const TApiRequest& request, const std::string& smsKey);

// The value of one parameter of a raw query string, percent-decoded ("+" is a
// blank); false when the parameter is absent.
bool QueryParameter(const std::string& query, const std::string& name, std::string& value);

// Splits a "Host" header value into its lower-cased host (brackets of an IPv6
// literal kept) and port (0 when none is given); false when it is malformed.
bool SplitHostHeader(const std::string& hostHeader, std::string& host, unsigned& port);

// True when the host (as SplitHostHeader gives it) is an IP address literal.
bool IsIpLiteral(const std::string& host);

}  // namespace api
