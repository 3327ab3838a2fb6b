// Staff access: the configuration file "orvane_rbac.json", sign-in and
// sign-out with sessions in memory, the save with its authorisation, the
// audit log, and the request gate. The rules themselves are in
// staff_rules.cpp; this file applies them under the manager's lock.
#include "staff.h"

#include <algorithm>
#include <chrono>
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

void SaveConfig(const TOrvaneManager& m, const ojson& config) { m.SaveDataFile(kConfigFile, config); }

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

}  // namespace

std::string StaffName(const ojson& user, const std::string& fallback) {
  const std::string name = ReadText(user, "name", "");
  return name.empty() ? fallback : name;
}

ojson LoadStaffConfig(const TOrvaneManager& m) { return m.LoadDataFile(kConfigFile, DefaultConfig(NowStamp())); }

const ojson* SignedInUser(const TOrvaneManager& m, const ojson& config, const std::string& token) {
  const std::string t = platform::Trim(token);
  if (t.empty()) return nullptr;
  auto it = m.sessions.find(t);
  if (it == m.sessions.end()) return nullptr;
  const ojson* user = FindUser(config, it->second);
  return user && IsActive(*user) ? user : nullptr;
}

namespace {

std::string UserName(const ojson& user, const std::string& fallback) { return StaffName(user, fallback); }

// What every configuration reply holds; no PIN or hash in it.
ojson ConfigReply(const TOrvaneManager& m, const ojson& config, const std::string& token) {
  const bool enabled = ReadFlag(config, "enabled", false);
  ojson reply = {{"ok", true},
                 {"enabled", enabled},
                 {"requireLoginOnStart", ReadFlag(config, "requireLoginOnStart", false)},
                 {"autoLockMinutes", ReadInt(config, "autoLockMinutes", 0)}};
  auto roles = config.find("roles");
  reply["roles"] = roles != config.end() && roles->is_array() ? *roles : ojson::array();
  ojson users = ojson::array();
  auto stored = config.find("users");
  if (stored != config.end() && stored->is_array())
    for (const ojson& user : *stored) users.push_back(ShownUser(user));
  reply["users"] = std::move(users);
  const std::string t = platform::Trim(token);
  if (const ojson* user = SessionUser(m, config, t)) {
    reply["currentUser"] = ShownUser(*user);
  } else if (!enabled) {
    const ojson* owner = FindUser(config, kOwnerAccountId);
    reply["currentUser"] = ShownUser(owner ? *owner : BuiltInOwnerAccount(NowStamp()));
  } else {
    reply["currentUser"] = nullptr;
  }
  auto log = config.find("auditLog");
  reply["auditLog"] = log != config.end() && log->is_array() ? *log : ojson::array();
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

// The account name the throttle counts under.
std::string ThrottleAccount(const ojson& user) { return platform::LowerCase(platform::Trim(ReadText(user, "id", ""))); }

}  // namespace

// The active account with the right to manage users (the owner) whose PIN
// is `pin`, checked like a sign-in: accounts waiting after wrong PINs are
// not tried, and a wrong PIN counts against every account tried. nullptr
// when none matches; `soonest` is then the shortest wait when every
// account was waiting. Call under the manager's lock.
const ojson* MatchOwnerPin(TOrvaneManager& m, const ojson& config, const std::string& pin, int64_t& soonest) {
  soonest = 0;
  std::vector<std::string> tried;
  auto stored = config.find("users");
  if (stored == config.end() || !stored->is_array()) return nullptr;
  for (const ojson& user : *stored) {
    if (!user.is_object() || !IsActive(user) || !HasPermission(config, &user, "canManageUsers")) continue;
    const std::string hash = platform::Trim(ReadText(user, "pinHash", ""));
    if (hash.empty()) continue;
    const std::string account = ThrottleAccount(user);
    if (const int64_t wait = m.signInThrottle.WaitSeconds(account)) {
      soonest = soonest == 0 ? wait : std::min(soonest, wait);
      continue;
    }
    tried.push_back(account);
    if (PinHashMatches(PinHash(m.appSlug, ReadText(user, "id", ""), pin), hash)) {
      m.signInThrottle.RecordSuccess(account);
      return &user;
    }
  }
  for (const std::string& account : tried) m.signInThrottle.RecordFailure(account);
  if (!tried.empty()) soonest = 0;
  return nullptr;
}

void HandleRbacConfig(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  std::string token = platform::Trim(QueryParam(call.query, "_orv_tok"));
  if (token.empty()) token = platform::Trim(QueryParam(call.query, "token"));
  ReplyJson(reply, ConfigReply(m, LoadConfig(m), token));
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
    if (!stored.empty()) {
      const std::string account = ThrottleAccount(user);
      if (const int64_t wait = m.signInThrottle.WaitSeconds(account)) return ReplyWait(reply, wait);
      if (!PinHashMatches(PinHash(m.appSlug, id, pin), stored)) {
        const bool paused = m.signInThrottle.RecordFailure(account);
        AddAuditEntry(config, actor, "Failed PIN sign-in attempt blocked", NowStamp());
        if (paused)
          AddAuditEntry(config, actor, "Sign-in paused for 15 minutes after repeated incorrect PINs", NowStamp());
        SaveConfig(m, config);
        return ReplyError(reply, 401, "Incorrect PIN. Please try again.");
      }
      m.signInThrottle.RecordSuccess(account);
    }

    const std::string token = NewSessionToken(m, id);
    const std::string roleId = ReadText(user, "roleId", "");
    AddAuditEntry(config, actor, "Signed in (" + (roleId.empty() ? std::string("staff") : roleId) + ")", NowStamp());
    SaveConfig(m, config);
    m.sessions[token] = id;
    ReplyJson(
        reply,
        ojson{{"ok", true}, {"token", token}, {"user", ShownUser(user)}, {"config", ConfigReply(m, config, token)}});
  });
}

