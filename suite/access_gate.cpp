// The request gate: applies the access rules (staff_rules.cpp) to the
// caller the router identified, with the staff configuration and the
// sessions of the manager.
#include "access_rules.h"
#include "network.h"
#include "staff.h"
#include "staff_rules.h"
#include "text.h"

namespace suite {

namespace {

using namespace staff;

// The owner's PIN a request carries for an action the owner may approve at
// the counter: "ownerPin" (voids) or "adminPin" (staff access).
std::string OwnerPinOf(const TSuiteCall& call) {
  std::string pin = platform::Trim(ReadText(call.object, "ownerPin", ""));
  // "adminPin" is read only when "ownerPin" is absent or blank after trimming, so a request that
  // carries both is judged on "ownerPin" alone.
  if (pin.empty()) pin = platform::Trim(ReadText(call.object, "adminPin", ""));
  return pin;
}

TRight RightOf(const TSuiteCall& call) {
  // A right set on the call itself wins over the route table. A path the table does not list falls
  // back to kKnown rather than kOpen, so it still needs a known caller.
  if (call.right) return *call.right;
  if (const TSuiteRoute* route = FindSuiteRoute(call.method, call.path)) return route->right;
  return TRight::kKnown;
}

TAccessFacts FactsOf(const TCaller& caller, TRight right) {
  TAccessFacts facts;
  facts.right = right;
  facts.known = caller.Known();
  // A replayed call keeps its known standing but loses what is granted for being at the shop
  // computer. The other two flags stay false here; AccessGate fills them in from the request.
  facts.shopComputer = caller.shopComputer && !caller.replayed;
  return facts;
}

}  // namespace

bool AccessGate(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  if (!platform::StartsWith(call.path, "/api/")) return true;
  // The platform's callback is authenticated by the shop's key alone.
  if (call.callbackAuthenticated) return true;
  TAccessFacts facts = FactsOf(call.caller, RightOf(call));
  // This replaces whatever right the route names, and it comes before the kOpen test. A body that
  // deletes can still raise it to kDelete in DecideAccess.
  if (platform::UpperCase(platform::Trim(call.method)) == "OPTIONS") facts.right = TRight::kKnown;
  if (facts.right == TRight::kOpen) return true;
  facts.deletes = BodyAsksDelete(call.object);

  std::lock_guard<std::recursive_mutex> guard(m.lock);
  const ojson config = LoadStaffConfig(m);
  const ojson* user = SignedInUser(m, config, call.caller.sessionToken);
  const bool staffOn = ReadFlag(config, "enabled", false);
  // kShopComputer is missing here on purpose of the rule: DecideAccess turns it into kOwner only
  // later, so with staff access on a PIN cannot approve it and the owner must be signed in.
  const bool pinMayApprove = facts.right == TRight::kOwner || facts.right == TRight::kDeleteOrOwnerPin;
  if (staffOn && facts.known && pinMayApprove && !(user && IsOwnerAccount(*user))) {
    const std::string pin = OwnerPinOf(call);
    if (!pin.empty()) {
      int64_t soonest = 0;
      facts.ownerPinApproved = MatchOwnerPin(m, config, pin, call.caller, soonest) != nullptr;
      // A failed match with a wait pending ends the request at once. Without a wait it goes on to
      // DecideAccess, which may still pass a signed-in user who holds canDelete.
      if (!facts.ownerPinApproved && soonest > 0) {
        ReplyWaitFor(reply, soonest);
        return false;
      }
    }
  }
  const TGateDecision decision = DecideAccess(facts, config, user);
  if (!decision.denied) return true;
  ReplyJson(reply, decision.reply, decision.status);
  return false;
}

// Judges a caller without a request: no body and no PIN are looked at, so a kOwner right passes
// only on the owner's session or, with staff access off, at the shop computer.
bool CallerMay(TOrvaneManager& m, const TCaller& caller, TRight right) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  const ojson config = LoadStaffConfig(m);
  return !DecideAccess(FactsOf(caller, right), config, SignedInUser(m, config, caller.sessionToken)).denied;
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
  // The session is tried first, so staff signed in at the shop computer appear under their own
  // name. The peer address is the last resort.
  if (const ojson* user = SignedInUser(m, config, caller.sessionToken))
    return StaffName(*user, ReadText(*user, "id", ""));
  if (caller.shopComputer) return "Shop computer";
  if (!caller.deviceName.empty()) return caller.deviceName;
  if (!caller.deviceId.empty()) return "Paired device " + caller.deviceId;
  return "Device at " + caller.peerAddress;
}

void AddStaffAudit(TOrvaneManager& m, const std::string& actor, const std::string& event) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  // Loading, adding and saving happen under one hold of the lock; otherwise an entry saved by
  // another thread in between would be overwritten.
  ojson config = LoadStaffConfig(m);
  AddAuditEntry(config, actor, event, NowStamp());
  m.SaveDataFile(kConfigFile, config);
}

bool OwnerSignedIn(TOrvaneManager& m, const TSuiteCall& call) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  const ojson config = LoadStaffConfig(m);
  // With staff access off the answer is true for any caller, so this does not replace the device
  // checks of DecideAccess.
  if (!ReadFlag(config, "enabled", false)) return true;
  const ojson* user = SignedInUser(m, config, call.caller.sessionToken);
  return user && IsOwnerAccount(*user);
}

}  // namespace suite
