/*
 * Drives a running shop server over HTTP and checks the replies of the suite's routes under
 * /api/orvane, along with the icon, stylesheet and script paths served beside them. Settings
 * posted to /api/orvane/integrations are followed to three places: the JSON file in the data
 * folder, the values the manager loads back, and the info reply, where secrets appear as masks.
 * The tests share the fixture's folder, port and manager, so files must be put in place before the
 * request that should find them. Several tests reach past HTTP into the manager to compare a reply
 * with the live values or to set up a state that no request could.
 */
#include <filesystem>

#include "paths.h"
#include "secret_store.h"
#include "suite_support.h"

namespace {

using testing_support::FakeProgram;
using testing_support::HttpCall;

class SuiteHookTest : public testing_support::ServerTest {
 protected:
  // The parts are joined without a separator in front of "data/", so the folder's path has to end
  // with a slash.
  std::string DataFile(const std::string& name) const { return folder_.Path() + "data/" + name; }
  // A file that cannot be read gives the same empty text as an empty file. A check that some text
  // is absent would therefore pass on a missing file, so pair it with a check for text that must
  // be present, as the secrets test does with "AC123".
  std::string Read(const std::string& path) const {
    std::string text;
    return platform::ReadWholeFile(path, text) ? text : "";
  }
  // Each call makes a new request, so the result shows the settings and the device count as they
  // are at that moment.
  nlohmann::json Info() { return Get("/api/orvane/info").Json(); }

  suite_testing::PrivateConfig config_;
};

// With no files in place, the four paths fall back in different ways. The favicon gives an empty
// 404, the app icon gives a drawn SVG with status 200, and the stylesheet and script give a
// comment in their own language, so a page that links them loads something harmless rather than an
// error text.
TEST_F(SuiteHookTest, IconStylesheetAndScriptFallBackWhenTheirFilesAreMissing) {
  auto favicon = Get("/favicon.ico");
  EXPECT_EQ(favicon.status, 404);
  EXPECT_EQ(favicon.body, "");
  EXPECT_EQ(favicon.headers["content-type"], "text/plain");
  auto icon = Get("/app-icon.png");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.headers["content-type"], "image/svg+xml");
  EXPECT_EQ(icon.body,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\"><rect width=\"64\" height=\"64\" "
            "rx=\"16\" fill=\"#047857\"/><text x=\"32\" y=\"42\" text-anchor=\"middle\" font-family=\"sans-serif\" "
            "font-weight=\"900\" font-size=\"28\" fill=\"#ffffff\">O</text></svg>");
  auto css = Get("/orvane-mobile-first.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.headers["content-type"], "text/css; charset=utf-8");
  EXPECT_EQ(css.body, "/* orvane-mobile-first.css not found */");
  auto js = Get("/orvane-shell.js");
  EXPECT_EQ(js.headers["content-type"], "application/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "/* orvane-shell not found */");
  // With no-cache a browser has to ask the server again before it reuses its copy, so a changed
  // script is picked up at the next load.
  EXPECT_EQ(js.headers["cache-control"], "no-cache");
  EXPECT_EQ(HttpCall(port_, "POST", "/orvane-shell.js").status, 404);  // assets answer GET only
}

// The stylesheet is placed in the shared folder alone and the script in both folders, so one test
// shows both the fallback and the order of the search.
TEST_F(SuiteHookTest, IconStylesheetAndScriptComeFromUiThenTheSharedFolder) {
  // The length is given because the bytes include a NUL. Built from the literal alone, the string
  // would end after 8 bytes, and a reply cut at the NUL would go unnoticed.
  const std::string png("\x89PNG\r\n\x1a\n\0\x01", 10);
  ASSERT_TRUE(platform::ForceDirectories(folder_.Path() + "ui"));
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "ui/app-icon.png", png));
  ASSERT_TRUE(platform::WriteWholeFile(folder_.Path() + "ui/orvane-shell.js", "window.shell = 1;"));
  // This folder lies beside the test's own folder, not in it, so the test removes it itself at the
  // end. Files left there could be found by the test above, which expects none.
  const std::string common = folder_.Path() + "../common/";
  ASSERT_TRUE(platform::ForceDirectories(common));
  ASSERT_TRUE(platform::WriteWholeFile(common + "orvane-mobile-first.css", "body{margin:0}"));
  ASSERT_TRUE(platform::WriteWholeFile(common + "orvane-shell.js", "window.shell = 2;"));
  // No favicon file was written, so the favicon path has to be answering with the bytes of
  // app-icon.png.
  for (const char* path : {"/favicon.ico", "/app-icon.png"}) {
    auto r = Get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.headers["content-type"], "image/png") << path;
    EXPECT_EQ(r.body, png) << path;
  }
  EXPECT_EQ(Get("/orvane-mobile-first.css").body, "body{margin:0}");
  EXPECT_EQ(Get("/orvane-shell.js").body, "window.shell = 1;");  // ui/ first
  std::filesystem::remove_all(common);
}