void HandleRbacLogout(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  Answering(reply, [&] {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson config = LoadConfig(m);
    const std::string token = platform::Trim(ReadText(call.object, "token", ""));
    const ojson* user = SessionUser(m, config, token);
    const std::string actor = user ? UserName(*user, "Staff") : "";
    m.sessions.erase(token);
    if (user) {
      AddAuditEntry(config, actor, "Signed out / locked workstation", NowStamp());
      SaveConfig(m, config);
    }
    ReplyJson(reply, "{\"ok\":true}");
  });
}

void HandleRbacSave(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  Answering(reply, [&] {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    const ojson& body = call.object;
    std::string token = platform::Trim(ReadText(body, "token", ""));
    const std::string adminPin = platform::Trim(ReadText(body, "adminPin", ""));
    const ojson config = LoadConfig(m);
    const bool wasEnabled = ReadFlag(config, "enabled", false);

    // While staff access is off no one is signed in, so only the shop
    // computer itself may set it up; another device could otherwise turn it
    // on with an owner PIN of its own choosing.
    if (!wasEnabled && !platform::IsLoopbackAddress(call.peerAddress)) {
      return ReplyJson(reply,
                       ojson{{"ok", false},
                             {"rbacDenied", true},
                             {"error", "Staff access can be set up only on the shop computer itself."}},
                       403);
    }

    const ojson* sessionUser = SessionUser(m, config, token);
    const ojson* acting = nullptr;
    bool allowed = !wasEnabled || HasPermission(config, sessionUser, "canManageUsers");
    if (!allowed && !adminPin.empty()) {
      int64_t soonest = 0;
      acting = MatchOwnerPin(m, config, adminPin, soonest);
      allowed = acting != nullptr;
      if (!allowed && soonest > 0) return ReplyWait(reply, soonest);
    }
    if (!allowed) {
      return ReplyJson(reply,
                       ojson{{"ok", false},
                             {"rbacDenied", true},
                             {"error", "Administrator permission or Admin PIN is required to update users and roles."}},
                       403);
    }
    if (!acting) acting = sessionUser;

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

    ojson users = ojson::array();
    bool hasOwner = false, ownerHasPin = false;
    const ojson given = pickArray("users");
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
        if (!IsPinForm(pin)) return ReplyError(reply, 422, "A staff PIN must be 4 to 8 digits.");
        user["pinHash"] = PinHash(m.appSlug, id, pin);
      } else if (platform::Trim(ReadText(user, "pinHash", "")).empty()) {
        const ojson* before = FindUser(config, id);
        if (!before) before = FindUser(config, platform::Trim(ReadText(user, "username", "")));
        user["pinHash"] = before ? ReadText(*before, "pinHash", "") : "";
      }
      if (IsOwnerAccount(user)) {
        hasOwner = true;
        if (!platform::Trim(ReadText(user, "pinHash", "")).empty()) ownerHasPin = true;
      }
      users.push_back(std::move(user));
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

    if (token.empty()) {
      const std::string id =
          acting ? ReadText(*acting, "id", "") : (FindUser(next, kOwnerAccountId) ? kOwnerAccountId : "");
      if (!id.empty()) {
        token = NewSessionToken(m, id);
        m.sessions[token] = id;
      }
    }
    ReplyJson(reply, ConfigReply(m, next, token));
  });
}

void HandleRbacAudit(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  Answering(reply, [&] {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    const std::string event = platform::Trim(ReadText(call.object, "event", ""));
    if (!event.empty()) {
      ojson config = LoadConfig(m);
      const ojson* user = SessionUser(m, config, ReadText(call.object, "token", ""));
      const std::string actor = user ? UserName(*user, "Staff") : platform::Trim(ReadText(call.object, "actor", ""));
      AddAuditEntry(config, actor, event, NowStamp());
      SaveConfig(m, config);
    }
    ReplyJson(reply, "{\"ok\":true}");
  });
}

}  // namespace suite
