/*
 * Exercises request routing, the static interface files, the settings endpoints and the JSON
 * helpers behind them. The RouterTest cases send HTTP requests to the fixture's server and then
 * read /api/state again to see what was really stored. Where a request alone cannot set the scene,
 * they write files into folder_ or change a table through db_. The two plain TEST cases at the end
 * call the api helpers directly, with no server.
 */
#include "paths.h"
#include "test_support.h"

using testing_support::HttpCall;
using testing_support::ServerTest;

namespace {

using RouterTest = ServerTest;

TEST_F(RouterTest, MethodsAndBodiesDecideWhetherAnEndpointAnswers) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  } cases[] = {
      {"POST", "/api/settings", "{}", 200},
      {"PUT", "/api/settings", "{}", 200},
      {"GET", "/api/settings", "{}", 404},        // a write endpoint never answers a read
      {"POST", "/api/settings", "", 404},         // no request object
      {"POST", "/api/settings", "[1,2]", 404},    // an array is no request object
      {"POST", "/api/settings", "{broken", 404},  // a parse failure is no error
      {"POST", "/api/settings", "42", 404},
      {"GET", "/api/preset", "{}", 200},  // a read endpoint answers any method
      {"OPTIONS", "/api/preset", "", 404},
      {"GET", "/api/state/", "", 404},  // paths are exact
      {"GET", "/api/nothing-here", "{}", 404},
      {"GET", "/api/state", "not json at all", 200},
  };
  // The two headers are checked for every row, so a refusal must carry the same JSON type and
  // cache rule as an answer. The 404 body is compared as exact text, which also fixes the order of
  // its members.
  for (const Case& c : cases) {
    auto r = HttpCall(port_, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8") << c.path;
    EXPECT_EQ(r.headers["cache-control"], "no-cache") << c.path;
    if (c.status == 404) {
      EXPECT_EQ(r.body, R"({"ok":false,"error":"Unknown request."})") << c.method << " " << c.path;
    }
  }
}

TEST_F(RouterTest, InterfaceFilesAndTheirCacheRules) {
  ASSERT_TRUE(platform::ForceDirectories(folder_.Path() + "ui"));
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "ui/index.html", "<h1>Counter</h1>"));
  // The explicit length matters: the bytes start with a NUL, so a string built from the pointer
  // alone would be empty and would not show that binary content arrives unchanged.
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "ui/fontawesome.ttf", std::string("\0\1\2", 3)));
  auto page = Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<h1>Counter</h1>");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["cache-control"], "no-cache");
  // The file lies in ui/ but is requested under /fonts/. It may be cached for a day (86400
  // seconds), while the page above must be checked with the server on each load.
  auto font = Get("/fonts/fontawesome.ttf");
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.body, std::string("\0\1\2", 3));
  EXPECT_EQ(font.headers["content-type"], "font/ttf");
  EXPECT_EQ(font.headers["cache-control"], "public, max-age=86400");
}

TEST_F(RouterTest, AMissingInterfaceFolderIsNotFoundWhileTheApiWorks) {
  // No ui folder exists in this test. A missing page gets the plain text, not the JSON refusal
  // that unknown API paths get.
  auto page = Get("/");
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.body, "Not found");
  EXPECT_EQ(Get("/api/state").status, 200);
}

