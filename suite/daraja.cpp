// The platform's API: settings, addresses, requests, replies, the token.
#include "daraja.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "crypto.h"
#include "text.h"

namespace suite::daraja {

namespace {

using platform::Trim;

constexpr const char* kJsonType = "application/json";
constexpr int64_t kEatOffsetSeconds = 3 * 3600;

THttpRequest JsonPost(const TSettings& s, const std::string& path, const std::string& token, const ojson& body) {
  THttpRequest r;
  r.method = "POST";
  r.url = BaseAddress(s.mode) + path;
  r.body = platform::DumpJson(body);
  r.contentType = kJsonType;
  r.accept = kJsonType;
  r.headers = {"Authorization: Bearer " + token};
  // The published hosts, or the address whoever runs the program set.
  r.trust = outbound::TAddressTrust::kTrusted;
  return r;
}

// Shifts the time by three hours and then formats it as if it were UTC, so the computer's own time
// zone plays no part: 0 comes out as 1970-01-01 03:00:00.
std::string FormatEat(int64_t unixSeconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds + kEatOffsetSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &tm);
  return buffer;
}

// "2020-08-05T10:13:00Z", "2020-08-05 10:13:00" or "2020-08-05 10:13" as
// "2020-08-05 10:13:00"; the zone letter is dropped and the wall time kept
// (whether the platform means UTC or East Africa Time is not settled).
std::string RowTime(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  // The zone letter has to go before the length is tested: "2020-08-05T10:13Z" is 17 characters,
  // and only at 16 does it gain its seconds.
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
  if (t.size() == 16) t += ":00";
  if (t.size() > 19) t.resize(19);
  return t.size() == 19 ? t : "";
}

double AmountOf(const ojson& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return 0;
  const std::string text = Trim(it->get<std::string>());
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text has to be a finite number: "250" gives 250, while "250 KES" gives 0 because
  // strtod stops before the end.
  return end && *end == '\0' && std::isfinite(value) ? value : 0;
}

// Flattens nested lists by calling itself, so [[a, b], c] adds a, b and c in that order. Rows are
// appended to what the caller already holds; items that are neither arrays nor objects are passed
// over.
void CollectRows(const ojson& list, std::vector<TPullRow>& rows) {
  if (!list.is_array()) return;
  for (const ojson& item : list) {
    if (item.is_array()) {
      CollectRows(item, rows);
      continue;
    }
    if (!item.is_object()) continue;
    TPullRow row;
    row.code = platform::UpperCase(Trim(CodeText(item, "transactionId")));
    // A row without a transaction code is dropped; an unreadable time or amount still lets the row
    // through, with "" or 0 in its place.
    if (row.code.empty()) continue;
    row.phone = CodeText(item, "msisdn");
    row.name = Trim(ReadText(item, "sender", ""));
    row.time = RowTime(ReadText(item, "trxDate", ""));
    row.amount = AmountOf(item, "amount");
    rows.push_back(std::move(row));
  }
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string NormaliseMode(const std::string& text) {
  const std::string mode = platform::LowerCase(Trim(text));
  return mode == "sandbox" || mode == "production" ? mode : "off";
}

// Starts from the default, so a value of another type, an empty string or "90s" leaves that in
// force. A number outside the allowed range is moved to the nearer bound.
int NormalisePullSeconds(const ojson& value) {
  long long seconds = kDefaultPullSeconds;
  if (value.is_number()) {
    const double d = value.get<double>();
    seconds = std::isfinite(d) ? std::llround(d) : kDefaultPullSeconds;
  } else if (value.is_string()) {
    const std::string text = Trim(value.get<std::string>());
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == '\0') seconds = parsed;
  }
  if (seconds < kMinPullSeconds) return kMinPullSeconds;
  if (seconds > kMaxPullSeconds) return kMaxPullSeconds;
  return static_cast<int>(seconds);
}

TSettings ReadSettings(const ojson& integrations) {
  TSettings s;
  auto text = [&](const char* name) { return Trim(ReadText(integrations, name, "")); };
  s.mode = NormaliseMode(text("darajaMode"));
  s.consumerKey = text("darajaConsumerKey");
  s.consumerSecret = text("darajaConsumerSecret");
  s.passkey = text("darajaPasskey");
  s.shortcode = DigitsOnly(text("darajaShortcode"));
  s.tillNumber = DigitsOnly(text("darajaTillNumber"));
  s.relayUrl = text("darajaRelayUrl");
  auto seconds = integrations.find("darajaPullSeconds");
  s.pullSeconds = seconds == integrations.end() ? kDefaultPullSeconds : NormalisePullSeconds(*seconds);
  return s;
}

TSettings LoadSettings(TOrvaneManager& m) {
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  return ReadSettings(m.LoadIntegrations());
}

// The environment variable, when it isn't blank, replaces the host for both modes. Without it
// every mode but "production", so also "off", gets the sandbox host; this function doesn't stop
// calls when the mode is off.
std::string BaseAddress(const std::string& mode) {
  const char* variable = std::getenv(kBaseVariable);
  std::string base = variable ? Trim(variable) : "";
  if (base.empty()) return mode == "production" ? kProductionBase : kSandboxBase;
  if (base.back() == '/') base.pop_back();
  return base;
}

std::string EatStamp(int64_t unixSeconds) { return FormatEat(unixSeconds, "%Y%m%d%H%M%S"); }
std::string EatDateTime(int64_t unixSeconds) { return FormatEat(unixSeconds, "%Y-%m-%d %H:%M:%S"); }

// Must get the same timestamp that goes out in the request's Timestamp field, which both STK
// requests ensure by taking one as a parameter and using it twice.
std::string StkPassword(const std::string& shortcode, const std::string& passkey, const std::string& timestamp) {
  return platform::Base64Encode(shortcode + passkey + timestamp);
}

// Local and short forms get the country code: "0712345678" and "712345678" both become
// "254712345678". Anything that doesn't end up as 254, then 7 or 1, then eight more digits gives
// "", which means no usable number.
std::string Msisdn(const std::string& phone) {
  std::string d = DigitsOnly(phone);
  if (d.size() == 10 && d[0] == '0') d = "254" + d.substr(1);
  if (d.size() == 9) d = "254" + d;
  if (d.size() != 12 || d.compare(0, 3, "254") != 0 || (d[3] != '7' && d[3] != '1')) return "";
  return d;
}

std::string CallbackUrl(const TSettings& s) {
  return platform::StartsWith(platform::LowerCase(s.relayUrl), "https://") ? s.relayUrl : kPlaceholderCallback;
}

THttpRequest TokenRequest(const TSettings& s) {
  THttpRequest r;
  r.method = "GET";
  r.url = BaseAddress(s.mode) + "/oauth/v1/generate?grant_type=client_credentials";
  r.accept = kJsonType;
  r.headers = {"Authorization: Basic " + platform::Base64Encode(s.consumerKey + ":" + s.consumerSecret)};
  r.trust = outbound::TAddressTrust::kTrusted;
  return r;
}

THttpRequest StkPushRequest(const TSettings& s, const std::string& token, const std::string& msisdn, long long amount,
                            const std::string& accountReference, const std::string& timestamp) {
  ojson body = ojson::object();
  body["BusinessShortCode"] = s.shortcode;
  body["Password"] = StkPassword(s.shortcode, s.passkey, timestamp);
  body["Timestamp"] = timestamp;
  // A till is paid as buy goods, to the till number; a paybill to itself.
  body["TransactionType"] = s.Till() ? "CustomerBuyGoodsOnline" : "CustomerPayBillOnline";
  body["Amount"] = amount;
  body["PartyA"] = msisdn;
  body["PartyB"] = s.Till() ? s.tillNumber : s.shortcode;
  body["PhoneNumber"] = msisdn;
  body["CallBackURL"] = CallbackUrl(s);
  // Cut to 12 characters: "INVOICE-2024-001" goes out as "INVOICE-2024".
  body["AccountReference"] = accountReference.substr(0, 12);
  body["TransactionDesc"] = "Shop sale";
  return JsonPost(s, "/mpesa/stkpush/v1/processrequest", token, body);
}

THttpRequest StkQueryRequest(const TSettings& s, const std::string& token, const std::string& checkoutId,
                             const std::string& timestamp) {
  ojson body = ojson::object();
  body["BusinessShortCode"] = s.shortcode;
  body["Password"] = StkPassword(s.shortcode, s.passkey, timestamp);
  body["Timestamp"] = timestamp;
  body["CheckoutRequestID"] = checkoutId;
  return JsonPost(s, "/mpesa/stkpushquery/v1/query", token, body);
}

THttpRequest PullRegisterRequest(const TSettings& s, const std::string& token, const std::string& nominatedNumber) {
  ojson body = ojson::object();
  body["ShortCode"] = s.shortcode;
  body["RequestType"] = "Pull";
  body["NominatedNumber"] = nominatedNumber;
  body["CallBackURL"] = CallbackUrl(s);
  return JsonPost(s, "/pulltransactions/v1/register", token, body);
}

THttpRequest PullQueryRequest(const TSettings& s, const std::string& token, const std::string& start,
                              const std::string& end, size_t offset) {
  ojson body = ojson::object();
  body["ShortCode"] = s.shortcode;
  body["StartDate"] = start;
  body["EndDate"] = end;
  body["OffSetValue"] = std::to_string(offset);
  return JsonPost(s, "/pulltransactions/v1/query", token, body);
}

// Codes can arrive as strings or numbers; both come out as the same text, so 0, 0.0 and "0" all
// compare equal to "0". A missing field, null, true or an object gives "", which the readers below
// take as no code.
std::string CodeText(const ojson& object, const char* name) {
  if (!object.is_object()) return "";
  auto it = object.find(name);
  if (it == object.end()) return "";
  if (it->is_string()) return Trim(it->get<std::string>());
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number()) {
    const double d = it->get<double>();
    return std::isfinite(d) ? std::to_string(std::llround(d)) : "";
  }
  return "";
}

