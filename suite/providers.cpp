// The provider host table and its one override.
#include "providers.h"

#include <cstdlib>
#include <iterator>

#include "text.h"

namespace suite {

namespace {

// Pairs a host with its base address. The pointer refers to a string literal, so it stays valid
// for the whole run.
struct TRow {
  TProviderHost host;
  const char* base;
};

// Looked up by the host member, so the order of the rows is free. A new enumerator needs a row
// here, or PublishedProviderBase answers "".
const TRow kHosts[] = {
    {TProviderHost::kAfricasTalking, "https://api.africastalking.com"},
    {TProviderHost::kAfricasTalkingSandbox, "https://api.sandbox.africastalking.com"},
    {TProviderHost::kTwilio, "https://api.twilio.com"},
    {TProviderHost::kVonage, "https://rest.nexmo.com"},
    {TProviderHost::kClickSend, "https://rest.clicksend.com"},
    {TProviderHost::kResend, "https://api.resend.com"},
    {TProviderHost::kSendGrid, "https://api.sendgrid.com"},
    {TProviderHost::kBrevo, "https://api.brevo.com"},
    {TProviderHost::kMailgun, "https://api.mailgun.net"},
    {TProviderHost::kPostmark, "https://api.postmarkapp.com"},
    {TProviderHost::kMetaGraph, "https://graph.facebook.com"},
    {TProviderHost::kPaystack, "https://api.paystack.co"},
    {TProviderHost::kPayPal, "https://api-m.paypal.com"},
    {TProviderHost::kPayPalSandbox, "https://api-m.sandbox.paypal.com"},
};

}  // namespace

const char* PublishedProviderBase(TProviderHost host) {
  for (const TRow& row : kHosts)
    if (row.host == host) return row.base;
  return "";
}

std::string ProviderBase(TProviderHost host) {
  // The variable stands in for every host alike; one that is unset or holds only blanks counts as
  // not given.
  const char* value = std::getenv(kProviderBaseVariable);
  std::string base = value ? platform::Trim(value) : std::string();
  if (base.empty()) return PublishedProviderBase(host);
  // back() needs a non-empty string, which the test above ensures. Just one separator goes: a base
  // ending in "//" keeps one.
  if (base.back() == '/' || base.back() == '\\') base.pop_back();
  return base;
}

}  // namespace suite
