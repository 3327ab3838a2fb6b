// A stand-in for the mobile-money platform's API, for tests: served by the
// stand-in suite service's HTTP server on a loopback port, reached by the
// program through TENDARO_DARAJA_BASE (set for the life of the object).
//
//   GET  /oauth/v1/generate          a new token (Basic key:secret must match);
//                                    each token ends the one before and expires
//   POST /pulltransactions/v1/register  "1000" registered (then "already registered")
//   POST /pulltransactions/v1/query  the rows set, a page at a time from
//                                    OffSetValue; past the end an empty page
//                                    (or "1001"); or always "1001" (HTTP 200),
//                                    or the first page whatever the offset
//   POST /mpesa/stkpush/v1/processrequest  the password is checked; answers a
//                                    CheckoutRequestID ("ws_CO_...")
//   POST /mpesa/stkpushquery/v1/query  "The transaction is being processed"
//                                    (HTTP 500) for a set number of queries,
//                                    then the set result code
// Every call but the token needs the current token (else 401 404.001.03).
// FailNext makes the next calls to a path answer a gateway error.
#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "stand_in_suite_service.h"

namespace testing_support {

class TStandInDaraja {
 public:
  static constexpr const char* kKey = "test-consumer-key";
  static constexpr const char* kSecret = "test-consumer-secret";
  static constexpr const char* kPasskey = "test-passkey-0123456789";
  static constexpr const char* kShortcode = "174379";

  enum class TPullMode {
    kPages,          // the rows a page at a time; past the end an empty page
    kPagesThen1001,  // the same, but "1001" past the end
    kAlways1001,     // "1001" with HTTP 200 (no records, or not provisioned)
    kSameFirstPage,  // the first page whatever the offset
  };

  TStandInDaraja();
  ~TStandInDaraja();
  TStandInDaraja(const TStandInDaraja&) = delete;
  TStandInDaraja& operator=(const TStandInDaraja&) = delete;

  std::string Base() const { return service_.Base(); }
  TStandInSuiteService& Service() { return service_; }
  // Requests to one path, oldest first.
  std::vector<TRecordedRequest> RequestsTo(const std::string& path) const { return service_.RequestsTo(path); }

  // The "expires_in" of the tokens it gives (seconds; as a string when asked).
  void SetTokenLifetime(int seconds, bool asText = false);
  int TokensIssued() const;

  // Pull.
  void SetPullRows(const nlohmann::json& rows);  // objects as the platform sends them
  void SetPageSize(size_t rows);
  void SetPullMode(TPullMode mode);
  // A Pull row ("trxDate" as the platform writes it).
  static nlohmann::json PullRow(const std::string& id, double amount, const std::string& trxDate,
                                const std::string& sender = "JANE ONYANGO");

  // Prompts: every new prompt answers "being processed" `pendingQueries`
  // times, then `resultCode` ("0", "1032", "1037", "2001", "1" ...).
  void SetStkOutcome(const std::string& resultCode, int pendingQueries);
  // The request bodies of the prompts sent, oldest first.
  std::vector<nlohmann::json> Pushes() const;

  // The next `count` calls to `path` answer this gateway error.
  void FailNext(const std::string& path, int count, int status = 500, const std::string& code = "500.003.02",
                const std::string& message = "Spike arrest violation");

 private:
  using TAnswer = TStandInSuiteService::TAnswer;
  std::optional<TAnswer> Answer(const TRecordedRequest& request);
  TAnswer Token(const TRecordedRequest& request);
  TAnswer Pull(const nlohmann::json& body);
  TAnswer Push(const nlohmann::json& body);
  TAnswer Query(const nlohmann::json& body);

  TStandInSuiteService service_;
  mutable std::mutex mutex_;
  int tokenLifetime_ = 3599;
  bool lifetimeAsText_ = false;
  int tokensIssued_ = 0;
  std::string token_;
  std::chrono::steady_clock::time_point tokenExpires_;
  nlohmann::json pullRows_ = nlohmann::json::array();
  size_t pageSize_ = 100;
  TPullMode pullMode_ = TPullMode::kPages;
  bool registered_ = false;
  std::string stkResult_ = "0";
  int stkPending_ = 1;
  struct TPrompt {
    std::string result;
    int pendingLeft = 0;
  };
  std::map<std::string, TPrompt> prompts_;
  std::vector<nlohmann::json> pushes_;
  struct TFailure {
    int count = 0, status = 500;
    std::string code, message;
  };
  std::map<std::string, TFailure> failures_;
  std::optional<std::string> oldBase_;
};

}  // namespace testing_support
