/*
 * Staff-access rules as plain functions over the JSON configuration: they build the default one,
 * hash and check PINs, find users and roles, decide permissions and keep the audit log. Nothing
 * here holds state, reads or writes a file or takes a lock; the callers in staff.cpp load the
 * configuration, pass it in and save it after a change. FindUser and FindRole return pointers into
 * the configuration they are given, and HasPermission builds on them. A PIN check goes through
 * PinMatches, which accepts salted and old unsalted hashes; after a match PinHashNeedsUpgrade
 * tells whether to store the PIN anew.
 */
#include "staff_rules.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "crypto.h"
#include "secure_files.h"
#include "text.h"
#include "uorvane.h"

namespace suite::staff {

namespace {

// The fixed label in front of every PIN hash. Stored hashes derive from it,
// so it never changes.
constexpr char kPinHashLabel[] = "ORVPINHASH01";
// sizeof counts the closing zero byte, hence the minus one; a label of another length stops the
// build.
static_assert(sizeof kPinHashLabel - 1 == 12);

// An "actions" object from the eight flags in their order ("CEDXPFSU").
ojson Actions(const char* flags) {
  // Position decides which action a letter sets, and only '-' means false: "C---P---" turns on the
  // first and fifth names of kActions. The text needs a character for each name.
  ojson actions = ojson::object();
  for (size_t i = 0; i < std::size(kActions); ++i) actions[kActions[i]] = flags[i] != '-';
  return actions;
}

ojson Role(const char* id, const char* name, const char* description, bool fullAccess, ojson views, ojson tabs,
           const char* flags) {
  return ojson{{"id", id},
               {"name", name},
               {"description", description},
               {"isSystem", true},
               {"fullAccess", fullAccess},
               {"allowedViews", std::move(views)},
               {"allowedSuiteTabs", std::move(tabs)},
               {"actions", Actions(flags)}};
}

bool SameId(const ojson& object, const char* member, const std::string& wanted) {
  // An object without the member reads as empty text, so FindUser and FindRole turn away an empty
  // identifier before they compare.
  return platform::SameTextIgnoringCase(platform::ReadText(object, member, ""), wanted);
}

}  // namespace

ojson BuiltInRoles() {
  const ojson all = ojson::array({"*"});
  return ojson::array(
      {Role("admin", "Owner / Administrator",
            "Full unrestricted access to every screen, financial report, user management, backups & settings.", true,
            all, all, "CEDXPFSU"),
       Role("manager", "Branch / Shift Manager",
            "Operational oversight, daily reports, stock & staff workflows; cannot delete backups or manage admin "
            "accounts.",
            false, all, ojson::array({"customers", "hardware", "backups", "updates", "support", "about"}), "CE-XPF--"),
       Role("cashier", "Cashier / Front Desk",
            "Counter operations, sales, collections, check-ins & receipts. Hides financial reports, payouts & "
            "settings.",
            false, ojson::array({"__preset_frontdesk__"}), ojson::array({"customers", "hardware"}), "C---P---"),
       Role("accountant", "Accountant / Auditor",
            "Financial oversight, reconciliation, reports & exports. Cannot alter system settings or delete records.",
            false, ojson::array({"__preset_finance__"}), ojson::array({"customers", "backups", "about"}), "---XPF--"),
       Role("viewer", "Read-Only Viewer",
            "Inspect assigned screens only. All create, edit, delete, refund & settings actions are blocked.", false,
            ojson::array({"0"}), ojson::array(), "----P---")});
}

ojson BuiltInOwnerAccount(const std::string& createdAt) {
  // The empty pinHash means no PIN: PinMatches refuses it, and HandleRbacLogin then admits the
  // account at the shop computer only.
  return ojson{{"id", kOwnerAccountId},
               {"name", "Admin / Owner"},
               {"username", "admin"},
               {"roleId", "admin"},
               {"pinHash", ""},
               {"active", true},
               {"useCustomPermissions", false},
               {"allowedViews", ojson::array({"*"})},
               {"allowedSuiteTabs", ojson::array({"*"})},
               {"actions", Actions("CEDXPFSU")},
               {"createdAt", createdAt}};
}

ojson DefaultConfig(const std::string& createdAt) {
  return ojson{{"enabled", false},
               {"requireLoginOnStart", false},
               {"autoLockMinutes", 0},
               {"roles", BuiltInRoles()},
               {"users", ojson::array({BuiltInOwnerAccount(createdAt)})},
               {"auditLog", ojson::array()}};
}

// The old unsalted form. The user id is part of the hashed text, so a changed id makes the stored
// hash useless. Its letter case counts too, although FindUser ignores case; callers therefore pass
// the id as stored, not as typed.
std::string PinHash(const std::string& appSlug, const std::string& userId, const std::string& pin) {
  const std::string trimmedPin = platform::Trim(pin);
  if (trimmedPin.empty()) return "";
  const std::string text = std::string(kPinHashLabel) + appSlug + "|" + platform::Trim(userId) + "|" + trimmedPin;
  return platform::HexLower(platform::Sha256Bytes(text));
}

bool PinHashMatches(const std::string& computed, const std::string& stored) {
  // The sizes must agree first, because CRYPTO_memcmp reads that many bytes from both texts. It
  // takes the same time wherever they differ.
  if (stored.empty() || computed.size() != stored.size()) return false;
  return CRYPTO_memcmp(computed.data(), stored.data(), stored.size()) == 0;
}

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kSaltedHashBytes = 32;
// Stored iteration counts outside this range are not trusted (a file
// edited to make every check take minutes, or none at all).
constexpr int kFewestIterations = 1000;
constexpr int kMostIterations = 10000000;

// Returns raw bytes, not hexadecimal. A failure raises, so the zero-filled buffer is never taken
// for a hash.
std::string Pbkdf2(const std::string& pin, const std::string& salt, int iterations) {
  std::string out(kSaltedHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("The PIN could not be hashed.");
  return out;
}

// The parts of a salted hash; false when the text is not one.
bool SplitSalted(const std::string& stored, int& iterations, std::string& salt, std::string& hash) {
  // The form is the prefix, the iteration count, '$', the salt in hexadecimal, '$' and the hash in
  // hexadecimal. The output arguments may be partly filled when the result is false.
  if (!platform::StartsWith(stored, kSaltedPinPrefix)) return false;
  const std::string rest = stored.substr(std::string(kSaltedPinPrefix).size());
  const size_t first = rest.find('$');
  // Without a first '$' the second is npos as well, so the one test below covers both.
  const size_t second = first == std::string::npos ? first : rest.find('$', first + 1);
  if (second == std::string::npos) return false;
  const std::string count = rest.substr(0, first);
  // At most eight digits, so the largest count, 99999999, fits an int and std::stoi cannot raise.
  // Signs and spaces, which std::stoi would accept, are refused here.
  if (count.empty() || count.size() > 8 || count.find_first_not_of("0123456789") != std::string::npos) return false;
  iterations = std::stoi(count);
  if (iterations < kFewestIterations || iterations > kMostIterations) return false;
  // The exact hash length matters to PinMatches, which compares that many bytes with the output of
  // Pbkdf2.
  return platform::HexDecode(rest.substr(first + 1, second - first - 1), salt) && salt.size() == kSaltBytes &&
         platform::HexDecode(rest.substr(second + 1), hash) && hash.size() == kSaltedHashBytes;
}

}  // namespace

// A new salt each time gives the same PIN a different text on every call, so check with
// PinMatches, never by comparing two results. The count is stored in the text, so older hashes
// still verify after the default changes.
std::string SaltedPinHash(const std::string& pin, int iterations) {
  const std::string trimmedPin = platform::Trim(pin);
  if (trimmedPin.empty()) return "";
  std::string salt;
  if (!platform::SecureRandomBytes(kSaltBytes, salt))
    throw std::runtime_error("The system's secure random source cannot be read.");
  return std::string(kSaltedPinPrefix) + std::to_string(iterations) + "$" + platform::HexLower(salt) + "$" +
         platform::HexLower(Pbkdf2(trimmedPin, salt, iterations));
}

// The slug and the user id matter only for the old form; a salted hash carries all it needs
// besides the PIN.
bool PinMatches(const std::string& appSlug, const std::string& userId, const std::string& pin,
                const std::string& stored) {
  const std::string trimmedPin = platform::Trim(pin);
  const std::string hash = platform::Trim(stored);
  if (trimmedPin.empty() || hash.empty()) return false;
  int iterations = 0;
  std::string salt, expected;
  if (SplitSalted(hash, iterations, salt, expected))
    return CRYPTO_memcmp(Pbkdf2(trimmedPin, salt, iterations).data(), expected.data(), expected.size()) == 0;
  // A text with the salted prefix that could not be split ends here and is not tried as an
  // old-form hash.
  if (platform::StartsWith(hash, kSaltedPinPrefix)) return false;
  return PinHashMatches(PinHash(appSlug, userId, trimmedPin), hash);
}

// True for the old form, for fewer iterations than kPinIterations and for a salted text that
// cannot be split; false when there is no PIN. Ask it after a match, since the new hash needs the
// PIN itself.
bool PinHashNeedsUpgrade(const std::string& stored) {
  const std::string hash = platform::Trim(stored);
  int iterations = 0;
  std::string salt, expected;
  return !hash.empty() && !(SplitSalted(hash, iterations, salt, expected) && iterations >= kPinIterations);
}

bool IsWeakPin(const std::string& pin) {
  const std::string p = platform::Trim(pin);
  if (p.size() < 2 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  bool same = true, up = true, down = true, pair = p.size() % 2 == 0;
  for (size_t i = 1; i < p.size(); ++i) {
    // The step is taken modulo 10, so runs may wrap: "8901" has steps 1, 1, 1 and counts as up,
    // while "3210" has steps 9, 9, 9 and counts as down.
    const int step = (p[i] - p[i - 1] + 10) % 10;
    same = same && step == 0;
    up = up && step == 1;
    down = down && step == 9;
    // Each digit must equal the first or second one by turns, as in "1212"; an odd length is ruled
    // out above.
    pair = pair && p[i] == p[i % 2];
  }
  // The middle column of a phone keypad, either way (the outer columns have
  // only three digits).
  const bool column = p == "2580" || p == "0852";
  return same || up || down || pair || column;
}

// Surrounding spaces fail the test, so trim the PIN first, as SavedUsers does.
bool IsPinForm(const std::string& pin) {
  if (pin.size() < 4 || pin.size() > 8) return false;
  for (char c : pin)
    if (c < '0' || c > '9') return false;
  return true;
}

// The first user in stored order whose id or username matches wins, so an earlier username comes
// before a later id. The pointer is good only while `config` lives and its users stay unchanged.
const ojson* FindUser(const ojson& config, const std::string& identifier) {
  if (identifier.empty() || !config.is_object()) return nullptr;
  auto users = config.find("users");
  if (users == config.end() || !users->is_array()) return nullptr;
  for (const ojson& user : *users) {
    if (!user.is_object()) continue;
    if (SameId(user, "id", identifier) || SameId(user, "username", identifier)) return &user;
  }
  return nullptr;
}

const ojson* FindRole(const ojson& config, const std::string& roleId) {
  if (roleId.empty() || !config.is_object()) return nullptr;
  auto roles = config.find("roles");
  if (roles == config.end() || !roles->is_array()) return nullptr;
  for (const ojson& role : *roles)
    if (role.is_object() && SameId(role, "id", roleId)) return &role;
  return nullptr;
}

// A user without the member counts as active.
bool IsActive(const ojson& user) { return platform::ReadFlag(user, "active", true); }

// Goes by the role id alone: a user of another role with "fullAccess" passes HasPermission but is
// no owner here. A suspended owner does not count, which HandleRbacSave relies on when it insists
// on an active owner.
bool IsOwnerAccount(const ojson& user) {
  return user.is_object() && IsActive(user) &&
         platform::SameTextIgnoringCase(platform::ReadText(user, "roleId", ""), "admin");
}

bool HasPermission(const ojson& config, const ojson* user, const std::string& action) {
  if (!user || !user->is_object() || !IsActive(*user)) return false;
  const std::string roleId = platform::ReadText(*user, "roleId", "");
  const ojson* role = FindRole(config, roleId);
  if (role && platform::ReadFlag(*role, "fullAccess", false)) return true;
  // Holds even when the role is gone from the configuration or has lost "fullAccess", so editing
  // the roles cannot lock the owner out.
  if (platform::SameTextIgnoringCase(roleId, "admin")) return true;
  if (platform::ReadFlag(*user, "useCustomPermissions", false)) {
    auto own = user->find("actions");
    // The user's own actions replace the role's entirely: an action they don't name is refused,
    // even if the role allows it. Only without an "actions" object does the role decide.
    if (own != user->end() && own->is_object()) return platform::ReadFlag(*own, action.c_str(), false);
  }
  if (!role) return false;
  auto actions = role->find("actions");
  if (actions == role->end()) return false;
  return platform::ReadFlag(*actions, action.c_str(), false);
}

ojson ShownUser(const ojson& user) {
  ojson shown = user;
  if (!shown.is_object()) return shown;
  // Read before the hash is erased; the reply then says whether a PIN exists without showing it.
  const bool hasPin = !platform::Trim(platform::ReadText(user, "pinHash", "")).empty();
  shown.erase("pinHash");
  shown.erase("pin");
  shown["hasPin"] = hasPin;
  return shown;
}

void AddAuditEntry(ojson& config, const std::string& actor, const std::string& event, const std::string& ts) {
  std::string who = platform::Trim(actor);
  if (who.empty()) who = "System";
  auto log = config.find("auditLog");
  if (log == config.end() || !log->is_array()) {
    config["auditLog"] = ojson::array();
    // The earlier iterator is no longer usable after the assignment, so the member is looked up
    // again.
    log = config.find("auditLog");
  }
  // Newest entries stand first, so trimming from the end drops the oldest. Only the given
  // configuration changes; the caller must save it.
  log->insert(log->begin(), ojson{{"ts", ts}, {"actor", who}, {"event", event}});
  while (log->size() > kAuditLimit) log->erase(log->end() - 1);
}

std::string RequestToken(const std::string& query, const ojson& body) {
  // A token in the query wins over one in the body.
  const std::string token = platform::Trim(QueryParam(query, "_orv_tok"));
  if (!token.empty()) return token;
  return platform::Trim(platform::ReadText(body, "_orvToken", ""));
}

bool BodyAsksDelete(const ojson& body) {
  return platform::LowerCase(platform::Trim(platform::ReadText(body, "action", ""))) == "delete";
}

}  // namespace suite::staff
