// "/api/mpesa/incoming", "/api/mpesa/c2b" and "/api/verify-code".
#include <cctype>
#include <charconv>
#include <cmath>

#include "endpoints.h"
#include "payment_sources.h"
#include "request_guard.h"
#include "text.h"

namespace {

// A decimal number written with a point ("250.00", "1e3"), blanks around it
// allowed; false for anything else, including texts for infinity or NaN.
bool ParseDecimal(const std::string& text, double& value) {
  const std::string t = platform::Trim(text);
  size_t start = 0;
  double sign = 1;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    sign = t[0] == '-' ? -1 : 1;
    start = 1;
  }
  // A digit or the point must follow: no second sign, no "inf" or "nan".
  if (start == t.size() || !(std::isdigit(static_cast<unsigned char>(t[start])) || t[start] == '.')) return false;
  double parsed = 0;
  auto [end, ec] = std::from_chars(t.data() + start, t.data() + t.size(), parsed, std::chars_format::general);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(parsed)) return false;
  value = sign * parsed;
  return true;
}

// The amount of a confirmation: the platform's "TransAmount" is a JSON string
// holding a decimal number; a typed confirmation sends "amountKES".
double ConfirmationAmount(const json& object) {
  double amount = 0;
  if (ParseDecimal(api::ReadText(object, "TransAmount", ""), amount)) return amount;
  return api::ReadNumber(object, "amountKES", 0);
}

}  // namespace

namespace api {

// One handling for a confirmation the cashier types ("/api/mpesa/incoming")
// and for the platform's C2B confirmation callback ("/api/mpesa/c2b"), which
// uses the platform's member names and reads the acknowledgement members.
// request.path tells the two apart where a check applies to one only.
void HandleMpesaIncoming(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  const std::string code = ReadTextChain(o, {"txCode", "TransID"}, "");
  const std::string phone = ReadTextChain(o, {"phone", "MSISDN"}, "");
  const std::string senderName = ReadTextChain(o, {"senderName", "FirstName"}, "M-Pesa Customer");
  const double amount = ConfirmationAmount(o);
  const std::string txTime = ReadTextChain(o, {"txTime", "TransTime"}, "");

  bool duplicate = false;
  std::string error;
  const char* source = request.path == api::kC2BPath ? ledger::kSourceC2B : ledger::kSourceTyped;
  if (api.Ledger().AddInbox(code, phone, senderName, amount, txTime, duplicate, error, source)) {
    reply.body["ok"] = true;
    reply.body["ResultCode"] = 0;
    reply.body["ResultDesc"] = "Accepted";
  } else {
    reply.body["ok"] = false;
    reply.body["duplicate"] = duplicate;
    reply.body["error"] = error;
  }
}

// Judges the code a customer shows at the counter; every blocked verdict is
// written to the fraud log. Always answers 200 with the full verdict.
void HandleVerifyCode(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const std::string code = ReadText(request.object, "mpesaCode", "");
  const double claimed = ReadNumber(request.object, "claimedKES", 0);
  std::string status, title, detail;
  double actual = 0;
  const bool verified = api.Ledger().VerifyCode(code, claimed, true, status, title, detail, actual);
  reply.body["ok"] = verified;
  reply.body["status"] = status;
  reply.body["title"] = title;
  reply.body["detail"] = detail;
  reply.body["actualKES"] = actual;
}

}  // namespace api
