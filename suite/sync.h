// Team cloud sync: export, import with replayed actions, and the push to the team's room.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "uorvane.h"

namespace suite {

// The state snapshot wrapped with the installation's identity (reply text),
// the snapshot read as `caller` may read it.
std::string ExportSyncState(TOrvaneManager& manager, const TCaller& caller);
// Replays the request's "actions" for `caller` and answers with the counts
// and a fresh snapshot (reply text).
std::string ImportSyncState(TOrvaneManager& manager, const TCaller& caller, const ojson& request);

// How much one import or sync run may replay: at most `maxActions` elements
// of the list are looked at, and none is started after `budget`.
struct TReplayLimits {
  size_t maxActions = 500;
  std::chrono::milliseconds budget{30000};
};

// What a replay of queued actions did.
struct TReplayCount {
  int applied = 0;            // sent, and the route did what was asked
  int refused = 0;            // sent, and refused (a status of 400 or more, or "ok" false)
  int skipped = 0;            // never sent: not an action, a route that is not replayed, or past the limits
  bool limitReached = false;  // the list was longer than the limits allowed
};

// Whether a request may be replayed from a sync file or the team's queue:
// the method and the exact path of a counter action (sales, the M-Pesa
// inbox, restocking, credit, returns, customer cards). Never staff,
// settings, integrations, backups, restore, updates or sync itself.
bool IsReplayableAction(const std::string& method, const std::string& path);

// Replays queued actions one at a time, in order, through the program's own
// router in this process, each as a request of `caller` (marked replayed).
// Elements that are not objects, and actions whose method and path are not
// replayable (after trimming; a path with a query, or whose percent-decoded
// form differs from itself, never is) are skipped and not sent.
TReplayCount ApplyQueuedActions(TOrvaneManager& manager, const TCaller& caller, const ojson& actions,
                                const TReplayLimits& limits = {});

// Who the actions of the team's cloud queue act as: a paired device of its
// own ("team-sync"), neither the shop computer nor any staff session.
TCaller TeamQueueCaller();

// What a push answered.
struct TSyncPushReply {
  int status = 200;
  std::string body;
};
// The push of this shop's state to the team's room; an empty room code or
// passkey means the stored one. The cloud-now route pushes the state as its
// caller may read it; the scheduled push (BackgroundTick, no caller) reads
// it as the shop computer, whose owner turned the push on. The queued
// actions act as TeamQueueCaller() in both. Raises std::runtime_error when
// the service's reply is not JSON.
TSyncPushReply CloudSyncPush(TOrvaneManager& manager, const TCaller& reader, const std::string& roomCode,
                             const std::string& passkey);
TSyncPushReply CloudSyncPush(TOrvaneManager& manager, const std::string& roomCode, const std::string& passkey);

// Route handlers (the hook's route table).
void HandleSyncExport(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleSyncImport(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleSyncCloudNow(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
