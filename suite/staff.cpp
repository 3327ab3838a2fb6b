// Staff access: the configuration file "orvane_rbac.json" (cached in
// memory), sign-in and sign-out with sessions in memory, the save with its
// authorisation, and the audit log. The rules themselves are in
// staff_rules.cpp; this file applies them under the manager's lock.
#include "staff.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "crypto.h"
#include "network.h"
#include "secure_files.h"
#include "staff_rules.h"
#include "text.h"

namespace suite {

namespace {

using namespace staff;

ojson LoadConfig(const TOrvaneManager& m) { return LoadStaffConfig(m); }

void SaveConfig(const TOrvaneManager& m, const ojson& config) {
  m.SaveDataFile(kConfigFile, config);
  m.staffConfigCache = TStaffConfigCache{true, platform::FileStampOf(m.DataFilePath(kConfigFile)), config};
}

// The wrong-PIN counts, kept across restarts.
constexpr char kSignInCountsFile[] = "orvane_signin_counts.json";

TSignInThrottle& Throttle(TOrvaneManager& m) {
  if (!m.signInCountsLoaded) {
    m.signInThrottle.FromJson(m.LoadDataFile(kSignInCountsFile, ojson::object()));
    m.signInCountsLoaded = true;
  }
  return m.signInThrottle;
}

void SaveThrottle(TOrvaneManager& m) { m.SaveDataFile(kSignInCountsFile, m.signInThrottle.ToJson()); }

// A user of a configuration the caller may change.
ojson* EditableUser(ojson& config, const std::string& identifier) {
  return const_cast<ojson*>(FindUser(config, identifier));
}

int64_t MillisecondsSinceStart() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "ORVSESS-" and 24 upper-case hexadecimal digits of a digest over the
// machine, the user, the time and 128 bits from the secure random source.
std::string NewSessionToken(const TOrvaneManager& m, const std::string& userId) {
  std::string random;
  if (!platform::SecureRandomBytes(16, random))
    throw std::runtime_error("The system's secure random source cannot be read.");
  const std::string text =
      m.machineId + "|" + userId + "|" + std::to_string(MillisecondsSinceStart()) + "|" + platform::HexLower(random);
  return "ORVSESS-" + platform::UpperCase(Sha256HexLower(text).substr(0, 24));
}

const ojson* SessionUser(const TOrvaneManager& m, const ojson& config, const std::string& token) {
  return SignedInUser(m, config, token);
}

// The session a request carries: the caller's (header, query or body
// token), else the body's "token" member.
std::string CallToken(const TSuiteCall& call) {
  if (!call.caller.sessionToken.empty()) return call.caller.sessionToken;
  return platform::Trim(ReadText(call.object, "token", ""));
}

}  // namespace

std::string StaffName(const ojson& user, const std::string& fallback) {
  const std::string name = ReadText(user, "name", "");
  return name.empty() ? fallback : name;
}

ojson LoadStaffConfig(const TOrvaneManager& m) {
  TStaffConfigCache& cache = m.staffConfigCache;
  // A restore or an edit replaces the file: its stamp tells without a read.
  const platform::TFileStamp stamp = platform::FileStampOf(m.DataFilePath(kConfigFile));
  if (!cache.loaded || !(cache.stamp == stamp)) {
    cache.config = m.LoadDataFile(kConfigFile, DefaultConfig(NowStamp()));
    cache.stamp = stamp;
    cache.loaded = true;
  }
  return cache.config;
}

const ojson* SignedInUser(const TOrvaneManager& m, const ojson& config, const std::string& token) {
  const std::string t = platform::Trim(token);
  if (t.empty()) return nullptr;
  const std::string userId = m.sessions.Use(t, ReadInt(config, "autoLockMinutes", 0));
  if (userId.empty()) return nullptr;
  const ojson* user = FindUser(config, userId);
  return user && IsActive(*user) ? user : nullptr;
}

namespace {

std::string UserName(const ojson& user, const std::string& fallback) { return StaffName(user, fallback); }

// The configuration reply. In full (users with usernames, roles and PIN
// flags, the audit log) only for a signed-in user who manages users, or for
// the shop computer while staff access is off. Anyone else gets what the
// PIN pad needs: the settings, the active users' ids and names, and their
// own account with its role once signed in. No PIN or hash in either.
ojson ConfigReply(const TOrvaneManager& m, const ojson& config, const std::string& token, const TCaller& caller) {
  const bool enabled = ReadFlag(config, "enabled", false);
  ojson reply = {{"ok", true},
                 {"enabled", enabled},
                 {"requireLoginOnStart", ReadFlag(config, "requireLoginOnStart", false)},
                 {"autoLockMinutes", ReadInt(config, "autoLockMinutes", 0)}};
  const std::string t = platform::Trim(token);
  const ojson* user = SessionUser(m, config, t);
  const bool full = HasPermission(config, user, "canManageUsers") || (!enabled && caller.shopComputer);
  auto roles = config.find("roles");
  const ojson allRoles = roles != config.end() && roles->is_array() ? *roles : ojson::array();
  ojson users = ojson::array();
  auto stored = config.find("users");
  if (stored != config.end() && stored->is_array()) {
    for (const ojson& each : *stored) {
      if (full) {
        users.push_back(ShownUser(each));
      } else if (each.is_object() && IsActive(each)) {
        users.push_back(ojson{{"id", ReadText(each, "id", "")}, {"name", StaffName(each, ReadText(each, "id", ""))}});
      }
    }
  }
  if (full) {
    reply["roles"] = allRoles;
  } else {
    // Only the signed-in user's own role, which the interface needs to
    // show that user's screens.
    reply["roles"] = ojson::array();
    if (user)
      if (const ojson* role = FindRole(config, ReadText(*user, "roleId", ""))) reply["roles"].push_back(*role);
  }
  reply["users"] = std::move(users);
  if (user) {
    reply["currentUser"] = ShownUser(*user);
  } else if (!enabled) {
    const ojson* owner = FindUser(config, kOwnerAccountId);
    const ojson shown = ShownUser(owner ? *owner : BuiltInOwnerAccount(NowStamp()));
    reply["currentUser"] = full ? shown : ojson{{"id", ReadText(shown, "id", "")}, {"name", StaffName(shown, "")}};
  } else {
    reply["currentUser"] = nullptr;
  }
  if (full) {
    auto log = config.find("auditLog");
    reply["auditLog"] = log != config.end() && log->is_array() ? *log : ojson::array();
  }
  if (!t.empty()) reply["token"] = t;
  return reply;
}

void ReplyError(TSuiteReply& reply, int status, const std::string& error) {
  ReplyJson(reply, ojson{{"ok", false}, {"error", error}}, status);
}

}  // namespace

void ReplyWaitFor(TSuiteReply& reply, int64_t seconds) {
  ReplyJson(reply,
            ojson{{"ok", false}, {"error", TSignInThrottle::WaitMessage(seconds)}, {"retryAfterSeconds", seconds}},
            429);
}

namespace {

void ReplyWait(TSuiteReply& reply, int64_t seconds) { ReplyWaitFor(reply, seconds); }

// Runs a handler that writes the configuration: a file that cannot be
// written is answered 500 with a JSON error rather than a dropped
// connection, so the interface can tell a lost change from a saved one.
template <typename Work>
void Answering(TSuiteReply& reply, Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    ReplyError(reply, 500, std::string("Staff access could not be saved: ") + e.what());
  }
}

// The key the throttle counts a caller's attempts for an account under.
std::string ThrottleKey(const ojson& user, const TCaller& caller) {
  return TSignInThrottle::Key(ReadText(user, "id", ""), caller.peerAddress, caller.shopComputer);
}

// Stores a correct PIN of the old unsalted (or a weaker) form anew in the
// salted form.
void UpgradePinHash(TOrvaneManager& m, ojson& config, const std::string& userId, const std::string& pin) {
  ojson* user = EditableUser(config, userId);
  if (!user || !PinHashNeedsUpgrade(ReadText(*user, "pinHash", ""))) return;
  (*user)["pinHash"] = SaltedPinHash(pin);
  SaveConfig(m, config);
}

constexpr char kWeakOwnerPin[] =
    "The owner's PIN is easy to guess (one digit repeated, a straight run, a repeated pair or a keypad column). It "
    "was saved; choose a less obvious PIN soon.";

}  // namespace

