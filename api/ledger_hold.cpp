// Holding the ledger for a restore's last step: requests that come meanwhile
// wait a bounded time, then are told to try again, so no sale waits long and
// none is answered and then overwritten.
#include <chrono>

#include "uapi.h"

void TTendaroApiThread::RunWithLedgerHeld(const std::function<void()>& work) {
  {
    std::lock_guard<std::mutex> guard(holdMutex_);
    ledgerHeld_ = true;
  }
  struct TRelease {
    TTendaroApiThread& api;
    ~TRelease() {
      {
        std::lock_guard<std::mutex> guard(api.holdMutex_);
        api.ledgerHeld_ = false;
      }
      api.holdEnded_.notify_all();
    }
  } release{*this};
  std::lock_guard<std::mutex> ledger(lock_);
  work();
}

bool TTendaroApiThread::WaitForLedger() {
  std::unique_lock<std::mutex> guard(holdMutex_);
  return holdEnded_.wait_for(guard, std::chrono::milliseconds(kLedgerWaitMs), [this] { return !ledgerHeld_; });
}

std::unique_lock<std::mutex> TTendaroApiThread::TakeLock() {
  ++requestsWaiting_;
  std::unique_lock<std::mutex> guard(lock_);
  --requestsWaiting_;
  return guard;
}
