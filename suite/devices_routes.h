// The routes of device pairing: a device asks and polls; the owner, at the
// shop computer, approves or refuses, renames and revokes paired devices,
// and may trust every device on the network.
#pragma once
#include "uorvane.h"

namespace suite {

// Any device: starts a pairing request; polls it.
void HandlePairingRequest(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandlePairingPoll(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
// The shop computer only (the owner-only refusal elsewhere, and for a
// replayed request).
void HandlePairingPending(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandlePairingApprove(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandlePairingRefuse(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleDevicesList(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleDeviceRename(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleDeviceRevoke(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleTrustNetwork(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
