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

// PINs are stored salted and slow to test: "pbkdf2-sha256$<iterations>$<salt
// hex>$<hash hex>", PBKDF2-HMAC-SHA256 of the trimmed PIN over 16 random salt
// bytes, 32 bytes of hash. The unsalted form of PinHash still verifies and is
// replaced at the next correct PIN.
inline constexpr const char* kSaltedPinPrefix = "pbkdf2-sha256$";
// Iterations of a new hash: about a tenth of a second per check on a small
// shop computer.
inline constexpr int kPinIterations = 65000;
// A new salted hash of the trimmed PIN; empty when it is empty. Raises
// std::runtime_error when the secure random source cannot be read.
std::string SaltedPinHash(const std::string& pin, int iterations = kPinIterations);
// Whether the trimmed PIN matches a stored hash of either form (the old one
// computed for `appSlug` and `userId`). Compared in constant time; an empty
// or malformed stored hash never matches.
bool PinMatches(const std::string& appSlug, const std::string& userId, const std::string& pin,
                const std::string& stored);
// True when a stored, non-empty hash is not in the salted form with the
// current iterations, so a correct PIN should store it anew.
bool PinHashNeedsUpgrade(const std::string& stored);
// A PIN too easy to guess for the owner: all one digit, a straight run up or
// down (0 following 9), one pair repeated, or a column of the keypad.
bool IsWeakPin(const std::string& pin);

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

// The token a request carries: "_orv_tok" from the query (percent-decoded),
// else "_orvToken" of the request's parsed body; trimmed.
std::string RequestToken(const std::string& query, const ojson& body);

// Whether a request's parsed body asks for a delete: its "action" is
// "delete" in any letter case (the customer cards take deletes so).
bool BodyAsksDelete(const ojson& body);

// The gate's answer: pass, or a refusal with its reply text and status.
struct TGateDecision {
  bool denied = false;
  int status = 200;
  std::string reply;
};

}  // namespace suite::staff
