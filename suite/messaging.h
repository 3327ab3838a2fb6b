// SMS, e-mail and WhatsApp through the configured providers or the GSM modem.
#pragma once
#include <string>

#include "uorvane.h"

namespace suite {

// Route handlers (the hook's route table).
void HandleSmsSend(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleMessagingSend(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

}  // namespace suite
