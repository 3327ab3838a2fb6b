// Not served yet: no update is ever staged, so the restart route says so
// and the program keeps running.
#include "updates.h"

#include <cstdlib>

namespace suite {

void CheckForUpdate(TOrvaneManager&) {}
bool ApplyPendingUpdate(TOrvaneManager&) { return false; }

void HandleRestartUpdate(TOrvaneManager& manager, const TSuiteCall&, TSuiteReply& reply) {
  if (!ApplyPendingUpdate(manager)) {
    ReplyJson(reply, "{\"ok\":false,\"restarting\":false,\"error\":\"No update is ready to install.\"}");
    return;
  }
  // The staged update takes over: the program ends at once.
  std::_Exit(0);
}

}  // namespace suite
