/*
 * Maps sign-in tokens to user ids and decides, each time a token is used, whether its session
 * still holds. Expiry is tested only in Use, so a session that has run out stays in the map, and
 * in the count, until its token is presented again or it is ended explicitly.
 */
#include "sessions.h"

#include "clock.h"
#include "text.h"

namespace suite {

TSessionTable::TSessionTable(TClock clock) : clock_(std::move(clock)) {}

int64_t TSessionTable::Now() const { return clock_ ? clock_() : platform::NowSeconds(); }

void TSessionTable::Add(const std::string& token, const std::string& userId) {
  const int64_t now = Now();
  sessions_[token] = TSession{userId, now, now};
}

std::string TSessionTable::Use(const std::string& token, int idleMinutes) {
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return "";
  const int64_t now = Now();
  TSession& session = it->second;
  // A clock set back counts as no time passed, never as a longer life.
  const bool tooOld = now - session.created >= kLongestSeconds || now < session.created - kLongestSeconds;
  // With 15 minutes, a session last used 900 s ago has ended; 0 or less turns the idle limit off.
  const bool idle = idleMinutes > 0 && now - session.lastUsed >= int64_t{idleMinutes} * 60;
  if (tooOld || idle) {
    sessions_.erase(it);
    return "";
  }
  if (now > session.lastUsed) session.lastUsed = now;
  return session.userId;
}

void TSessionTable::End(const std::string& token) { sessions_.erase(token); }

void TSessionTable::EndUser(const std::string& userId) {
  for (auto it = sessions_.begin(); it != sessions_.end();)
    it = platform::SameTextIgnoringCase(it->second.userId, userId) ? sessions_.erase(it) : std::next(it);
}

}  // namespace suite
