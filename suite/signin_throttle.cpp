/*
 * Slows repeated wrong sign-ins by keeping, for each key, the recent failures, a streak and the
 * time until which it is blocked. RecordFailure sets the block, WaitSeconds reports what is left
 * of it and RecordSuccess drops the record; nothing here refuses an attempt, so the caller must
 * ask for the wait first. Keys are lower-cased on every way in, so that lookups and saved records
 * meet.
 */
#include "signin_throttle.h"

#include <algorithm>
#include <vector>

#include "clock.h"
#include "text.h"

namespace suite {

TSignInThrottle::TSignInThrottle(TClock clock) : clock_(std::move(clock)) {}

int64_t TSignInThrottle::Now() const { return clock_ ? clock_() : platform::NowSeconds(); }

// Stops at the first failure inside the hour, so it relies on the oldest being at the front. One
// exactly an hour old is dropped.
void TSignInThrottle::Forget(TRecord& record, int64_t now) {
  while (!record.failures.empty() && record.failures.front() <= now - kHour) record.failures.pop_front();
}

// Failures count separately for each address an account is tried from, while all tries at the shop
// computer share one record: "Anna" there gives "anna@shop computer".
std::string TSignInThrottle::Key(const std::string& account, const std::string& peerAddress, bool shopComputer) {
  return platform::LowerCase(platform::Trim(account)) + "@" +
         (shopComputer ? std::string("shop computer") : platform::Trim(peerAddress));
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

// True only when the hourly limit is reached and the long pause set; shorter waits return false.
// The streak, unlike the failures list, does not shrink with time: it goes only with its record.
bool TSignInThrottle::RecordFailure(const std::string& account) {
  TRecord& record = records_[platform::LowerCase(account)];
  const int64_t now = Now();
  Forget(record, now);
  record.failures.push_back(now);
  record.lastFailure = now;
  ++record.streak;
  if (static_cast<int>(record.failures.size()) >= kFailuresPerHour) {
    record.blockedUntil = now + kPauseSeconds;
    return true;
  }
  if (record.streak >= kFreeFailures) {
    const int doublings = record.streak - kFreeFailures;
    // The wait doubles with each failure, 1 s, 2 s, 4 s and so on, up to kLongestWait. From six
    // doublings the cap is taken directly, which keeps the shift small however long the streak.
    const int64_t wait = doublings >= 6 ? kLongestWait : std::min<int64_t>(kLongestWait, int64_t{1} << doublings);
    record.blockedUntil = now + wait;
  }
  return false;
}

bool TSignInThrottle::RecordSuccess(const std::string& account) {
  return records_.erase(platform::LowerCase(account)) > 0;
}

void TSignInThrottle::Prune(int64_t now) {
  for (auto it = records_.begin(); it != records_.end();) {
    // Both must hold: a record still blocked is kept here even when its last failure is over an
    // hour old.
    const bool stale = it->second.lastFailure <= now - kHour && it->second.blockedUntil <= now;
    it = stale ? records_.erase(it) : std::next(it);
  }
  if (records_.size() <= kMostRecords) return;
  std::vector<std::pair<int64_t, std::string>> byAge;
  for (const auto& [key, record] : records_) byAge.emplace_back(record.lastFailure, key);
  std::sort(byAge.begin(), byAge.end());
  // Erases the oldest by last failure until kMostRecords remain; written as a sum because the
  // sizes are unsigned.
  for (size_t i = 0; i + kMostRecords < byAge.size(); ++i) records_.erase(byAge[i].second);
}

ojson TSignInThrottle::ToJson() {
  const int64_t now = Now();
  Prune(now);
  ojson saved = ojson::object();
  for (auto& [key, record] : records_) {
    Forget(record, now);
    saved[key] = ojson{{"streak", record.streak},
                       {"failures", ojson(std::vector<int64_t>(record.failures.begin(), record.failures.end()))},
                       {"blockedUntil", record.blockedUntil},
                       {"lastFailure", record.lastFailure}};
  }
  return saved;
}

void TSignInThrottle::FromJson(const ojson& saved) {
  records_.clear();
  if (!saved.is_object()) return;
  for (const auto& [key, entry] : saved.items()) {
    if (!entry.is_object()) continue;
    TRecord record;
    // A negative saved streak would put off the waits, so it counts as 0.
    record.streak = std::max(0, platform::ReadInt(entry, "streak", 0));
    record.blockedUntil = static_cast<int64_t>(platform::ReadNumber(entry, "blockedUntil", 0));
    record.lastFailure = static_cast<int64_t>(platform::ReadNumber(entry, "lastFailure", 0));
    auto failures = entry.find("failures");
    if (failures != entry.end() && failures->is_array())
      for (const ojson& when : *failures)
        if (when.is_number_integer()) record.failures.push_back(when.get<int64_t>());
    // Restores the oldest-first order that Forget depends on, whatever order the saved list had.
    std::sort(record.failures.begin(), record.failures.end());
    records_[platform::LowerCase(key)] = std::move(record);
  }
  Prune(Now());
}

std::string TSignInThrottle::WaitMessage(int64_t seconds) {
  std::string amount;
  if (seconds >= 120) {
    // Rounded up, so the message never promises too short a wait: 121 s gives 180 / 60 = 3
    // minutes, 120 s gives 2.
    const int64_t minutes = (seconds + 59) / 60;
    amount = std::to_string(minutes) + " minutes";
  } else {
    amount = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return "Too many incorrect PINs. Please wait " + amount + " before trying again.";
}

}  // namespace suite
