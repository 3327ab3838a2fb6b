// Working out who is asking, once per request.
#pragma once
#include "uapi.h"

namespace api {

// The caller of a request from the network: the shop computer when the
// peer is loopback; the session from the session header, else the query's
// "_orv_tok", else the body's "_orvToken"; the paired device whose token
// the device header (else the device cookie) carries; whether the owner
// trusts every device on the network.
suite::TCaller IdentifyCaller(TTendaroApiThread& api, const TApiRequest& request);

// The one right a request needs: its shop endpoint's, else its suite
// route's; "/api/state" and unknown paths under "/api/" need a known
// caller; everything outside "/api/" (the interface) is open (router.cpp).
suite::TRight RouteRight(const std::string& method, const std::string& path);

// The value of one cookie in a "Cookie" header ("a=1; b=2"); empty when
// absent.
std::string CookieValue(const std::string& cookieHeader, const std::string& name);

// True when a caller the router does not know may still make this request:
// anything outside "/api/" (the interface's own files), asking to be paired
// and polling for the answer, the platform's callback carrying the shop's
// key, and the forwarding phone's SMS carrying the SMS key.
bool OpenToStrangers(const TApiRequest& request, bool authenticatedCallback);

}  // namespace api
