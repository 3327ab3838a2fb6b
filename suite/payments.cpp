// Customer payments: a Paystack charge (the M-Pesa prompt on the customer's
// phone, else Paystack's hosted checkout) and a PayPal checkout, each started
// by one route and then polled by the interface until it is paid. Nothing is
// kept here between calls.
#include "payments.h"

#include <charconv>
#include <cmath>
#include <random>

#include "clock.h"
#include "crypto.h"
#include "http_client.h"
#include "providers.h"
#include "text.h"

namespace suite {

namespace {

using platform::JsonEscape;
using platform::Trim;

constexpr const char* kJsonType = "application/json";
// The answer when a provider gives nothing usable while a payment is being polled: "ok" stays true
// and "paid" false, so a passing failure does not read as a failed payment.
constexpr const char* kPendingReply = "{\"ok\":true,\"paid\":false,\"status\":\"pending\"}";

// The merchant's own keys, with outer spaces trimmed. An empty secret or client ID means the
// provider is not set up; the handlers refuse on that before they call it.
struct TPaymentSettings {
  std::string paystackSecret, paystackCurrency;
  std::string paypalClientId, paypalSecret, paypalMode;
};

TPaymentSettings ReadSettings(TOrvaneManager& m) {
  ojson integrations;
  {
    // The lock covers only the loading. The settings are copied out, so the slow provider calls
    // that follow do not hold up other users of the manager.
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    integrations = m.LoadIntegrations();
  }
  TPaymentSettings s;
  s.paystackSecret = Trim(ReadText(integrations, "paystackSecretKey", ""));
  // Trimmed and put in capitals, so that " kes " is sent as "KES".
  s.paystackCurrency = platform::UpperCase(Trim(ReadText(integrations, "paystackCurrency", "KES")));
  s.paypalClientId = Trim(ReadText(integrations, "paypalClientId", ""));
  s.paypalSecret = Trim(ReadText(integrations, "paypalClientSecret", ""));
  s.paypalMode = Trim(ReadText(integrations, "paypalMode", "live"));
  return s;
}

}  // namespace

// Writes an amount with two decimals for JSON replies and PayPal orders: 12.5 becomes "12.50".
// std::to_chars ignores the locale, so the decimal sign stays a point, as JSON needs. A number too
// long for the buffer gives "0.00".
std::string FixedTwo(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return "0.00";
  return std::string(buffer, result.ptr);
}

// Rounds instead of cutting off, because 19.99 * 100 is slightly below 1999 in a double and a
// plain cast would give 1998. In the default rounding mode an exact half goes to the even
// neighbour: 0.125 gives 12.
long long MinorUnits(double amount) { return std::llrint(amount * 100.0); }

// The time to the second plus a random number from 100 to 998, both ends included, so references
// made in the same second differ only by that number. Each thread has its own generator, seeded
// once, and so needs no lock.
std::string PaystackReference() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(100, 998);
  return "MERCH_" + platform::NowText("%Y%m%d%H%M%S") + "_" + std::to_string(pick(generator));
}

// Only "sandbox", in any letter case and with outer spaces ignored, selects the test host. Any
// other text, an empty or misspelt one included, selects the live host.
std::string PayPalApiBase(const std::string& mode) {
  return ProviderBase(platform::LowerCase(Trim(mode)) == "sandbox" ? TProviderHost::kPayPalSandbox
                                                                   : TProviderHost::kPayPal);
}

