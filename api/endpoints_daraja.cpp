// "/api/mpesa/daraja/..." and "/api/mpesa/stk/...": the platform's own API.
// The owner tests the keys, registers the shortcode for Pull once and sees
// the last poll; the counter sends an M-Pesa prompt to the customer's phone
// and watches it. These endpoints call out, so they run outside the API lock
// and take it only to record a payment and its sale.
#include <cmath>
#include <mutex>

#include "clock.h"
#include "daraja_pull.h"
#include "endpoints.h"
#include "payment_sources.h"
#include "stk_prompts.h"
#include "text.h"

namespace api {

namespace {

namespace daraja = suite::daraja;

// Compared with the amount after rounding to whole shillings, so 250000 itself passes and 250001
// is refused. The refusal text in HandleStkPush spells the figure out by hand and has to change
// together with this value.
constexpr long long kMaxPromptKES = 250000;

// Replaces the whole body, so an extra member such as "openId" must be added after this call, not
// before it.
void Refuse(TApiReply& reply, const std::string& error, int status) {
  reply.status = status;
  reply.body = ojson::object();
  reply.body["ok"] = false;
  reply.body["error"] = error;
}

// Runs `work` with the ledger to this request.
template <typename F>
void WithLedger(TTendaroApiThread& api, F work) {
  // Tried again until it reports true, with no limit on the tries, and always before the lock is
  // taken.
  while (!api.WaitForLedger()) {
  }
  // Held until `work` returns or throws. The mutex is not recursive, so `work` must not call
  // WithLedger again.
  std::lock_guard<std::mutex> guard(api.Lock());
  work();
}

std::string Kes(long long amount) { return TShopDB::FormatKES(static_cast<double>(amount)); }

// "ok" only says that the prompt was found. A failed or cancelled prompt also gets true here, and
// the caller has to read "state" for the outcome.
ojson PromptJson(const TStkPrompt& p) {
  ojson out = ojson::object();
  out["ok"] = true;
  out["id"] = p.id;
  out["state"] = p.state;
  out["message"] = p.message;
  out["resultCode"] = p.resultCode;
  out["phone"] = p.msisdn;
  out["amountKES"] = p.amount;
  // The same fallback as in RecordPaidPrompt, so the code shown matches the one used for the sale
  // when no receipt number came.
  out["paymentCode"] = p.paymentCode.empty() ? platform::UpperCase(p.checkoutId) : p.paymentCode;
  if (p.state == "recorded" && p.saleReply.is_object()) {
    for (const char* name : {"saleNo", "totalFormatted", "officialHTML", "thermal80mm"})
      if (p.saleReply.contains(name)) out[name] = ojson(p.saleReply[name]);
  }
  return out;
}

// The paid prompt's money into the inbox and its sale through the same
// handling as a sale with a typed code, in one hold of the ledger. A sale
// that cannot be recorded leaves the payment waiting in the inbox.
void RecordPaidPrompt(TTendaroApiThread& api, const TApiRequest& request, const TStkPrompt& p,
                      const std::string& receipt) {
  // A paid result may come without a receipt number. The checkout id in upper case then serves as
  // the payment code in the messages and in the sale.
  const std::string code = receipt.empty() ? platform::UpperCase(p.checkoutId) : receipt;
  // Set before the wait for the ledger, so the code is on the prompt whichever way the steps below
  // end.
  api.StkPrompts().SetPaymentCode(p.id, code);
  WithLedger(api, [&] {
    bool duplicate = false;
    std::string error;
    // A duplicate is not a failure: the payment is already there and the sale can still be made
    // with it. Only a false result without the duplicate flag stops here.
    if (!api.Ledger().AddPromptPayment(p.checkoutId, receipt, p.msisdn, static_cast<double>(p.amount), duplicate,
                                       error) &&
        !duplicate) {
      api.StkPrompts().Finish(
          p.id, "paid", "The customer paid " + Kes(p.amount) + " but the payment could not be recorded: " + error, "0");
      return;
    }
    // `p` is a copy from before the network call and the wait for the ledger, and the cashier may
    // have stopped watching since. The prompt is read again so that a cancelled one keeps its
    // payment but gets no sale.
    TStkPrompt now;
    if (api.StkPrompts().Find(p.id, now) && now.state == "cancelled") {
      api.StkPrompts().Finish(p.id, "cancelled",
                              "The customer paid " + Kes(p.amount) + " after you stopped watching: payment " + code +
                                  " waits under Waiting M-Pesa payments.",
                              "0");
      return;
    }
    // A sale request built by hand from what HandleStkPush stored, with the caller of the status
    // request. HandleSale takes no lock itself, which is why it can run inside this hold.
    TApiRequest sale;
    sale.method = "POST";
    sale.path = "/api/sale";
    sale.caller = request.caller;
    sale.hasObject = true;
    sale.object = p.sale;
    sale.object["mpesaCode"] = code;
    TApiReply answer;
    HandleSale(api, sale, answer);
    // HandleSale reports a refusal in the body only and leaves the status alone, so "ok" is what
    // must be tested.
    if (ReadFlag(answer.body, "ok", false)) {
      api.StkPrompts().Finish(
          p.id, "recorded", "Paid " + Kes(p.amount) + ": receipt " + ReadText(answer.body, "saleNo", "") + " recorded.",
          "0", json(answer.body));
    } else {
      api.StkPrompts().Finish(p.id, "paid",
                              "The customer paid " + Kes(p.amount) + " (payment " + code +
                                  ") but the sale was not recorded: " + ReadText(answer.body, "error", "") +
                                  " The payment waits under Waiting M-Pesa payments.",
                              "0");
    }
  });
}

// Asks the platform where a pending prompt stands (the caller has claimed
// the query).
void AskAboutPrompt(TTendaroApiThread& api, const TApiRequest& request, const TStkPrompt& p) {
  TOrvaneManager& m = *api.Manager();
  daraja::TLink& link = *api.Daraja();
  const daraja::TSettings s = daraja::LoadSettings(m);
  std::string token, error;
  if (!link.Tokens().Get(m, s, token, error)) {
    // No token says nothing about the payment, so the prompt stays pending and a later status
    // request can ask again.
    api.StkPrompts().Finish(p.id, "pending", "Still waiting: " + error);
    return;
  }
  const suite::THttpReply reply =
      suite::HttpRequest(m, daraja::StkQueryRequest(s, token, p.checkoutId, daraja::EatStamp(platform::NowSeconds())));
  // Only the token is dropped. The query is not repeated in this request, and its reply is still
  // read below.
  if (daraja::TokenRefused(reply, daraja::ReplyObject(reply))) link.Tokens().Forget();
  const daraja::TStkResult result = daraja::ReadStkQuery(reply);
  switch (result.state) {
    case daraja::TStkState::kPending:
      api.StkPrompts().Finish(p.id, "pending", result.words);
      break;
    case daraja::TStkState::kFailed:
      api.StkPrompts().Finish(p.id, "failed", result.words, result.resultCode);
      break;
    // The only outcome that needs the ledger; the others just update the prompt.
    case daraja::TStkState::kPaid:
      RecordPaidPrompt(api, request, p, result.receipt);
      break;
  }
}

// The query string wins over the body, so the id may arrive either way.
std::string PromptId(const TApiRequest& request) {
  std::string id;
  if (!platform::QueryValue(request.query, "id", id)) id = ReadText(request.object, "id", "");
  return platform::Trim(id);
}

}  // namespace

// Adds to the caller's counters without resetting them. A row refused for a reason other than
// being a duplicate counts in neither. All rows go in under one hold of the ledger.
void RecordPulledPayments(TTendaroApiThread& api, const std::vector<daraja::TPullRow>& rows, int& added,
                          int& duplicates) {
  WithLedger(api, [&] {
    for (const daraja::TPullRow& row : rows) {
      bool duplicate = false;
      std::string error;
      if (api.Ledger().AddInbox(row.code, row.phone, row.name, row.amount, row.time, duplicate, error,
                                ledger::kSourcePull))
        ++added;
      else if (duplicate)
        ++duplicates;
    }
  });
}

void HandleDarajaStatus(TTendaroApiThread& api, const TApiRequest&, TApiReply& reply) {
  reply.body = ojson::object();
  reply.body["ok"] = true;
  reply.body.update(api.Daraja()->Status());
}

void HandleDarajaTest(TTendaroApiThread& api, const TApiRequest&, TApiReply& reply) {
  reply.body = api.Daraja()->Test();
}

void HandleDarajaRegister(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  reply.body = api.Daraja()->Register(ReadText(request.object, "nominatedNumber", ""));
}

// All checks come before Open, so a refused request leaves no prompt behind. After Open, each path
// must end in Finish or Sent, or the prompt would stay open with nothing to query.
void HandleStkPush(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  TOrvaneManager& m = *api.Manager();
  const daraja::TSettings s = daraja::LoadSettings(m);
  if (!s.On()) return Refuse(reply, "M-Pesa prompts need Daraja: the owner turns it on in the M-Pesa connection.", 422);
  if (!s.HasKeys() || s.passkey.empty() || s.shortcode.empty())
    return Refuse(reply, "M-Pesa prompts need the Daraja keys, the passkey and the shortcode.", 422);
  const std::string msisdn = daraja::Msisdn(ReadText(request.object, "phone", ""));
  if (msisdn.empty()) return Refuse(reply, "Enter the customer's Safaricom number (07... or 2547...).", 422);
  auto saleIt = request.object.find("sale");
  if (saleIt == request.object.end() || !saleIt->is_object())
    return Refuse(reply, "The prompt needs the sale it pays for.", 422);
  json sale = *saleIt;
  const double total = ReadNumber(sale, "mpesaKES", 0);
  const long long amount = std::llround(total);
  // Written as a negation so that NaN, which fails every comparison, is refused as well.
  if (!(total >= 1)) return Refuse(reply, "Enter the sale amount first: the prompt asks for the sale's total.", 422);
  // Leaves room for floating-point noise only: 150.004 rounds to 150 and passes with a difference
  // of 0.004, while 150.50 rounds to 151 and is refused with 0.50.
  if (std::fabs(total - static_cast<double>(amount)) > 0.009)
    return Refuse(reply,
                  "An M-Pesa prompt asks for whole shillings, and this sale totals " + TShopDB::FormatKES(total) + ".",
                  422);
  if (amount > kMaxPromptKES) return Refuse(reply, "M-Pesa takes at most KES 250,000.00 in one payment.", 422);
  // The whole total on the prompt's payment, checked by the gate like a
  // typed code.
  sale["paymentMode"] = "M-Pesa";
  // These overwrite whatever the request sent, including a "requireVerified" of false, so the
  // stored sale always matches the amount on the prompt.
  sale["mpesaKES"] = amount;
  sale["cashKES"] = 0;
  sale["requireVerified"] = true;
  sale.erase("cashTenderedKES");
  sale.erase("providerRef");

  TStkPrompt prompt;
  std::string holder;
  // The edited sale is stored with the prompt, and RecordPaidPrompt uses that copy. Later status
  // requests need only the id.
  if (!api.StkPrompts().Open(msisdn, amount, sale, prompt, holder)) {
    Refuse(reply, "A prompt is already open on " + msisdn + ": wait for it, or stop watching it first.", 409);
    reply.body["openId"] = holder;
    return;
  }
  daraja::TLink& link = *api.Daraja();
  std::string token, error;
  if (!link.Tokens().Get(m, s, token, error)) {
    api.StkPrompts().Finish(prompt.id, "failed", error);
    return Refuse(reply, "The prompt was not sent. " + error, 502);
  }
  // Uses the last six characters of the id, so an id ending in "a1b2c3" gives "Sale A1B2C3". The
  // id must have at least six, or the subtraction wraps round and substr throws.
  const std::string reference = "Sale " + platform::UpperCase(prompt.id.substr(prompt.id.size() - 6));
  const suite::THttpReply answer = suite::HttpRequest(
      m, daraja::StkPushRequest(s, token, msisdn, amount, reference, daraja::EatStamp(platform::NowSeconds())));
  const ojson object = daraja::ReplyObject(answer);
  const std::string checkoutId = platform::Trim(ReadText(object, "CheckoutRequestID", ""));
  // Both are required: without a checkout id there would be nothing to ask about later, even if
  // the code says accepted.
  if (daraja::CodeText(object, "ResponseCode") != "0" || checkoutId.empty()) {
    if (daraja::TokenRefused(answer, object)) link.Tokens().Forget();
    const std::string words = daraja::FailureWords(answer, object);
    api.StkPrompts().Finish(prompt.id, "failed", words);
    return Refuse(reply, "The prompt was not sent. " + words, 502);
  }
  api.StkPrompts().Sent(prompt.id, checkoutId);
  TStkPrompt sent;
  api.StkPrompts().Find(prompt.id, sent);
  reply.body = PromptJson(sent);
  reply.body["message"] = "Prompt sent to " + msisdn + " for " + Kes(amount) + ": the customer enters the M-Pesa PIN.";
}

// The browser's polling drives the prompt forward: a request that gets the claim asks the platform
// and may record the sale before it answers.
void HandleStkStatus(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const std::string id = PromptId(request);
  TStkPrompt p;
  if (!api.StkPrompts().Find(id, p)) return Refuse(reply, "No such M-Pesa prompt.", 404);
  // Without the claim no call goes out, and the answer is the state already stored.
  if (api.StkPrompts().ClaimQuery(id, p)) {
    // Gives the claim back in the destructor, so it is released even when AskAboutPrompt throws.
    struct TRelease {
      TStkPrompts& prompts;
      std::string id;
      ~TRelease() { prompts.Release(id); }
    } release{api.StkPrompts(), id};
    AskAboutPrompt(api, request, p);
  }
  // AskAboutPrompt changes the stored prompt, not `p`, so the outcome has to be read back.
  api.StkPrompts().Find(id, p);
  reply.body = PromptJson(p);
}

void HandleStkCancel(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const std::string id = PromptId(request);
  TStkPrompt p;
  if (!api.StkPrompts().Find(id, p)) return Refuse(reply, "No such M-Pesa prompt.", 404);
  // Stops the watching, not the payment. If the customer turns out to have paid, RecordPaidPrompt
  // keeps the money in the inbox and makes no sale.
  const bool stopped = api.StkPrompts().Cancel(id);
  api.StkPrompts().Find(id, p);
  reply.body = PromptJson(p);
  if (!stopped) {
    // Overrides the true set by PromptJson. The rest of the prompt stays in the reply, so the page
    // can show how it ended.
    reply.body["ok"] = false;
    reply.body["error"] = "The prompt has ended already. " + p.message;
  }
}

}  // namespace api
