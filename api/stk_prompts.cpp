// The counter's open M-Pesa prompts.
#include "stk_prompts.h"

#include <chrono>

#include "crypto.h"
#include "secure_files.h"

namespace api {

namespace {

// Tells whether a prompt still holds its phone. "sending" counts too, so the phone is taken before
// the push is reported as sent. From 180,000 ms on it is free again, even if the state still reads
// "pending".
bool Open(const TStkPrompt& p, int64_t now) {
  return (p.state == "sending" || p.state == "pending") && now - p.startedMs < TStkPrompts::kOpenMs;
}

std::string NewId() {
  std::string bytes;
  if (!platform::SecureRandomBytes(12, bytes)) bytes = std::to_string(TStkPrompts::NowMs());
  return "stk-" + platform::HexLower(bytes);
}

}  // namespace

int64_t TStkPrompts::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Drops prompts by age since their start, whatever their state. One with a query in progress
// stays, so its outcome can still be stored. Runs only when a new prompt is opened.
void TStkPrompts::Sweep(int64_t now) {
  for (auto it = prompts_.begin(); it != prompts_.end();) {
    if (now - it->second.startedMs > kKeepMs && !it->second.asking)
      it = prompts_.erase(it);
    else
      ++it;
  }
}

bool TStkPrompts::Open(const std::string& msisdn, long long amount, const json& sale, TStkPrompt& opened,
                       std::string& holder) {
  // The search for a holder and the insert happen under one lock, so two requests for the same
  // phone cannot both get a prompt.
  std::lock_guard<std::mutex> guard(mutex_);
  const int64_t now = NowMs();
  Sweep(now);
  for (const auto& [id, p] : prompts_) {
    // The ::api:: is needed: inside this method a plain Open means the member function.
    if (p.msisdn == msisdn && ::api::Open(p, now)) {
      holder = id;
      return false;
    }
  }
  TStkPrompt p;
  p.id = NewId();
  p.msisdn = msisdn;
  p.amount = amount;
  p.sale = sale;
  p.startedMs = now;
  prompts_[p.id] = p;
  opened = p;
  return true;
}

void TStkPrompts::Sent(const std::string& id, const std::string& checkoutId) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = prompts_.find(id);
  if (it == prompts_.end()) return;
  it->second.checkoutId = checkoutId;
  // The prompt may have been cancelled while the push was on its way: the platform's id is kept,
  // but the state does not go back to "pending".
  if (it->second.state != "sending") return;
  it->second.state = "pending";
  it->second.message = "Prompt sent: waiting for the customer to enter the M-Pesa PIN.";
}

void TStkPrompts::Finish(const std::string& id, const std::string& state, const std::string& message,
                         const std::string& resultCode, const json& saleReply) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = prompts_.find(id);
  if (it == prompts_.end()) return;
  // Once the cashier has stopped watching, only the words change.
  if (it->second.state != "cancelled") it->second.state = state;
  it->second.message = message;
  it->second.resultCode = resultCode;
  it->second.saleReply = saleReply;
}

void TStkPrompts::SetPaymentCode(const std::string& id, const std::string& code) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = prompts_.find(id);
  if (it != prompts_.end()) it->second.paymentCode = code;
}

bool TStkPrompts::Find(const std::string& id, TStkPrompt& prompt) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = prompts_.find(id);
  if (it == prompts_.end()) return false;
  prompt = it->second;
  return true;
}

bool TStkPrompts::ClaimQuery(const std::string& id, TStkPrompt& prompt) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = prompts_.find(id);
  if (it == prompts_.end()) return false;
  TStkPrompt& p = it->second;
  const int64_t now = NowMs();
  // Checked and claimed under one lock, so only one caller gets the query. After a query at 10,000
  // ms, a call at 12,999 is refused and one at 13,000 may go through. Until Release clears the
  // flag, further claims fail.
  if (p.state != "pending" || p.asking || now - p.askedMs < kAskEveryMs) return false;
  p.asking = true;
  p.askedMs = now;
  prompt = p;
  return true;
}

void TStkPrompts::Release(const std::string& id) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = prompts_.find(id);
  if (it != prompts_.end()) it->second.asking = false;
}

bool TStkPrompts::Cancel(const std::string& id) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = prompts_.find(id);
  if (it == prompts_.end()) return false;
  if (it->second.state != "pending" && it->second.state != "sending") return false;
  // Sent and Finish leave this state alone, so a late result cannot reopen the prompt. The phone
  // is free for a new one at once.
  it->second.state = "cancelled";
  it->second.message =
      "Stopped watching. A payment the customer still makes reaches the inbox with the next fetch of payments.";
  return true;
}

}  // namespace api
