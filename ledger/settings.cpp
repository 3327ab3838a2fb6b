// The shop's settings row and the business-type presets.
#include "text.h"
#include "udb.h"

using platform::Trim;

namespace {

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

}  // namespace

void TShopDB::ApplyPreset(const std::string& businessType, TShopSettings& settings) {
  std::string key = platform::LowerCase(Trim(businessType));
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

bool TShopDB::SaveSettings(const TShopSettings& s, std::string& error) {
  error.clear();
  if (Trim(s.shopName).empty()) {
    error = "Please enter the shop or business name.";
    return false;
  }
  return RunWrite(error, [&](ledger::TSqlConnection& c) {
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

void TShopDB::SeedDefaultSettings() {
  auto q = OpenQuery("SELECT COUNT(*) AS cnt FROM shop_settings;");
  if (q->Int("cnt") != 0) return;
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
  ApplyPreset("general", s);
  std::string ignored;
  SaveSettings(s, ignored);
}
