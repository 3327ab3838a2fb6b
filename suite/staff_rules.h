// The rules of staff access that need nothing but their inputs: the built-in
// roles and owner account, the PIN hash, users and permissions, the audit
// entries and the request gate's decision. staff.cpp applies them to the
// configuration file and the session table of the manager.
#pragma once
#include <string>

#include "json_members.h"

namespace suite::staff {

// The eight actions of a role or a user, in their fixed order.
inline constexpr const char* kActions[] = {"canCreate", "canEdit",           "canDelete",         "canExport",
                                           "canPrint",  "canViewFinancials", "canManageSettings", "canManageUsers"};

// The configuration file.
inline constexpr const char* kConfigFile = "orvane_rbac.json";
// The built-in owner account's id.
inline constexpr const char* kOwnerAccountId = "usr-admin";
// The audit log keeps at most this many entries, newest first.
inline constexpr size_t kAuditLimit = 100;

// The five built-in roles, in their order.
ojson BuiltInRoles();
// The built-in owner account, created at `createdAt`.
ojson BuiltInOwnerAccount(const std::string& createdAt);
// The configuration used when the file is missing or holds no object.
ojson DefaultConfig(const std::string& createdAt);

// The stored hash of a PIN for a user: empty when the trimmed PIN is empty,
// else the lower-case hexadecimal SHA-256 of the fixed label, the
// application's slug, "|", the trimmed user id, "|" and the trimmed PIN.
std::string PinHash(const std::string& appSlug, const std::string& userId, const std::string& pin);
// True when a computed hash equals a stored one; the comparison takes the
// same time wherever the texts differ. An empty stored hash never matches.
bool PinHashMatches(const std::string& computed, const std::string& stored);
// True for a PIN of 4 to 8 digits.
bool IsPinForm(const std::string& pin);

// The user whose "id" or "username" equals `identifier` without regard to
// case; nullptr when there is none (or the identifier is empty).
const ojson* FindUser(const ojson& config, const std::string& identifier);
// The role whose "id" equals `roleId` without regard to case, or nullptr.
const ojson* FindRole(const ojson& config, const std::string& roleId);
// An account whose "active" is not false.
bool IsActive(const ojson& user);
// An active account whose role id is "admin" (any case).
bool IsOwnerAccount(const ojson& user);
// Whether `user` may do `action`: never without an active user; always for
// a full-access role or the role id "admin"; else the user's own actions
// when it uses custom permissions, else its role's (missing = false).
bool HasPermission(const ojson& config, const ojson* user, const std::string& action);

// A user as replies show it: without "pinHash" and "pin", with "hasPin".
ojson ShownUser(const ojson& user);
// Adds an audit entry at the front (actor trimmed, "System" when empty) and
// drops the oldest beyond the limit.
void AddAuditEntry(ojson& config, const std::string& actor, const std::string& event, const std::string& ts);

// The token a request carries: "_orv_tok" from the query (not decoded),
// else "_orvToken" of a JSON-object body; trimmed.
std::string RequestToken(const std::string& query, const std::string& body);

// Whether a request body asks for a delete: a JSON object whose "action"
// is "delete" in any letter case (the customer cards take deletes so).
bool BodyAsksDelete(const std::string& body);

// The gate's answer: pass, or a refusal with its reply text and status.
struct TGateDecision {
  bool denied = false;
  int status = 200;
  std::string reply;
};

}  // namespace suite::staff
