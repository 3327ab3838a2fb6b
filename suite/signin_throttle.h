// Slows down PIN guessing: after a few wrong PINs for one account from one
// place, each further sign-in for it from there waits a growing time, and
// many failures within an hour pause it for a while. Counted per account and
// address (the shop computer has a count of its own, so guesses from another
// device never lock the owner out at the counter), and kept across restarts
// by the caller through ToJson/FromJson. The caller serialises the calls
// (the manager's lock).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "json_members.h"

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
  static constexpr size_t kMostRecords = 500;        // the most recently failed are kept

  explicit TSignInThrottle(TClock clock = TClock());

  // The key attempts are counted under: the account (without regard to
  // case) and the shop computer, or the other device's address.
  static std::string Key(const std::string& account, const std::string& peerAddress, bool shopComputer);

  // Seconds the account must still wait before its next sign-in attempt;
  // 0 when it may try now. Accounts are named without regard to case.
  int64_t WaitSeconds(const std::string& account);
  // A wrong PIN for the account. True when this failure paused the account
  // for kPauseSeconds.
  bool RecordFailure(const std::string& account);
  // A correct PIN: the account's record is cleared. True when there was one.
  bool RecordSuccess(const std::string& account);

  // The refusal text for a wait: "Too many incorrect PINs. Please wait 4
  // seconds before trying again." (minutes from two minutes up).
  static std::string WaitMessage(int64_t seconds);

  // The records that still matter, for the file: a record an hour old with
  // no wait left is dropped, and beyond kMostRecords the ones that failed
  // longest ago.
  ojson ToJson();
  // Replaces the records by those of a ToJson object; entries of another
  // form are skipped.
  void FromJson(const ojson& saved);

 private:
  struct TRecord {
    int streak = 0;                // wrong PINs since the last success
    std::deque<int64_t> failures;  // times of the failures within the last hour
    int64_t blockedUntil = 0;
    int64_t lastFailure = 0;
  };
  int64_t Now() const;
  void Forget(TRecord& record, int64_t now);
  // Drops the records that no longer matter (see ToJson).
  void Prune(int64_t now);

  TClock clock_;
  std::map<std::string, TRecord> records_;
};

}  // namespace suite
