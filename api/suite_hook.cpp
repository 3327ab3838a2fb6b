#include "suite_hook.h"

#include "request_guard.h"

namespace api {

bool OfferToSuite(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  TOrvaneManager* manager = api.Manager();
  if (!manager) return false;
  TSuiteCall call{request.method,      request.path,
                  request.query,       request.body,
                  request.peerAddress, IsAuthenticatedCallback(request, api.C2BKey()),
                  request.parsedBody,  {}};
  call.caller = request.caller;
  TSuiteReply answer = manager->HandleSuiteRequest(std::move(call));
  if (!answer.handled) return false;
  reply.status = answer.status;
  reply.contentType = answer.contentType;
  reply.raw = true;
  reply.rawBody = std::move(answer.body);
  reply.headers["Connection"] = "close";
  reply.headers["Cache-Control"] = "no-cache";
  return true;
}

}  // namespace api
