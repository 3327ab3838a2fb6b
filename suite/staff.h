// Staff access: PIN sign-in, roles, the request gate and the audit log (orvane_rbac.json).
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// The staff access gate, asked for every request after the shell's asset
// paths. True when the request may pass; when it may not, `reply` holds
// the refusal (its text and status).
bool AccessGate(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

// The name of the staff member a shop request acts for: the signed-in
// user, or "Shop computer"; " (owner's PIN)" follows when the owner's PIN
// approved it. Empty while staff access is off.
std::string ActingStaffName(TOrvaneManager& manager, const std::string& query, const std::string& body);

// True when staff access is off, or the request carries the session of an
// active owner account (for the owner's own actions).
bool OwnerSignedIn(TOrvaneManager& manager, const TSuiteCall& call);

// Route handlers (the hook's route table).
void HandleRbacConfig(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleRbacLogin(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleRbacLogout(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleRbacSave(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleRbacAudit(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
