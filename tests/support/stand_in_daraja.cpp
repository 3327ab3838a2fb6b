#include "stand_in_daraja.h"

#include <cstdlib>

#include "crypto.h"
#include "daraja.h"
#include "text.h"

namespace testing_support {

using json = nlohmann::json;

namespace {

TStandInSuiteService::TAnswer Reply(int status, const json& body) {
  return TStandInSuiteService::TAnswer{status, body.dump()};
}

TStandInSuiteService::TAnswer GatewayError(int status, const std::string& code, const std::string& message) {
  return Reply(status, {{"requestId", "stand-in-1"}, {"errorCode", code}, {"errorMessage", message}});
}

std::string Text(const json& object, const char* name) {
  if (!object.is_object()) return "";
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

TStandInDaraja::TStandInDaraja() {
  const char* old = std::getenv(suite::daraja::kBaseVariable);
  // Copied into a string because setenv may invalidate the pointer from getenv. An unset variable
  // leaves oldBase_ without a value, which tells the destructor to unset it again.
  if (old) oldBase_ = old;
  setenv(suite::daraja::kBaseVariable, Base().c_str(), 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  // The server's threads call Answer while they hold the service's own mutex, so the lock order is
  // that mutex first, then mutex_. A method here that called service_ with mutex_ held could
  // deadlock. Answer gives a reply on every path, so replies fixed through Service() are not
  // reached while this responder is set.
  service_.SetResponder([this](const TRecordedRequest& request) { return Answer(request); });
}

TStandInDaraja::~TStandInDaraja() {
  // service_ is declared first and so destroyed last: its server would still run while the mutex
  // and maps declared after it are destroyed. SetResponder takes the service's mutex, so once it
  // returns no thread is inside Answer and none can enter it.
  service_.SetResponder(nullptr);
  if (oldBase_)
    setenv(suite::daraja::kBaseVariable, oldBase_->c_str(), 1);
  else
    unsetenv(suite::daraja::kBaseVariable);
}

// Applies to tokens issued from now on; the current token keeps its expiry. With 0 seconds a token
// has expired by its first use, because Answer compares with >=.
void TStandInDaraja::SetTokenLifetime(int seconds, bool asText) {
  std::lock_guard<std::mutex> guard(mutex_);
  tokenLifetime_ = seconds;
  lifetimeAsText_ = asText;
}

int TStandInDaraja::TokensIssued() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return tokensIssued_;
}

void TStandInDaraja::SetPullRows(const json& rows) {
  std::lock_guard<std::mutex> guard(mutex_);
  pullRows_ = rows;
}

void TStandInDaraja::SetPageSize(size_t rows) {
  std::lock_guard<std::mutex> guard(mutex_);
  pageSize_ = rows;
}

void TStandInDaraja::SetPullMode(TPullMode mode) {
  std::lock_guard<std::mutex> guard(mutex_);
  pullMode_ = mode;
}

json TStandInDaraja::PullRow(const std::string& id, double amount, const std::string& trxDate,
                             const std::string& sender) {
  char text[32];
  // The amount travels as text with two decimals: 1500 becomes "1500.00".
  std::snprintf(text, sizeof text, "%.2f", amount);
  return {{"transactionId", id},
          {"trxDate", trxDate},
          {"msisdn", 722000000},
          {"sender", sender},
          {"transactiontype", "c2b-pay-bill-debit"},
          {"billreference", ""},
          {"amount", text},
          {"organizationname", "Stand-in Shop"}};
}

// Push copies both values into its prompt, so prompts already sent keep the outcome that was set
// at that time.
void TStandInDaraja::SetStkOutcome(const std::string& resultCode, int pendingQueries) {
  std::lock_guard<std::mutex> guard(mutex_);
  stkResult_ = resultCode;
  stkPending_ = pendingQueries;
}

std::vector<json> TStandInDaraja::Pushes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pushes_;
}

void TStandInDaraja::FailNext(const std::string& path, int count, int status, const std::string& code,
                              const std::string& message) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Replaces whatever was left of an earlier plan for this path; a count of 0 cancels it.
  failures_[path] = TFailure{count, status, code, message};
}

std::optional<TStandInSuiteService::TAnswer> TStandInDaraja::Answer(const TRecordedRequest& request) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Looked up before the path and token checks, so a planned failure can hit the token call too,
  // and a request with a stale token still uses one up.
  auto failure = failures_.find(request.path);
  if (failure != failures_.end() && failure->second.count > 0) {
    --failure->second.count;
    return GatewayError(failure->second.status, failure->second.code, failure->second.message);
  }
  if (request.path == "/oauth/v1/generate" && request.method == "GET") return Token(request);
  const bool known = request.path == "/pulltransactions/v1/register" || request.path == "/pulltransactions/v1/query" ||
                     request.path == "/mpesa/stkpush/v1/processrequest" ||
                     request.path == "/mpesa/stkpushquery/v1/query";
  if (!known || request.method != "POST") return GatewayError(404, "404.001.01", "Resource not found");
  // token_ is empty until the first token call; without the empty test a bare "Bearer " header
  // would match.
  if (token_.empty() || request.Header("Authorization") != "Bearer " + token_ ||
      std::chrono::steady_clock::now() >= tokenExpires_)
    return GatewayError(401, "404.001.03", "Invalid Access Token");
  const json body = request.Json();
  // Pull calls send ShortCode and prompts send BusinessShortCode. An absent field reads as "", so
  // joining the two gives the one that was sent; a body with both gives "174379174379" and is
  // refused.
  if (!body.is_object() || Text(body, "ShortCode") + Text(body, "BusinessShortCode") != kShortcode)
    return GatewayError(400, "400.002.02", "Bad Request - Invalid BusinessShortCode");
  if (request.path == "/pulltransactions/v1/register") {
    // Read before it is set, so the first call answers "1000" and later ones "1001". Pull does not
    // depend on it.
    const bool again = registered_;
    registered_ = true;
    return Reply(200, {{"ResponseRefID", "18633-7271215-1"},
                       {"ResponseStatus", again ? "1001" : "1000"},
                       {"ShortCode", kShortcode},
                       {"ResponseDescription", again ? "ShortCode already Registered" : "Success"}});
  }
  if (request.path == "/pulltransactions/v1/query") return Pull(body);
  if (request.path == "/mpesa/stkpush/v1/processrequest") return Push(body);
  return Query(body);
}

