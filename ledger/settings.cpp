// The shop's settings row and the business-type presets.
#include "text.h"
#include "udb.h"

using platform::Trim;

namespace {

// Plain literals filled by position, so the order of the members must match the rows of kPresets.
// ApplyPreset lower-cases its input before comparing it with `key`, so a key holding a capital
// letter would never be found.
struct TPreset {
  const char* key;
  const char* itemSingular;
  const char* itemPlural;
  const char* sign1;
  const char* sign2;
  const char* sign3;
};

// The last row is the one every unknown type takes.
const TPreset kPresets[] = {
    {"hardware", "Material / Item", "Materials & Yard Stock", "Managing Director", "Yard / Store Supervisor",
     "Counter Sales Clerk"},
    {"chemist", "Medicine / Item", "Medicines & Health Items", "Pharmacy Director", "Supervising Pharmacist",
     "Dispensing Cashier"},
    {"wines", "Beverage / Bottle", "Drinks & Stock", "Business Proprietor", "Shift Supervisor", "Counter Attendant"},
    {"agrovet", "Farm / Vet Item", "Feeds, Seeds & Vet Stock", "Business Owner", "Agro-Vet Officer", "Counter Cashier"},
    {"electronics", "Device / Accessory", "Devices & Accessories", "Managing Director", "Branch Manager",
     "Sales Executive"},
    {"general", "Shop Item", "Products & Stock", "Business Owner", "Shop Manager", "Counter Cashier"},
};

// The longest text each setting takes, in characters, and the name the
// settings screen shows for it. The logo has a limit of its own.
struct TTextLimit {
  // Quoted at the start of the "is too long" message, so it has to be the wording the user sees on
  // the screen.
  const char* label;
  // A pointer to member lets one loop in CheckSettings read any text field as `s.*limit.field`. A
  // new text setting is length-checked only once it has a row in the table.
  std::string TShopSettings::*field;
  size_t maxChars;
};

// CheckSettings walks the rows from the top and stops at the first field that is too long, so this
// order decides which of several long fields gets reported.
const TTextLimit kTextLimits[] = {
    {"Shop or business name", &TShopSettings::shopName, 200},
    {"Business type", &TShopSettings::businessType, 80},
    {"Tagline", &TShopSettings::tagline, 200},
    {"Address", &TShopSettings::addressLine, 200},
    {"Phone / e-mail", &TShopSettings::phoneEmail, 200},
    {"KRA PIN", &TShopSettings::kraPin, 80},
    {"M-Pesa till / paybill", &TShopSettings::tillPaybill, 200},
    {"Receipt footer", &TShopSettings::receiptFooter, 1000},
    {"Brand colour", &TShopSettings::brandColor, 80},
    {"One item is called", &TShopSettings::itemSingular, 80},
    {"Stock as a whole", &TShopSettings::itemPlural, 80},
    {"First signature title", &TShopSettings::sign1Title, 80},
    {"Second signature title", &TShopSettings::sign2Title, 80},
    {"Third signature title", &TShopSettings::sign3Title, 80},
};

// The logo travels in every receipt and every snapshot: 512 KiB of data URI
// is a large picture already.
constexpr size_t kMaxLogoBytes = 512 * 1024;

// Characters of a UTF-8 text: every byte that does not continue a character.
size_t CharacterCount(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. For "é", bytes
  // C3 A9, the first gives 0xC0 and is counted, the second gives 0x80 and is not, so the result is
  // 1.
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Padding may stand only at the end: once one '=' is seen, a later letter fails. "QQ==" passes,
// while "Q=Q=" fails at its second Q. Blanks and line breaks inside the data fail too, as does
// empty text.
bool IsBase64Text(const std::string& text) {
  size_t padding = 0;
  for (char c : text) {
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (!letter || padding > 0) {
      return false;
    }
  }
  return !text.empty() && padding <= 2;
}

// A logo the documents can show: a base64 data URI of a PNG, JPEG, GIF or
// WebP picture.
bool IsLogoDataUri(const std::string& text) {
  // These are compared with lower-cased text, so a new prefix must be written in lower case.
  static const char* const kPrefixes[] = {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/jpg;base64,",
                                          "data:image/gif;base64,", "data:image/webp;base64,"};
  // Only the start is lower-cased: the longest prefix has 23 characters, so 32 are enough, and a
  // big picture is not converted for nothing. Base64 itself is case-sensitive, which is why the
  // data after the prefix is taken from `text` and not from `lower`.
  const std::string lower = platform::LowerCase(text.substr(0, 32));
  for (const char* prefix : kPrefixes) {
    const std::string p = prefix;
    if (platform::StartsWith(lower, p)) return IsBase64Text(text.substr(p.size()));
  }
  return false;
}

// The checks of a save beyond the shop name; false with a message naming
// the field.
bool CheckSettings(const TShopSettings& s, std::string& error) {
  for (const TTextLimit& limit : kTextLimits) {
    // Measured after trimming, because SaveSettings stores these fields trimmed; blanks at the
    // ends do not count against the limit.
    if (CharacterCount(Trim(s.*limit.field)) > limit.maxChars) {
      error = std::string("\"") + limit.label + "\" is too long: at most " + std::to_string(limit.maxChars) +
              " characters.";
      return false;
    }
  }
  // An empty colour is accepted here. The test for empty has to come first, since IsBrandColour
  // returns false for empty text.
  const std::string colour = Trim(s.brandColor);
  if (!colour.empty() && !TShopDB::IsBrandColour(colour)) {
    error = "Brand colour must be # followed by 3 or 6 hexadecimal digits, for example #0f766e.";
    return false;
  }
  const std::string logo = Trim(s.logoDataURI);
  // The size is taken from the untrimmed text, because that is what SaveSettings binds for the
  // logo; only the format check below uses the trimmed copy. Exactly 524288 bytes still passes.
  // Checking the size first also spares scanning an oversized text.
  if (s.logoDataURI.size() > kMaxLogoBytes) {
    error = "The logo is too large: at most 512 KiB. Please choose a smaller picture.";
    return false;
  }
  if (!logo.empty() && !IsLogoDataUri(logo)) {
    error = "The logo must be a PNG, JPEG, GIF or WebP picture.";
    return false;
  }
  return true;
}

}  // namespace

// Accepts "#abc" and "#0f766e", in either case and with blanks around them. The length test comes
// before t[0] is read, so empty text is turned away there.
bool TShopDB::IsBrandColour(const std::string& text) {
  const std::string t = Trim(text);
  if (t.size() != 4 && t.size() != 7) return false;
  if (t[0] != '#') return false;
  for (size_t i = 1; i < t.size(); ++i)
    if (!IsHexDigit(t[i])) return false;
  return true;
}

// Overwrites the business type, both item names and the three signature titles, and leaves the
// other settings alone. The stored type is the preset's own key, not the caller's text: " Chemist
// " becomes "chemist", and an unknown or empty type becomes "general".
void TShopDB::ApplyPreset(const std::string& businessType, TShopSettings& settings) {
  std::string key = platform::LowerCase(Trim(businessType));
  // The fallback is found by position, so new presets must go above the "general" row.
  const TPreset* chosen = &kPresets[std::size(kPresets) - 1];
  for (const TPreset& p : kPresets) {
    if (key == p.key) {
      chosen = &p;
      break;
    }
  }
  settings.businessType = chosen->key;
  settings.itemSingular = chosen->itemSingular;
  settings.itemPlural = chosen->itemPlural;
  settings.sign1Title = chosen->sign1;
  settings.sign2Title = chosen->sign2;
  settings.sign3Title = chosen->sign3;
}

TShopSettings TShopDB::GetSettings() {
  TShopSettings s;
  auto q = OpenQuery("SELECT * FROM shop_settings WHERE id = 1;");
  // With no row yet, the caller gets a default-constructed TShopSettings and no sign that nothing
  // was stored.
  if (q->Eof()) return s;
  s.shopName = q->Text("shop_name");
  s.businessType = q->Text("business_type");
  s.tagline = q->Text("tagline");
  s.addressLine = q->Text("address_line");
  s.phoneEmail = q->Text("phone_email");
  s.kraPin = q->Text("kra_pin");
  s.tillPaybill = q->Text("till_paybill");
  s.receiptFooter = q->Text("receipt_footer");
  s.logoDataURI = q->Text("logo_data_uri");
  s.brandColor = q->Text("brand_color");
  s.itemSingular = q->Text("item_singular");
  s.itemPlural = q->Text("item_plural");
  s.sign1Title = q->Text("sign1_title");
  s.sign2Title = q->Text("sign2_title");
  s.sign3Title = q->Text("sign3_title");
  return s;
}

// The shop name is the one setting that must not be empty. Each check runs before RunWrite, so
// refused settings never reach the database; `error` then holds the message to show.
bool TShopDB::SaveSettings(const TShopSettings& s, std::string& error) {
  error.clear();
  if (Trim(s.shopName).empty()) {
    error = "Please enter the shop or business name.";
    return false;
  }
  if (!CheckSettings(s, error)) return false;
  return RunWrite(error, [&](ledger::TSqlConnection& c) {
    // The id is fixed at 1, the row GetSettings reads: the first save inserts it and later ones
    // hit the conflict and update it. `excluded` names the values of the attempted insert, so each
    // is bound once. A new column must be added to the column list, the VALUES, the SET list, the
    // bindings and GetSettings.
    ledger::TQuery q(c,
                     "INSERT INTO shop_settings (id, shop_name, business_type, tagline, address_line, phone_email, "
                     "kra_pin, till_paybill, receipt_footer, logo_data_uri, brand_color, item_singular, item_plural, "
                     "sign1_title, sign2_title, sign3_title) VALUES (1, :sname, :btype, :tag, :addr, :pe, :pin, "
                     ":till, :foot, :logo, :bcol, :ising, :iplur, :s1, :s2, :s3) "
                     "ON CONFLICT(id) DO UPDATE SET shop_name = excluded.shop_name, "
                     "business_type = excluded.business_type, tagline = excluded.tagline, "
                     "address_line = excluded.address_line, phone_email = excluded.phone_email, "
                     "kra_pin = excluded.kra_pin, till_paybill = excluded.till_paybill, "
                     "receipt_footer = excluded.receipt_footer, logo_data_uri = excluded.logo_data_uri, "
                     "brand_color = excluded.brand_color, item_singular = excluded.item_singular, "
                     "item_plural = excluded.item_plural, sign1_title = excluded.sign1_title, "
                     "sign2_title = excluded.sign2_title, sign3_title = excluded.sign3_title;");
    // Text is trimmed on its way in and the KRA PIN is also upper-cased; the logo goes in as
    // given. The caller's `s` is not changed, so it can differ from what GetSettings returns
    // afterwards.
    q.BindText(":sname", Trim(s.shopName))
        .BindText(":btype", Trim(s.businessType))
        .BindText(":tag", Trim(s.tagline))
        .BindText(":addr", Trim(s.addressLine))
        .BindText(":pe", Trim(s.phoneEmail))
        .BindText(":pin", platform::UpperCase(Trim(s.kraPin)))
        .BindText(":till", Trim(s.tillPaybill))
        .BindText(":foot", Trim(s.receiptFooter))
        .BindText(":logo", s.logoDataURI)
        .BindText(":bcol", Trim(s.brandColor))
        .BindText(":ising", Trim(s.itemSingular))
        .BindText(":iplur", Trim(s.itemPlural))
        .BindText(":s1", Trim(s.sign1Title))
        .BindText(":s2", Trim(s.sign2Title))
        .BindText(":s3", Trim(s.sign3Title));
    q.Execute();
  });
}

// Does nothing once the table holds a row, so calling it again does not overwrite the owner's
// settings.
void TShopDB::SeedDefaultSettings() {
  auto q = OpenQuery("SELECT COUNT(*) AS cnt FROM shop_settings;");
  if (q->Int("cnt") != 0) return;
  // Lets go of the counting query before SaveSettings starts its write, so the read is not still
  // open during it.
  q.reset();
  TShopSettings s;
  s.shopName = "Our Shop / Business";
  s.tagline = "Quality Goods, Trusted Service & Verified Receipts";
  s.addressLine = "Main Street, Kenya";
  s.phoneEmail = "Shop Tel | Email";
  s.kraPin = "P000000000X";
  s.tillPaybill = "M-Pesa Till / Paybill";
  s.receiptFooter = "Goods once sold are subject to shop return policy. Thank you for shopping with us!";
  s.logoDataURI = "";
  s.brandColor = "#0f766e";
  // Supplies the six fields not set above: the type, the item names and the signature titles.
  ApplyPreset("general", s);
  std::string ignored;
  // The placeholders pass through the same checks as a user's save, and the message is dropped
  // here, so a default that breaks a limit or the colour format would leave the table empty
  // without notice.
  SaveSettings(s, ignored);
}
