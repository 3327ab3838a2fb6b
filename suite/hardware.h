// Printers, the GSM modem scan, printing and the cash drawer.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Route handlers (the hook's route table).
void HandleHardwareScan(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleHardwarePrint(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCashDrawer(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
