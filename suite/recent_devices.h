// The other devices on the shop's network that used the program lately: the
// distinct client addresses other than this computer's own loopback, each
// remembered for ten minutes after its last request. Kept in memory only,
// with a lock of its own, so that noting a request never waits for the
// manager's lock.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace suite {

class TRecentDevices {
 public:
  static constexpr int64_t kWindowSeconds = 10 * 60;
  // A network full of addresses cannot grow the record without end: beyond
  // this many the one seen longest ago gives way.
  static constexpr size_t kMostRemembered = 256;

  // A request from `address` at `now` (seconds on a steady scale). The
  // loopback network and an unknown (empty) address are not noted.
  void Seen(const std::string& address, int64_t now);
  // How many distinct addresses made a request within the window before `now`.
  size_t Count(int64_t now);

 private:
  void Forget(int64_t now);  // caller holds mutex_

  std::mutex mutex_;
  std::map<std::string, int64_t> lastSeen_;
};

// Seconds since an arbitrary start, never going back.
int64_t SteadySeconds();

}  // namespace suite
