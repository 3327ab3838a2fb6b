// "/api/c2b-callback-url": the address the owner registers with the
// mobile-money platform for its C2B confirmations. It carries the secret key,
// so only the shop computer itself may read it.
#include "c2b_key.h"
#include "endpoints.h"
#include "network.h"

namespace api {

void HandleC2BCallbackUrl(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!platform::IsLoopbackAddress(request.peerAddress)) {
    reply.status = 403;
    reply.body["ok"] = false;
    reply.body["error"] = "The callback address can only be read on the shop computer.";
    return;
  }
  if (api.C2BKey().empty()) {
    reply.body["ok"] = false;
    reply.body["error"] = api.C2BKeyError().empty() ? "No callback key is available." : api.C2BKeyError();
    return;
  }
  reply.body["ok"] = true;
  reply.body["url"] = C2BCallbackUrl(platform::LanIPv4Address(), api.Port(), api.C2BKey());
}

}  // namespace api
