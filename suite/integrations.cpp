// Integration settings: keys, defaults, the save rules and the masked view.
#include "integrations.h"

#include <cstdlib>

#include "daraja.h"
#include "network.h"
#include "text.h"

namespace suite {

namespace {

// Loads, saves and presents the integration settings, keeping secrets in plain text in memory and
// protected on disk. The kKeys table drives both the defaults and the save:
// SaveIntegrationSettings loads the stored object, applies each posted key's rule, then the
// clearing flags, and writes the result back under the manager's lock. IntegrationsInfo turns a
// loaded object into the masked view. RecordEndpoint notes which addresses were saved at the shop
// computer, and EndpointTrust later compares an address with that note to decide how far it may
// lead.
constexpr const char* kFile = "orvane_integrations.json";
// The endpoint addresses saved at the shop computer: setting name -> value.
constexpr const char* kSavedAtShop = "endpointsSavedAtShop";
// One flat member name with a dot in it, not a path into the settings. EndpointTrust must be asked
// with exactly this text to find the record.
constexpr const char* kInstanceUrl = "waProviderConfig.instanceUrl";

// Records or forgets one endpoint as the owner's.
void RecordEndpoint(ojson& stored, const std::string& key, const std::string& value, bool atShopComputer) {
  // A missing or damaged record is replaced by an empty object, since indexing by name needs an
  // object.
  if (!stored.contains(kSavedAtShop) || !stored[kSavedAtShop].is_object()) stored[kSavedAtShop] = ojson::object();
  if (atShopComputer && !value.empty()) {
    stored[kSavedAtShop][key] = value;
  } else {
    // Saving from elsewhere drops the record even when the address is unchanged, so its trust
    // falls back to outside until it is saved at the shop computer again.
    stored[kSavedAtShop].erase(key);
  }
}

// The secrets kept at the top level of the settings.
constexpr const char* kTopSecrets[] = {"paystackSecretKey", "paypalClientSecret",   "mspaceApiKey", "syncPasskey",
                                       "darajaConsumerKey", "darajaConsumerSecret", "darajaPasskey"};
// The provider configuration objects and their secret members.
constexpr const char* kConfigObjects[] = {"smsProviderConfig", "emailProviderConfig", "waProviderConfig"};
// These names count as secrets in each of the three configuration objects. Disk protection,
// masking and the merge of posted masks all depend on this list, so a secret member under another
// name would be stored and shown as it is.
constexpr const char* kConfigSecrets[] = {"apiKey", "apiSecret", "authToken", "accessToken"};

// How the save route stores a key.
enum class TRule {
  kTrim,       // trimmed
  kTrimUpper,  // trimmed, upper-cased
  kTrimLower,  // trimmed, lower-cased
  kSecret,     // trimmed, stored only when not empty
  kEndpoint,   // trimmed; empty stores the default MSpace address
  kDigits,     // digits only
  kFlag,       // a boolean as posted
  kMode,       // "off", "sandbox" or "production"
  kSeconds,    // whole seconds within the pull limits
  // Stored members that the post leaves out are dropped; a posted value that is not an object
  // changes nothing.
  kObject,     // replaced whole by a posted object
  kUntouched,  // written elsewhere
};

struct TKey {
  const char* name;
  TRule rule;
  bool inDefaults;  // the default object holds it
};

// A posted setting without a row here is ignored, apart from the clearing flags. The kSecret rule
// only decides what an empty post does: a new secret must also be listed in kTopSecrets to be
// protected on disk, and needs its own masked entry in IntegrationsInfo.
const TKey kKeys[] = {
    {"paystackPublicKey", TRule::kTrim, true},
    {"paystackSecretKey", TRule::kSecret, true},
    {"paystackCurrency", TRule::kTrimUpper, true},
    {"paypalClientId", TRule::kTrim, true},
    {"paypalClientSecret", TRule::kSecret, true},
    {"paypalMode", TRule::kTrimLower, true},
    {"mspaceEndpoint", TRule::kEndpoint, true},
    {"mspaceApiKey", TRule::kSecret, true},
    {"mspaceUsername", TRule::kTrim, true},
    {"mspaceSenderId", TRule::kTrim, true},
    {"mspaceMethod", TRule::kTrimUpper, true},
    {"smsProvider", TRule::kTrimLower, false},
    {"smsProviderConfig", TRule::kObject, false},
    {"emailProvider", TRule::kTrimLower, false},
    {"emailProviderConfig", TRule::kObject, false},
    {"waProvider", TRule::kTrimLower, false},
    {"waProviderConfig", TRule::kObject, false},
    {"defaultSmsChannel", TRule::kTrimLower, true},
    {"defaultPrinter", TRule::kTrim, true},
    {"modemPort", TRule::kTrim, true},
    {"modemImei", TRule::kDigits, true},
    {"modemModel", TRule::kTrim, true},
    {"simNetwork", TRule::kTrim, true},
    {"syncRoomCode", TRule::kTrimUpper, true},
    {"syncPasskey", TRule::kSecret, true},
    {"cloudSyncEnabled", TRule::kFlag, true},
    {"lastCloudSyncAt", TRule::kUntouched, true},
    {"notificationsEnabled", TRule::kFlag, true},
    {"darajaMode", TRule::kMode, true},
    {"darajaConsumerKey", TRule::kSecret, true},
    {"darajaConsumerSecret", TRule::kSecret, true},
    {"darajaPasskey", TRule::kSecret, true},
    {"darajaShortcode", TRule::kDigits, true},
    {"darajaTillNumber", TRule::kDigits, true},
    {"darajaPullSeconds", TRule::kSeconds, true},
    {"darajaRelayUrl", TRule::kTrim, true},
};

// The read default of a key (text keys not listed read as empty).
ojson ReadDefault(const std::string& name) {
  if (name == "paystackCurrency") return "KES";
  if (name == "paypalMode") return "live";
  if (name == "mspaceEndpoint") return kDefaultMSpaceUrl;
  if (name == "mspaceMethod") return "POST_JSON";
  if (name == "smsProvider" || name == "defaultSmsChannel") return "mspace";
  if (name == "emailProvider") return "resend";
  if (name == "waProvider") return "direct_wa";
  // Every kFlag key needs a boolean default here, because the save reads it with get<bool>(),
  // which throws on text.
  if (name == "cloudSyncEnabled") return false;
  if (name == "notificationsEnabled") return true;
  if (name == "darajaMode") return "off";
  if (name == "darajaPullSeconds") return daraja::kDefaultPullSeconds;
  return "";
}

// Gives empty text for defaults that are not text, such as false for "cloudSyncEnabled", where
// get<std::string>() would throw.
std::string DefaultText(const std::string& name) {
  ojson d = ReadDefault(name);
  return d.is_string() ? d.get<std::string>() : "";
}

bool IsConfigSecret(const std::string& member) {
  for (const char* s : kConfigSecrets)
    if (member == s) return true;
  return false;
}

// Applies `change` to every secret of the settings, top level and in the
// provider configuration objects; only text values are secrets.
template <typename F>
void ForEachSecret(ojson& integrations, F change) {
  // Serves both directions: loading passes ReadStoredSecret as the change, saving passes
  // ProtectStoredSecret. Both must cover the same members, or a protected value would reach
  // callers still protected.
  if (!integrations.is_object()) return;
  for (const char* name : kTopSecrets) {
    auto it = integrations.find(name);
    if (it != integrations.end() && it->is_string()) *it = change(it->template get<std::string>());
  }
  for (const char* object : kConfigObjects) {
    auto config = integrations.find(object);
    if (config == integrations.end() || !config->is_object()) continue;
    // The bound value refers to the member itself, so the assignment changes the settings in
    // place.
    for (auto& [member, value] : config->items())
      if (IsConfigSecret(member) && value.is_string()) value = change(value.template get<std::string>());
  }
}

// A posted configuration object; a secret member that equals the mask of
// the stored value (as the info reply showed it) keeps the stored value.
ojson MergeConfig(const ojson& posted, const ojson& stored) {
  // The posted object is the base, so an empty posted secret clears the stored one here, unlike a
  // top-level kSecret key, where empty keeps it.
  ojson result = posted;
  if (!stored.is_object()) return result;
  for (auto& [member, value] : result.items()) {
    if (!IsConfigSecret(member) || !value.is_string()) continue;
    auto old = stored.find(member);
    if (old == stored.end() || !old->is_string()) continue;
    const std::string mask = MaskSecret(old->get<std::string>());
    // A screen that saves without touching the secret posts back the mask it was shown. Without
    // this swap the mask would replace the real secret.
    if (!mask.empty() && value.get<std::string>() == mask) value = *old;
  }
  return result;
}

ojson MaskedConfig(const ojson& integrations, const char* name) {
  auto it = integrations.find(name);
  if (it == integrations.end() || !it->is_object()) return ojson::object();
  ojson copy = *it;
  // A secret member that is not text is masked as empty text, so a number stored there does not
  // reach the reply either.
  for (auto& [member, value] : copy.items())
    if (IsConfigSecret(member)) value = MaskSecret(value.is_string() ? value.get<std::string>() : "");
  return copy;
}

}  // namespace

ojson DefaultIntegrations() {
  ojson d = ojson::object();
  // The provider keys left out here still show their defaults, because IntegrationsInfo falls back
  // to DefaultText: a missing "smsProvider" reads as "mspace".
  for (const TKey& key : kKeys)
    if (key.inDefaults) d[key.name] = ReadDefault(key.name);
  return d;
}

void SaveIntegrationSettings(TOrvaneManager& m, const ojson& posted, bool atShopComputer) {
  // Held across load, change and save, so that two saves at once cannot undo each other's changes.
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  ojson stored = m.LoadIntegrations();
  for (const TKey& key : kKeys) {
    auto it = posted.find(key.name);
    // A key that is not posted keeps its stored value, so a screen may post only its own settings.
    if (it == posted.end()) continue;
    // A member of the wrong type counts as the key's read default.
    const std::string text = platform::Trim(it->is_string() ? it->get<std::string>() : DefaultText(key.name));
    switch (key.rule) {
      case TRule::kTrim:
        stored[key.name] = text;
        break;
      case TRule::kTrimUpper:
        stored[key.name] = platform::UpperCase(text);
        break;
      case TRule::kTrimLower:
        stored[key.name] = platform::LowerCase(text);
        break;
      case TRule::kSecret:
        // The info reply never holds the real secret, so a form posts this field empty when the
        // owner did not retype it; empty therefore means keep. Removing a secret takes one of the
        // clearing flags below.
        if (!text.empty()) stored[key.name] = text;
        break;
      case TRule::kEndpoint:
        stored[key.name] = text.empty() ? std::string(kDefaultMSpaceUrl) : text;
        // The posted text is passed, not the default stored in its place: an empty post thus
        // erases the record, and MSpaceUrlTrust trusts the built-in address without one.
        RecordEndpoint(stored, key.name, text, atShopComputer);
        break;
      case TRule::kDigits:
        // The digits must be posted as text. A JSON number such as 123 is the wrong type, so the
        // text is the empty default and empty text is stored.
        stored[key.name] = DigitsOnly(text);
        break;
      case TRule::kFlag:
        // The text "true" is not a boolean, so it stores the read default: false for
        // "cloudSyncEnabled", true for "notificationsEnabled".
        stored[key.name] = it->is_boolean() ? it->get<bool>() : ReadDefault(key.name).get<bool>();
        break;
      case TRule::kObject:
        if (it->is_object()) {
          // With nothing stored yet the second argument is null, and MergeConfig returns the
          // posted object unchanged.
          stored[key.name] = MergeConfig(*it, stored.value(key.name, ojson()));
          // The name is made a std::string because comparing two char pointers would compare
          // addresses, not text. A posted object without "instanceUrl" erases the record.
          if (std::string(key.name) == "waProviderConfig")
            RecordEndpoint(stored, kInstanceUrl, platform::Trim(ReadText(*it, "instanceUrl", "")), atShopComputer);
        }
        break;
      case TRule::kMode:
        stored[key.name] = daraja::NormaliseMode(text);
        break;
      case TRule::kSeconds:
        // Takes the posted value itself, since a number would already have become empty text
        // above.
        stored[key.name] = daraja::NormalisePullSeconds(*it);
        break;
      // A posted "lastCloudSyncAt" is ignored and the stored one is written back.
      case TRule::kUntouched:
        break;
    }
  }
  // The clearing flags come after their secrets: a clear wins over a new key
  // posted with it.
  if (ReadFlag(posted, "clearPaystackSecret", false)) stored["paystackSecretKey"] = "";
  if (ReadFlag(posted, "clearPaypalSecret", false)) stored["paypalClientSecret"] = "";
  if (ReadFlag(posted, "clearMspaceApiKey", false)) stored["mspaceApiKey"] = "";
  if (ReadFlag(posted, "clearDarajaSecrets", false))
    for (const char* name : {"darajaConsumerKey", "darajaConsumerSecret", "darajaPasskey"}) stored[name] = "";
  m.SaveIntegrations(stored);
}

void HandleIntegrations(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  SaveIntegrationSettings(m, call.object, AtShopComputer(call));
  ReplyJson(reply, "{\"ok\":true,\"message\":\"Saved Paystack, MSpace Bulk SMS & Hardware preferences.\"}");
}

outbound::TAddressTrust EndpointTrust(const ojson& integrations, const std::string& key, const std::string& value) {
  auto saved = integrations.find(kSavedAtShop);
  if (saved == integrations.end() || !saved->is_object()) return outbound::TAddressTrust::kOutside;
  const std::string recorded = platform::Trim(ReadText(*saved, key.c_str(), ""));
  // The whole trimmed text must match, so a change of one character in the path is enough to make
  // the address an outside one. An empty record matches nothing, not even an empty value.
  return !recorded.empty() && recorded == platform::Trim(value) ? outbound::TAddressTrust::kOwnerLan
                                                                : outbound::TAddressTrust::kOutside;
}

outbound::TAddressTrust MSpaceUrlTrust(const ojson& integrations) {
  // Checked first: while the variable holds more than blanks, the saved setting plays no part in
  // the answer.
  const char* fromEnvironment = std::getenv("ORVANE_MSPACE_URL");
  if (fromEnvironment && !platform::Trim(fromEnvironment).empty()) return outbound::TAddressTrust::kTrusted;
  const std::string setting = platform::Trim(ReadText(integrations, "mspaceEndpoint", ""));
  // An empty setting stands for the built-in address. Any other text, even the default with one
  // more character, needs a record from the shop computer to reach private networks.
  if (setting.empty() || setting == kDefaultMSpaceUrl) return outbound::TAddressTrust::kTrusted;
  return EndpointTrust(integrations, "mspaceEndpoint", setting);
}

ojson IntegrationsInfo(const ojson& s) {
  auto text = [&s](const char* name) { return ReadText(s, name, DefaultText(name)); };
  // A secret made only of blanks counts as not set.
  auto configured = [&s](const char* name) { return !platform::Trim(ReadText(s, name, "")).empty(); };
  auto mask = [&s](const char* name) { return MaskSecret(ReadText(s, name, "")); };
  ojson info = ojson::object();
  info["paystackPublicKey"] = text("paystackPublicKey");
  info["paystackSecretConfigured"] = configured("paystackSecretKey");
  info["paystackSecretMask"] = mask("paystackSecretKey");
  info["paystackCurrency"] = text("paystackCurrency");
  info["paypalClientId"] = text("paypalClientId");
  info["paypalSecretConfigured"] = configured("paypalClientSecret");
  info["paypalSecretMask"] = mask("paypalClientSecret");
  info["paypalMode"] = text("paypalMode");
  info["mspaceEndpoint"] = text("mspaceEndpoint");
  info["mspaceApiKeyConfigured"] = configured("mspaceApiKey");
  info["mspaceApiKeyMask"] = mask("mspaceApiKey");
  info["mspaceUsername"] = text("mspaceUsername");
  info["mspaceSenderId"] = text("mspaceSenderId");
  info["mspaceMethod"] = text("mspaceMethod");
  info["smsProvider"] = text("smsProvider");
  info["smsProviderConfig"] = MaskedConfig(s, "smsProviderConfig");
  info["emailProvider"] = text("emailProvider");
  info["emailProviderConfig"] = MaskedConfig(s, "emailProviderConfig");
  info["waProvider"] = text("waProvider");
  info["waProviderConfig"] = MaskedConfig(s, "waProviderConfig");
  info["defaultSmsChannel"] = text("defaultSmsChannel");
  for (const char* name : {"defaultPrinter", "modemPort", "modemImei", "modemModel", "simNetwork", "syncRoomCode"})
    info[name] = text(name);
  // Only whether the passkey is set is told; unlike the other top-level secrets it gets no mask.
  info["syncPasskeyConfigured"] = configured("syncPasskey");
  info["cloudSyncEnabled"] = ReadFlag(s, "cloudSyncEnabled", false);
  info["lastCloudSyncAt"] = text("lastCloudSyncAt");
  info["notificationsEnabled"] = ReadFlag(s, "notificationsEnabled", true);
  // The Daraja values below come from ReadSettings rather than the raw members, so the screen
  // shows the settings as that reader gives them.
  const daraja::TSettings d = daraja::ReadSettings(s);
  info["darajaMode"] = d.mode;
  for (const char* name : {"darajaConsumerKey", "darajaConsumerSecret", "darajaPasskey"}) {
    // Each name gives two members, for example "darajaPasskeyConfigured" and "darajaPasskeyMask".
    info[std::string(name) + "Configured"] = configured(name);
    info[std::string(name) + "Mask"] = mask(name);
  }
  info["darajaShortcode"] = d.shortcode;
  info["darajaTillNumber"] = d.tillNumber;
  info["darajaPullSeconds"] = d.pullSeconds;
  info["darajaRelayUrl"] = d.relayUrl;
  return info;
}

}  // namespace suite

ojson TOrvaneManager::LoadIntegrations() const {
  ojson integrations = LoadDataFile(suite::kFile, suite::DefaultIntegrations());
  // Only the loaded copy changes, not the file. Callers get plain secrets and must mask them
  // before replying.
  suite::ForEachSecret(integrations, [](const std::string& stored) { return suite::ReadStoredSecret(stored); });
  return integrations;
}

void TOrvaneManager::SaveIntegrations(const ojson& integrations) const {
  // Protection works on a copy, so the caller's object keeps its plain secrets and stays usable
  // after the save.
  ojson onDisk = integrations;
  suite::ForEachSecret(onDisk, [](const std::string& plain) { return suite::ProtectStoredSecret(plain); });
  SaveDataFile(suite::kFile, onDisk);
}
