// "/api/preset" and "/api/settings".
#include "endpoints.h"

// The member names match those HandleSettings reads, so an object given out here can be posted
// back as it is. A field added to one belongs in the other too.
ojson TTendaroApiThread::SettingsToJson(const TShopSettings& s) {
  ojson o = ojson::object();
  o["shopName"] = s.shopName;
  o["businessType"] = s.businessType;
  o["tagline"] = s.tagline;
  o["addressLine"] = s.addressLine;
  o["phoneEmail"] = s.phoneEmail;
  o["kraPin"] = s.kraPin;
  o["tillPaybill"] = s.tillPaybill;
  o["receiptFooter"] = s.receiptFooter;
  o["logoDataURI"] = s.logoDataURI;
  o["brandColor"] = s.brandColor;
  o["itemSingular"] = s.itemSingular;
  o["itemPlural"] = s.itemPlural;
  o["sign1Title"] = s.sign1Title;
  o["sign2Title"] = s.sign2Title;
  o["sign3Title"] = s.sign3Title;
  return o;
}

namespace api {

void HandlePreset(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  TShopSettings settings = api.Ledger().GetSettings();
  // The preset changes only this local copy, and nothing is saved: the reply shows what the
  // settings would become. A missing or non-text businessType counts as "general".
  TShopDB::ApplyPreset(ReadText(request.object, "businessType", "general"), settings);
  reply.body["ok"] = true;
  reply.body["settings"] = TTendaroApiThread::SettingsToJson(settings);
}

void HandleSettings(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply) {
  // Starting from the stored settings makes a partial post work, as each stored value is the
  // default for its own field. With {"shopName":"","tagline":5} the name becomes empty, since
  // empty text is still text, while the tagline stays. The router holds the API lock around this
  // handler, so no other handler under that lock can save between this read and SaveSettings.
  TShopSettings s = api.Ledger().GetSettings();
  const json& o = request.object;
  s.shopName = ReadText(o, "shopName", s.shopName);
  s.businessType = ReadText(o, "businessType", s.businessType);
  s.tagline = ReadText(o, "tagline", s.tagline);
  s.addressLine = ReadText(o, "addressLine", s.addressLine);
  s.phoneEmail = ReadText(o, "phoneEmail", s.phoneEmail);
  s.kraPin = ReadText(o, "kraPin", s.kraPin);
  s.tillPaybill = ReadText(o, "tillPaybill", s.tillPaybill);
  s.receiptFooter = ReadText(o, "receiptFooter", s.receiptFooter);
  s.logoDataURI = ReadText(o, "logoDataURI", s.logoDataURI);
  s.brandColor = ReadText(o, "brandColor", s.brandColor);
  s.itemSingular = ReadText(o, "itemSingular", s.itemSingular);
  s.itemPlural = ReadText(o, "itemPlural", s.itemPlural);
  s.sign1Title = ReadText(o, "sign1Title", s.sign1Title);
  s.sign2Title = ReadText(o, "sign2Title", s.sign2Title);
  s.sign3Title = ReadText(o, "sign3Title", s.sign3Title);
  std::string error;
  if (api.Ledger().SaveSettings(s, error)) {
    reply.body["ok"] = true;
  } else {
    reply.body["ok"] = false;
    reply.body["error"] = error;
  }
}

}  // namespace api
