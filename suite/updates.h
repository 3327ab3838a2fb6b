// The update check, the staged update and its start at quit or on request.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "uorvane.h"

namespace suite {

// Asks the suite service for a newer release and stages it (BackgroundTick).
void CheckForUpdate(TOrvaneManager& manager);
// Writes the script that swaps in the download; its path. Raises
// std::runtime_error when it cannot be written.
std::string PrepareUpdateScript(TOrvaneManager& manager, const std::string& downloadPath, const std::string& version);
// Starts a staged update, if any; true when one was started. Called at quit
// and by the restart route. A staged update is started at most once.
bool ApplyPendingUpdate(TOrvaneManager& manager);

// The download file of a version: the updates folder, then
// "<slug>_<version>_<platform>.bin", every character of the version other
// than ASCII letters, digits, ".", "-" and "_" replaced by "_".
std::string UpdateDownloadPath(const TOrvaneManager& manager, const std::string& version);

// Route handlers (the hook's route table).
void HandleRestartUpdate(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

// For tests: the executable the script replaces (std::nullopt: the running
// one), and what the restart route does to end the process (std::nullopt:
// end it at once with exit code 0).
void OverrideUpdateExecutable(std::optional<std::string> path);
void OverrideRestartExit(std::optional<std::function<void()>> exitAction);

}  // namespace suite
