// M-Pesa prompts sent from the counter to a customer's phone, while the
// counter watches them: at most one open prompt per phone, each asked about
// no more often than every few seconds, each paid prompt recorded as a sale
// once.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "json_members.h"

namespace api {

struct TStkPrompt {
  std::string id;           // the counter's handle
  std::string checkoutId;   // the platform's, once the prompt is accepted
  std::string paymentCode;  // the code its payment is kept under in the inbox, once paid
  std::string msisdn;
  long long amount = 0;  // whole shillings
  json sale;             // the sale as the counter asked for it
  // "sending", "pending", "recorded", "paid" (the money came, the sale was
  // not recorded), "failed", "cancelled".
  std::string state = "sending";
  std::string message;
  std::string resultCode;
  json saleReply;  // the sale's reply once recorded
  int64_t startedMs = 0;
  int64_t askedMs = 0;  // when the platform was last asked
  bool asking = false;  // a query (or the recording) is in progress
};

class TStkPrompts {
 public:
  // A prompt stops holding its phone after this long without a result.
  static constexpr int64_t kOpenMs = 3 * 60 * 1000;
  // The platform is asked about one prompt at most this often.
  static constexpr int64_t kAskEveryMs = 3000;
  // Finished prompts are forgotten after this long.
  static constexpr int64_t kKeepMs = 30 * 60 * 1000;

  // Takes the phone for a new prompt; false with the open prompt's id when
  // another prompt holds it.
  bool Open(const std::string& msisdn, long long amount, const json& sale, TStkPrompt& opened, std::string& holder);
  // Sets where a prompt stands (and its platform id) after the push.
  void Sent(const std::string& id, const std::string& checkoutId);
  void Finish(const std::string& id, const std::string& state, const std::string& message,
              const std::string& resultCode = "", const json& saleReply = json());
  void SetPaymentCode(const std::string& id, const std::string& code);
  // A copy of the prompt; false when unknown.
  bool Find(const std::string& id, TStkPrompt& prompt);
  // Claims the prompt's next query: true when it is pending, no query runs
  // and the last one is old enough (the caller then calls Release).
  bool ClaimQuery(const std::string& id, TStkPrompt& prompt);
  void Release(const std::string& id);
  // Stops watching a pending prompt; false when it has ended already.
  bool Cancel(const std::string& id);

  static int64_t NowMs();

 private:
  void Sweep(int64_t now);  // under mutex_
  std::mutex mutex_;
  std::map<std::string, TStkPrompt> prompts_;
};

}  // namespace api
