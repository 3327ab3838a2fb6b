/*
 * Copies a request, with who is asking and the right its route needs, into a call for the
 * manager's hook, and turns the hook's answer into a raw reply.
 */
#include "suite_hook.h"

#include "caller.h"
#include "request_guard.h"

namespace api {

bool OfferToSuite(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  TOrvaneManager* manager = api.Manager();
  if (!manager) return false;
  TSuiteCall call;
  call.method = request.method;
  call.path = request.path;
  call.query = request.query;
  call.body = request.body;
  call.peerAddress = request.peerAddress;
  call.callbackAuthenticated =
      IsAuthenticatedCallback(request, api.C2BKey()) || IsAuthenticatedSmsForward(request, api.SmsKey());
  call.object = request.parsedBody;
  call.caller = request.caller;
  call.right = RouteRight(request.method, request.path);
  TSuiteReply answer = manager->HandleSuiteRequest(std::move(call));
  // `reply` is first written below this line, so when the hook declines, the caller gets it back
  // untouched.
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
