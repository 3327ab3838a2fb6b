// Orderly shutdown on SIGINT and SIGTERM: the signals are taken by one
// watcher thread, which raises a flag the main sequence waits on.
#pragma once
#include <chrono>
#include <functional>

namespace platform {

// Blocks SIGINT and SIGTERM for every thread created afterwards and starts
// the watcher. Call once, before any other thread starts.
void InstallShutdownSignals();
// Raises the flag as a signal would.
void RequestShutdown();
bool ShutdownRequested();
// Waits up to `timeout` for the flag; true when it is raised.
bool WaitForShutdown(std::chrono::milliseconds timeout);
// Runs `callback` (on the watcher thread) when shutdown is requested; used by
// window loops to end themselves. Replaces any earlier callback.
void OnShutdownRequested(std::function<void()> callback);

}  // namespace platform