ojson ReplyObject(const THttpReply& reply) {
  if (!reply.ok) return ojson::object();
  // A broken body gives a discarded value instead of an exception; that isn't an object, so it
  // ends as {}. The HTTP status isn't looked at here, so an error reply keeps its codes and
  // callers check the status themselves.
  ojson parsed = ojson::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : ojson::object();
}

std::string GatewayErrorCode(const ojson& reply) { return CodeText(reply, "errorCode"); }

bool IsBusyCode(const std::string& code) { return code == "500.003.02" || code == "500.003.03"; }

bool TokenRefused(const THttpReply& reply, const ojson& object) {
  const std::string code = GatewayErrorCode(object);
  return reply.status == 401 || code == "404.001.03" || code == "400.003.01" || code == "401.001";
}

std::string FailureWords(const THttpReply& reply, const ojson& object) {
  if (!reply.ok) {
    if (reply.failure == TCallFailure::kRefused) return "The call to Daraja was refused: " + reply.refusal;
    return "Daraja could not be reached (no internet, the name was not found, or no answer in time).";
  }
  const std::string code = GatewayErrorCode(object);
  if (!code.empty()) {
    const std::string message = Trim(ReadText(object, "errorMessage", ""));
    return "Daraja refused it (" + code + (message.empty() ? "" : ": " + message) + ").";
  }
  return "Daraja answered with HTTP " + std::to_string(reply.status) + " and nothing usable.";
}

