/*
 * Decides whether a request may go on, from the right it needs, the facts about its caller, the
 * staff configuration and the signed-in user. DecideAccess settles open routes and unknown callers
 * first, then branches on whether staff access is on. Ordinary rights end in a table that gives
 * the permission to look up and the refusal to send. Nothing here keeps state or takes a lock, so
 * callers load the configuration and the user beforehand.
 */
#include "access_rules.h"

#include <utility>

#include "text.h"

namespace suite {

namespace {

using staff::TGateDecision;

TGateDecision Pass() { return {}; }
TGateDecision Deny(int status, std::string reply) { return TGateDecision{true, status, std::move(reply)}; }

TGateDecision Denied(const char* error) {
  return Deny(403, platform::DumpJson(ojson{{"ok", false}, {"rbacDenied", true}, {"error", error}}));
}

// Status 401 is for a request with no user, where signing in may help; a signed-in user who lacks
// the right gets 403 instead.
TGateDecision SignInRequired() {
  return Deny(401,
              platform::DumpJson(ojson{{"ok", false},
                                       {"rbacRequired", true},
                                       {"error", "Please sign in with your staff account to perform this action."}}));
}

// The permission a right stands for, and the refusal when it is missing.
struct TPermission {
  TRight right;
  const char* action;
  const char* refusal;
};
constexpr TPermission kPermissions[] = {
    {TRight::kCreate, "canCreate", "Your account has read-only access and cannot create or modify records."},
    {TRight::kEdit, "canEdit", "Your account has read-only access and cannot create or modify records."},
    {TRight::kDelete, "canDelete", "This action is restricted by your administrator."},
    {TRight::kExport, "canExport", "Your account does not have permission to export or download data."},
    {TRight::kPrint, "canPrint", "Your account does not have permission to print."},
    {TRight::kViewFinancials, "canViewFinancials", "Your account cannot view financial reports and totals."},
    {TRight::kManageSettings, "canManageSettings", "This action is restricted by your administrator."},
    {TRight::kManageUsers, "canManageUsers", "Administrator permission is required to manage staff accounts."},
};

const TPermission* PermissionOf(TRight right) {
  for (const TPermission& p : kPermissions)
    if (p.right == right) return &p;
  return nullptr;
}

}  // namespace

const char* RightName(TRight right) {
  if (const TPermission* p = PermissionOf(right)) return p->action;
  switch (right) {
    case TRight::kOpen:
      return "open";
    case TRight::kKnown:
      return "known";
    case TRight::kDeleteOrOwnerPin:
      return "deleteOrOwnerPin";
    case TRight::kOwner:
      return "owner";
    case TRight::kShopComputer:
      return "shopComputer";
    default:
      return "unknown";
  }
}

TGateDecision DecideAccess(const TAccessFacts& facts, const ojson& config, const ojson* user) {
  // A copy, because it may be rewritten below. For example, a kEdit route whose body deletes
  // becomes kDelete, so canEdit alone no longer suffices, while kOwner is left as it is and never
  // lowered.
  TRight right = facts.right;
  if (right == TRight::kOpen) return Pass();
  // Tested before any staff rule, so a valid staff session on an unknown device is still refused.
  if (!facts.known) return Deny(403, kPairingRequiredReply);
  // Only at the shop computer, and there only by the owner.
  if (right == TRight::kShopComputer) {
    if (!facts.shopComputer) return Deny(403, kOwnerOnlyReply);
    // The place is now proven, but with staff access on the owner rule below must pass as well.
    right = TRight::kOwner;
  }

  const bool staffOn = platform::ReadFlag(config, "enabled", false);
  if (!staffOn) {
    // Without staff accounts the shop computer is the owner, and a paired
    // device a member of staff with every right but the owner's.
    if (right == TRight::kOwner) return facts.shopComputer ? Pass() : Deny(403, kOwnerOnlyReply);
    return Pass();
  }

  // A body that deletes needs the delete right, whatever the route.
  if (facts.deletes && right != TRight::kOwner && right != TRight::kDeleteOrOwnerPin) right = TRight::kDelete;
  if (right == TRight::kOwner) {
    if (facts.ownerPinApproved || (user && staff::IsOwnerAccount(*user))) return Pass();
    return user ? Deny(403, kOwnerOnlyReply) : SignInRequired();
  }
  if (right == TRight::kDeleteOrOwnerPin) {
    if (facts.ownerPinApproved || staff::HasPermission(config, user, "canDelete")) return Pass();
    if (!user) return SignInRequired();
    return Denied("Voiding a sale needs the delete right or the owner's PIN.");
  }
  // A deleting body has already turned kKnown into kDelete, so the exception for reading at the
  // shop computer does not cover it.
  if (!user) {
    // At the shop computer the screens may be read before anyone signs in.
    if (facts.shopComputer && right == TRight::kKnown) return Pass();
    return SignInRequired();
  }
  if (right == TRight::kKnown) return Pass();
  // Every right still possible here has a table row. A new TRight without one would give nullptr
  // and be refused to all signed-in staff.
  const TPermission* permission = PermissionOf(right);
  if (permission && staff::HasPermission(config, user, permission->action)) return Pass();
  return Denied(permission ? permission->refusal : "This action is restricted by your administrator.");
}

}  // namespace suite
