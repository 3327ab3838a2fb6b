// The business profile and the customer cards through the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "stand_in_suite_service.h"
#include "test_support.h"
#include "uorvane.h"

namespace {

using nlohmann::json;

class ProfileTest : public testing_support::SuiteServerTest {
 protected:
  std::string DataFile(const std::string& name) { return folder_.Path() + "data/" + name; }
  std::string ReadData(const std::string& name) {
    std::ifstream in(DataFile(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  json SaveCustomer(const json& card) { return PostJson("/api/orvane/customers", card); }
  json Customers() { return Get("/api/orvane/customers").Json()["customers"]; }
  testing_support::PinnedClock clock_{2026, 3, 14, 9, 15, 0};
};

TEST_F(ProfileTest, TheProfileKeepsWhatARequestDoesNotName) {
  EXPECT_EQ(Get("/api/orvane/business-profile").Json(), json::parse(R"({"ok":true,"profile":{}})"));
  EXPECT_FALSE(std::filesystem::exists(DataFile("orvane_business.json"))) << "GET writes nothing";

  json first = PostJson("/api/orvane/business-profile",
                        {{"businessName", " Duka La Mama "}, {"kraPin", "P051234567X"}, {"tillNumber", 123456}});
  EXPECT_EQ(first, json::parse(
                       R"({"ok":true,"profile":{"businessName":"Duka La Mama","kraPin":"P051234567X",
      "tillNumber":""},"message":"Business details & Tax PIN saved."})"))
      << "a number is stored as an empty text";
  json second = PostJson("/api/orvane/business-profile", {{"phone", "0712345678"}, {"businessName", "Duka Mpya"}});
  EXPECT_EQ(ojson::parse(Post("/api/orvane/business-profile", std::string("{}")).body)["profile"].dump(),
            R"({"businessName":"Duka Mpya","kraPin":"P051234567X","tillNumber":"","phone":"0712345678"})")
      << "replaced in place, new members at the end";
  EXPECT_EQ(Get("/api/orvane/business-profile").Json()["profile"], second["profile"]);
  const std::string text = ReadData("orvane_business.json");
  EXPECT_EQ(text.substr(0, 5), "{\r\n  ") << "pretty JSON with CR LF line ends";
  EXPECT_EQ(Manager().BuildInfo().find("\"businessProfile\":{\"businessName\":\"Duka Mpya\"") != std::string::npos,
            true);

  auto notJson = Post("/api/orvane/business-profile", std::string("not json"));
  EXPECT_EQ(notJson.Json()["profile"], second["profile"]) << "a broken body changes nothing";
}

TEST_F(ProfileTest, TheStaffTokenOfTheBodyIsNoDetailOfTheBusiness) {
  json saved = PostJson("/api/orvane/business-profile", {{"businessName", "Duka"}, {"_orvToken", "secret-session"}});
  EXPECT_EQ(saved["profile"], json::parse(R"({"businessName":"Duka"})"));
  EXPECT_EQ(ReadData("orvane_business.json").find("secret-session"), std::string::npos);
  EXPECT_EQ(Manager().BuildInfo().find("secret-session"), std::string::npos);
}

TEST_F(ProfileTest, ACardIsStoredTrimmedWithUpperCasePinAndTag) {
  json reply = SaveCustomer({{"name", " Achieng "},
                             {"phone", " 0712 345 678 "},
                             {"email", "a@duka.co.ke "},
                             {"kraPin", " a123456789z "},
                             {"address", " Kisumu "},
                             {"nfcTag", "04a2ff"},
                             {"notes", 42}});
  EXPECT_EQ(reply["message"], "Customer saved for instant recall!");
  const json& card = reply["customer"];
  const std::string id = card["id"];
  const ojson ordered = ojson::parse(Get("/api/orvane/customers").body)["customers"][0];
  EXPECT_TRUE(id.size() == 22 && id.rfind("CUST-20260314091500", 0) == 0) << id;
  EXPECT_EQ(ordered.dump(), R"({"id":")" + id +
                                R"(","name":"Achieng","phone":"0712 345 678","email":"a@duka.co.ke","kraPin":)"
                                R"("A123456789Z","address":"Kisumu","nfcTag":"04A2FF","notes":"",)"
                                R"("updatedAt":"2026-03-14 09:15:00"})");
  EXPECT_EQ(reply["customers"], json::array({card}));
}

TEST_F(ProfileTest, SavesUpdateByIdOrByNameAndPhone) {
  const json a = SaveCustomer({{"name", "Kamau"}, {"phone", "0711"}})["customer"];
  const json b = SaveCustomer({{"name", "KAMAU"}, {"phone", "0711"}, {"notes", "newer"}})["customer"];
  EXPECT_NE(a["id"], b["id"]) << "a new identifier, even within one millisecond";
  json list = Customers();
  ASSERT_EQ(list.size(), 1u) << "same name in other letter case and same phone: replaced";
  EXPECT_EQ(list[0], b);

  SaveCustomer({{"name", "Kamau"}, {"phone", "0722"}});
  EXPECT_EQ(Customers().size(), 2u) << "another phone is another customer";

  SaveCustomer({{"name", "Njeri"}});
  SaveCustomer({{"name", "njeri"}, {"phone", " "}});
  list = Customers();
  ASSERT_EQ(list.size(), 3u) << "two empty phones and the same name: the second replaces the first";
  EXPECT_EQ(list[0]["name"], "njeri");

  json byId = SaveCustomer({{"id", b["id"]}, {"name", "Kamau Senior"}, {"phone", "0799"}});
  list = byId["customers"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], b["id"]) << "the card with that identifier moves to the top, changed";
  EXPECT_EQ(list[0]["name"], "Kamau Senior");

