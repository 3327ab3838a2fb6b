// The mobile-money platform's own API ("Daraja"): the shop's settings for it,
// where its calls go, what each call sends and how each reply is read, and
// the one access token the program holds at a time. Every call goes through
// the one outbound client (http_client.h); the pieces here are data, so they
// can be checked without a network.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "http_client.h"
#include "uorvane.h"

namespace suite::daraja {

constexpr const char* kSandboxBase = "https://sandbox.safaricom.co.ke";
constexpr const char* kProductionBase = "https://api.safaricom.co.ke";
// Replaces the base address of both modes (tests, stand-ins).
constexpr const char* kBaseVariable = "TENDARO_DARAJA_BASE";
constexpr int kDefaultPullSeconds = 30;
constexpr int kMinPullSeconds = 2;
constexpr int kMaxPullSeconds = 3600;
// The callback address sent when no relay is configured: the platform wants
// one, and the result is never taken from a callback. The name cannot
// resolve, so no customer's details ever reach a third party through it.
constexpr const char* kPlaceholderCallback = "https://stk-result.invalid/tendaro";

// The shop's settings, read from the integration settings.
struct TSettings {
  std::string mode = "off";  // "off", "sandbox", "production"
  std::string consumerKey, consumerSecret, passkey;
  std::string shortcode;   // the paybill, or the store (head-office) number of a till
  std::string tillNumber;  // empty for a paybill
  std::string relayUrl;    // the relay's callback address, when there is one
  int pullSeconds = kDefaultPullSeconds;

  bool On() const { return mode == "sandbox" || mode == "production"; }
  bool HasKeys() const { return !consumerKey.empty() && !consumerSecret.empty(); }
  bool Till() const { return !tillNumber.empty(); }
};

// A mode as stored: "sandbox" or "production" (any case, blanks around),
// anything else "off".
std::string NormaliseMode(const std::string& text);
// A pull interval as stored: whole seconds within the limits; anything that
// is not a number gives the default.
int NormalisePullSeconds(const ojson& value);
TSettings ReadSettings(const ojson& integrations);
// Reads them under the manager's lock.
TSettings LoadSettings(TOrvaneManager& manager);

// The base address of a mode: TENDARO_DARAJA_BASE (trimmed, one trailing
// "/" removed) when set, else the mode's published address.
std::string BaseAddress(const std::string& mode);

// Times as the platform takes them, in East Africa Time (UTC+3) whatever the
// computer's own zone: "yyyyMMddHHmmss" and "YYYY-MM-DD HH:MM:SS".
std::string EatStamp(int64_t unixSeconds);
std::string EatDateTime(int64_t unixSeconds);
// The prompt's password: Base64 of shortcode + passkey + timestamp.
std::string StkPassword(const std::string& shortcode, const std::string& passkey, const std::string& timestamp);
// A customer's number as the platform takes it ("2547XXXXXXXX" or
// "2541XXXXXXXX"), from any usual way of writing it; empty when it is not a
// Kenyan mobile number.
std::string Msisdn(const std::string& phone);

// The requests, each complete but for the network.
THttpRequest TokenRequest(const TSettings& s);
THttpRequest StkPushRequest(const TSettings& s, const std::string& token, const std::string& msisdn, long long amount,
                            const std::string& accountReference, const std::string& timestamp);
THttpRequest StkQueryRequest(const TSettings& s, const std::string& token, const std::string& checkoutId,
                             const std::string& timestamp);
THttpRequest PullRegisterRequest(const TSettings& s, const std::string& token, const std::string& nominatedNumber);
THttpRequest PullQueryRequest(const TSettings& s, const std::string& token, const std::string& start,
                              const std::string& end, size_t offset);
// The callback address every request that needs one carries.
std::string CallbackUrl(const TSettings& s);

// A member that the platform sends as a string or as a number, as text
// ("0", "1032"); empty when absent.
std::string CodeText(const ojson& object, const char* name);
// The reply as a JSON object; an empty object when it is not one.
ojson ReplyObject(const THttpReply& reply);
// The gateway's error code ("500.003.02"), empty when the reply is not one.
std::string GatewayErrorCode(const ojson& reply);
// The gateway's busy and quota codes: try again later.
bool IsBusyCode(const std::string& code);
// The platform said the token is not valid (any more).
bool TokenRefused(const THttpReply& reply, const ojson& object);

struct TTokenReply {
  bool ok = false;
  std::string token;
  int64_t expiresIn = 0;  // seconds
  std::string error;
};
TTokenReply ReadTokenReply(const THttpReply& reply);

// Where a prompt stands after a query.
enum class TStkState { kPending, kPaid, kFailed };
struct TStkResult {
  TStkState state = TStkState::kPending;
  std::string resultCode;
  std::string words;  // what the cashier is told
  // The payment's receipt when the reply names one (the documented query
  // reply does not; the payment is then known by its CheckoutRequestID).
  std::string receipt;
};
TStkResult ReadStkQuery(const THttpReply& reply);
// The cashier's words for a prompt's result code.
std::string StkResultWords(const std::string& code, const std::string& description);

// One payment of a Pull page.
struct TPullRow {
  std::string code, phone, name, time;  // time "YYYY-MM-DD HH:MM:SS"
  double amount = 0;
};
struct TPullPage {
  enum TKind { kRows, kNoRecords, kBusy, kFailed } kind = kFailed;
  std::vector<TPullRow> rows;
  std::string message;  // for kBusy and kFailed
};
TPullPage ReadPullPage(const THttpReply& reply);

// The one access token of the program. A token is asked for only when none
// is held or it is within a minute of expiry (half its life for a short
// one); one caller asks at a time, the others wait for its answer, since
// each new token ends the one before.
class TTokenCache {
 public:
  bool Get(TOrvaneManager& manager, const TSettings& settings, std::string& token, std::string& error);
  // Drops the token (the platform said it is not valid).
  void Forget();

 private:
  std::mutex mutex_;
  std::string owner_;  // base address and keys the token belongs to
  std::string token_;
  int64_t renewAt_ = 0;  // steady clock, milliseconds
};

// What a failed call says to the owner or the cashier.
std::string FailureWords(const THttpReply& reply, const ojson& object);

}  // namespace suite::daraja
