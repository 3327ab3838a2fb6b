// Periods of days for the closing reports.
#include "period.h"

#include <chrono>
#include <cstdio>

#include "sqlite_db.h"
#include "text.h"

namespace ledger {

namespace {

bool ReadDate(const std::string& text, std::chrono::year_month_day& date) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int year = std::stoi(text.substr(0, 4));
  const unsigned month = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
  const unsigned day = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
  date = std::chrono::year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  return date.ok();
}

// The day after `date` ("yyyy-mm-dd"), the first that is no longer in the period.
std::string DayAfter(const std::string& date) {
  std::chrono::year_month_day d;
  if (!ReadDate(date, d)) return date;
  const std::chrono::year_month_day next{std::chrono::sys_days(d) + std::chrono::days(1)};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(next.year()), static_cast<unsigned>(next.month()),
                static_cast<unsigned>(next.day()));
  return buf;
}

}  // namespace

std::string TReportPeriod::Condition(const char* column) const {
  std::string c;
  if (!from.empty()) c = std::string(column) + " >= :periodFrom";
  if (!to.empty()) c += (c.empty() ? "" : " AND ") + std::string(column) + " < :periodUntil";
  if (c.empty()) return "1";
  // Every time is stored as "yyyy-mm-dd hh:nn:ss", so text order is time
  // order. A time an older version kept as typed (and that could not be
  // converted) is in no period rather than in every open-ended one.
  return c + " AND " + column + " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*'";
}

void TReportPeriod::Bind(TQuery& query) const {
  if (!from.empty()) query.BindText(":periodFrom", from);
  if (!to.empty()) query.BindText(":periodUntil", DayAfter(to));
}

std::string TReportPeriod::Title() const {
  if (from.empty() && to.empty()) return std::string();
  if (from == to) return from;
  if (to.empty()) return "FROM " + from;
  if (from.empty()) return "UP TO " + to;
  return from + " TO " + to;
}

std::string TReportPeriod::FileSuffix() const {
  if (from.empty() && to.empty()) return std::string();
  if (from == to) return "_" + from;
  if (to.empty()) return "_from_" + from;
  if (from.empty()) return "_to_" + to;
  return "_" + from + "_to_" + to;
}

bool ParseReportPeriod(const std::string& from, const std::string& to, TReportPeriod& period, std::string& error) {
  error.clear();
  TReportPeriod p{platform::Trim(from), platform::Trim(to)};
  std::chrono::year_month_day start, end;
  if ((!p.from.empty() && !ReadDate(p.from, start)) || (!p.to.empty() && !ReadDate(p.to, end))) {
    error = "Please give the report's dates as yyyy-mm-dd.";
    return false;
  }
  if (!p.from.empty() && !p.to.empty() && p.from > p.to) {
    error = "The report's period starts after it ends.";
    return false;
  }
  period = p;
  return true;
}

}  // namespace ledger
