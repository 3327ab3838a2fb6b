/*
 * Builds a request from a given caller, method, path and body, runs it through HandleRequest and
 * copies the reply into a TSuiteReply.
 */
#include "replay.h"

#include <exception>

namespace api {

TSuiteReply ReplayRequest(TTendaroApiThread& api, const suite::TCaller& caller, const std::string& method,
                          const std::string& path, const std::string& body) {
  TApiRequest request;
  request.method = method;
  request.path = path;
  request.body = body;
  request.peerAddress = caller.peerAddress;
  request.caller = caller;
  // Must follow the copy of `caller`, which would overwrite the mark.
  request.caller.replayed = true;
  TSuiteReply answer;
  answer.handled = true;
  try {
    TApiReply reply = api.HandleRequest(request);
    answer.status = reply.status;
    answer.contentType = reply.contentType;
    // A raw reply already holds its text; any other is still a JSON value.
    answer.body = reply.raw ? std::move(reply.rawBody) : DumpJson(reply.body);
  } catch (const std::exception& failure) {
    answer.status = 500;
    answer.body = "{\"ok\":false,\"error\":\"Request error: " + JsonEscape(failure.what()) + "\"}";
  }
  return answer;
}

}  // namespace api