// A known path asked with the wrong method gets the same 404 and the same body as an unknown path,
// not a 405. The second half walks the route table itself, so a route added there is tested
// without being named here.
TEST_F(SuiteHookTest, RoutesAnswerTheirMethodsOnlyAndUnknownPathsGet404) {
  const std::string notAvailable = R"({"ok":false,"error":"Requested action is not available."})";
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/api/orvane/integrations", 404},  // a POST route
      {"POST", "/api/orvane/info", 404},         // a GET route
      {"GET", "/api/orvane/info/", 404},         // paths are exact
      {"GET", "/api/orvane/nothing-here", 404}, {"PUT", "/api/orvane/customers", 404},
      {"GET", "/api/orvane/sync/ping", 200},
  };
  for (const Case& c : cases) {
    auto r = HttpCall(port_, c.method, c.path, "");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8") << c.path;
    if (c.status == 404) {
      EXPECT_EQ(r.body, notAvailable) << c.method << " " << c.path;
    }
  }
  // Shop paths still reach the shop.
  EXPECT_EQ(Get("/api/state").status, 200);
  // Every route of the table is answered by the hook, never by the shop's 404.
  size_t count = 0;
  const TSuiteRoute* routes = SuiteRoutes(count);
  // The size of the table is fixed here on purpose: adding or removing a route means changing this
  // number too.
  EXPECT_EQ(count, 50u);
  for (size_t i = 0; i < count; ++i) {
    // The restart route is left out of the sweep and has a test of its own further down.
    if (std::string(routes[i].path) == "/api/orvane/restart-update") continue;
    // The methods are bit flags, and a route is asked once, with the first match of GET, POST and
    // DELETE. A route that takes both GET and POST is therefore tried with GET alone.
    const char* method =
        routes[i].methods & TSuiteRoute::kGet ? "GET" : (routes[i].methods & TSuiteRoute::kPost ? "POST" : "DELETE");
    auto r = HttpCall(port_, method, routes[i].path, "{}");
    // The status is not compared, since a route may well refuse the empty object it is sent. An
    // "ok" member, true or false, is enough to show who answered, and "Unknown request." would be
    // the shop's text.
    EXPECT_NE(r.body.find("\"ok\""), std::string::npos) << routes[i].path;
    EXPECT_EQ(r.body.find("Unknown request."), std::string::npos) << routes[i].path;
  }
}