namespace {

// `path` is appended as it stands: it must begin with a slash, and the caller must encode any
// variable part. A GET has no body and so names no content type.
THttpRequest PaystackRequest(const std::string& method, const std::string& path, const std::string& secret,
                             const std::string& body) {
  THttpRequest r;
  r.method = method;
  r.url = ProviderBase(TProviderHost::kPaystack) + path;
  r.body = body;
  r.contentType = method == "GET" ? "" : kJsonType;
  r.accept = kJsonType;
  r.headers = {"Authorization: Bearer " + secret};
  r.trust = outbound::TAddressTrust::kTrusted;  // a built-in host, or the environment's
  return r;
}

// Gives a null value when the call failed, the body is not JSON or the JSON is not an object, so
// callers need only one is_object test. With exceptions off, a parse error yields a discarded
// value, which is not an object either.
ojson ParsedObject(const THttpReply& answer) {
  if (!answer.ok) return ojson();
  ojson parsed = ojson::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : ojson();
}

// A Paystack reply whose "status" is true.
bool PaystackAccepted(const ojson& reply) { return ReadFlag(reply, "status", false); }

// Either `ok` is true and `token` is not empty, or `error` holds the text for the owner. `base` is
// set in both cases; later calls with the token go to that same host, as live and sandbox tokens
// are not interchangeable.
struct TPayPalToken {
  bool ok = false;
  std::string base, token, error;
};

// Trades the client ID and secret for an access token with OAuth2's client credentials grant.
// Nothing is cached: each create and each verify that gets this far asks for a new token.
TPayPalToken PayPalToken(TOrvaneManager& m, const std::string& clientId, const std::string& secret,
                         const std::string& mode) {
  TPayPalToken t;
  t.base = PayPalApiBase(mode);
  std::string basic = platform::Base64Encode(clientId + ":" + secret);
  // A line break within the Base64 text would cut the Authorization header in two, so any are
  // removed.
  std::erase(basic, '\r');
  std::erase(basic, '\n');
  const THttpReply answer =
      HttpRequest(m, "POST", t.base + "/v1/oauth2/token", "grant_type=client_credentials",
                  "application/x-www-form-urlencoded", kJsonType, {"Authorization: Basic " + basic});
  // Only when PayPal was not reached does the text add kKeysNotChecked, as the keys were then
  // never judged.
  if (!answer.ok) {
    t.error = answer.failure == TCallFailure::kUnreachable
                  ? "Could not connect to PayPal OAuth2 server. " + std::string(kKeysNotChecked)
                  : "Could not connect to PayPal OAuth2 server.";
    return t;
  }
  t.token = ReadText(ParsedObject(answer), "access_token", "");
  // The call went through but brought no token, which is reported as rejected keys.
  if (t.token.empty()) {
    t.error = "PayPal rejected Merchant Client ID / Secret.";
    return t;
  }
  t.ok = true;
  return t;
}

}  // namespace

// Tries up to two ways to collect one payment. With a phone number, and unless "hostedOnly" is
// set, it first asks for the M-Pesa prompt; if that is skipped or not accepted, it asks for a
// hosted checkout link. Both use the same reference, which goes back to the interface for polling
// HandlePaystackVerify.
void HandlePaystackCharge(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  reply.status = 200;
  const TPaymentSettings s = ReadSettings(m);
  if (s.paystackSecret.empty()) {
    ReplyJson(reply,
              ojson{{"ok", false},
                    {"error",
                     "Configure your Merchant Paystack Secret Key (sk_live_... or sk_test_...) in Paystack & Bulk SMS "
                     "settings first."}},
              422);
    return;
  }
  const ojson& body = call.object;
  const double amount = ReadNumber(body, "amount", 0);
  const std::string phone = NormalizeKenyanPhone(ReadText(body, "phone", ""));
  std::string email = Trim(ReadText(body, "email", ""));
  // Paystack needs an e-mail address for a charge, so text without an "@" is replaced by the
  // placeholder.
  if (email.find('@') == std::string::npos) email = kPaystackPlaceholderEmail;
  std::string description = Trim(ReadText(body, "description", ""));
  if (description.empty()) description = m.appName + " Customer Payment";
  const std::string reference = PaystackReference();
  // Written as a negation so that NaN is refused as well; "amount <= 0" would let it through.
  if (!(amount > 0)) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Enter a payment amount greater than zero.\"}", 422);
    return;
  }
  // Paystack counts in hundredths: 250 is sent as 25000, while the reply to the interface shows
  // 250.00.
  const long long minor = MinorUnits(amount);
  if (!ReadFlag(body, "hostedOnly", false) && !phone.empty()) {
    const ojson charge = {{"email", email},
                          {"amount", minor},
                          {"currency", s.paystackCurrency},
                          {"reference", reference},
                          {"mobile_money", {{"phone", phone}, {"provider", "mpesa"}}},
                          {"metadata", {{"description", description}, {"app_slug", m.appSlug}}}};
    const THttpReply answer =
        HttpRequest(m, PaystackRequest("POST", "/charge", s.paystackSecret, platform::DumpJson(charge)));
    // Without acceptance nothing is reported here. The hosted checkout below is the second
    // attempt, and its outcome decides the reply.
    if (PaystackAccepted(ParsedObject(answer))) {
      ReplyJson(reply, "{\"ok\":true,\"reference\":\"" + JsonEscape(reference) + "\",\"phone\":\"" + JsonEscape(phone) +
                           "\",\"amount\":" + FixedTwo(amount) + ",\"message\":\"M-Pesa STK prompt sent to customer (" +
                           JsonEscape(phone) + "). Watching for confirmation...\"}");
      return;
    }
  }
  const ojson initialize = {
      {"email", email}, {"amount", minor}, {"currency", s.paystackCurrency}, {"reference", reference}};
  const THttpReply checkoutAnswer = HttpRequest(
      m, PaystackRequest("POST", "/transaction/initialize", s.paystackSecret, platform::DumpJson(initialize)));
  const ojson checkout = ParsedObject(checkoutAnswer);
  // The contains test must come first: `checkout` is const, and [] with a missing key is undefined
  // on a const object.
  const ojson data = checkout.is_object() && checkout.contains("data") ? checkout["data"] : ojson();
  auto link = data.is_object() ? data.find("authorization_url") : data.end();
  // The is_string test guards the get below, which would throw on another type.
  if (PaystackAccepted(checkout) && data.is_object() && link != data.end() && link->is_string()) {
    ReplyJson(reply, "{\"ok\":true,\"fallback_checkout\":true,\"reference\":\"" + JsonEscape(reference) +
                         "\",\"authorization_url\":\"" + JsonEscape(link->get<std::string>()) +
                         "\",\"message\":\"Paystack checkout link ready. Watching live for customer payment "
                         "confirmation...\"}");
    return;
  }
  // Separates a network failure from a refusal, so the owner is not told to correct keys that
  // Paystack never saw. Only the checkout call counts here, not the earlier phone charge.
  if (checkoutAnswer.failure == TCallFailure::kUnreachable) {
    ReplyJson(reply, ojson{{"ok", false}, {"error", "Could not reach Paystack. " + std::string(kKeysNotChecked)}}, 502);
    return;
  }
  ReplyJson(reply,
            "{\"ok\":false,\"error\":\"Paystack rejected customer charge initiation. Check your Merchant Paystack "
            "Secret Key and currency.\"}",
            502);
}