  auto nameless = Post("/api/orvane/customers", json{{"name", "  "}, {"phone", "0700"}});
  EXPECT_EQ(nameless.status, 422);
  EXPECT_EQ(nameless.body, R"({"ok":false,"error":"Enter customer name."})");
  EXPECT_EQ(Customers().size(), 3u);
}

TEST_F(ProfileTest, DeleteByQueryOrByAction) {
  const std::string one = SaveCustomer({{"name", "One"}})["customer"]["id"];
  const std::string two = SaveCustomer({{"name", "Two"}})["customer"]["id"];
  SaveCustomer({{"name", "Three"}});

  auto r = testing_support::HttpCall(port_, "DELETE", "/api/orvane/customers?id=" + one);
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.Json()["customers"].size(), 2u);
  EXPECT_EQ(Customers().size(), 2u);

  json deleted = PostJson("/api/orvane/customers", {{"action", "DeLeTe"}, {"id", " " + two + " "}});
  EXPECT_EQ(deleted["ok"], true);
  ASSERT_EQ(deleted["customers"].size(), 1u);
  EXPECT_EQ(deleted["customers"][0]["name"], "Three");

  json unknown = PostJson("/api/orvane/customers", {{"action", "delete"}, {"id", "CUST-0"}});
  EXPECT_EQ(unknown["customers"].size(), 1u) << "an unknown identifier deletes nothing and is no error";
}

TEST_F(ProfileTest, StrayEntriesAreShownByGetAndDroppedByWrites) {
  std::filesystem::create_directories(folder_.Path() + "data");
  std::ofstream(DataFile("orvane_customers.json"), std::ios::binary)
      << R"([{"id":"","name":"No id"},"stray",{"name":"Missing id"},{"id":"C-1","name":"Kept"}])";
  const std::string before = ReadData("orvane_customers.json");
  EXPECT_EQ(Customers(), json::parse(before)) << "GET returns the list as stored";
  EXPECT_EQ(ReadData("orvane_customers.json"), before) << "and writes nothing";

  json after = PostJson("/api/orvane/customers", {{"action", "delete"}});
  EXPECT_EQ(after["customers"], json::parse(R"([{"id":"C-1","name":"Kept"}])"))
      << "a delete without an identifier removes the cards without one; "
         "non-objects go too";

  std::ofstream(DataFile("orvane_customers.json"), std::ios::binary | std::ios::trunc) << R"({"not":"a list"})";
  EXPECT_EQ(Customers(), json::array()) << "a file of the other kind reads as empty";
}

}  // namespace