TEST_F(SuiteHookTest, PingAndInfoDescribeThisShop) {
  auto ping = Get("/api/orvane/sync/ping").Json();
  // The expected address, port and machine id are read from the running manager, because they
  // differ from one machine and run to the next.
  TOrvaneManager& m = *api_->Manager();
  const std::string lan = "http://" + m.lanAddress + ":" + std::to_string(m.port.load()) + "/";
  EXPECT_EQ(ping, nlohmann::json({{"ok", true},
                                  {"appSlug", "tendaro"},
                                  {"appName", "Tendaro \u2014 Anti-Fraud M-Pesa & KRA eTIMS POS"},
                                  {"version", "1.2.0"},
                                  {"machineId", m.machineId},
                                  {"port", m.port.load()},
                                  {"lanPhoneURL", lan}}));
  auto info = Get("/api/orvane/info");
  EXPECT_EQ(info.status, 200);
  // The body is parsed again as ordered_json because plain nlohmann::json sorts its keys. The
  // comparison below then fixes the order of the members as well as their names.
  auto j = nlohmann::ordered_json::parse(info.body);
  std::vector<std::string> members;
  for (auto& [k, v] : j.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"ok", "appSlug", "appName", "version", "platform", "machineId",
                                               "dataFolder", "lanPhoneURL", "phonePairingHelp", "productPageURL",
                                               "about", "update", "integrations", "businessProfile", "notifications",
                                               "hardware", "smsLogs", "tickets", "otherDevices"}));
  EXPECT_EQ(j["platform"], "linux64");
  EXPECT_EQ(j["lanPhoneURL"], lan);
  EXPECT_EQ(j["productPageURL"], suite::SuiteApiBase() + "/apps/tendaro");
  EXPECT_EQ(j["about"]["company"], "Orvane Code Solutions");
  EXPECT_EQ(j["update"], nlohmann::ordered_json({{"status", "up_to_date"},
                                                 {"currentVersion", "1.2.0"},
                                                 {"latestVersion", "1.2.0"},
                                                 {"releaseNotes", ""},
                                                 {"readyToRestart", false},
                                                 {"packageManaged", false},
                                                 {"problem", ""}}));
  EXPECT_EQ(j["hardware"], nlohmann::ordered_json::parse(R"({"printers":[],"modems":[]})"));
  EXPECT_EQ(j["tickets"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["otherDevices"], 0);  // only this computer has asked
  EXPECT_EQ(j["integrations"]["paystackCurrency"], "KES");
  EXPECT_EQ(j["integrations"]["smsProvider"], "mspace");
  EXPECT_EQ(j["integrations"]["notificationsEnabled"], true);
  // A broken hardware cache is left out rather than breaking the reply.
  {
    // The lock is needed because the server may read the cache on another thread. The inner block
    // ends before Info() is called: a handler wanting this lock would wait for the test while the
    // test waits for its reply, and a recursive mutex helps only within one thread.
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    m.hardwareCache = "not json";
  }
  EXPECT_FALSE(Info().contains("hardware"));
}

// The update check answers at once while the work goes on behind it, so the test looks at the
// message and not at a result. With nothing staged, the restart has to refuse with 409 and leave
// the process up, which the last request confirms.
TEST_F(SuiteHookTest, CheckUpdateStartsABackgroundRunAndRestartSaysNothingIsStaged) {
  auto check = Post("/api/orvane/check-update", std::string("")).Json();
  EXPECT_EQ(check["ok"], true);
  EXPECT_EQ(check["message"], "Checking " + suite::SuiteApiHost() + " for latest updates in background...");
  auto restart = Post("/api/orvane/restart-update", std::string(""));
  EXPECT_EQ(restart.status, 409);
  EXPECT_EQ(restart.Json()["restarting"], false);
  EXPECT_EQ(Get("/api/state").status, 200);  // still running
}

TEST_F(SuiteHookTest, OpenUrlAcceptsOnlyPlainWebAddresses) {
  FakeProgram opener("xdg-open");
  // The literal with the control character is split before its "b" because a hex escape takes in
  // all hex digits that follow; unsplit, it would be read as the single escape \x01b.
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"ftp://example.com/file", false},
      {"https://example.com/?q=$HOME", false},
      {"https://example.com/a\x01"
       "b",
       false},
      {"https://example.com/a\nb", false},
      {"https://example.com/\"x", false},
      {"https://example.com/'x", false},
      {"https://example.com/`id`", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"  HTTPS://Example.com/pay?ref=1&x=2  ", true},
  };
  // The accepted address comes last, after nine refused ones, so the opener's record below would
  // also show a launch made by one of those. It has blanks around it and a scheme in capitals: the
  // blanks are trimmed and the letter case is passed on as typed.
  for (const Case& c : cases) {
    auto r = Post("/api/orvane/open-url", nlohmann::json{{"url", c.url}});
    if (c.opened) {
      EXPECT_EQ(r.status, 200) << c.url;
      EXPECT_EQ(r.body, R"({"ok":true,"opened":true})") << c.url;
    } else {
      EXPECT_EQ(r.status, 422) << c.url;
      EXPECT_EQ(r.body, R"({"ok":false,"opened":false,"error":"Invalid or unsupported browser URL."})") << c.url;
    }
  }
  EXPECT_EQ(opener.WaitForLines(2), "1\n[HTTPS://Example.com/pay?ref=1&x=2]\n");
  // A body that is not a JSON object counts as an empty one.
  for (const char* body : {"not json", "[\"https://example.com\"]", ""})
    EXPECT_EQ(Post("/api/orvane/open-url", std::string(body)).status, 422) << body;
}

