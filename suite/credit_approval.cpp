// The approver facts of a caller for the credit-limit rule, read from the
// staff configuration and the sessions.
#include "credit_limit_rule.h"
#include "staff.h"
#include "staff_rules.h"

namespace suite {

TLimitApprover LimitApproverOf(TOrvaneManager& m, const TCaller& caller) {
  TLimitApprover approver;
  approver.shopComputer = caller.shopComputer;
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  const ojson config = LoadStaffConfig(m);
  approver.staffAccessOn = ReadFlag(config, "enabled", false);
  if (const ojson* user = SignedInUser(m, config, caller.sessionToken)) {
    approver.signedIn = true;
    approver.roleId = ReadText(*user, "roleId", "");
    approver.canManageSettings = staff::HasPermission(config, user, "canManageSettings");
  }
  return approver;
}

}  // namespace suite
