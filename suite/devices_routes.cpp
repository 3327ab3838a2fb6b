/*
 * Carries device pairing over JSON: each handler reads its fields from the parsed body, passes
 * them to m.devices and turns the outcome into a reply. A new device asks first, then polls with
 * the requestId and pollKey from that answer, while the owner approves or refuses in between. The
 * owner's handlers begin with AtShopComputer, which has already filled the reply when it gives
 * false, so they just return. Approving, renaming and revoking answer with the fresh device list
 * from DevicesReply.
 */
#include "devices_routes.h"

#include "devices.h"
#include "recent_devices.h"
#include "text.h"

namespace suite {

namespace {

constexpr const char* kTrustWarning =
    "While this is on, every phone, tablet or computer on this shop's network can use Tendaro without being "
    "paired: record sales, read the M-Pesa inbox with customers' names and phone numbers, and change settings. "
    "Turn it on only when the network is the shop's own and nobody else can join it.";

// The owner's pairing work is done at the shop computer itself, never by a
// request the program replays for someone else.
bool AtShopComputer(const TSuiteCall& call, TSuiteReply& reply) {
  // Both conditions are needed: a replayed call is refused with 403 even when it comes from the
  // shop computer. HandleSuiteRequest in hook.cpp sets shopComputer from a loopback peer address.
  if (call.caller.shopComputer && !call.caller.replayed) return true;
  ReplyJson(reply, kOwnerOnlyReply, 403);
  return false;
}

void ReplyError(TSuiteReply& reply, const std::string& error, int status) {
  ReplyJson(reply, ojson{{"ok", false}, {"error", error}}, status);
}

ojson DevicesReply(TOrvaneManager& m) {
  return {{"ok", true}, {"trustEveryDevice", m.devices.TrustEveryDevice()}, {"devices", m.devices.List()}};
}

}  // namespace

void HandlePairingRequest(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  TPairingTicket ticket;
  std::string error;
  if (!m.devices.Request(call.caller.peerAddress, call.caller.userAgent, SteadySeconds(), ticket, error)) {
    ReplyError(reply, error, 500);
    return;
  }
  ReplyJson(reply,
            ojson{{"ok", true}, {"requestId", ticket.requestId}, {"code", ticket.code}, {"pollKey", ticket.pollKey}});
}

void HandlePairingPoll(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  // Both values come from the reply to the pairing request, and blanks around them are trimmed
  // before the lookup.
  const TPairingPoll poll = m.devices.Poll(platform::Trim(ReadText(call.object, "requestId", "")),
                                           platform::Trim(ReadText(call.object, "pollKey", "")), SteadySeconds());
  ojson answer = {{"ok", true}, {"status", poll.status}};
  // The token decides whether the device's credentials go out: without one the reply holds only ok
  // and status, so a client must read status and not take ok as a sign of approval.
  if (!poll.deviceToken.empty()) {
    answer["deviceToken"] = poll.deviceToken;
    answer["deviceId"] = poll.deviceId;
  }
  ReplyJson(reply, answer);
}

void HandlePairingPending(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  if (!AtShopComputer(call, reply)) return;
  ReplyJson(reply, ojson{{"ok", true}, {"requests", m.devices.Waiting(SteadySeconds())}});
}

void HandlePairingApprove(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  if (!AtShopComputer(call, reply)) return;
  std::string deviceId, error;
  // Approve receives this by reference, and its value is used only when Approve gives false; a
  // success is answered through DevicesReply.
  int status = 200;
  if (!m.devices.Approve(platform::Trim(ReadText(call.object, "requestId", "")), ReadText(call.object, "name", ""),
                         SteadySeconds(), deviceId, error, status)) {
    ReplyError(reply, error, status);
    return;
  }
  // The list is read after the approval, so it reflects the change, and deviceId tells the page
  // which entry belongs to this request.
  ojson answer = DevicesReply(m);
  answer["deviceId"] = deviceId;
  ReplyJson(reply, answer);
}

void HandlePairingRefuse(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  if (!AtShopComputer(call, reply)) return;
  if (!m.devices.Refuse(platform::Trim(ReadText(call.object, "requestId", "")), SteadySeconds())) {
    ReplyError(reply, "This pairing request is no longer waiting.", 404);
    return;
  }
  ReplyJson(reply, "{\"ok\":true}");
}

void HandleDevicesList(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  if (!AtShopComputer(call, reply)) return;
  ReplyJson(reply, DevicesReply(m));
}

void HandleDeviceRename(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  if (!AtShopComputer(call, reply)) return;
  std::string error;
  int status = 200;
  if (!m.devices.Rename(platform::Trim(ReadText(call.object, "id", "")), ReadText(call.object, "name", ""), error,
                        status)) {
    ReplyError(reply, error, status);
    return;
  }
  ReplyJson(reply, DevicesReply(m));
}

void HandleDeviceRevoke(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  if (!AtShopComputer(call, reply)) return;
  if (!m.devices.Revoke(platform::Trim(ReadText(call.object, "id", "")))) {
    ReplyError(reply, "This device is not paired.", 404);
    return;
  }
  ReplyJson(reply, DevicesReply(m));
}

void HandleTrustNetwork(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  if (!AtShopComputer(call, reply)) return;
  auto trust = call.object.find("trust");
  // Only a real JSON boolean is taken. The text "true" or the number 1 gets 422 and leaves the
  // setting as it was.
  if (trust == call.object.end() || !trust->is_boolean()) {
    ReplyError(reply, "Say whether to trust every device: \"trust\" true or false.", 422);
    return;
  }
  m.devices.SetTrustEveryDevice(trust->get<bool>());
  // The warning goes out for both values, also when trust is being turned off.
  ReplyJson(reply, ojson{{"ok", true}, {"trustEveryDevice", trust->get<bool>()}, {"warning", kTrustWarning}});
}

}  // namespace suite
