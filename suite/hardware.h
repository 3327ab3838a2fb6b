// Printers, the GSM modem scan, printing and the cash drawer.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "uorvane.h"

namespace suite {

// Lists the print queues and modems, keeps the result in hardwareCache and
// gives it.
ojson ScanHardware(TOrvaneManager& manager);
// The built-in test page, lines ended by CR LF.
std::string HardwareTestPage(const TOrvaneManager& manager, const std::string& title, const std::string& printer);

// For tests: the serial devices the scan probes (std::nullopt: the
// system's /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS*).
void OverrideSerialCandidates(std::optional<std::vector<std::string>> paths);

// Route handlers (the hook's route table).
void HandleHardwareScan(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleHardwarePrint(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleCashDrawer(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
