// Team cloud sync: export, import with replayed actions, and the push to the team's room.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// The push of this shop's state to the team's room (BackgroundTick and the
// cloud-now route).
void CloudSyncPush(TOrvaneManager& manager, const std::string& roomCode, const std::string& passkey);

// Route handlers (the hook's route table).
void HandleSyncExport(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleSyncImport(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleSyncCloudNow(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
