// Times as people and outside systems write them, converted to the one form
// the ledger stores.
#include "times.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "text.h"

namespace ledger {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `maxDigits` digits at `i`; false when there is none or more follow.
bool ReadNumber(std::string_view s, size_t& i, size_t maxDigits, int& value, size_t& digits) {
  value = 0;
  digits = 0;
  while (i < s.size() && IsDigit(s[i]) && digits < maxDigits) value = value * 10 + (s[i++] - '0'), ++digits;
  // `i` stops at the first character not taken. With a limit of 4, "20250" reads 2025 and then
  // fails on the fifth digit instead of splitting the number.
  return digits > 0 && (i >= s.size() || !IsDigit(s[i]));
}

struct TParts {
  // Parts are stored as read and may be out of range until RealDate and RealTime have passed them.
  // Parts not given stay 0, so a date alone means midnight.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool hasOffset = false;
  int offsetMinutes = 0;  // east of UTC
};

bool RealDate(const TParts& p) {
  const std::chrono::year_month_day date{std::chrono::year(p.year), std::chrono::month(static_cast<unsigned>(p.month)),
                                         std::chrono::day(static_cast<unsigned>(p.day))};
  // ok() knows month lengths and leap years, so 2025-02-30 is refused. The lower bound on the year
  // refuses values such as 0025.
  return p.year >= 1000 && date.ok();
}

// 24:00:00 and a leap second of 60 are refused.
bool RealTime(const TParts& p) { return p.hour <= 23 && p.minute <= 59 && p.second <= 59; }

// "yyyymmddhhnnss", the platform's compact form.
bool ReadCompact(std::string_view s, TParts& p) {
  // The exact length is checked first because the slices below index fixed places.
  // "20250314102000" becomes 2025-03-14 10:20:00.
  if (s.size() != 14) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  auto num = [s](size_t at, size_t len) {
    int v = 0;
    for (size_t k = at; k < at + len; ++k) v = v * 10 + (s[k] - '0');
    return v;
  };
  p.year = num(0, 4), p.month = num(4, 2), p.day = num(6, 2);
  p.hour = num(8, 2), p.minute = num(10, 2), p.second = num(12, 2);
  return true;
}

bool ReadDate(std::string_view s, size_t& i, TParts& p) {
  int a = 0, b = 0, c = 0;
  size_t da = 0, db = 0, dc = 0;
  if (!ReadNumber(s, i, 4, a, da) || i >= s.size()) return false;
  const char sep = s[i];
  if (sep != '-' && sep != '/' && sep != '.') return false;
  ++i;
  // Both separators must be the same, so "2025-03/14" is refused.
  if (!ReadNumber(s, i, 2, b, db) || i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!ReadNumber(s, i, 4, c, dc)) return false;
  // The four-digit group marks the year. "2025-3-14" is read year first and "14/03/2025" day
  // first. Month-first dates are not recognised: "03/14/2025" gives month 14, which RealDate
  // refuses.
  if (da == 4 && dc <= 2) {
    p.year = a, p.month = b, p.day = c;
  } else if (dc == 4 && da <= 2) {
    p.year = c, p.month = b, p.day = a;
  } else {
    return false;  // a two-digit year is ambiguous
  }
  return true;
}

// "Z", or "+hh:nn" / "-hhnn" / "+hh" after an ISO time.
bool ReadOffset(std::string_view s, size_t& i, TParts& p) {
  // The caller has already seen that s[i] is Z, a plus or a minus, so a sign is assumed below once
  // Z is ruled out.
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
    p.hasOffset = true;
    return true;
  }
  const int sign = s[i] == '-' ? -1 : 1;
  ++i;
  int hours = 0, minutes = 0;
  size_t digits = 0;
  // The hours need exactly two digits, taken by hand because ReadNumber would fail on "+0530",
  // where more digits follow. That text gives 5 * 60 + 30 = 330 minutes.
  if (i + 2 > s.size() || !IsDigit(s[i]) || !IsDigit(s[i + 1])) return false;
  hours = (s[i] - '0') * 10 + (s[i + 1] - '0');
  i += 2;
  if (i < s.size() && s[i] == ':') ++i;
  if (i < s.size() && IsDigit(s[i])) {
    if (!ReadNumber(s, i, 2, minutes, digits) || digits != 2) return false;
  }
  if (hours > 14 || minutes > 59) return false;
  p.hasOffset = true;
  p.offsetMinutes = sign * (hours * 60 + minutes);
  return true;
}