// One poll of a Paystack charge; it only reads. "paid" is true for the status "success" alone, and
// any other status is passed on in lower case with "paid" false.
void HandlePaystackVerify(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  reply.status = 200;
  const std::string reference = Trim(QueryParam(call.query, "reference"));
  if (reference.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"paid\":false,\"error\":\"Missing reference.\"}", 422);
    return;
  }
  const TPaymentSettings s = ReadSettings(m);
  if (s.paystackSecret.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"paid\":false,\"error\":\"Merchant Paystack Secret Key not configured.\"}", 422);
    return;
  }
  // The reference comes from the query string, so it is encoded; a "/" or "?" in it would
  // otherwise change the path that is called.
  const ojson answer = ParsedObject(
      HttpRequest(m, PaystackRequest("GET", "/transaction/verify/" + UrlEncode(reference), s.paystackSecret, "")));
  auto data = answer.is_object() ? answer.find("data") : answer.end();
  // A failed call and an answer without a "data" object both count as pending, so the interface
  // can ask again.
  if (!answer.is_object() || data == answer.end() || !data->is_object()) {
    ReplyJson(reply, kPendingReply);
    return;
  }
  const std::string word = platform::LowerCase(ReadText(*data, "status", "pending"));
  // Back from hundredths: 25000 becomes 250.00.
  const double amount = ReadNumber(*data, "amount", 0) / 100.0;
  ReplyJson(reply, std::string("{\"ok\":true,\"paid\":") + (word == "success" ? "true" : "false") + ",\"status\":\"" +
                       JsonEscape(word) + "\",\"reference\":\"" + JsonEscape(reference) +
                       "\",\"amount\":" + FixedTwo(amount) + ",\"gateway_response\":\"" +
                       JsonEscape(ReadText(*data, "gateway_response", "")) + "\"}");
}

