// The business profile and the customer cards (orvane_business.json,
// orvane_customers.json).
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// The business profile (an object of texts), or an empty object.
ojson LoadBusinessProfile(TOrvaneManager& manager);
// The customer list as stored (newest saved first), or an empty array.
ojson LoadCustomers(TOrvaneManager& manager);

// Route handlers (the hook's route table).
// GET answers the profile; POST sets the texts it names and keeps the rest.
void HandleBusinessProfile(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
// GET answers the list; DELETE (or "action" "delete") removes the cards
// with the given "id"; any other POST saves a card, replacing the one with
// the same id, or with the same name (any case) and phone.
void HandleCustomers(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
