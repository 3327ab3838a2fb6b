// Working out who is asking, once per request.
#pragma once
#include "uapi.h"

namespace api {

// The caller of a request from the network: the shop computer when the
// peer is loopback; the session from the session header, else the query's
// "_orv_tok", else the body's "_orvToken".
suite::TCaller IdentifyCaller(TTendaroApiThread& api, const TApiRequest& request);

// The one right a request needs: its shop endpoint's, else its suite
// route's; "/api/state" and unknown paths under "/api/" need a known
// caller; everything outside "/api/" (the interface) is open (router.cpp).
suite::TRight RouteRight(const std::string& method, const std::string& path);

}  // namespace api