// Success needs both HTTP 200 and a non-empty token. An answer without an error code is blamed on
// the key and secret; a failed call or a reply with a code is worded by FailureWords.
TTokenReply ReadTokenReply(const THttpReply& reply) {
  TTokenReply t;
  const ojson object = ReplyObject(reply);
  t.token = Trim(ReadText(object, "access_token", ""));
  if (reply.status != 200 || t.token.empty()) {
    t.token.clear();
    t.error = reply.ok && GatewayErrorCode(object).empty()
                  ? "Daraja did not accept the consumer key and secret (HTTP " + std::to_string(reply.status) + ")."
                  : FailureWords(reply, object);
    return t;
  }
  const std::string expires = CodeText(object, "expires_in");
  // A missing, zero, negative or non-numeric lifetime counts as 3599 seconds, so a fresh token
  // isn't already due for renewal in TTokenCache.
  t.expiresIn = expires.empty() ? 3599 : std::atoll(expires.c_str());
  if (t.expiresIn <= 0) t.expiresIn = 3599;
  t.ok = true;
  return t;
}

std::string StkResultWords(const std::string& code, const std::string& description) {
  if (code == "0") return "Paid.";
  if (code == "1") return "The customer's M-Pesa balance is too low for this payment.";
  if (code == "1032") return "The customer cancelled the prompt on the phone.";
  if (code == "1037") return "The customer's phone could not be reached: it is off, out of network or busy.";
  if (code == "2001") return "The customer entered a wrong M-Pesa PIN.";
  if (code == "1019") return "The prompt expired before the customer answered it.";
  if (code == "17")
    return "M-Pesa refused the same amount from the same customer twice within 2 minutes; wait, then try again.";
  std::string said = Trim(description);
  const std::string old = "[STK_CB - ]";
  // The marker is stripped for codes not listed above, so "[STK_CB - ]Limit reached" with code 9
  // ends in "(code 9: Limit reached)."
  if (platform::StartsWith(said, old)) said = Trim(said.substr(old.size()));
  return "M-Pesa did not complete the payment (code " + code + (said.empty() ? "" : ": " + said) + ").";
}