// The active account with the right to manage users (the owner) whose PIN
// is `pin`, checked like a sign-in from the caller: accounts waiting after
// wrong PINs are not tried, and a wrong PIN counts against every account
// tried. nullptr when none matches; `soonest` is then the shortest wait
// when every account was waiting. Call under the manager's lock.
const ojson* MatchOwnerPin(TOrvaneManager& m, const ojson& config, const std::string& pin, const TCaller& caller,
                           int64_t& soonest) {
  soonest = 0;
  std::vector<std::string> tried;
  auto stored = config.find("users");
  if (stored == config.end() || !stored->is_array()) return nullptr;
  TSignInThrottle& throttle = Throttle(m);
  for (const ojson& user : *stored) {
    if (!user.is_object() || !IsActive(user) || !HasPermission(config, &user, "canManageUsers")) continue;
    const std::string hash = platform::Trim(ReadText(user, "pinHash", ""));
    if (hash.empty()) continue;
    const std::string key = ThrottleKey(user, caller);
    if (const int64_t wait = throttle.WaitSeconds(key)) {
      soonest = soonest == 0 ? wait : std::min(soonest, wait);
      continue;
    }
    tried.push_back(key);
    const std::string id = ReadText(user, "id", "");
    if (PinMatches(m.appSlug, id, pin, hash)) {
      if (throttle.RecordSuccess(key)) SaveThrottle(m);
      ojson fresh = LoadConfig(m);
      UpgradePinHash(m, fresh, id, pin);
      return &user;
    }
  }
  for (const std::string& key : tried) throttle.RecordFailure(key);
  if (!tried.empty()) {
    soonest = 0;
    SaveThrottle(m);
  }
  return nullptr;
}

