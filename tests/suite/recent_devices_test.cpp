/*
 * Checks how many other devices TRecentDevices counts as seen lately. Each case feeds addresses
 * with hand-picked times to Seen and then asks Count at a chosen time, so no clock or waiting is
 * involved. A second test floods it with addresses to check the bound on how many it remembers.
 */
#include "recent_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using suite::TRecentDevices;

struct TSeen {
  const char* address;
  int64_t at;
};

TEST(RecentDevicesTest, CountsDistinctOtherAddressesWithinTenMinutes) {
  constexpr int64_t kWindow = TRecentDevices::kWindowSeconds;
  struct TCase {
    const char* name;
    std::vector<TSeen> seen;
    int64_t countAt;
    size_t expected;
  };
  // Age decides the result: at kWindow + 100 a request made at 0 has expired, while one made at
  // 500 is only kWindow - 400 old. An age of exactly kWindow is already gone.
  const TCase cases[] = {
      {"nothing seen", {}, 0, 0},
      {"this computer only", {{"127.0.0.1", 0}, {"127.8.9.1", 1}, {"::1", 2}, {"::ffff:127.0.0.1", 3}}, 5, 0},
      {"an unknown address is not a device", {{"", 0}}, 1, 0},
      {"one phone, many requests", {{"192.168.1.20", 0}, {"192.168.1.20", 30}, {"192.168.1.20", 60}}, 61, 1},
      {"a phone and a laptop", {{"192.168.1.20", 0}, {"192.168.1.21", 5}, {"fe80::1", 6}}, 10, 3},
      {"gone after ten quiet minutes", {{"192.168.1.20", 0}}, kWindow, 0},
      {"still there just before", {{"192.168.1.20", 0}}, kWindow - 1, 1},
      {"the last request counts", {{"192.168.1.20", 0}, {"192.168.1.20", 500}}, kWindow + 100, 1},
      {"an earlier time never shortens the stay", {{"192.168.1.20", 500}, {"192.168.1.20", 0}}, kWindow + 100, 1},
      {"one left, one still there", {{"192.168.1.20", 0}, {"192.168.1.21", 400}}, kWindow + 1, 1},
  };
  for (const TCase& c : cases) {
    TRecentDevices devices;
    for (const TSeen& s : c.seen) devices.Seen(s.address, s.at);
    EXPECT_EQ(devices.Count(c.countAt), c.expected) << c.name;
  }
}

TEST(RecentDevicesTest, AFloodOfAddressesKeepsTheNewestWithinTheBound) {
  TRecentDevices devices;
  const size_t flood = TRecentDevices::kMostRemembered + 50;
  for (size_t i = 0; i < flood; ++i)
    devices.Seen("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), static_cast<int64_t>(i));
  // The oldest address kept is i = 50, which is kMostRemembered seconds old here, so the bound has
  // to stay below kWindowSeconds for all the kept ones to count.
  EXPECT_EQ(devices.Count(static_cast<int64_t>(flood)), TRecentDevices::kMostRemembered);
  // The first addresses gave way: once the newest have gone quiet too,
  // nothing of the flood is left.
  EXPECT_EQ(devices.Count(static_cast<int64_t>(flood) + TRecentDevices::kWindowSeconds), 0u);
}

}  // namespace