TStkResult ReadStkQuery(const THttpReply& reply) {
  TStkResult r;
  const ojson object = ReplyObject(reply);
  const std::string result = CodeText(object, "ResultCode");
  if (!result.empty()) {
    r.resultCode = result;
    r.state = result == "0" ? TStkState::kPaid : TStkState::kFailed;
    r.receipt = platform::UpperCase(CodeText(object, "MpesaReceiptNumber"));
    r.words = StkResultWords(result, ReadText(object, "ResultDesc", ""));
    return r;
  }
  // Anything else leaves the payment where it stands: the prompt still open
  // ("The transaction is being processed", HTTP 500 included), a busy
  // gateway, no answer. Only a result code ends it.
  const std::string message = platform::LowerCase(ReadText(object, "errorMessage", ""));
  // ResponseCode 0 without a ResultCode says just that the query was accepted, so it counts as
  // waiting, not as paid.
  if (message.find("being processed") != std::string::npos || CodeText(object, "ResponseCode") == "0")
    r.words = "Waiting for the customer to answer the prompt.";
  else
    r.words = "Still waiting: " + FailureWords(reply, object);
  return r;
}

// The order of the tests counts: a busy code is looked for before the status, so a busy gateway
// that answers with an HTTP error is still kBusy and not kFailed. kNoRecords is a success with
// nothing to read, and kRows can also come with no rows when "Response" is missing.
TPullPage ReadPullPage(const THttpReply& reply) {
  TPullPage page;
  const ojson object = ReplyObject(reply);
  const std::string error = GatewayErrorCode(object);
  if (IsBusyCode(error)) {
    page.kind = TPullPage::kBusy;
    page.message = FailureWords(reply, object);
    return page;
  }
  const std::string code = CodeText(object, "ResponseCode");
  if (reply.ok && reply.status == 200 && code == "1001") {
    page.kind = TPullPage::kNoRecords;
    return page;
  }
  if (!reply.ok || reply.status != 200 || code != "1000") {
    page.kind = TPullPage::kFailed;
    page.message = FailureWords(reply, object);
    return page;
  }
  page.kind = TPullPage::kRows;
  auto rows = object.find("Response");
  if (rows != object.end()) CollectRows(*rows, page.rows);
  return page;
}

// Hands out the cached token while it belongs to these settings and isn't due, else fetches one.
// token is written only on success and error only on failure. The lock is kept through the network
// call, so threads that ask meanwhile wait and can then share the new token instead of each
// fetching their own.
bool TTokenCache::Get(TOrvaneManager& m, const TSettings& s, std::string& token, std::string& error) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Ties the token to the address, key and secret it was issued for: moving from sandbox to
  // production or editing the key changes the hash and forces a new token.
  const std::string owner = Sha256HexLower(BaseAddress(s.mode) + "\n" + s.consumerKey + "\n" + s.consumerSecret);
  if (owner == owner_ && !token_.empty() && SteadyMs() < renewAt_) {
    token = token_;
    return true;
  }
  // Cleared before the call, so a failed fetch leaves no old token behind and the next Get tries
  // again.
  token_.clear();
  const TTokenReply reply = ReadTokenReply(HttpRequest(m, TokenRequest(s)));
  if (!reply.ok) {
    error = reply.error;
    return false;
  }
  owner_ = owner;
  token_ = reply.token;
  // Renewed a minute early, or at half its life when it is short.
  const int64_t early = reply.expiresIn >= 120 ? 60 : reply.expiresIn / 2;
  // Counted from the reply's arrival: a life of 3599 seconds gives renewal after 3539, and one of
  // 100 seconds after 50. SteadyMs counts milliseconds, hence the 1000.
  renewAt_ = SteadyMs() + (reply.expiresIn - early) * 1000;
  token = token_;
  return true;
}

// An empty token is enough to make the next Get fetch a new one, whatever owner_ and renewAt_
// still say. Both take the same mutex, so this waits for a fetch under way.
void TTokenCache::Forget() {
  std::lock_guard<std::mutex> guard(mutex_);
  token_.clear();
}

}  // namespace suite::daraja