void HandleRbacConfig(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  std::string token = call.caller.sessionToken;
  if (token.empty()) token = platform::Trim(QueryParam(call.query, "token"));
  ReplyJson(reply, ConfigReply(m, LoadConfig(m), token, call.caller));
}

void HandleRbacLogin(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  Answering(reply, [&] {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson config = LoadConfig(m);
    std::string identifier = platform::Trim(ReadText(call.object, "userId", ""));
    if (identifier.empty()) identifier = platform::Trim(ReadText(call.object, "username", ""));
    const std::string pin = platform::Trim(ReadText(call.object, "pin", ""));

    const ojson* found = FindUser(config, identifier);
    if (!found) return ReplyError(reply, 404, "User account not found.");
    const ojson user = *found;
    if (!IsActive(user))
      return ReplyError(reply, 403, "This staff account is currently suspended. Contact your administrator.");
    const std::string id = ReadText(user, "id", "");
    const std::string actor = UserName(user, identifier);

    const std::string stored = platform::Trim(ReadText(user, "pinHash", ""));
    if (stored.empty()) {
      // Anyone on the network could take an account without a PIN.
      if (!call.caller.shopComputer)
        return ReplyError(reply, 403,
                          "This account has no PIN, so it can sign in only at the shop computer. Ask the owner to set "
                          "a PIN for it.");
    } else {
      TSignInThrottle& throttle = Throttle(m);
      const std::string key = ThrottleKey(user, call.caller);
      if (const int64_t wait = throttle.WaitSeconds(key)) return ReplyWait(reply, wait);
      if (!PinMatches(m.appSlug, id, pin, stored)) {
        const bool paused = throttle.RecordFailure(key);
        SaveThrottle(m);
        AddAuditEntry(config, actor, "Failed PIN sign-in attempt blocked", NowStamp());
        if (paused)
          AddAuditEntry(config, actor, "Sign-in paused for 15 minutes after repeated incorrect PINs", NowStamp());
        SaveConfig(m, config);
        return ReplyError(reply, 401, "Incorrect PIN. Please try again.");
      }
      if (throttle.RecordSuccess(key)) SaveThrottle(m);
      if (PinHashNeedsUpgrade(stored))
        if (ojson* editable = EditableUser(config, identifier)) (*editable)["pinHash"] = SaltedPinHash(pin);
    }

    const std::string token = NewSessionToken(m, id);
    const std::string roleId = ReadText(user, "roleId", "");
    AddAuditEntry(config, actor, "Signed in (" + (roleId.empty() ? std::string("staff") : roleId) + ")", NowStamp());
    SaveConfig(m, config);
    m.sessions.Add(token, id);
    ReplyJson(reply, ojson{{"ok", true},
                           {"token", token},
                           {"user", ShownUser(user)},
                           {"config", ConfigReply(m, config, token, call.caller)}});
  });
}

