// SMS, e-mail and WhatsApp through the configured providers, MSpace bulk SMS
// or the GSM modem.
#pragma once
#include <optional>
#include <string>

#include "http_client.h"
#include "uorvane.h"

namespace suite {

// Route handlers (the hook's route table).
void HandleSmsSend(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);
void HandleMessagingSend(TOrvaneManager& manager, const TSuiteCall& call, TSuiteReply& reply);

// One message through a provider of the table: the request to send, or the
// 422 reply when the settings are incomplete or the provider is unknown.
struct TProviderCall {
  std::string refusal;  // a 422 reply text; nothing is sent
  THttpRequest request;
  std::string success;  // the reply when the provider accepts
  std::string failure;  // the 502 reply, "%d" standing for the status
  std::string name;     // the provider as the owner knows it ("Twilio")
};

// Builds the call for `channel` ("sms", "email", "whatsapp") and `provider`
// from the channel's configuration object (trimmed members). Pure: no
// network, no files.
TProviderCall BuildProviderCall(const std::string& channel, const std::string& provider, const ojson& config,
                                const std::string& appName, const std::string& recipient, const std::string& subject,
                                const std::string& message);

// The bytes the modem receives for one recipient: text mode, the number, the
// message ended by Ctrl-Z (three writes, in order).
struct TModemScript {
  std::string textMode, sendTo, messageBody;
};
TModemScript ModemScript(const std::string& number, const std::string& message);

// For tests: the time one whole modem send may take, in milliseconds
// (std::nullopt: the built-in three minutes).
void OverrideModemSendBudget(std::optional<int> milliseconds);

}  // namespace suite
