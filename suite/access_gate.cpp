// The request gate: applies the access rules (staff_rules.cpp) to the
// caller the router identified, with the staff configuration and the
// sessions of the manager.
#include "network.h"
#include "staff.h"
#include "staff_rules.h"
#include "text.h"

namespace suite {

namespace {

using namespace staff;

// The owner's PIN a request carries for a route that needs the delete right.
std::string OwnerPinOf(const TSuiteCall& call) {
  if (!NeedsDeleteRight(call.path)) return "";
  return platform::Trim(ReadText(call.object, "ownerPin", ""));
}

}  // namespace

bool AccessGate(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  TGateRequest request{call.method, call.path, call.caller.shopComputer, call.callbackAuthenticated,
                       BodyAsksDelete(call.object)};
  if (PassesWithoutConfig(request)) return true;
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  const ojson config = LoadStaffConfig(m);
  if (!ReadFlag(config, "enabled", false)) return true;
  const ojson* user = SignedInUser(m, config, call.caller.sessionToken);
  const std::string ownerPin = OwnerPinOf(call);
  if (!ownerPin.empty() && !(user && HasPermission(config, user, "canDelete"))) {
    int64_t soonest = 0;
    request.ownerApproved = MatchOwnerPin(m, config, ownerPin, call.caller, soonest) != nullptr;
    if (!request.ownerApproved && soonest > 0) {
      ReplyWaitFor(reply, soonest);
      return false;
    }
  }
  const TGateDecision decision = DecideWithConfig(request, config, user);
  if (!decision.denied) return true;
  ReplyJson(reply, decision.reply, decision.status);
  return false;
}

std::string ActingStaffName(TOrvaneManager& m, const TCaller& caller, const ojson& body) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  const ojson config = LoadStaffConfig(m);
  if (!ReadFlag(config, "enabled", false)) return "";
  const ojson* user = SignedInUser(m, config, caller.sessionToken);
  std::string name = user ? StaffName(*user, ReadText(*user, "id", "")) : "Shop computer";
  if (!(user && HasPermission(config, user, "canDelete"))) {
    if (!platform::Trim(ReadText(body, "ownerPin", "")).empty()) name += " (owner's PIN)";
  }
  return name;
}

std::string CallerName(TOrvaneManager& m, const TCaller& caller) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  const ojson config = LoadStaffConfig(m);
  if (const ojson* user = SignedInUser(m, config, caller.sessionToken))
    return StaffName(*user, ReadText(*user, "id", ""));
  if (caller.shopComputer) return "Shop computer";
  if (!caller.deviceName.empty()) return caller.deviceName;
  if (!caller.deviceId.empty()) return "Paired device " + caller.deviceId;
  return "Device at " + caller.peerAddress;
}

void AddStaffAudit(TOrvaneManager& m, const std::string& actor, const std::string& event) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  ojson config = LoadStaffConfig(m);
  AddAuditEntry(config, actor, event, NowStamp());
  m.SaveDataFile(kConfigFile, config);
}

bool OwnerSignedIn(TOrvaneManager& m, const TSuiteCall& call) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  const ojson config = LoadStaffConfig(m);
  if (!ReadFlag(config, "enabled", false)) return true;
  const ojson* user = SignedInUser(m, config, call.caller.sessionToken);
  return user && IsOwnerAccount(*user);
}

}  // namespace suite
