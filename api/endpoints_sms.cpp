// "/api/mpesa/sms": the phone that forwards the till's SMS over the shop's
// Wi-Fi posts each one here; "/api/mpesa/sms/status" and
// "/api/mpesa/sms/not-understood" show the owner what came.
#include "endpoints.h"
#include "sms_intake.h"

namespace api {

// Answers 200 whatever the message was, so that the forwarding app does not
// send a refused message again and again; "ok" tells whether it is in the
// inbox now (or was already).
void HandleMpesaSms(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  const json& o = request.object;
  const TSmsOutcome outcome = api.SmsIntake().Take(api.Ledger(), ReadText(o, "from", ""), ReadText(o, "text", ""),
                                                   ReadText(o, "receivedAt", ""), kSmsViaPhone);
  reply.body["ok"] = outcome.payment || outcome.duplicate;
  reply.body["result"] = outcome.result;
  reply.body["duplicate"] = outcome.duplicate;
  if (!outcome.code.empty()) reply.body["code"] = outcome.code;
  reply.body[outcome.payment || outcome.duplicate ? "message" : "error"] = outcome.message;
}

void HandleMpesaSmsStatus(TTendaroApiThread& api, const TApiRequest& /*request*/, TApiReply& reply) {
  reply.body = api.SmsIntake().Status();
}

void HandleMpesaSmsNotUnderstood(TTendaroApiThread& api, const TApiRequest& /*request*/, TApiReply& reply) {
  reply.body["ok"] = true;
  reply.body["messages"] = api.SmsIntake().NotUnderstood();
}

}  // namespace api
