// Staff sessions: which user a sign-in token belongs to, and for how long.
// A session ends when it has been idle for the configured minutes, after
// twelve hours in any case, at sign-out, and when its user is made inactive.
// Kept in memory only (every session ends when the program stops); the
// caller serialises the calls (the manager's lock).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "json_members.h"
#include "paths.h"

namespace suite {

// The staff configuration as last read from its file, with the file's
// stamp then: read again only when the stamp differs.
struct TStaffConfigCache {
  bool loaded = false;
  platform::TFileStamp stamp;
  ojson config;
};

class TSessionTable {
 public:
  // Seconds; the default reads the program's clock (which tests can pin).
  using TClock = std::function<int64_t()>;

  // No session outlives this, however busy.
  static constexpr int64_t kLongestSeconds = 12 * 3600;

  explicit TSessionTable(TClock clock = TClock());

  // Starts a session for the user, now.
  void Add(const std::string& token, const std::string& userId);
  // The user id of a live session, marking it used now; empty when the
  // token is unknown or its session has ended (it is then forgotten).
  // `idleMinutes` above 0 ends a session unused for that long.
  std::string Use(const std::string& token, int idleMinutes);
  // Ends one session (nothing when there is none).
  void End(const std::string& token);
  // Ends every session of a user (the id without regard to case).
  void EndUser(const std::string& userId);
  size_t Count() const { return sessions_.size(); }

 private:
  struct TSession {
    std::string userId;
    int64_t created = 0;
    int64_t lastUsed = 0;
  };
  int64_t Now() const;

  TClock clock_;
  std::map<std::string, TSession> sessions_;
};

}  // namespace suite