// One post carries a value for each kind of rule: trimming, a change of case, digits alone, a
// wrong type, a key the sync owns and a key nobody knows. The save succeeds as a whole, so a bad
// value does not cost the good ones beside it.
TEST_F(SuiteHookTest, IntegrationSettingsFollowEachKeysRule) {
  auto saved = Post("/api/orvane/integrations", nlohmann::json{{"paystackPublicKey", "  pk_live_1 "},
                                                               {"paystackSecretKey", " sk_live_abcdef123456 "},
                                                               {"paystackCurrency", " usd "},
                                                               {"paypalMode", " SandBox "},
                                                               {"mspaceEndpoint", "   "},
                                                               {"mspaceMethod", "get"},
                                                               {"smsProvider", "   "},
                                                               {"emailProvider", " SendGrid "},
                                                               {"defaultSmsChannel", "MODEM"},
                                                               {"modemImei", "35-2099 0017"},
                                                               {"syncRoomCode", " shop-7 "},
                                                               {"syncPasskey", " pass 1234 "},
                                                               {"cloudSyncEnabled", true},
                                                               {"lastCloudSyncAt", "2020-01-01 00:00:00"},
                                                               {"notificationsEnabled", "no"},
                                                               {"defaultPrinter", 42},
                                                               {"smsProviderConfig", "not an object"},
                                                               {"unknownKey", "ignored"}});
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, R"({"ok":true,"message":"Saved Paystack, MSpace Bulk SMS & Hardware preferences."})");
  TOrvaneManager& m = *api_->Manager();
  // The manager's own view holds the secrets in the clear, unlike the info reply, so the stored
  // values can be compared directly.
  ojson s = m.LoadIntegrations();
  EXPECT_EQ(s["paystackPublicKey"], "pk_live_1");
  EXPECT_EQ(s["paystackSecretKey"], "sk_live_abcdef123456");
  EXPECT_EQ(s["paystackCurrency"], "USD");
  EXPECT_EQ(s["paypalMode"], "sandbox");
  // A blank endpoint goes back to the default address, while a blank smsProvider a little further
  // down is stored as empty. Blank does not mean the same for each key.
  EXPECT_EQ(s["mspaceEndpoint"], suite::kDefaultMSpaceUrl);
  EXPECT_EQ(s["mspaceMethod"], "GET");
  EXPECT_EQ(s["smsProvider"], "");
  EXPECT_EQ(s["emailProvider"], "sendgrid");
  EXPECT_EQ(s["defaultSmsChannel"], "modem");
  // The dash and the space are dropped and the digits kept, so "35-2099 0017" becomes
  // "3520990017".
  EXPECT_EQ(s["modemImei"], "3520990017");
  EXPECT_EQ(s["syncRoomCode"], "SHOP-7");
  // Trimming touches the ends alone: the space inside " pass 1234 " belongs to the passkey and
  // stays.
  EXPECT_EQ(s["syncPasskey"], "pass 1234");
  EXPECT_EQ(s["cloudSyncEnabled"], true);
  EXPECT_EQ(s["lastCloudSyncAt"], "");            // written by the sync alone
  EXPECT_EQ(s["notificationsEnabled"], true);     // a text counts as the default
  EXPECT_EQ(s["defaultPrinter"], "");             // a number counts as the default
  // Absence is tested with contains() because operator[] on a non-const JSON object would insert
  // the missing key with a null value.
  EXPECT_FALSE(s.contains("smsProviderConfig"));  // replaced only by an object
  EXPECT_FALSE(s.contains("unknownKey"));

  // An empty secret keeps the stored one; a clearing flag empties it even
  // when a new key comes with it.
  Post("/api/orvane/integrations", nlohmann::json{{"paystackSecretKey", "  "}, {"paypalClientSecret", "pp_secret_1"}});
  EXPECT_EQ(m.LoadIntegrations()["paystackSecretKey"], "sk_live_abcdef123456");
  // The PayPal secret itself is not in this post. The value checked below was stored by the post
  // before, and it survives both being left out here and a clearing flag that is text.
  Post("/api/orvane/integrations", nlohmann::json{{"paystackSecretKey", "sk_live_new_999999"},
                                                  {"clearPaystackSecret", true},
                                                  {"clearPaypalSecret", "yes"},
                                                  {"mspaceApiKey", "ms_key_123456789"},
                                                  {"clearMspaceApiKey", true}});
  s = m.LoadIntegrations();
  EXPECT_EQ(s["paystackSecretKey"], "");
  EXPECT_EQ(s["paypalClientSecret"], "pp_secret_1");  // only JSON true clears
  EXPECT_EQ(s["mspaceApiKey"], "");
}

