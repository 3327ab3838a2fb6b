// Printers, the GSM modem scan, printing and the cash drawer.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Lists the print queues and modems, keeps the result in hardwareCache and
// gives it.
ojson ScanHardware(TOrvaneManager& manager);
// The built-in test page, lines ended by CR LF.
std::string HardwareTestPage(const TOrvaneManager& manager, const std::string& title, const std::string& printer);

// Route handlers (the hook's route table).
void HandleHardwareScan(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleHardwarePrint(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCashDrawer(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
