// A period of days for the closing reports: from one date to another, both
// inclusive, either end open. The whole ledger when both are open.
#pragma once
#include <string>

namespace ledger {

class TQuery;

struct TReportPeriod {
  std::string from;  // "yyyy-mm-dd", or empty for no start
  std::string to;    // "yyyy-mm-dd", or empty for no end

  bool Whole() const { return from.empty() && to.empty(); }
  // The SQL condition that keeps the rows of the period by a time column
  // stored as "yyyy-mm-dd..." text ("1" for the whole ledger). Its values
  // are bound by Bind; only the column name is spliced in.
  std::string Condition(const char* column) const;
  void Bind(TQuery& query) const;
  // The period as the title of a report says it: "2026-12-15",
  // "2026-12-01 TO 2026-12-31", "FROM 2026-12-01", "UP TO 2026-12-31";
  // empty for the whole ledger.
  std::string Title() const;
  // The period as a file name carries it: "_2026-12-15",
  // "_2026-12-01_to_2026-12-31", "_from_2026-12-01", "_to_2026-12-31";
  // empty for the whole ledger.
  std::string FileSuffix() const;
};

// Reads the "from" and "to" dates of a request. Each is empty or a real date
// written "yyyy-mm-dd"; the start may not be after the end.
bool ParseReportPeriod(const std::string& from, const std::string& to, TReportPeriod& period, std::string& error);

}  // namespace ledger
