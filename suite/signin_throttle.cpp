#include "signin_throttle.h"

#include <algorithm>
#include <ctime>

#include "clock.h"
#include "text.h"

namespace suite {

TSignInThrottle::TSignInThrottle(TClock clock) : clock_(std::move(clock)) {}

int64_t TSignInThrottle::Now() const {
  if (clock_) return clock_();
  std::tm now = platform::LocalNow();
  return static_cast<int64_t>(std::mktime(&now));
}

void TSignInThrottle::Forget(TRecord& record, int64_t now) {
  while (!record.failures.empty() && record.failures.front() <= now - kHour) record.failures.pop_front();
}

int64_t TSignInThrottle::WaitSeconds(const std::string& account) {
  auto it = records_.find(platform::LowerCase(account));
  if (it == records_.end()) return 0;
  const int64_t now = Now();
  // A clock set back must not stretch a wait beyond its length.
  const int64_t wait = it->second.blockedUntil - now;
  if (wait <= 0) return 0;
  return wait > kPauseSeconds ? kPauseSeconds : wait;
}

bool TSignInThrottle::RecordFailure(const std::string& account) {
  TRecord& record = records_[platform::LowerCase(account)];
  const int64_t now = Now();
  Forget(record, now);
  record.failures.push_back(now);
  ++record.streak;
  if (static_cast<int>(record.failures.size()) >= kFailuresPerHour) {
    record.blockedUntil = now + kPauseSeconds;
    return true;
  }
  if (record.streak >= kFreeFailures) {
    const int doublings = record.streak - kFreeFailures;
    const int64_t wait = doublings >= 6 ? kLongestWait : std::min<int64_t>(kLongestWait, int64_t{1} << doublings);
    record.blockedUntil = now + wait;
  }
  return false;
}

void TSignInThrottle::RecordSuccess(const std::string& account) { records_.erase(platform::LowerCase(account)); }

std::string TSignInThrottle::WaitMessage(int64_t seconds) {
  std::string amount;
  if (seconds >= 120) {
    const int64_t minutes = (seconds + 59) / 60;
    amount = std::to_string(minutes) + " minutes";
  } else {
    amount = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return "Too many incorrect PINs. Please wait " + amount + " before trying again.";
}

}  // namespace suite