TEST_F(RouterTest, SettingsEndpointsChangeOnlyWhatIsSent) {
  auto preset = PostJson("/api/preset", {{"businessType", "Chemist"}});
  EXPECT_EQ(preset["ok"], true);
  EXPECT_EQ(preset["settings"]["businessType"], "chemist");
  EXPECT_EQ(preset["settings"]["sign2Title"], "Supervising Pharmacist");
  EXPECT_EQ(Get("/api/state").Json()["settings"]["businessType"], "general");  // nothing saved

  // The name is trimmed before it is stored, and the unusable tagline keeps its seeded text
  // without failing the request.
  auto saved = PostJson("/api/settings", {{"shopName", "  Juma Hardware "}, {"tagline", 42}});
  EXPECT_EQ(saved, nlohmann::json({{"ok", true}}));
  auto settings = Get("/api/state").Json()["settings"];
  EXPECT_EQ(settings["shopName"], "Juma Hardware");
  EXPECT_EQ(settings["tagline"], "Quality Goods, Trusted Service & Verified Receipts");  // a number is ignored

  // A name of blanks trims to nothing, which refuses the save and leaves the earlier name in
  // place.
  auto refused = PostJson("/api/settings", {{"shopName", "   "}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Please enter the shop or business name.");
  EXPECT_EQ(Get("/api/state").Json()["settings"]["shopName"], "Juma Hardware");
}

TEST_F(RouterTest, SettingsThatWouldBreakThePageOrSlowEveryRequestAreRefused) {
  const struct {
    const char* member;
    nlohmann::json value;
    const char* error;
  } cases[] = {
      {"brandColor", "teal;background:url(x)",
       "Brand colour must be # followed by 3 or 6 hexadecimal digits, for example #0f766e."},
      {"logoDataURI", "data:text/html;base64,PHNjcmlwdD4=", "The logo must be a PNG, JPEG, GIF or WebP picture."},
      {"receiptFooter", std::string(200000, 'x'), "\"Receipt footer\" is too long: at most 1000 characters."},
  };
  // Each request pairs a valid new shop name with one bad member. The seeded name must survive all
  // three, so a refusal has to discard the whole request and not save the part that passed.
  for (const auto& c : cases) {
    auto refused = PostJson("/api/settings", {{"shopName", "Changed"}, {c.member, c.value}});
    EXPECT_EQ(refused["ok"], false) << c.member;
    EXPECT_EQ(refused["error"], c.error) << c.member;
  }
  auto settings = Get("/api/state").Json()["settings"];
  EXPECT_EQ(settings["shopName"], "Our Shop / Business");
  EXPECT_EQ(settings["brandColor"], "#0f766e");
}

TEST_F(RouterTest, SettingsJsonMembersComeInTheirOrder) {
  // The raw text is searched because parsing into nlohmann::json sorts members by name and would
  // hide the order sent.
  std::string body = Get("/api/state").body;
  const char* names[] = {"shopName",     "businessType", "tagline",       "addressLine", "phoneEmail",
                         "kraPin",       "tillPaybill",  "receiptFooter", "logoDataURI", "brandColor",
                         "itemSingular", "itemPlural",   "sign1Title",    "sign2Title",  "sign3Title"};
  size_t last = 0;
  for (const char* n : names) {
    size_t at = body.find(std::string("\"") + n + "\"");
    // This must stop the test: npos is the largest size_t, so a missing name would pass the
    // comparison below.
    ASSERT_NE(at, std::string::npos) << n;
    EXPECT_GT(at, last) << n;
    last = at;
  }
}

TEST_F(RouterTest, AFailureInsideShopWorkIsA500AndFreesTheLock) {
  db_->Connection().Exec("DROP TABLE shop_settings;");
  auto r = Post("/api/preset", std::string("{}"));
  EXPECT_EQ(r.status, 500);
  auto j = r.Json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], "Request error: no such table: shop_settings");
  // The lock was released: the next request is served.
  EXPECT_EQ(Get("/api/nothing").status, 404);
}

TEST(ReplyText, QuotesAndLineBreaksStayValidJson) {
  // Left raw, the quote, line break, backslash, tab and control byte would each break the JSON
  // string or change its meaning.
  std::string message = "bad \"value\"\nline\\two\t\x01";
  std::string text = "{\"ok\":false,\"error\":\"" + api::JsonEscape("Request error: " + message) + "\"}";
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["error"], "Request error: " + message);
}

TEST(RequestMembers, TypedReadsAndAliasChains) {
  auto o = nlohmann::json::parse(
      R"({"accountID":"7","account_id":3.5,"id":9,"flag":1,"yes":true,"n":2.5,"m":-3.5,"big":1e12,"t":"x"})");
  // The text "7" is passed over as no number, and account_id wins over the later id, so the result
  // is 4 and not 9.
  EXPECT_EQ(api::ReadIntChain(o, {"accountID", "account_id", "id"}, 0), 4);  // 3.5 rounds to the even 4
  EXPECT_EQ(api::ReadIntChain(o, {"accountID", "nope"}, 0), 0);
  EXPECT_EQ(api::ReadIntChain(o, {"missing", "id"}, 0), 9);
  // Halves go to the even neighbour: 2.5 gives 2 and -3.5 gives -4.
  EXPECT_EQ(api::ReadInt(o, "n", 0), 2);
  EXPECT_EQ(api::ReadInt(o, "m", 0), -4);
  EXPECT_EQ(api::ReadInt(o, "big", -1), -1);  // outside 32 bits: the default
  EXPECT_EQ(api::ReadFlag(o, "flag", false), false);
  EXPECT_EQ(api::ReadFlag(o, "yes", false), true);
  // A number is not turned into text, so the caller's default comes back.
  EXPECT_EQ(api::ReadText(o, "id", "d"), "d");
  EXPECT_EQ(api::ReadText(o, "t", "d"), "x");
  EXPECT_DOUBLE_EQ(api::ReadNumber(o, "id", 0), 9.0);
  EXPECT_DOUBLE_EQ(api::ReadNumber(o, "t", 1.5), 1.5);
}

}  // namespace
