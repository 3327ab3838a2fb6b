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

// Paystack requires an e-mail address: this one stands in when the customer
// gave none (or one without "@").
constexpr const char* kPaystackPlaceholderEmail = "customer-payments@orvanecode.co.ke";

// A number with two decimals and a full stop, whatever the locale ("12.50").
std::string FixedTwo(double value);
// An amount in minor units (× 100), rounded to the nearest integer, halves
// to the even one (100.5 gives 10050).
long long MinorUnits(double amount);
// "MERCH_" + local time "yyyymmddhhnnss" + "_" + a number from 100 to 998.
std::string PaystackReference();
// PayPal's sandbox API base when the mode is "sandbox" (any case, blanks
// around), else the live one.
std::string PayPalApiBase(const std::string& mode);

}  // namespace suite
