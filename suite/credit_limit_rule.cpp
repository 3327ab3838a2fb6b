/*
 * Decides from plain values alone whether a credit sale's limit change needs the owner or a
 * manager, and whether the one asking may allow it; neither check reads stored state or calls the
 * other.
 */
#include "credit_limit_rule.h"

#include "text.h"

namespace suite {

namespace {

// Amounts closer than this are the same (the credit book's tolerance).
constexpr double kSameAmount = 0.009;

}  // namespace

double LimitAfter(const TCreditLimitChange& change) {
  if (change.requestedLimitKES > kSameAmount) return change.requestedLimitKES;
  return change.accountExists ? change.currentLimitKES : 0;
}

bool LimitNeedsManager(const TCreditLimitChange& change, double capKES) {
  if (!(capKES > kSameAmount)) return false;
  const double after = LimitAfter(change);
  if (after <= capKES + kSameAmount) return false;
  // Cap 5000, current limit 8000: asking for 8000 passes, 9000 needs approval, and so does a new
  // account at 8000.
  return !change.accountExists || after > change.currentLimitKES + kSameAmount;
}

bool MayApproveLimit(const TLimitApprover& approver) {
  if (!approver.staffAccessOn) return approver.shopComputer;
  if (!approver.signedIn) return false;
  return platform::SameTextIgnoringCase(approver.roleId, "admin") ||
         platform::SameTextIgnoringCase(approver.roleId, "manager") || approver.canManageSettings;
}

}  // namespace suite