void HandleRbacLogout(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  Answering(reply, [&] {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson config = LoadConfig(m);
    std::string token = platform::Trim(ReadText(call.object, "token", ""));
    if (token.empty()) token = call.caller.sessionToken;
    const ojson* user = SessionUser(m, config, token);
    const std::string actor = user ? UserName(*user, "Staff") : "";
    m.sessions.End(token);
    if (user) {
      AddAuditEntry(config, actor, "Signed out / locked workstation", NowStamp());
      SaveConfig(m, config);
    }
    ReplyJson(reply, "{\"ok\":true}");
  });
}

namespace {

// The stored users after a save: each given user object with an id, its new
// PIN hashed or its stored hash kept. False (and `reply` set) when a PIN is
// not of the PIN form. `weakOwnerPin` tells whether an owner got an
// easily guessed PIN.
bool SavedUsers(const ojson& given, const ojson& config, ojson& users, bool& weakOwnerPin, TSuiteReply& reply) {
  users = ojson::array();
  weakOwnerPin = false;
  const int64_t stamp = MillisecondsSinceStart();
  for (size_t i = 0; i < given.size(); ++i) {
    if (!given[i].is_object()) continue;
    ojson user = given[i];
    std::string id = platform::Trim(ReadText(user, "id", ""));
    if (id.empty()) {
      id = "usr-" + std::to_string(stamp) + "-" + std::to_string(i);
      user["id"] = id;
    }
    const std::string pin = platform::Trim(ReadText(user, "pin", ""));
    user.erase("pin");
    user.erase("hasPin");
    if (!pin.empty()) {
      if (!IsPinForm(pin)) {
        ReplyError(reply, 422, "A staff PIN must be 4 to 8 digits.");
        return false;
      }
      user["pinHash"] = SaltedPinHash(pin);
      if (IsOwnerAccount(user) && IsWeakPin(pin)) weakOwnerPin = true;
    } else if (platform::Trim(ReadText(user, "pinHash", "")).empty()) {
      const ojson* before = FindUser(config, id);
      if (!before) before = FindUser(config, platform::Trim(ReadText(user, "username", "")));
      user["pinHash"] = before ? ReadText(*before, "pinHash", "") : "";
    }
    users.push_back(std::move(user));
  }
  return true;
}

// Ends the sessions of every user of `before` that is no longer an active
// user of `after`.
void EndLostSessions(TOrvaneManager& m, const ojson& before, const ojson& after) {
  auto users = before.find("users");
  if (users == before.end() || !users->is_array()) return;
  for (const ojson& user : *users) {
    const std::string id = ReadText(user, "id", "");
    const ojson* now = FindUser(after, id);
    if (!now || !IsActive(*now)) m.sessions.EndUser(id);
  }
}

}  // namespace

