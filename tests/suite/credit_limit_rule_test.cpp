// The rule over large credit limits: when a limit needs the owner or a
// manager, and who counts as one.
#include "credit_limit_rule.h"

#include <gtest/gtest.h>

namespace {

// The three values of a change are whether the account already exists, its current limit and the
// limit given. Both functions get the same change, so a case fixes the resulting limit and the
// approval decision together.
TEST(CreditLimitRuleTest, ALimitAboveTheCapNeedsAManagerOnlyWhenItIsNewOrRaised) {
  const struct {
    const char* name;
    suite::TCreditLimitChange change;
    // A cap of 0 switches the rule off: a new account of 1000000 then needs no manager.
    double cap;
    // For an existing account a given limit of 0 or below keeps the current one, so {true, 3000,
    // -50000} still ends at 3000.
    double after;
    // True only when the resulting limit is over the cap and the account is new or the limit goes
    // up. Exactly 5000 against a cap of 5000 passes. Going from 20000 to 20000.5 needs a manager,
    // while going from 20000 to 10000 does not, though both end over the cap.
    bool needsManager;
  } cases[] = {
      {"new account within the cap", {false, 0, 5000}, 5000, 5000, false},
      {"new account above the cap", {false, 0, 5000.5}, 5000, 5000.5, true},
      {"new account far above the cap", {false, 0, 1000000}, 5000, 1000000, true},
      {"no cap", {false, 0, 1000000}, 0, 1000000, false},
      {"raised above the cap", {true, 3000, 8000}, 5000, 8000, true},
      {"raised within the cap", {true, 3000, 4000}, 5000, 4000, false},
      {"already above, kept by giving no limit", {true, 20000, 0}, 5000, 20000, false},
      {"already above, kept by giving the same", {true, 20000, 20000}, 5000, 20000, false},
      {"already above, raised further", {true, 20000, 20000.5}, 5000, 20000.5, true},
      {"lowered, still above the cap", {true, 20000, 10000}, 5000, 10000, false},
      {"a negative limit keeps the current one", {true, 3000, -50000}, 5000, 3000, false},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(suite::LimitAfter(c.change), c.after) << c.name;
    EXPECT_EQ(suite::LimitNeedsManager(c.change, c.cap), c.needsManager) << c.name;
  }
}

TEST(CreditLimitRuleTest, TheOwnerOrAManagerApproves) {
  const struct {
    const char* name;
    // The values are, in order: staff access on, at the shop computer, session present, the role,
    // and permission to manage settings.
    suite::TLimitApprover approver;
    // With staff access off only the shop computer counts, and a leftover admin session elsewhere
    // gives nothing. With it on, the place gives nothing and the session's role or settings
    // permission decides.
    bool approves;
  } cases[] = {
      {"staff access off, the shop computer", {false, true, false, "", false}, true},
      {"staff access off, another device", {false, false, false, "", false}, false},
      {"staff access off, another device with a stale session", {false, false, true, "admin", true}, false},
      {"staff access on, the shop computer without a session", {true, true, false, "", false}, false},
      {"owner", {true, false, true, "admin", false}, true},
      {"owner role in other letters", {true, false, true, "Admin", false}, true},
      {"manager", {true, false, true, "manager", false}, true},
      {"cashier", {true, false, true, "cashier", false}, false},
      {"cashier allowed to manage settings", {true, false, true, "cashier", true}, true},
      {"accountant", {true, true, true, "accountant", false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(suite::MayApproveLimit(c.approver), c.approves) << c.name;
}

}  // namespace
