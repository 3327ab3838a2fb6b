/*
 * Turns the first SIGINT or SIGTERM, or a direct request, into a flag under one mutex, wakes the
 * waiters and runs the registered callback. The flag is never lowered, so later waits return at
 * once.
 */
#include "shutdown.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_requested = false;
std::function<void()> g_callback;
}  // namespace

void RequestShutdown() {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_requested = true;
    // Copied so that it runs without the mutex held; a callback may then ask ShutdownRequested
    // without deadlock.
    callback = g_callback;
  }
  g_changed.notify_all();
  if (callback) callback();
}

bool ShutdownRequested() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_requested;
}

bool WaitForShutdown(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(g_mutex);
  return g_changed.wait_for(guard, timeout, [] { return g_requested; });
}

void OnShutdownRequested(std::function<void()> callback) {
  bool already;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_callback = std::move(callback);
    already = g_requested;
  }
  if (already && g_callback) g_callback();
}

void InstallShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // sigwait needs the signals blocked, and new threads inherit this mask; a thread started earlier
  // could still take the default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (sig == SIGINT || sig == SIGTERM) {
        RequestShutdown();
        return;
      }
    }
  }).detach();
}

}  // namespace platform
