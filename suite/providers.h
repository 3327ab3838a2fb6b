// The published API hosts of the outside services the shop sends messages
// and takes payments through, in one table. The environment variable
// ORVANE_PROVIDER_BASE, when set, replaces every one of these hosts with one
// base address (tests point it at a loopback server; a shop that must go
// through a relay points it at the relay). MSpace keeps its own rule
// (ORVANE_MSPACE_URL, then the stored "mspaceEndpoint"), and a WhatsApp
// service link is used exactly as the shop configured it.
#pragma once
#include <string>

namespace suite {

enum class TProviderHost {
  kAfricasTalking,
  kAfricasTalkingSandbox,
  kTwilio,
  kVonage,
  kClickSend,
  kResend,
  kSendGrid,
  kBrevo,
  kMailgun,
  kPostmark,
  kMetaGraph,
  kPaystack,
  kPayPal,
  kPayPalSandbox,
};

constexpr const char* kProviderBaseVariable = "ORVANE_PROVIDER_BASE";

// The provider's published base address ("https://api.twilio.com"), always
// from the table.
const char* PublishedProviderBase(TProviderHost host);
// The base address to call: ORVANE_PROVIDER_BASE (trimmed, one trailing "/"
// or "\" removed) when set, else the published one. Read at every use.
std::string ProviderBase(TProviderHost host);

}  // namespace suite