TStandInSuiteService::TAnswer TStandInDaraja::Token(const TRecordedRequest& request) {
  std::string pair;
  const std::string header = request.Header("Authorization");
  if (!platform::StartsWith(header, "Basic ") || !platform::Base64Decode(header.substr(6), pair) ||
      pair != std::string(kKey) + ":" + kSecret)
    return TAnswer{400, "", "text/plain"};
  token_ = "stand-in-token-" + std::to_string(++tokensIssued_);
  tokenExpires_ = std::chrono::steady_clock::now() + std::chrono::seconds(tokenLifetime_);
  json lifetime = lifetimeAsText_ ? json(std::to_string(tokenLifetime_)) : json(tokenLifetime_);
  return Reply(200, {{"access_token", token_}, {"expires_in", lifetime}});
}

TStandInSuiteService::TAnswer TStandInDaraja::Pull(const json& body) {
  const json none = {{"ResponseRefID", "26178-1"},
                     {"ResponseCode", "1001"},
                     {"ResponseMessage", "No records found or Organization Name not available"}};
  if (pullMode_ == TPullMode::kAlways1001) return Reply(200, none);
  // Only a JSON string counts here: a missing offset or a JSON number reads as "" and gives 0.
  // With 250 rows and pages of 100, offsets 0, 100 and 200 give 100, 100 and 50 rows, and 300 is
  // past the end.
  size_t offset = static_cast<size_t>(std::atoll(Text(body, "OffSetValue").c_str()));
  if (pullMode_ == TPullMode::kSameFirstPage) offset = 0;
  if (offset >= pullRows_.size() && pullMode_ == TPullMode::kPagesThen1001) return Reply(200, none);
  json page = json::array();
  for (size_t i = offset; i < pullRows_.size() && page.size() < pageSize_; ++i) page.push_back(pullRows_[i]);
  // The page is the single element of an outer array, so past the end Response is [[]] and not [].
  return Reply(200, {{"ResponseRefID", "26178-42530161-2"},
                     {"ResponseCode", "1000"},
                     {"ResponseMessage", "Success"},
                     {"Response", json::array({page})}});
}

TStandInSuiteService::TAnswer TStandInDaraja::Push(const json& body) {
  const std::string expected = platform::Base64Encode(std::string(kShortcode) + kPasskey + Text(body, "Timestamp"));
  if (Text(body, "Password") != expected) return GatewayError(500, "500.001.1001", "Wrong credentials");
  pushes_.push_back(body);
  // pushes_ already holds this prompt, so the first id ends in 100001. Nothing removes from
  // pushes_, which keeps the ids distinct.
  const std::string id = "ws_CO_1812202609" + std::to_string(100000 + pushes_.size());
  prompts_[id] = TPrompt{stkResult_, stkPending_};
  return Reply(200, {{"MerchantRequestID", "2654-4b64-97ff-" + std::to_string(pushes_.size())},
                     {"CheckoutRequestID", id},
                     {"ResponseCode", "0"},
                     {"ResponseDescription", "Success. Request accepted for processing"},
                     {"CustomerMessage", "Success. Request accepted for processing"}});
}

TStandInSuiteService::TAnswer TStandInDaraja::Query(const json& body) {
  const std::string expected = platform::Base64Encode(std::string(kShortcode) + kPasskey + Text(body, "Timestamp"));
  if (Text(body, "Password") != expected) return GatewayError(500, "500.001.1001", "Wrong credentials");
  auto it = prompts_.find(Text(body, "CheckoutRequestID"));
  if (it == prompts_.end()) return GatewayError(400, "400.002.02", "Bad Request - Invalid CheckoutRequestID");
  // With pendingLeft at 1, the first query gets this error and the second the result. Status and
  // code are the same as for a wrong password above; only the message differs.
  if (it->second.pendingLeft > 0) {
    --it->second.pendingLeft;
    return GatewayError(500, "500.001.1001", "The transaction is being processed");
  }
  const std::map<std::string, std::string> words = {{"0", "The service request is processed successfully."},
                                                    {"1", "The balance is insufficient for the transaction."},
                                                    {"1032", "Request cancelled by user"},
                                                    {"1037", "DS timeout user cannot be reached"},
                                                    {"2001", "The initiator information is invalid."}};
  // A result code outside the table is still sent as it was set, with "Failed" as its description.
  auto said = words.find(it->second.result);
  return Reply(200, {{"ResponseCode", "0"},
                     {"ResponseDescription", "The service request has been accepted successsfully"},
                     {"MerchantRequestID", "22205-34066-1"},
                     {"CheckoutRequestID", it->first},
                     {"ResultCode", it->second.result},
                     {"ResultDesc", said == words.end() ? "Failed" : said->second}});
}

}  // namespace testing_support
