// The closing figures' sums over the older rows of sales, mpesa_inbox and
// etims_log, kept between calls of GetSummary. Only rows up to a mark per
// table are summed here; the newer rows are summed afresh on every call. Any
// change to a row at or below its mark, any DELETE or DROP on those tables,
// and any write by another connection throws the kept sums away.
#pragma once
#include <cstdint>

namespace ledger {

// Sums of the closing figures over a range of rows.
struct TSummarySums {
  // sales
  int64_t saleCount = 0;
  int64_t unverifiedSaleCount = 0;
  double total = 0, cash = 0, mpesa = 0, verifiedMpesa = 0, unverifiedMpesa = 0, vat = 0;
  double provider = 0, paystack = 0, paypal = 0;
  // mpesa_inbox
  double inboxTotal = 0, unclaimed = 0;
  int64_t unclaimedCount = 0;
  // etims_log
  int64_t etimsCount = 0;
  double etimsGross = 0;
};

struct TKeptTotals {
  // Rows this far behind the newest are kept; newer ones are read each call,
  // so the updates a counter day makes (a late confirmation verifying a
  // waiting sale, a sale linking a recent payment) leave the kept sums valid.
  static constexpr int64_t kFreshRows = 2000;

  bool valid = false;
  int64_t dataVersion = -1;
  int64_t salesMark = 0;
  int64_t inboxMark = 0;
  int64_t etimsMark = 0;
  TSummarySums sums;  // rows up to each table's mark
};

}  // namespace ledger
