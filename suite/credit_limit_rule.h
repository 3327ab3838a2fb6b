// Who may give a customer a large credit limit: the rule needs nothing but
// its inputs. Above the owner's setting, only the owner or a manager may open
// a credit account or raise its limit.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// A credit sale's effect on the account's limit.
struct TCreditLimitChange {
  bool accountExists = false;    // false: the sale opens a new account
  double currentLimitKES = 0;    // the account's limit now (unused for a new one)
  double requestedLimitKES = 0;  // the limit the sale asks for; 0 or less keeps the current one
};

// The account's limit after the sale.
double LimitAfter(const TCreditLimitChange& change);

// Whether the change needs the owner or a manager: a cap is set (above 0)
// and the sale opens an account with a limit above it, or raises an
// account's limit to above it. Keeping or lowering a limit never does.
bool LimitNeedsManager(const TCreditLimitChange& change, double capKES);

// What is known of the one asking.
struct TLimitApprover {
  bool staffAccessOn = false;
  bool shopComputer = false;       // the request came from the shop computer itself
  bool signedIn = false;           // an active staff session
  std::string roleId;              // the signed-in user's role
  bool canManageSettings = false;  // the signed-in user's permission
};

// With staff access on: a signed-in owner ("admin") or manager, or a user
// who may manage settings. With it off: the shop computer.
bool MayApproveLimit(const TLimitApprover& approver);

// The approver facts of a caller, from the staff configuration and sessions
// (credit_approval.cpp; takes the manager's lock).
TLimitApprover LimitApproverOf(TOrvaneManager& manager, const TCaller& caller);

}  // namespace suite
