// Integration settings: the shop's connections to outside services and
// devices ("orvane_integrations.json"), with their secrets protected on disk
// and masked in every reply.
#pragma once
#include "outbound_guard.h"
#include "uorvane.h"

namespace suite {

// The object LoadIntegrations gives when no usable file exists: every key
// with its read default, except the six provider keys.
ojson DefaultIntegrations();

// Stores the posted settings by each key's rule (route POST
// "/api/orvane/integrations"). An endpoint address saved at the shop
// computer is recorded as the owner's, so it may lead to the shop's own
// network (a local SMS gateway); saved from anywhere else, it may lead only
// to public networks.
void SaveIntegrationSettings(TOrvaneManager& manager, const ojson& posted, bool atShopComputer = false);
void HandleIntegrations(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

// The port the till's confirmation SMS are read from: the messaging
// settings' "modemPort" when "mpesaSmsSource" is "modem", else empty. Reads
// the settings file without unprotecting its secrets.
std::string TillSmsModemPort(const TOrvaneManager& manager);

// The "integrations" object of the info reply: the stored settings with
// their defaults, every secret masked or reduced to whether it is set.
ojson IntegrationsInfo(const ojson& integrations);

// How far an endpoint address read from the settings may lead: the owner's
// (private networks too) when this very value was saved at the shop
// computer, else an outside address. `key` is "mspaceEndpoint" or
// "waProviderConfig.instanceUrl".
outbound::TAddressTrust EndpointTrust(const ojson& integrations, const std::string& key, const std::string& value);

// The MSpace send address (MSpaceUrl) and how far it may lead: the
// environment's address and the built-in one are trusted as given.
outbound::TAddressTrust MSpaceUrlTrust(const ojson& integrations);

}  // namespace suite
