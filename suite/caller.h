// Who is asking: worked out once for every request, before any route
// answers it, and handed to the gate and to the handler alike. Nothing a
// request carries can make it the shop computer: that comes only from the
// connection's own peer address (or, for work the program does on a
// caller's behalf, from the caller it acts for).
#pragma once
#include <string>

namespace suite {

struct TCaller {
  // The connection's peer ("127.0.0.1" for the shop computer itself).
  std::string peerAddress;
  // The peer is this computer (loopback) and the request is not replayed
  // for someone else.
  bool shopComputer = false;
  // The paired device the request came from (its id and the owner's name
  // for it); empty when the caller is not a paired device.
  std::string deviceId;
  std::string deviceName;
  // Every device on the network is trusted as a paired one (the owner's
  // setting at the shop computer).
  bool trustedNetwork = false;
  // The staff session the request carries: the "X-Tendaro-Session" header,
  // else "_orv_tok" in the query, else "_orvToken" in a JSON body.
  std::string sessionToken;
  // The request is replayed by the program (a sync import or the team's
  // queue) for the caller described above.
  bool replayed = false;
  // The browser's own description ("User-Agent"), shown to the owner when
  // the device asks to be paired.
  std::string userAgent;

  // The shop computer, a paired device, or any device when the network is
  // trusted.
  bool Known() const { return shopComputer || !deviceId.empty() || trustedNetwork; }
};

// The headers that carry a caller's identity (names lower-cased).
inline constexpr const char* kSessionHeader = "x-tendaro-session";
inline constexpr const char* kDeviceHeader = "x-tendaro-device";
// The cookie that carries a paired device's token for requests the
// interface cannot add a header to (downloads, printed pages).
inline constexpr const char* kDeviceCookie = "tendaro_device";

}  // namespace suite
