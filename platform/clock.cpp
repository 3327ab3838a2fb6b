/*
 * Supplies local time from one source: LocalNow returns the pinned moment when there is one and
 * the system clock otherwise. NowSeconds and NowText both start from it, so a pin moves them
 * together, and the mutex guards the pin between threads.
 */
#include "clock.h"

#include <mutex>

namespace platform {
namespace {
std::mutex g_mutex;
std::optional<std::tm> g_pinned;
}  // namespace

std::tm LocalNow() {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_pinned) return *g_pinned;
  }
  std::time_t t = std::time(nullptr);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

int64_t NowSeconds() {
  std::tm now = LocalNow();
  return static_cast<int64_t>(std::mktime(&now));
}

std::string NowText(const char* format) {
  std::tm now = LocalNow();
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, format, &now);
  return std::string(buf, n);
}

void PinClock(std::optional<std::tm> moment) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_pinned = moment;
}

std::tm MakeLocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime work out daylight saving; a 31 April comes back as 1 May.
  t.tm_isdst = -1;
  std::tm copy = t;
  std::time_t when = std::mktime(&copy);  // fills the weekday and day of year
  localtime_r(&when, &t);
  return t;
}

}  // namespace platform
