// Customer payments through Paystack and PayPal.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Route handlers (the hook's route table).
void HandlePaystackVerify(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandlePaypalVerify(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandlePaystackCharge(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandlePaypalCreate(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
