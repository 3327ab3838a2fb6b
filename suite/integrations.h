// Integration settings: the shop's connections to outside services and
// devices ("orvane_integrations.json"), with their secrets protected on disk
// and masked in every reply.
#pragma once
#include "uorvane.h"

namespace suite {

// The object LoadIntegrations gives when no usable file exists: every key
// with its read default, except the six provider keys.
ojson DefaultIntegrations();

// Stores the posted settings by each key's rule (route POST
// "/api/orvane/integrations").
void SaveIntegrationSettings(TOrvaneManager& manager, const ojson& posted);
void HandleIntegrations(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

// The "integrations" object of the info reply: the stored settings with
// their defaults, every secret masked or reduced to whether it is set.
ojson IntegrationsInfo(const ojson& integrations);

}  // namespace suite
