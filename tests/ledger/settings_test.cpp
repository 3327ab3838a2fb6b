/*
 * Checks the shop settings from seeding to storage: the defaults of a new ledger, the labels
 * filled in by a business type, and which values SaveSettings cleans, refuses or stores. Most
 * tests read the current settings, change a field or two, save, and read the row back through
 * GetSettings. A refused save must return false with an exact message and leave the stored row
 * alone. Only the preset test works without a ledger, since ApplyPreset changes just the struct it
 * is given.
 */
#include "test_support.h"

using testing_support::LedgerTest;

namespace {

using SettingsTest = LedgerTest;

// Nothing is saved first, so these are the values written when the ledger was created. The item
// and signature labels match the general preset in the next test, so a change to one usually means
// a change to the other.
TEST_F(SettingsTest, AFreshLedgerHoldsTheSeededSettings) {
  TShopSettings s = db_->GetSettings();
  EXPECT_EQ(s.shopName, "Our Shop / Business");
  EXPECT_EQ(s.businessType, "general");
  EXPECT_EQ(s.tagline, "Quality Goods, Trusted Service & Verified Receipts");
  EXPECT_EQ(s.addressLine, "Main Street, Kenya");
  EXPECT_EQ(s.phoneEmail, "Shop Tel | Email");
  EXPECT_EQ(s.kraPin, "P000000000X");
  EXPECT_EQ(s.tillPaybill, "M-Pesa Till / Paybill");
  EXPECT_EQ(s.receiptFooter, "Goods once sold are subject to shop return policy. Thank you for shopping with us!");
  EXPECT_EQ(s.logoDataURI, "");
  EXPECT_EQ(s.brandColor, "#0f766e");
  EXPECT_EQ(s.itemSingular, "Shop Item");
  EXPECT_EQ(s.itemPlural, "Products & Stock");
  EXPECT_EQ(s.sign1Title, "Business Owner");
  EXPECT_EQ(s.sign2Title, "Shop Manager");
  EXPECT_EQ(s.sign3Title, "Counter Cashier");
}

TEST(Presets, EachTypeFillsItsLabelsAndUnknownTypesTakeGeneral) {
  // The type is matched without regard to outer blanks or case, so "  ChEmIsT " becomes chemist.
  // "Pharmacy" and the empty string match no preset, and businessType is then set to general
  // instead of keeping the text given.
  struct Case {
    const char* given;
    const char* type;
    const char* singular;
    const char* plural;
    const char* s1;
    const char* s2;
    const char* s3;
  } cases[] = {
      {"hardware", "hardware", "Material / Item", "Materials & Yard Stock", "Managing Director",
       "Yard / Store Supervisor", "Counter Sales Clerk"},
      {"  ChEmIsT ", "chemist", "Medicine / Item", "Medicines & Health Items", "Pharmacy Director",
       "Supervising Pharmacist", "Dispensing Cashier"},
      {"wines", "wines", "Beverage / Bottle", "Drinks & Stock", "Business Proprietor", "Shift Supervisor",
       "Counter Attendant"},
      {"AGROVET", "agrovet", "Farm / Vet Item", "Feeds, Seeds & Vet Stock", "Business Owner", "Agro-Vet Officer",
       "Counter Cashier"},
      {"electronics", "electronics", "Device / Accessory", "Devices & Accessories", "Managing Director",
       "Branch Manager", "Sales Executive"},
      {"Pharmacy", "general", "Shop Item", "Products & Stock", "Business Owner", "Shop Manager", "Counter Cashier"},
      {"", "general", "Shop Item", "Products & Stock", "Business Owner", "Shop Manager", "Counter Cashier"},
  };
  for (const Case& c : cases) {
    // A new struct for each case, so labels left by the previous preset cannot hide a field that
    // this one failed to fill.
    TShopSettings s;
    // A value no preset supplies, to show that applying one leaves the shop's own name alone.
    s.shopName = "Kept";
    TShopDB::ApplyPreset(c.given, s);
    EXPECT_EQ(s.businessType, c.type) << c.given;
    EXPECT_EQ(s.itemSingular, c.singular) << c.given;
    EXPECT_EQ(s.itemPlural, c.plural) << c.given;
    EXPECT_EQ(s.sign1Title, c.s1) << c.given;
    EXPECT_EQ(s.sign2Title, c.s2) << c.given;
    EXPECT_EQ(s.sign3Title, c.s3) << c.given;
    EXPECT_EQ(s.shopName, "Kept") << c.given;
  }
}

TEST_F(SettingsTest, SavingCleansEveryFieldButTheLogo) {
  TShopSettings s = db_->GetSettings();
  s.shopName = "  Duka La Juma  ";
  s.kraPin = "  p051234567q ";
  s.logoDataURI = "  data:image/png;base64,AAAA  ";
  s.brandColor = " #123456 ";
  s.sign3Title = "";
  std::string error;
  ASSERT_TRUE(db_->SaveSettings(s, error)) << error;
  // Saved a second time so that the row count at the end would expose a save that inserts a row
  // instead of updating the existing one.
  ASSERT_TRUE(db_->SaveSettings(s, error)) << error;
  TShopSettings stored = db_->GetSettings();
  EXPECT_EQ(stored.shopName, "Duka La Juma");
  // The PIN is put into capitals as well as trimmed.
  EXPECT_EQ(stored.kraPin, "P051234567Q");
  // The logo keeps its outer blanks, so the check on its format has to tolerate them too.
  EXPECT_EQ(stored.logoDataURI, "  data:image/png;base64,AAAA  ");
  EXPECT_EQ(stored.brandColor, "#123456");
  // An empty signature title is a valid choice and must not fall back to the seeded "Counter
  // Cashier".
  EXPECT_EQ(stored.sign3Title, "");
  EXPECT_EQ(db_->OpenQuery("SELECT COUNT(*) AS n FROM shop_settings;")->Int("n"), 1);
}

TEST_F(SettingsTest, ABlankShopNameIsRefusedAndNothingChanges) {
  TShopSettings s = db_->GetSettings();
  // Blanks are trimmed before the check, so three spaces count as no name at all.
  s.shopName = "   ";
  // This value is acceptable by itself. If it were stored, the save would have written some fields
  // before refusing the name.
  s.tagline = "changed";
  std::string error;
  EXPECT_FALSE(db_->SaveSettings(s, error));
  EXPECT_EQ(error, "Please enter the shop or business name.");
  EXPECT_EQ(db_->GetSettings().tagline, "Quality Goods, Trusted Service & Verified Receipts");
}

TEST_F(SettingsTest, ColourLogoAndOverlongTextsAreRefusedNamingTheField) {
  const TShopSettings stored = db_->GetSettings();
  // The pointer to member lets one loop spoil a different field in each case. The text lengths
  // 201, 1001 and 81 are one past their limits. The logo's limit covers the whole string: a
  // 22-character prefix plus 524288 letters makes 524310, which is 22 too many.
  struct Case {
    const char* label;
    std::string TShopSettings::*field;
    std::string value;
    const char* message;
  } cases[] = {
      {"a colour name", &TShopSettings::brandColor, "red",
       "Brand colour must be # followed by 3 or 6 hexadecimal digits, for example #0f766e."},
      {"a colour that leaves the style", &TShopSettings::brandColor, "#123456\" onload=\"x",
       "Brand colour must be # followed by 3 or 6 hexadecimal digits, for example #0f766e."},
      {"four digits", &TShopSettings::brandColor, "#1234",
       "Brand colour must be # followed by 3 or 6 hexadecimal digits, for example #0f766e."},
      {"not hexadecimal", &TShopSettings::brandColor, "#12345g",
       "Brand colour must be # followed by 3 or 6 hexadecimal digits, for example #0f766e."},
      {"a web address as logo", &TShopSettings::logoDataURI, "https://example.com/logo.png",
       "The logo must be a PNG, JPEG, GIF or WebP picture."},
      {"an SVG logo", &TShopSettings::logoDataURI,
       "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=", "The logo must be a PNG, JPEG, GIF or WebP picture."},
      {"a logo that is not base64", &TShopSettings::logoDataURI, "data:image/png;base64,iVBO\"><script>",
       "The logo must be a PNG, JPEG, GIF or WebP picture."},
      {"a script as logo", &TShopSettings::logoDataURI, "javascript:alert(1)",
       "The logo must be a PNG, JPEG, GIF or WebP picture."},
      {"a logo over 512 KiB", &TShopSettings::logoDataURI, "data:image/png;base64," + std::string(512 * 1024, 'A'),
       "The logo is too large: at most 512 KiB. Please choose a smaller picture."},
      {"a shop name of 201 characters", &TShopSettings::shopName, std::string(201, 'N'),
       "\"Shop or business name\" is too long: at most 200 characters."},
      {"a footer of 1001 characters", &TShopSettings::receiptFooter, std::string(1001, 'f'),
       "\"Receipt footer\" is too long: at most 1000 characters."},
      {"a signature title of 81 characters", &TShopSettings::sign2Title, std::string(81, 's'),
       "\"Second signature title\" is too long: at most 80 characters."},
      {"15 MB in the tagline", &TShopSettings::tagline, std::string(15 * 1000 * 1000, 't'),
       "\"Tagline\" is too long: at most 200 characters."},
  };
  for (const Case& c : cases) {
    // Each case starts again from the good settings, so exactly one field is wrong and the message
    // can only be about that field.
    TShopSettings s = stored;
    s.*c.field = c.value;
    std::string error;
    EXPECT_FALSE(db_->SaveSettings(s, error)) << c.label;
    EXPECT_EQ(error, c.message) << c.label;
  }
  // Read once after all the refusals, so a value that slipped through in an earlier case would
  // still show, unless a later save had replaced it.
  const TShopSettings after = db_->GetSettings();
  EXPECT_EQ(after.brandColor, stored.brandColor);
  EXPECT_EQ(after.logoDataURI, stored.logoDataURI);
  EXPECT_EQ(after.shopName, stored.shopName);
}

TEST_F(SettingsTest, ColoursLogosAndTextsWithinTheRulesAreStored) {
  // Here the logo at the limit is 524266 letters plus the 22-character prefix, exactly 524288.
  // That letter count is not a multiple of four, so the check does not insist on complete base64
  // groups.
  struct Case {
    const char* label;
    std::string TShopSettings::*field;
    std::string value;
  } cases[] = {
      {"three digits", &TShopSettings::brandColor, "#abc"},
      {"six digits in capitals", &TShopSettings::brandColor, "#A1B2C3"},
      {"no colour: documents take the default", &TShopSettings::brandColor, ""},
      {"a PNG logo", &TShopSettings::logoDataURI, "data:image/png;base64,iVBORw0KGgo="},
      {"a JPEG logo", &TShopSettings::logoDataURI, "data:image/jpeg;base64,/9j/4AAQ"},
      {"a GIF logo, type in capitals", &TShopSettings::logoDataURI, "DATA:IMAGE/GIF;BASE64,R0lGODlh"},
      {"a WebP logo", &TShopSettings::logoDataURI, "data:image/webp;base64,UklGRg=="},
      {"no logo: the crest", &TShopSettings::logoDataURI, ""},
      {"a logo of exactly 512 KiB", &TShopSettings::logoDataURI,
       "data:image/png;base64," + std::string(512 * 1024 - 22, 'A')},
      {"200 characters, an accented letter counted once", &TShopSettings::shopName,
       [] {
         // 100 rounds of two characters give 200 characters in 300 bytes, so a limit counted in
         // bytes would refuse this name. The literal is split because a hex escape takes in every
         // hex digit that follows, and the letter a is one.
         std::string t;
         for (int i = 0; i < 100; ++i)
           t += "\xC3\xA9"
                "a";  // each é is two bytes, one character
         return t;
       }()},
  };
  for (const Case& c : cases) {
    // Starts from what the previous case stored, so accepted values pile up and each must also be
    // valid alongside the others.
    TShopSettings s = db_->GetSettings();
    s.*c.field = c.value;
    std::string error;
    EXPECT_TRUE(db_->SaveSettings(s, error)) << c.label << ": " << error;
    // Compared exactly: capitals in a colour or in the logo's type are accepted and also stored as
    // typed.
    EXPECT_EQ(db_->GetSettings().*c.field, c.value) << c.label;
  }
}

}  // namespace
