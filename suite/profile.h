// The business profile and the customer cards (orvane_business.json, orvane_customers.json).
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// The business profile, or its default (shown in the info reply).
ojson LoadBusinessProfile(TOrvaneManager& manager);

// Route handlers (the hook's route table).
void HandleBusinessProfile(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCustomers(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
