// The suite's background work: the scheduler thread, one-shot runs and the
// periodic BackgroundTick.
#include "backup_runs.h"
#include "sync.h"
#include "text.h"
#include "tickets.h"
#include "uorvane.h"
#include "updates.h"

namespace {

// SchedulerLoop counts elapsed time in these steps, so 40 of them make up the 20,000 ms between
// backup checks.
constexpr int kStepMs = 500;
constexpr int kBackupCheckMs = 20000;
constexpr int kChecksPerTick = 3;  // BackgroundTick every third backup check (60 s)
constexpr int kOneShotDelayMs = 1200;

}  // namespace

TOrvaneManager::~TOrvaneManager() {
  {
    // Set under the mutex so that a waiter cannot test the flag, miss the notification and sleep
    // on.
    std::lock_guard<std::mutex> guard(threadsMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (scheduler_.joinable()) scheduler_.join();
  // A one-shot still waiting gives up; one that runs is waited for, so none
  // outlives the manager.
  std::list<TOneShot> shots;
  {
    std::lock_guard<std::mutex> guard(threadsMutex_);
    // Swapped out so that the joins run without the mutex: each one-shot takes it to set its done
    // flag, and joining with it held would deadlock.
    shots.swap(oneShots_);
  }
  for (TOneShot& shot : shots)
    if (shot.thread.joinable()) shot.thread.join();
}

// True as soon as the manager is stopping, false once the whole wait has passed; the predicate
// keeps a spurious wake-up from ending it early.
bool TOrvaneManager::WaitOrStop(int ms) {
  std::unique_lock<std::mutex> guard(threadsMutex_);
  return stopSignal_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Time spent in the checks is not counted, so 20 s and 60 s are the shortest gaps. Exceptions are
// swallowed because one leaving a thread's function would terminate the program.
void TOrvaneManager::SchedulerLoop() {
  int elapsed = 0;
  int checks = 0;
  while (!WaitOrStop(kStepMs)) {
    elapsed += kStepMs;
    if (elapsed < kBackupCheckMs) continue;
    elapsed = 0;
    ++checks;
    try {
      suite::BackupScheduleCheck(*this);
    } catch (...) {
    }
    if (checks >= kChecksPerTick) {
      checks = 0;
      try {
        BackgroundTick();
      } catch (...) {
      }
    }
  }
}

void TOrvaneManager::StartBackgroundTick() {
  std::lock_guard<std::mutex> guard(threadsMutex_);
  if (stopping_) return;
  // Threads of earlier runs that have ended are collected here.
  for (auto it = oneShots_.begin(); it != oneShots_.end();) {
    // The flag is written under this same mutex as the thread's last act, so joining with the
    // mutex held cannot deadlock.
    if (*it->done) {
      it->thread.join();
      it = oneShots_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<bool>(false);
  oneShots_.push_back(TOneShot{std::thread([this, done] {
                                 if (!WaitOrStop(kOneShotDelayMs)) {
                                   try {
                                     BackgroundTick();
                                   } catch (...) {
                                   }
                                 }
                                 std::lock_guard<std::mutex> g(threadsMutex_);
                                 *done = true;
                               }),
                               done});
}

// The scheduler and a one-shot can both arrive here; the one that finds `busy` set returns, and
// its tick is skipped, not queued.
void TOrvaneManager::BackgroundTick() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (busy) return;
    busy = true;
  }
  // Clears `busy` on every way out, an error of a step included.
  struct TBusyGuard {
    TOrvaneManager& m;
    ~TBusyGuard() {
      std::lock_guard<std::recursive_mutex> guard(m.lock);
      m.busy = false;
    }
  } busyGuard{*this};

  suite::SyncTickets(*this);

  bool pushDue = false;
  std::string room, passkey;
  {
    // Copied to locals so that this guard is released before the push starts.
    std::lock_guard<std::recursive_mutex> guard(lock);
    ojson integrations = LoadIntegrations();
    room = platform::Trim(suite::ReadText(integrations, "syncRoomCode", ""));
    passkey = platform::Trim(suite::ReadText(integrations, "syncPasskey", ""));
    pushDue = suite::ReadFlag(integrations, "cloudSyncEnabled", false) && room.size() >= 4 && passkey.size() >= 4;
  }
  if (pushDue) suite::CloudSyncPush(*this, room, passkey);

  suite::CheckForUpdate(*this);

  if (extraTickWork) extraTickWork();
}
