// "/api/c2b-callback-url": the address the owner registers with the
// mobile-money platform for its C2B confirmations. It carries the secret key,
// so only the shop computer itself may read it, or replace it with a new one
// ("/api/c2b-callback-url/rotate") when the old one may have been seen.
// "/api/mpesa/sms/link" and "/api/mpesa/sms/key/rotate" do the same for the
// address the phone that forwards the till's SMS posts to, with a QR code of
// it to scan into the phone.
#include "c2b_key.h"
#include "endpoints.h"
#include "network.h"
#include "qr_svg.h"

namespace api {

namespace {

bool AtShopComputer(const TApiRequest& request, TApiReply& reply, const char* refusal) {
  if (request.caller.shopComputer && !request.caller.replayed) return true;
  reply.status = 403;
  reply.body["ok"] = false;
  reply.body["error"] = refusal;
  return false;
}

void ReplyWithUrl(TTendaroApiThread& api, TApiReply& reply) {
  const std::string key = api.C2BKey();
  if (key.empty()) {
    const std::string error = api.C2BKeyError();
    reply.body["ok"] = false;
    reply.body["error"] = error.empty() ? "No callback key is available." : error;
    return;
  }
  reply.body["ok"] = true;
  reply.body["url"] = C2BCallbackUrl(platform::LanIPv4Address(), api.Port(), key);
}

void ReplyWithSmsLink(TTendaroApiThread& api, TApiReply& reply) {
  const std::string key = api.SmsKey();
  if (key.empty()) {
    const std::string error = api.SmsKeyError();
    reply.body["ok"] = false;
    reply.body["error"] = error.empty() ? "No SMS key is available." : error;
    return;
  }
  const std::string url =
      "http://" + platform::LanIPv4Address() + ":" + std::to_string(api.Port()) + "/api/mpesa/sms?key=" + key;
  reply.body["ok"] = true;
  reply.body["url"] = url;
  reply.body["qrSvg"] = platform::QrCodeSvg(url);
}

}  // namespace

void HandleMpesaSmsLink(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!AtShopComputer(request, reply, "The SMS forwarding address can only be read on the shop computer.")) return;
  ReplyWithSmsLink(api, reply);
}

void HandleMpesaSmsKeyRotate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!AtShopComputer(request, reply, "The SMS key can only be replaced on the shop computer.")) return;
  std::string error;
  if (!api.RotateSmsKey(error)) {
    reply.status = 500;
    reply.body["ok"] = false;
    reply.body["error"] = error;
    return;
  }
  ReplyWithSmsLink(api, reply);
  reply.body["message"] = "A new SMS key is in use; the old address no longer works. Give the phone the new one.";
}

void HandleC2BCallbackUrl(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!AtShopComputer(request, reply, "The callback address can only be read on the shop computer.")) return;
  ReplyWithUrl(api, reply);
}

void HandleC2BKeyRotate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!AtShopComputer(request, reply, "The callback key can only be replaced on the shop computer.")) return;
  std::string error;
  if (!api.RotateC2BKey(error)) {
    reply.status = 500;
    reply.body["ok"] = false;
    reply.body["error"] = error;
    return;
  }
  ReplyWithUrl(api, reply);
  reply.body["message"] =
      "A new callback key is in use; the old one no longer works. Register this callback address with M-Pesa.";
}

}  // namespace api
