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

// False, with the refusal in the reply, when the server has no key.
bool HaveKey(TApiReply& reply, const std::string& key, const std::string& keyError, const char* missing) {
  if (!key.empty()) return true;
  reply.body["ok"] = false;
  reply.body["error"] = keyError.empty() ? missing : keyError;
  return false;
}

void ReplyWithUrl(TTendaroApiThread& api, TApiReply& reply) {
  const std::string key = api.C2BKey();
  if (!HaveKey(reply, key, api.C2BKeyError(), "No callback key is available.")) return;
  reply.body["ok"] = true;
  reply.body["url"] = C2BCallbackUrl(platform::LanIPv4Address(), api.Port(), key);
}

void ReplyWithSmsLink(TTendaroApiThread& api, TApiReply& reply) {
  const std::string key = api.SmsKey();
  if (!HaveKey(reply, key, api.SmsKeyError(), "No SMS key is available.")) return;
  const std::string url =
      "http://" + platform::LanIPv4Address() + ":" + std::to_string(api.Port()) + "/api/mpesa/sms?key=" + key;
  reply.body["ok"] = true;
  reply.body["url"] = url;
  reply.body["qrSvg"] = platform::QrCodeSvg(url);
}

// Replaces a key (`rotate`), then answers with the new address (`answer`)
// and `message`; a key that cannot be replaced is a 500 with the reason.
template <typename TRotate, typename TAnswer>
void RotateThenReply(TApiReply& reply, TRotate rotate, TAnswer answer, const char* message) {
  std::string error;
  if (!rotate(error)) {
    reply.status = 500;
    reply.body["ok"] = false;
    reply.body["error"] = error;
    return;
  }
  answer();
  reply.body["message"] = message;
}

}  // namespace

void HandleMpesaSmsLink(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!AtShopComputer(request, reply, "The SMS forwarding address can only be read on the shop computer.")) return;
  ReplyWithSmsLink(api, reply);
}

void HandleMpesaSmsKeyRotate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!AtShopComputer(request, reply, "The SMS key can only be replaced on the shop computer.")) return;
  RotateThenReply(
      reply, [&api](std::string& error) { return api.RotateSmsKey(error); }, [&] { ReplyWithSmsLink(api, reply); },
      "A new SMS key is in use; the old address no longer works. Give the phone the new one.");
}

void HandleC2BCallbackUrl(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!AtShopComputer(request, reply, "The callback address can only be read on the shop computer.")) return;
  ReplyWithUrl(api, reply);
}

void HandleC2BKeyRotate(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  if (!AtShopComputer(request, reply, "The callback key can only be replaced on the shop computer.")) return;
  RotateThenReply(
      reply, [&api](std::string& error) { return api.RotateC2BKey(error); }, [&] { ReplyWithUrl(api, reply); },
      "A new callback key is in use; the old one no longer works. Register this callback address with M-Pesa.");
}

}  // namespace api
