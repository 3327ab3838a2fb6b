// The update check, the staged update and its start at quit or on request.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Asks the suite service for a newer release and stages it (BackgroundTick).
void CheckForUpdate(TOrvaneManager& manager);
// Starts a staged update, if any; true when one was started. Called at quit
// and by the restart route.
bool ApplyPendingUpdate(TOrvaneManager& manager);

// Route handlers (the hook's route table).
void HandleRestartUpdate(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
