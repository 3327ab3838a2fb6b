// Team cloud sync: export, import with replayed actions, and the push to the team's room.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// The state snapshot wrapped with the installation's identity (reply text).
std::string ExportSyncState(TOrvaneManager& manager);
// Replays the request's "actions" and answers with the count and a fresh
// snapshot (reply text).
std::string ImportSyncState(TOrvaneManager& manager, const ojson& request);
// Replays queued actions one at a time, in order, through the program's own
// server; the number whose request went through. Elements that are not
// objects, and paths that are empty, not under "/api/", under
// "/api/orvane/sync/" or that hold blanks or control characters, are skipped.
int ApplyQueuedActions(TOrvaneManager& manager, const ojson& actions);

// What a push answered.
struct TSyncPushReply {
  int status = 200;
  std::string body;
};
// The push of this shop's state to the team's room (BackgroundTick and the
// cloud-now route); an empty room code or passkey means the stored one.
// Raises std::runtime_error when the service's reply is not JSON.
TSyncPushReply CloudSyncPush(TOrvaneManager& manager, const std::string& roomCode, const std::string& passkey);

// Route handlers (the hook's route table).
void HandleSyncExport(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleSyncImport(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleSyncCloudNow(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
