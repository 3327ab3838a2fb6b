// What each route needs, and whether a caller has it: the one decision of
// the request gate, as a pure function of what the gate knows. Every route
// of the shop's table and of the suite's table names one right.
#pragma once
#include <string>

#include "json_members.h"
#include "staff_rules.h"

namespace suite {

enum class TRight {
  kOpen,              // anyone who reaches the program: sign-in and pairing
  kKnown,             // the shop computer, a paired device; with staff access on, any signed-in staff
  kCreate,            // records a sale, payment, return or customer
  kEdit,              // changes stock or records
  kDelete,            // deletes records
  kExport,            // downloads files
  kPrint,             // prints, opens the drawer
  kViewFinancials,    // reports, their previews and exports
  kManageSettings,    // prices, typed confirmations, statements
  kManageUsers,       // staff accounts
  kDeleteOrOwnerPin,  // the delete right, or the owner's PIN typed at the counter (voids)
  kOwner,             // the owner: the shop computer with staff access off, else the owner's session or PIN
  kShopComputer,      // the owner, and only at the shop computer itself (pairing, the trust setting)
};

// The right's name in replies and tests ("open", "known", "canCreate", ...,
// "deleteOrOwnerPin", "owner", "shopComputer").
const char* RightName(TRight right);

// What the gate knows of one request besides the staff configuration.
struct TAccessFacts {
  TRight right = TRight::kKnown;
  // The shop computer, a paired device, or any device on a trusted network.
  bool known = false;
  // The shop computer itself, not a replay on someone's behalf.
  bool shopComputer = false;
  // The body asks for a delete ("action": "delete"): the delete right is
  // needed whatever the route's own right.
  bool deletes = false;
  // The owner's PIN the request carries matched an owner account.
  bool ownerPinApproved = false;
};

// The gate's answer for a request: pass, or the refusal. `config` is the
// staff configuration; `user` the active user of the request's session,
// nullptr when it has none.
staff::TGateDecision DecideAccess(const TAccessFacts& facts, const ojson& config, const ojson* user);

// The refusal replies every gate uses: a device that is not paired, and an
// owner's action asked for by someone else.
inline constexpr const char* kPairingRequiredReply =
    "{\"ok\":false,\"pairingRequired\":true,\"error\":\"This device is not paired with the shop computer. Ask the "
    "owner to pair it there.\"}";
inline constexpr const char* kOwnerOnlyReply =
    "{\"ok\":false,\"rbacDenied\":true,\"ownerOnly\":true,\"error\":\"Only the owner can do this: at the shop "
    "computer, or signed in as the owner.\"}";

}  // namespace suite