bool ReadClock(std::string_view s, size_t& i, TParts& p) {
  size_t digits = 0;
  // The hour may have one digit, while minutes and seconds need two.
  if (!ReadNumber(s, i, 2, p.hour, digits) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadNumber(s, i, 2, p.minute, digits) || digits != 2) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadNumber(s, i, 2, p.second, digits) || digits != 2) return false;
    // The fraction must have at least one digit and is dropped, not rounded.
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {  // a fraction of a second
      ++i;
      const size_t start = i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      if (i == start) return false;
    }
  }
  // An offset must follow the time directly, and a time with one cannot also carry AM or PM.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z' || s[i] == '+' || s[i] == '-')) return ReadOffset(s, i, p);
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size()) {
    std::string suffix = platform::UpperCase(s.substr(i));
    if (suffix == "A.M." || suffix == "P.M.") suffix = suffix.substr(0, 1) + "M";
    // A marker needs an hour from 1 to 12. 12:05 AM becomes 00:05, 12:05 PM stays, and 1:05 PM
    // becomes 13:05.
    if ((suffix != "AM" && suffix != "PM") || p.hour < 1 || p.hour > 12) return false;
    if (suffix == "AM" && p.hour == 12) p.hour = 0;
    if (suffix == "PM" && p.hour != 12) p.hour += 12;
    i = s.size();
  }
  return true;
}

// A time given with its offset from UTC, as the local time of this computer.
bool ToLocal(TParts& p) {
  const std::chrono::sys_days day{std::chrono::year_month_day{std::chrono::year(p.year),
                                                              std::chrono::month(static_cast<unsigned>(p.month)),
                                                              std::chrono::day(static_cast<unsigned>(p.day))}};
  // Subtracting an eastward offset gives UTC: 10:20 at +03:00 is 37200 - 10800 = 26400 seconds, or
  // 07:20. Counting in seconds from the epoch also carries over midnight, so the date may change.
  const long long utc = static_cast<long long>(day.time_since_epoch().count()) * 86400 + p.hour * 3600 + p.minute * 60 +
                        p.second - p.offsetMinutes * 60LL;
  const std::time_t t = static_cast<std::time_t>(utc);
  // The result depends on the time zone set on this computer. tm counts years from 1900 and months
  // from 0, hence the corrections below.
  std::tm local{};
  if (!localtime_r(&t, &local)) return false;
  p.year = local.tm_year + 1900, p.month = local.tm_mon + 1, p.day = local.tm_mday;
  p.hour = local.tm_hour, p.minute = local.tm_min, p.second = local.tm_sec;
  return true;
}

}  // namespace

bool NormaliseTime(std::string_view text, std::string& normalised) {
  normalised.clear();
  const std::string t = platform::Trim(text);
  const std::string_view s = t;
  TParts p;
  // The compact form is tried first. It leaves the parts untouched on failure, so ReadDate starts
  // from a clean TParts.
  if (!ReadCompact(s, p)) {
    size_t i = 0;
    if (!ReadDate(s, i, p)) return false;
    if (i < s.size()) {
      if (s[i] != 'T' && s[i] != ' ') return false;
      while (i < s.size() && (s[i] == 'T' || s[i] == ' ')) ++i;
      // Text left over after the clock makes the whole value unreadable.
      if (!ReadClock(s, i, p) || i != s.size()) return false;
    }
  }
  // Ranges are checked before the offset is applied, since ToLocal would turn an impossible date
  // into some other one. On each failure `normalised` stays empty.
  if (!RealDate(p) || !RealTime(p)) return false;
  if (p.hasOffset && !ToLocal(p)) return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  normalised = buf;
  return true;
}

bool IsStoredTimeForm(std::string_view text) {
  std::string normalised;
  // Stored form means that normalising changes nothing. "2025-03-14T10:20:00" also has 19
  // characters, but its T becomes a blank, so it is refused.
  return text.size() == 19 && NormaliseTime(text, normalised) && normalised == text;
}

std::string UnreadableTimeMessage(std::string_view what, std::string_view text) {
  return std::string(what) + " \"" + std::string(text) +
         "\" cannot be read as a date and time; write it as yyyy-mm-dd hh:mm:ss (for example 2025-03-14 10:20:00).";
}

}  // namespace ledger
