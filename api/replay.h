// Requests the program makes on a caller's behalf (team sync replays and
// snapshot reads), run through the router in this process.
#pragma once
#include <string>

#include "uapi.h"

namespace api {

// Runs one request through the router as a request of `caller`, marked
// replayed so that the router keeps that identity instead of working one
// out from the request; gives the reply as the suite hook answers. A
// failure inside the router is answered 500, not raised.
TSuiteReply ReplayRequest(TTendaroApiThread& api, const suite::TCaller& caller, const std::string& method,
                          const std::string& path, const std::string& body);

}  // namespace api
