#include "test_support.h"

using testing_support::LedgerTest;

namespace {

using SettingsTest = LedgerTest;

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
    TShopSettings s;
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
  ASSERT_TRUE(db_->SaveSettings(s, error)) << error;
  TShopSettings stored = db_->GetSettings();
  EXPECT_EQ(stored.shopName, "Duka La Juma");
  EXPECT_EQ(stored.kraPin, "P051234567Q");
  EXPECT_EQ(stored.logoDataURI, "  data:image/png;base64,AAAA  ");
  EXPECT_EQ(stored.brandColor, "#123456");
  EXPECT_EQ(stored.sign3Title, "");
  EXPECT_EQ(db_->OpenQuery("SELECT COUNT(*) AS n FROM shop_settings;")->Int("n"), 1);
}

TEST_F(SettingsTest, ABlankShopNameIsRefusedAndNothingChanges) {
  TShopSettings s = db_->GetSettings();
  s.shopName = "   ";
  s.tagline = "changed";
  std::string error;
  EXPECT_FALSE(db_->SaveSettings(s, error));
  EXPECT_EQ(error, "Please enter the shop or business name.");
  EXPECT_EQ(db_->GetSettings().tagline, "Quality Goods, Trusted Service & Verified Receipts");
}

}  // namespace