// Gets a token, creates an order and returns the link where the customer approves it. No money
// moves here: the order is captured later, by HandlePaypalVerify, once the customer has approved.
void HandlePaypalCreate(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  reply.status = 200;
  const ojson& body = call.object;
  const double amount = ReadNumber(body, "amountUsd", 0);
  std::string description = Trim(ReadText(body, "description", ""));
  if (description.empty()) description = m.appName + " Customer Payment";
  if (!(amount > 0)) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Enter a valid USD amount greater than 0.\"}", 422);
    return;
  }
  const TPaymentSettings s = ReadSettings(m);
  if (s.paypalClientId.empty() || s.paypalSecret.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Save your Merchant PayPal Client ID and Secret Key above first.\"}",
              422);
    return;
  }
  const TPayPalToken token = PayPalToken(m, s.paypalClientId, s.paypalSecret, s.paypalMode);
  if (!token.ok) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"" + JsonEscape(token.error) + "\"}", 502);
    return;
  }
  // The amount is sent as a string with two decimals, so 12.5 goes out as "12.50". The description
  // can come from the request and is escaped to keep the hand-built JSON valid.
  const std::string order =
      "{\"intent\":\"CAPTURE\",\"purchase_units\":[{\"description\":\"" + JsonEscape(description) +
      "\",\"amount\":{\"currency_code\":\"USD\",\"value\":\"" + FixedTwo(amount) +
      "\"}}],\"application_context\":{\"shipping_preference\":\"NO_SHIPPING\",\"user_action\":\"PAY_NOW\"}}";
  const THttpReply answer = HttpRequest(m, "POST", token.base + "/v2/checkout/orders", order, kJsonType, kJsonType,
                                        {"Authorization: Bearer " + token.token});
  if (!answer.ok) {
    ReplyJson(reply, "{\"ok\":false,\"error\":\"Could not create PayPal order.\"}", 502);
    return;
  }
  const ojson created = ParsedObject(answer);
  const std::string id = ReadText(created, "id", "");
  std::string approve;
  if (created.is_object() && created.contains("links") && created["links"].is_array()) {
    // The approval link is found by its "rel" value, not by its place in the list; the first match
    // is used.
    for (const ojson& link : created["links"]) {
      if (ReadText(link, "rel", "") != "approve") continue;
      approve = ReadText(link, "href", "");
      break;
    }
  }
  // Both are needed: the link for the customer to pay and the ID for the interface to poll with.
  if (id.empty() || approve.empty()) {
    ReplyJson(reply,
              "{\"ok\":false,\"error\":\"PayPal did not return an approval link. Verify your Merchant PayPal "
              "credentials.\"}",
              502);
    return;
  }
  // The link is in the reply in either case, so the interface can still show it when no browser
  // was asked for.
  if (ReadFlag(body, "openBrowser", false)) m.OpenUrl(approve);
  const std::string shown = FixedTwo(amount);
  ReplyJson(reply, "{\"ok\":true,\"orderId\":\"" + JsonEscape(id) + "\",\"approve_url\":\"" + JsonEscape(approve) +
                       "\",\"amountUsd\":" + shown + ",\"message\":\"PayPal checkout opened ($" + shown +
                       " USD). Watching live for confirmation...\"}");
}

// One poll of a PayPal order, which also completes it: the first poll that finds the order
// approved captures the money. If the interface stops polling before then, this route does not
// collect the payment.
void HandlePaypalVerify(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  reply.status = 200;
  const std::string orderId = Trim(QueryParam(call.query, "orderId"));
  if (orderId.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"paid\":false,\"error\":\"Missing orderId.\"}", 422);
    return;
  }
  const TPaymentSettings s = ReadSettings(m);
  if (s.paypalClientId.empty() || s.paypalSecret.empty()) {
    ReplyJson(reply, "{\"ok\":false,\"paid\":false,\"error\":\"Merchant PayPal credentials not configured.\"}");
    return;
  }
  const TPayPalToken token = PayPalToken(m, s.paypalClientId, s.paypalSecret, s.paypalMode);
  // Unlike in HandlePaypalCreate, a token failure is not shown as an error; it reads as pending
  // and the next poll tries again.
  if (!token.ok) {
    ReplyJson(reply, kPendingReply);
    return;
  }
  const std::string address = token.base + "/v2/checkout/orders/" + UrlEncode(orderId);
  const std::vector<std::string> bearer = {"Authorization: Bearer " + token.token};
  const THttpReply answer = HttpRequest(m, "GET", address, "", "", kJsonType, bearer);
  if (!answer.ok) {
    ReplyJson(reply, kPendingReply);
    return;
  }
  std::string state = "PENDING";
  const ojson order = ParsedObject(answer);
  if (order.is_object()) state = platform::UpperCase(ReadText(order, "status", "PENDING"));
  // "APPROVED" means that the customer has agreed but has not yet been charged. A later poll finds
  // "COMPLETED" and skips the capture.
  if (state == "APPROVED") {
    const ojson captured =
        ParsedObject(HttpRequest(m, "POST", address + "/capture", "{}", kJsonType, kJsonType, bearer));
    // If the capture brings no usable answer, the state stays "APPROVED", "paid" is false and the
    // next poll tries the capture again.
    if (captured.is_object()) state = platform::UpperCase(ReadText(captured, "status", state));
  }
  // Only "COMPLETED" counts as paid; it is reported as "completed", in lower case like the
  // Paystack states.
  ReplyJson(reply, std::string("{\"ok\":true,\"paid\":") + (state == "COMPLETED" ? "true" : "false") +
                       ",\"status\":\"" + JsonEscape(platform::LowerCase(state)) + "\",\"reference\":\"" +
                       JsonEscape(orderId) + "\"}");
}

}  // namespace suite
