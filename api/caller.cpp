/*
 * Turns a request's address, headers, query and body into the caller record that later permission
 * checks use. Session and device tokens are each sought in a fixed order, and a later place is
 * tried only while the token is still empty. A separate path test names the requests that need no
 * known caller.
 */
#include "caller.h"

#include "network.h"
#include "recent_devices.h"
#include "staff_rules.h"
#include "text.h"

namespace api {

namespace {

std::string Header(const TApiRequest& request, const char* name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? "" : platform::Trim(it->second);
}

}  // namespace

std::string CookieValue(const std::string& cookieHeader, const std::string& name) {
  size_t start = 0;
  // For "b" in "a=1; b=2" the first piece ends at 3, the next starts at 4 and gives "2". Without a
  // match, start passes the size and the loop ends.
  while (start <= cookieHeader.size()) {
    size_t end = cookieHeader.find(';', start);
    if (end == std::string::npos) end = cookieHeader.size();
    const std::string piece = platform::Trim(std::string_view(cookieHeader).substr(start, end - start));
    // Splitting at the first equals sign keeps later ones in the value.
    const size_t equals = piece.find('=');
    if (equals != std::string::npos && platform::Trim(piece.substr(0, equals)) == name) {
      std::string value = platform::Trim(piece.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
    start = end + 1;
  }
  return "";
}

suite::TCaller IdentifyCaller(TTendaroApiThread& api, const TApiRequest& request) {
  suite::TCaller caller;
  caller.peerAddress = request.peerAddress;
  caller.shopComputer = platform::IsLoopbackAddress(request.peerAddress);
  caller.userAgent = Header(request, "user-agent");
  caller.sessionToken = Header(request, suite::kSessionHeader);
  if (caller.sessionToken.empty()) caller.sessionToken = suite::staff::RequestToken(request.query, request.parsedBody);
  // The staff routes' own forms carry the session as "token" in the body.
  if (caller.sessionToken.empty() &&
      (request.path == "/api/orvane/rbac/save" || request.path == "/api/orvane/rbac/logout"))
    caller.sessionToken = platform::Trim(platform::ReadText(request.parsedBody, "token", ""));
  // Without a manager no device is looked up, and the device fields and trustedNetwork keep their
  // defaults.
  if (TOrvaneManager* manager = api.Manager()) {
    std::string token = Header(request, suite::kDeviceHeader);
    if (token.empty()) token = CookieValue(Header(request, "cookie"), suite::kDeviceCookie);
    if (!token.empty()) manager->devices.Identify(token, suite::SteadySeconds(), caller.deviceId, caller.deviceName);
    caller.trustedNetwork = manager->devices.TrustEveryDevice();
  }
  return caller;
}

bool OpenToStrangers(const TApiRequest& request, bool authenticatedCallback) {
  const std::string& path = request.path;
  if (!platform::StartsWith(path, "/api/")) return true;
  if (path == "/api/orvane/pairing/request" || path == "/api/orvane/pairing/poll") return true;
  // The flag must come from a key check already made, since no key is compared here.
  return authenticatedCallback;
}

}  // namespace api
