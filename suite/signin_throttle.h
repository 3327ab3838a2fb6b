// Slows down PIN guessing: after a few wrong PINs for one account, each
// further sign-in for it waits a growing time, and many failures within an
// hour pause the account for a while. Kept in memory only; the caller
// serialises the calls (the manager's lock).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace suite {

class TSignInThrottle {
 public:
  // Seconds on a steady scale; the default reads the program's clock (which
  // tests can pin).
  using TClock = std::function<int64_t()>;

  static constexpr int kFreeFailures = 3;            // wrong PINs before any wait
  static constexpr int64_t kLongestWait = 60;        // the growing wait stops here
  static constexpr int kFailuresPerHour = 10;        // this many within an hour...
  static constexpr int64_t kHour = 3600;             //
  static constexpr int64_t kPauseSeconds = 15 * 60;  // ...pause the account this long

  explicit TSignInThrottle(TClock clock = TClock());

  // Seconds the account must still wait before its next sign-in attempt;
  // 0 when it may try now. Accounts are named without regard to case.
  int64_t WaitSeconds(const std::string& account);
  // A wrong PIN for the account. True when this failure paused the account
  // for kPauseSeconds.
  bool RecordFailure(const std::string& account);
  // A correct PIN: the account's record is cleared.
  void RecordSuccess(const std::string& account);

  // The refusal text for a wait: "Too many incorrect PINs. Please wait 4
  // seconds before trying again." (minutes from two minutes up).
  static std::string WaitMessage(int64_t seconds);

 private:
  struct TRecord {
    int streak = 0;                // wrong PINs since the last success
    std::deque<int64_t> failures;  // times of the failures within the last hour
    int64_t blockedUntil = 0;
  };
  int64_t Now() const;
  void Forget(TRecord& record, int64_t now);

  TClock clock_;
  std::map<std::string, TRecord> records_;
};

}  // namespace suite
