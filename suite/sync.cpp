// Team cloud sync. Nothing here touches the ledger: the state is read through
// "/api/state" and every replayed action is an ordinary request handed to the
// program's own router in this process, as a request of whoever asked for the
// replay, so every check of the router and the staff gate applies to it with
// that caller's identity and no other.
#include "sync.h"

#include <stdexcept>

#include "clock.h"
#include "http_client.h"
#include "suite_service.h"
#include "text.h"

namespace suite {

namespace {

constexpr const char* kJson = "application/json";

// The counter actions a sync file or the team's queue may hand in, by method
// and exact path.
struct TReplayable {
  const char* method;
  const char* path;
};
const TReplayable kReplayable[] = {
    {"POST", "/api/sale"},              // a single item or a basket
    {"POST", "/api/mpesa/incoming"},    // a confirmation typed into the inbox
    {"POST", "/api/claim-mpesa"},       // a sale from an inbox confirmation
    {"POST", "/api/product-restock"},   // stock received
    {"POST", "/api/credit-sale"},       // goods taken on credit
    {"POST", "/api/credit-pay"},        // a credit repayment
    {"POST", "/api/stock-return"},      // returned goods
    {"POST", "/api/orvane/customers"},  // a customer card
};

// Runs one request for `caller` through the router; a 503 reply when the
// manager has no router to hand it to.
TSuiteReply Dispatch(TOrvaneManager& m, const TCaller& caller, const std::string& method, const std::string& path,
                     const std::string& body) {
  if (!m.dispatch) {
    TSuiteReply reply;
    ReplyJson(reply, "{\"ok\":false,\"error\":\"The shop's records cannot be reached right now.\"}", 503);
    return reply;
  }
  TCaller replayed = caller;
  replayed.replayed = true;
  return m.dispatch(replayed, method, path, body);
}

// The state snapshot as `caller` may read it; false when it cannot be read.
bool ReadSnapshot(TOrvaneManager& m, const TCaller& caller, std::string& snapshot) {
  TSuiteReply reply = Dispatch(m, caller, "GET", "/api/state", "");
  if (reply.status != 200 || reply.body.empty()) return false;
  snapshot = std::move(reply.body);
  return true;
}

// The snapshot parsed, or a discarded value when it is not JSON.
ojson ParseSnapshot(const std::string& text) { return ojson::parse(text, nullptr, /*allow_exceptions=*/false); }

// Whether a route answered with a refusal: a status of 400 or more, or a
// JSON object whose "ok" is false.
bool IsRefusal(const TSuiteReply& reply) {
  if (reply.status >= 400) return true;
  const ojson answer = ojson::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object()) return false;
  auto ok = answer.find("ok");
  return ok != answer.end() && ok->is_boolean() && !ok->get<bool>();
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

// The shop computer reading its own state for the scheduled push.
TCaller ScheduledPushReader() {
  TCaller reader;
  reader.peerAddress = "127.0.0.1";
  reader.shopComputer = true;
  return reader;
}

}  // namespace

bool IsReplayableAction(const std::string& method, const std::string& path) {
  for (const TReplayable& entry : kReplayable)
    if (method == entry.method && path == entry.path) return true;
  return false;
}

TCaller TeamQueueCaller() {
  TCaller caller;
  caller.deviceId = "team-sync";
  caller.deviceName = "Team sync queue";
  caller.replayed = true;
  return caller;
}

std::string ExportSyncState(TOrvaneManager& m, const TCaller& caller) {
  ojson reply = ojson::object();
  reply["ok"] = true;
  reply["appSlug"] = m.appSlug;
  reply["appName"] = m.appName;
  reply["version"] = kSuiteVersion;
  reply["machineId"] = m.machineId;
  reply["exportedAt"] = NowStamp();
  std::string snapshot;
  if (ReadSnapshot(m, caller, snapshot)) {
    ojson state = ParseSnapshot(snapshot);
    if (!state.is_discarded()) reply["state"] = std::move(state);
  }
  return reply.dump();
}

TReplayCount ApplyQueuedActions(TOrvaneManager& m, const TCaller& caller, const ojson& actions,
                                const TReplayLimits& limits) {
  TReplayCount count;
  if (!actions.is_array()) return count;
  const auto started = std::chrono::steady_clock::now();
  size_t seen = 0;
  for (const ojson& action : actions) {
    if (seen++ >= limits.maxActions || std::chrono::steady_clock::now() - started >= limits.budget) {
      count.limitReached = true;
      ++count.skipped;
      continue;
    }
    if (!action.is_object()) {
      ++count.skipped;
      continue;
    }
    const std::string path = platform::Trim(ReadText(action, "path", ""));
    const std::string method = platform::UpperCase(platform::Trim(ReadText(action, "method", "POST")));
    // The path is compared as the router will see it: an escape or a query
    // could otherwise name one route here and another there.
    if (path.find_first_of("?#") != std::string::npos || platform::PercentDecode(path, false) != path ||
        !IsReplayableAction(method, path)) {
      ++count.skipped;
      continue;
    }
    std::string body = "{}";
    if (auto it = action.find("body"); it != action.end()) {
      if (it->is_object()) body = it->dump();
      if (it->is_string()) body = it->get<std::string>();
    }
    if (IsRefusal(Dispatch(m, caller, method, path, body))) {
      ++count.refused;
    } else {
      ++count.applied;
    }
  }
  return count;
}

std::string ImportSyncState(TOrvaneManager& m, const TCaller& caller, const ojson& request) {
  const auto actions = request.find("actions");
  const TReplayCount count =
      actions != request.end() && actions->is_array() ? ApplyQueuedActions(m, caller, *actions) : TReplayCount{};
  ojson reply = ojson::object();
  reply["ok"] = true;
  reply["appliedCount"] = count.applied;
  reply["skippedCount"] = count.skipped;
  reply["refusedCount"] = count.refused;
  reply["limitReached"] = count.limitReached;
  std::string snapshot;
  if (ReadSnapshot(m, caller, snapshot)) {
    ojson state = ParseSnapshot(snapshot);
    if (!state.is_discarded()) reply["state"] = std::move(state);
  }
  return reply.dump();
}

TSyncPushReply CloudSyncPush(TOrvaneManager& m, const std::string& roomArgument, const std::string& passkeyArgument) {
  return CloudSyncPush(m, ScheduledPushReader(), roomArgument, passkeyArgument);
}

TSyncPushReply CloudSyncPush(TOrvaneManager& m, const TCaller& reader, const std::string& roomArgument,
                             const std::string& passkeyArgument) {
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

  std::string snapshot;
  if (!ReadSnapshot(m, reader, snapshot))
    return {500, "{\"ok\":false,\"error\":\"Could not read local application state for cloud sync.\"}"};

  THttpReply pushed =
      HttpRequest(m, "POST", CloudSyncPushUrl(m), PushPayload(m, room, passkey, true, snapshot).dump(), kJson, kJson);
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

  TReplayCount count;
  if (auto queued = answer.find("queued_actions"); queued != answer.end() && queued->is_array() && !queued->empty()) {
    count = ApplyQueuedActions(m, TeamQueueCaller(), *queued);
    std::string again;
    if (count.applied > 0 && ReadSnapshot(m, reader, again))
      HttpRequest(m, "POST", CloudSyncPushUrl(m), PushPayload(m, room, passkey, false, again).dump(), kJson, kJson);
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
  const std::string applied = std::to_string(count.applied);
  return {200, "{\"ok\":true,\"roomCode\":\"" + platform::JsonEscape(room) + "\",\"appliedMobileActions\":" + applied +
                   ",\"syncedAt\":\"" + stamp.substr(stamp.size() - 8) + "\",\"message\":\"Cloud Sync completed (" +
                   applied + " mobile action(s) merged).\",\"skippedMobileActions\":" + std::to_string(count.skipped) +
                   ",\"refusedMobileActions\":" + std::to_string(count.refused) + "}"};
}

void HandleSyncExport(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  ReplyJson(reply, ExportSyncState(m, call.caller));
}

void HandleSyncImport(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  ReplyJson(reply, ImportSyncState(m, call.caller, call.object));
}

void HandleSyncCloudNow(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  TSyncPushReply pushed = CloudSyncPush(m, call.caller, ReadText(call.object, "syncRoomCode", ""),
                                        ReadText(call.object, "syncPasskey", ""));
  ReplyJson(reply, pushed.body, pushed.status);
}

}  // namespace suite
