// Team cloud sync. Nothing here touches the ledger: the state is read through
// "/api/state" and every replayed action is an ordinary request to the
// program's own server, so every check of that server applies to it.
#include "sync.h"

#include <stdexcept>

#include "clock.h"
#include "http_client.h"
#include "suite_service.h"
#include "text.h"

namespace suite {

namespace {

constexpr const char* kJson = "application/json";

std::string LocalBase(const TOrvaneManager& m) { return "http://127.0.0.1:" + std::to_string(m.port.load()); }

// GET "/api/state" on the program's own server.
THttpReply ReadSnapshot(TOrvaneManager& m) { return HttpRequest(m, "GET", LocalBase(m) + "/api/state", "", "", kJson); }

// The snapshot parsed, or a discarded value when it is not JSON.
ojson ParseSnapshot(const std::string& text) { return ojson::parse(text, nullptr, /*allow_exceptions=*/false); }

bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

bool IsReplayablePath(const std::string& path) {
  if (!platform::StartsWith(path, "/api/") || platform::StartsWith(path, "/api/orvane/sync/")) return false;
  for (unsigned char c : path)
    if (c <= ' ' || c == 127) return false;
  return true;
}

ojson PushPayload(const TOrvaneManager& m, const std::string& room, const std::string& passkey, bool consume,
                  const std::string& snapshot) {
  ojson payload = ojson::object();
  payload["room_code"] = room;
  payload["passkey"] = passkey;
  payload["machine_id"] = m.machineId;
  payload["consume_queue"] = consume;
  ojson state = ParseSnapshot(snapshot);
  if (!state.is_discarded()) {
    payload["state"] = std::move(state);
  } else if (consume) {
    payload["state"] = snapshot;
  }
  return payload;
}

}  // namespace

std::string ExportSyncState(TOrvaneManager& m) {
  ojson reply = ojson::object();
  reply["ok"] = true;
  reply["appSlug"] = m.appSlug;
  reply["appName"] = m.appName;
  reply["version"] = kSuiteVersion;
  reply["machineId"] = m.machineId;
  reply["exportedAt"] = NowStamp();
  THttpReply snapshot = ReadSnapshot(m);
  if (snapshot.ok && !snapshot.body.empty()) {
    ojson state = ParseSnapshot(snapshot.body);
    if (!state.is_discarded()) reply["state"] = std::move(state);
  }
  return reply.dump();
}

int ApplyQueuedActions(TOrvaneManager& m, const ojson& actions) {
  if (!actions.is_array()) return 0;
  int applied = 0;
  for (const ojson& action : actions) {
    if (!action.is_object()) continue;
    const std::string path = platform::Trim(ReadText(action, "path", ""));
    if (!IsReplayablePath(path)) continue;
    const std::string method = platform::UpperCase(platform::Trim(ReadText(action, "method", "POST")));
    if (!IsToken(method)) continue;
    std::string body = "{}";
    if (auto it = action.find("body"); it != action.end()) {
      if (it->is_object()) body = it->dump();
      if (it->is_string()) body = it->get<std::string>();
    }
    if (HttpRequest(m, method, LocalBase(m) + path, body, kJson, kJson).ok) ++applied;
  }
  return applied;
}

std::string ImportSyncState(TOrvaneManager& m, const ojson& request) {
  const auto actions = request.find("actions");
  const int applied = actions != request.end() && actions->is_array() ? ApplyQueuedActions(m, *actions) : 0;
  ojson reply = ojson::object();
  reply["ok"] = true;
  reply["appliedCount"] = applied;
  THttpReply snapshot = ReadSnapshot(m);
  if (snapshot.ok && !snapshot.body.empty()) {
    ojson state = ParseSnapshot(snapshot.body);
    if (!state.is_discarded()) reply["state"] = std::move(state);
  }
  return reply.dump();
}

TSyncPushReply CloudSyncPush(TOrvaneManager& m, const std::string& roomArgument, const std::string& passkeyArgument) {
  std::string room, passkey;
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson integrations = m.LoadIntegrations();
    room = !roomArgument.empty() ? roomArgument : ReadText(integrations, "syncRoomCode", "");
    passkey = !passkeyArgument.empty() ? passkeyArgument : ReadText(integrations, "syncPasskey", "");
  }
  room = platform::UpperCase(platform::Trim(room));
  passkey = platform::Trim(passkey);
  if (room.size() < 4 || passkey.size() < 4)
    return {422,
            "{\"ok\":false,\"error\":\"Enter your Team Sync Code and Team Sync Password (at least 4 characters each) "
            "first.\"}"};

  THttpReply snapshot = ReadSnapshot(m);
  if (!snapshot.ok) return {500, "{\"ok\":false,\"error\":\"Could not read local application state for cloud sync.\"}"};

  THttpReply pushed = HttpRequest(m, "POST", CloudSyncPushUrl(m),
                                  PushPayload(m, room, passkey, true, snapshot.body).dump(), kJson, kJson);
  if (!pushed.ok)
    return {502,
            "{\"ok\":false,\"error\":\"Could not connect to Orvane Cloud Sync. Please check your internet "
            "connection.\"}"};
  ojson answer = ojson::parse(pushed.body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) throw std::runtime_error("the sync service's reply is not JSON");
  if (!answer.is_object())
    return {502, "{\"ok\":false,\"error\":\"Could not complete Cloud Sync right now. Please try again.\"}"};
  if (auto ok = answer.find("ok"); ok == answer.end() || !ok->is_boolean() || !ok->get<bool>())
    return {pushed.status >= 400 ? pushed.status : 422, answer.dump()};

  int applied = 0;
  if (auto queued = answer.find("queued_actions"); queued != answer.end() && queued->is_array() && !queued->empty()) {
    applied = ApplyQueuedActions(m, *queued);
    if (applied > 0) {
      THttpReply again = ReadSnapshot(m);
      if (again.ok)
        HttpRequest(m, "POST", CloudSyncPushUrl(m), PushPayload(m, room, passkey, false, again.body).dump(), kJson,
                    kJson);
    }
  }

  const std::string stamp = NowStamp();
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    ojson integrations = m.LoadIntegrations();
    integrations["syncRoomCode"] = room;
    if (!passkeyArgument.empty()) integrations["syncPasskey"] = passkeyArgument;
    integrations["lastCloudSyncAt"] = stamp;
    m.SaveIntegrations(integrations);
  }
  const std::string count = std::to_string(applied);
  return {200, "{\"ok\":true,\"roomCode\":\"" + platform::JsonEscape(room) + "\",\"appliedMobileActions\":" + count +
                   ",\"syncedAt\":\"" + stamp.substr(stamp.size() - 8) + "\",\"message\":\"Cloud Sync completed (" +
                   count + " mobile action(s) merged).\"}"};
}

void HandleSyncExport(TOrvaneManager& m, const TSuiteCall&, TSuiteReply& reply) {
  ReplyJson(reply, ExportSyncState(m));
}

void HandleSyncImport(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  ReplyJson(reply, ImportSyncState(m, call.object));
}

void HandleSyncCloudNow(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  TSyncPushReply pushed =
      CloudSyncPush(m, ReadText(call.object, "syncRoomCode", ""), ReadText(call.object, "syncPasskey", ""));
  ReplyJson(reply, pushed.body, pushed.status);
}

}  // namespace suite
