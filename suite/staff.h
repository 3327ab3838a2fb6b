// Staff access: PIN sign-in, roles, the request gate and the audit log (orvane_rbac.json).
#pragma once
#include <cstdint>
#include <string>

#include "uorvane.h"

namespace suite {

// The request gate, asked for every request after the shell's asset
// paths: the right the route names (the call's, else the suite table's),
// checked for the call's caller. True when the request may pass; when it
// may not, `reply` holds the refusal (its text and status).
bool AccessGate(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

// Whether the caller has `right` now (the gate's decision without an
// owner's PIN): the router asks it for what a reply may show.
bool CallerMay(TOrvaneManager& manager, const TCaller& caller, TRight right);

// The name of the staff member a shop request acts for: the signed-in
// user, or "Shop computer"; " (owner's PIN)" follows when the owner's PIN
// approved it. Empty while staff access is off.
std::string ActingStaffName(TOrvaneManager& manager, const TCaller& caller, const ojson& body);

// True when staff access is off, or the request carries the session of an
// active owner account (for the owner's own actions).
bool OwnerSignedIn(TOrvaneManager& manager, const TSuiteCall& call);

// What the gate asks of staff access (staff.cpp). Call under the
// manager's lock.
// The configuration (orvane_rbac.json), or the built-in one; kept in memory
// and read again only when the file has changed (a save, or a restore).
ojson LoadStaffConfig(const TOrvaneManager& manager);
// The active user a live session token belongs to, or nullptr. Ends a
// session idle for the configured "autoLockMinutes" (when above 0) or older
// than twelve hours; marks a live one used.
const ojson* SignedInUser(const TOrvaneManager& manager, const ojson& config, const std::string& token);
// A user's display name, `fallback` when it has none.
std::string StaffName(const ojson& user, const std::string& fallback);
// The active owner account whose PIN is `pin`, checked like a sign-in from
// `caller` (wrong PINs count for that caller); nullptr when none. `soonest`
// is the wait when every owner account is waiting after wrong PINs. A match
// stores an old-form hash anew (in the file; `config` is not changed).
const ojson* MatchOwnerPin(TOrvaneManager& manager, const ojson& config, const std::string& pin, const TCaller& caller,
                           int64_t& soonest);
// The 429 refusal for a sign-in that must wait.
void ReplyWaitFor(TSuiteReply& reply, int64_t seconds);

// The name the audit log and the records give a caller: the signed-in
// staff member's name; else the paired device's name; else "Shop
// computer". Takes the manager's lock.
std::string CallerName(TOrvaneManager& manager, const TCaller& caller);
// Adds an entry to the staff audit log (orvane_rbac.json). Takes the
// manager's lock; raises when the file cannot be written.
void AddStaffAudit(TOrvaneManager& manager, const std::string& actor, const std::string& event);

// Route handlers (the hook's route table).
void HandleRbacConfig(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleRbacLogin(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleRbacLogout(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleRbacSave(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleRbacAudit(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