TEST_F(SuiteHookTest, SecretsAreNeverInTheClearOnDiskOrInAReply) {
  const nlohmann::json posted = {
      {"paystackSecretKey", "sk_live_SECRETPAYSTACK1"},
      {"paypalClientSecret", "SECRETPAYPAL22"},
      {"mspaceApiKey", "SECRETMSPACE333"},
      {"syncPasskey", "SECRETSYNC4444"},
      {"smsProvider", "twilio"},
      {"smsProviderConfig", {{"accountSid", "AC123"}, {"authToken", "SECRETTWILIO55"}, {"fromNumber", "+254700"}}},
      {"emailProviderConfig", {{"apiKey", "SECRETRESEND666"}, {"fromEmail", "shop@example.com"}}},
      {"waProviderConfig", {{"phoneNumberId", "1001"}, {"accessToken", "short"}}}};
  Post("/api/orvane/integrations", posted);
  const std::string onDisk = Read(DataFile("orvane_integrations.json"));
  const std::string info = Get("/api/orvane/info").body;
  // The search uses fragments of the long secrets, so a value stored or sent with only its front
  // cut off would be caught too. "short" is searched with its quotes because the bare word could
  // turn up in ordinary text.
  for (const char* secret : {"SECRETPAYSTACK1", "SECRETPAYPAL22", "SECRETMSPACE333", "SECRETSYNC4444", "SECRETTWILIO55",
                             "SECRETRESEND666", "\"short\""}) {
    EXPECT_EQ(onDisk.find(secret), std::string::npos) << secret;
    EXPECT_EQ(info.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(onDisk.find("\"AC123\""), std::string::npos);  // only secrets are protected
  EXPECT_NE(onDisk.find("\r\n"), std::string::npos);

  auto i = Info()["integrations"];
  EXPECT_EQ(i["paystackSecretConfigured"], true);
  // A mask is eight asterisks and the last four characters of the secret, here "ACK1" from the end
  // of "PAYSTACK1".
  EXPECT_EQ(i["paystackSecretMask"], "********ACK1");
  EXPECT_EQ(i["paystackSecretMask"], suite::MaskSecret("sk_live_SECRETPAYSTACK1"));
  EXPECT_EQ(i["paypalSecretMask"], suite::MaskSecret("SECRETPAYPAL22"));
  EXPECT_EQ(i["mspaceApiKeyMask"], suite::MaskSecret("SECRETMSPACE333"));
  EXPECT_EQ(i["syncPasskeyConfigured"], true);
  // The passkey is reported as configured or not, with its value left out, and the Paystack key
  // appears under its mask's name alone.
  EXPECT_FALSE(i.contains("syncPasskey"));
  EXPECT_FALSE(i.contains("paystackSecretKey"));
  EXPECT_EQ(i["smsProviderConfig"]["authToken"], suite::MaskSecret("SECRETTWILIO55"));
  EXPECT_EQ(i["smsProviderConfig"]["accountSid"], "AC123");
  // With only five characters, "short" gets no visible tail, since four of them would give nearly
  // all of it away.
  EXPECT_EQ(i["waProviderConfig"]["accessToken"], "********");

  // The masks posted back keep the stored secrets; a new value replaces.
  auto echo = nlohmann::json{{"smsProviderConfig", i["smsProviderConfig"]},
                             {"waProviderConfig", {{"phoneNumberId", "1002"}, {"accessToken", "********"}}},
                             {"emailProviderConfig", {{"apiKey", "NEWRESENDKEY77"}}}};
  // This is what a settings page does when it posts back what it was shown. A secret field holding
  // the mask means unchanged, while the fields beside it are still taken over, such as the new
  // phoneNumberId.
  Post("/api/orvane/integrations", echo);
  ojson s = api_->Manager()->LoadIntegrations();
  EXPECT_EQ(s["smsProviderConfig"]["authToken"], "SECRETTWILIO55");
  EXPECT_EQ(s["waProviderConfig"]["accessToken"], "short");
  EXPECT_EQ(s["waProviderConfig"]["phoneNumberId"], "1002");
  // The fromEmail saved earlier is gone: a provider's object is not merged with the stored one, so
  // the caller has to send all the fields it wants to keep.
  EXPECT_EQ(s["emailProviderConfig"], ojson({{"apiKey", "NEWRESENDKEY77"}}));  // replaced whole
}

TEST_F(SuiteHookTest, APlainSecretFromAnOlderFileIsReadAndProtectedAtTheNextSave) {
  // The file is written straight to the data folder instead of being posted, so that the secret
  // starts out in plain text.
  ASSERT_TRUE(platform::WriteWholeFile(DataFile("orvane_integrations.json"),
                                       R"({"mspaceApiKey":"plain-mspace-key-1","mspaceUsername":"duka"})"));
  TOrvaneManager& m = *api_->Manager();
  EXPECT_EQ(m.LoadIntegrations()["mspaceApiKey"], "plain-mspace-key-1");
  EXPECT_EQ(Info()["integrations"]["mspaceApiKeyMask"], "********ey-1");
  // The post names a different key, yet the old secret must come out protected, because a save
  // writes all the settings again and not just the changed one.
  Post("/api/orvane/integrations", nlohmann::json{{"mspaceSenderId", "DUKA"}});
  const std::string onDisk = Read(DataFile("orvane_integrations.json"));
  EXPECT_EQ(onDisk.find("plain-mspace-key-1"), std::string::npos);
  // The prefix shows that a protected value took the place of the plain one; without this check, a
  // save that lost the secret would pass the line above.
  EXPECT_NE(onDisk.find(platform::kProtectedSecretPrefix), std::string::npos);
  ojson s = m.LoadIntegrations();
  EXPECT_EQ(s["mspaceApiKey"], "plain-mspace-key-1");
  EXPECT_EQ(s["mspaceUsername"], "duka");  // never merged with defaults, kept as stored
  // A loaded set holds what was stored and nothing more, so code that reads it must be ready for a
  // missing key.
  EXPECT_FALSE(s.contains("paystackCurrency"));
}

TEST_F(SuiteHookTest, InfoCountsTheOtherDevicesThatUsedTheProgram) {
  // Two devices on the shop's network (trusted, so they pass), one of them
  // twice; this computer's own requests are not counted.
  api_->Manager()->devices.SetTrustEveryDevice(true);
  // Three requests come from two addresses, and the repeated one counts once, which gives the 2
  // expected below.
  for (const char* address : {"192.168.1.50", "192.168.1.51", "192.168.1.50"}) {
    api_->OverridePeerAddress(address);
    EXPECT_EQ(Get("/api/state").status, 200) << address;
  }
  // The question itself is asked from loopback, which is not counted, so reading the number does
  // not change it.
  api_->OverridePeerAddress("127.0.0.1");
  EXPECT_EQ(Info()["otherDevices"], 2);
  api_->OverridePeerAddress("");
  EXPECT_EQ(Info()["otherDevices"], 2);
}

}  // namespace