void HandleRbacSave(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  Answering(reply, [&] {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    const ojson& body = call.object;
    std::string token = platform::Trim(ReadText(body, "token", ""));
    if (token.empty()) token = call.caller.sessionToken;
    const std::string adminPin = platform::Trim(ReadText(body, "adminPin", ""));
    ojson config = LoadConfig(m);
    const bool wasEnabled = ReadFlag(config, "enabled", false);

    // While staff access is off no one is signed in, so only the shop
    // computer itself may set it up; another device could otherwise turn it
    // on with an owner PIN of its own choosing.
    if (!wasEnabled && !call.caller.shopComputer) {
      return ReplyJson(reply,
                       ojson{{"ok", false},
                             {"rbacDenied", true},
                             {"error", "Staff access can be set up only on the shop computer itself."}},
                       403);
    }

    std::optional<ojson> acting;
    if (const ojson* sessionUser = SessionUser(m, config, token)) acting = *sessionUser;
    bool allowed = !wasEnabled || (acting && HasPermission(config, &*acting, "canManageUsers"));
    if (!allowed && !adminPin.empty()) {
      int64_t soonest = 0;
      if (const ojson* owner = MatchOwnerPin(m, config, adminPin, call.caller, soonest)) acting = *owner;
      allowed = acting && HasPermission(config, &*acting, "canManageUsers");
      if (!allowed && soonest > 0) return ReplyWait(reply, soonest);
      // The approval may have stored the owner's hash anew.
      config = LoadConfig(m);
    }
    if (!allowed) {
      return ReplyJson(reply,
                       ojson{{"ok", false},
                             {"rbacDenied", true},
                             {"error", "Administrator permission or Admin PIN is required to update users and roles."}},
                       403);
    }

    ojson next = ojson::object();
    next["enabled"] = ReadFlag(body, "enabled", wasEnabled);
    next["requireLoginOnStart"] = ReadFlag(body, "requireLoginOnStart", ReadFlag(config, "requireLoginOnStart", false));
    next["autoLockMinutes"] = ReadInt(body, "autoLockMinutes", ReadInt(config, "autoLockMinutes", 0));
    auto pickArray = [&](const char* name) {
      auto given = body.find(name);
      if (given != body.end() && given->is_array()) return *given;
      auto stored = config.find(name);
      if (stored != config.end() && stored->is_array()) return *stored;
      return ojson(ojson::array());
    };
    next["roles"] = pickArray("roles");

    ojson users;
    bool weakOwnerPin = false;
    if (!SavedUsers(pickArray("users"), config, users, weakOwnerPin, reply)) return;
    bool hasOwner = false, ownerHasPin = false;
    for (const ojson& user : users) {
      if (!IsOwnerAccount(user)) continue;
      hasOwner = true;
      if (!platform::Trim(ReadText(user, "pinHash", "")).empty()) ownerHasPin = true;
    }
    if (!hasOwner)
      return ReplyError(reply, 422, "At least one active Owner / Administrator account must remain enabled.");
    if (next["enabled"].get<bool>() && !ownerHasPin)
      return ReplyError(reply, 422,
                        "Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access.");
    next["users"] = std::move(users);

    auto log = config.find("auditLog");
    next["auditLog"] = log != config.end() && log->is_array() ? *log : ojson::array();
    std::string note = platform::Trim(ReadText(body, "auditNote", ""));
    if (note.empty()) note = "Updated staff users, roles & screen permissions";
    AddAuditEntry(next, acting ? UserName(*acting, "Admin") : "Admin", note, NowStamp());
    SaveConfig(m, next);
    EndLostSessions(m, config, next);

    if (token.empty()) {
      const std::string id =
          acting ? ReadText(*acting, "id", "") : (FindUser(next, kOwnerAccountId) ? kOwnerAccountId : "");
      if (!id.empty()) {
        token = NewSessionToken(m, id);
        m.sessions.Add(token, id);
      }
    }
    ojson answer = ConfigReply(m, next, token, call.caller);
    if (weakOwnerPin) answer["warning"] = kWeakOwnerPin;
    ReplyJson(reply, answer);
  });
}

void HandleRbacAudit(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  Answering(reply, [&] {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson config = LoadConfig(m);
    // The actor is who the request shows itself to be, never a name it
    // gives: the signed-in user, or the shop computer.
    std::string actor;
    if (const ojson* user = SessionUser(m, config, CallToken(call))) {
      actor = UserName(*user, "Staff");
    } else if (call.caller.shopComputer) {
      actor = "Shop computer";
    } else {
      return ReplyJson(reply,
                       ojson{{"ok", false},
                             {"rbacRequired", true},
                             {"error", "Please sign in with your staff account to perform this action."}},
                       401);
    }
    const std::string event = platform::Trim(ReadText(call.object, "event", ""));
    if (!event.empty()) {
      AddAuditEntry(config, actor, event, NowStamp());
      SaveConfig(m, config);
    }
    ReplyJson(reply, "{\"ok\":true}");
  });
}

}  // namespace suite
