/*
 * Keeps the last request time of each client address in a map under one mutex. Seen and Count both
 * drop expired entries before doing their work, so no timer is needed; their times must come from
 * one scale, such as SteadySeconds.
 */
#include "recent_devices.h"

#include <algorithm>
#include <chrono>

#include "network.h"

namespace suite {

void TRecentDevices::Seen(const std::string& address, int64_t now) {
  if (address.empty() || platform::IsLoopbackAddress(address)) return;
  std::lock_guard<std::mutex> guard(mutex_);
  Forget(now);
  auto it = lastSeen_.find(address);
  if (it != lastSeen_.end()) {
    // Callers may get the mutex in another order than they read the clock, so an older time must
    // not replace a newer one.
    it->second = std::max(it->second, now);
    return;
  }
  if (lastSeen_.size() >= kMostRemembered) {
    auto oldest = std::min_element(lastSeen_.begin(), lastSeen_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    lastSeen_.erase(oldest);
  }
  lastSeen_.emplace(address, now);
}

size_t TRecentDevices::Count(int64_t now) {
  std::lock_guard<std::mutex> guard(mutex_);
  Forget(now);
  return lastSeen_.size();
}

void TRecentDevices::Forget(int64_t now) {
  for (auto it = lastSeen_.begin(); it != lastSeen_.end();) {
    // An entry noted at 1000 still counts at 1599 and goes at 1600.
    if (now - it->second >= kWindowSeconds)
      it = lastSeen_.erase(it);
    else
      ++it;
  }
}

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace suite
