#include "caller.h"

#include "network.h"
#include "staff_rules.h"
#include "text.h"

namespace api {

suite::TCaller IdentifyCaller(TTendaroApiThread&, const TApiRequest& request) {
  suite::TCaller caller;
  caller.peerAddress = request.peerAddress;
  caller.shopComputer = platform::IsLoopbackAddress(request.peerAddress);
  if (auto it = request.headers.find(suite::kSessionHeader); it != request.headers.end())
    caller.sessionToken = platform::Trim(it->second);
  if (caller.sessionToken.empty()) caller.sessionToken = suite::staff::RequestToken(request.query, request.parsedBody);
  return caller;
}

}  // namespace api
