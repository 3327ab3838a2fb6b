// SMS, e-mail and WhatsApp sends through the real server and real curl, to a
// stand-in that plays every provider and records what it receives.
#include "messaging.h"

#include <gtest/gtest.h>

#include "integrations.h"
#include "provider_stand_in.h"

namespace {

using nlohmann::json;
using testing_support::TScopedEnv;

// A message with quotes, an ampersand, a line break and letters beyond ASCII,
// as the providers must receive it: form-encoded and as JSON string content.
const std::string kMessage = "Say \"hi\" & bye\nNi sawa \xE2\x80\x94 M\xC3\xBCller";
// Each UTF-8 byte is escaped by itself, so the long dash takes three escapes and the u with dots
// two. A space is %20, not a plus sign, and the line break is %0A.
const std::string kMessageForm = "Say%20%22hi%22%20%26%20bye%0ANi%20sawa%20%E2%80%94%20M%C3%BCller";
// Only the quotes and the line break are escaped; the ampersand and the letters beyond ASCII
// travel as they are, in UTF-8.
const std::string kMessageJson = "Say \\\"hi\\\" & bye\\nNi sawa \xE2\x80\x94 M\xC3\xBCller";

// Every send starts at one of two routes: the general messaging route, which picks a channel and
// provider, or the MSpace SMS route. Tests that must choose the caller's address call the handlers
// directly instead.
class MessagingTest : public testing_support::ProviderServerTest {
 protected:
  testing_support::HttpResponse Send(const json& body) { return Post("/api/orvane/messaging/send", body); }
  testing_support::HttpResponse SendSms(const json& body) { return Post("/api/orvane/sms/send", body); }
  // Saves the three values MSpace needs and the request form, but no address. The XML test passes
  // another method here, and a single send can override it.
  void SaveMSpace(const std::string& method = "POST_JSON") {
    SaveSettings({{"mspaceApiKey", "ms-key-123456"},
                  {"mspaceUsername", "dukabora"},
                  {"mspaceSenderId", "DUKA"},
                  {"mspaceMethod", method}});
  }
};

struct TProviderCase {
  const char* channel;
  const char* provider;
  const char* configKey;
  json config;
  const char* recipient;
  std::string path;
  const char* headerName;
  std::string headerValue;
  const char* contentType;
  std::string body;  // as received, without the CR LF the client ends it with
  const char* success;
  const char* failure;  // with the 404 the stand-in answers an unknown path
};

// Each provider is tried twice with the same message: once with a reply prepared, to check the
// request sent and the success text, and once without, to check the failure text.
TEST_F(MessagingTest, EveryProviderReceivesItsOwnRequestForm) {
  const std::string app = Manager().appName;
  const char* smsFail = "{\"ok\":false,\"error\":\"Could not send via %s (code 404). Please check your settings.\"}";
  // Puts the provider's name in place of the two characters %s, giving the full failure text for
  // that SMS provider.
  auto fail = [&](const char* name) {
    std::string f = smsFail;
    return f.replace(f.find("%s"), 2, name);
  };
  const std::string mailOk = "{\"ok\":true,\"message\":\"Email sent cleanly!\"}";
  const std::string mailFail =
      "{\"ok\":false,\"error\":\"Could not send email (code 404). Please check your email settings.\"}";
  const std::string waOk = "{\"ok\":true,\"message\":\"WhatsApp message sent!\"}";
  const std::string waFail =
      "{\"ok\":false,\"error\":\"Could not send WhatsApp message (code 404). Please check your settings.\"}";
  const json mail = {{"apiKey", "mail-key-1"}, {"fromEmail", "shop@duka.co.ke"}, {"fromName", "Duka \"Bora\""}};
  // A copy of the shared e-mail settings plus the domain, which Mailgun needs as part of its
  // request path.
  json mailgun = mail;
  mailgun["domain"] = "mg.duka.co.ke";
  const std::string to = "mteja@example.com";
  const std::string ultramsgPath = "/instance42/messages/chat";
  // Kept in named strings because the table stores only their c_str() pointers; a temporary would
  // be gone before the loop reads it.
  const std::string atFail = fail("Africa's Talking"), twFail = fail("Twilio"), voFail = fail("Vonage"),
                    csFail = fail("ClickSend");

  // The recipients are written differently on purpose. Vonage and Meta get +254 712 345 678 as
  // 254712345678, without plus or spaces, while Twilio's WhatsApp form turns 0712 345 678 into
  // whatsapp:+0712345678. Africa's Talking, Twilio SMS and ClickSend keep the plus. The Vonage row
  // saves no sender, so its from field falls back to the app's name.
  const TProviderCase cases[] = {
      {"sms",
       "africastalking",
       "smsProviderConfig",
       {{"username", "dukabora"}, {"apiKey", "at-key-123"}, {"senderId", "DUKA"}},
       "+254712345678",
       "/version1/messaging",
       "apiKey",
       "at-key-123",
       "application/x-www-form-urlencoded",
       "username=dukabora&to=%2B254712345678&message=" + kMessageForm + "&from=DUKA",
       "{\"ok\":true,\"message\":\"SMS sent via Africa's Talking!\"}",
       atFail.c_str()},
      {"sms",
       "twilio",
       "smsProviderConfig",
       {{"accountSid", "AC123"}, {"authToken", "tok"}, {"fromNumber", "+15550001"}},
       "+254712345678",
       "/2010-04-01/Accounts/AC123/Messages.json",
       "Authorization",
       "Basic QUMxMjM6dG9r",
       "application/x-www-form-urlencoded",
       "To=%2B254712345678&From=%2B15550001&Body=" + kMessageForm,
       "{\"ok\":true,\"message\":\"SMS sent via Twilio!\"}",
       twFail.c_str()},
      {"sms",
       "vonage",
       "smsProviderConfig",
       {{"apiKey", "vk"}, {"apiSecret", "vs"}},
       "+254 712 345 678",
       "/sms/json",
       "Content-Type",
       "application/json",
       "application/json",
       "{\"api_key\":\"vk\",\"api_secret\":\"vs\",\"from\":\"" + app + "\",\"to\":\"254712345678\",\"text\":\"" +
           kMessageJson + "\"}",
       "{\"ok\":true,\"message\":\"SMS sent via Vonage!\"}",
       voFail.c_str()},
      {"sms",
       "clicksend",
       "smsProviderConfig",
       {{"username", "u"}, {"apiKey", "ck"}},
       "+254712345678",
       "/v3/sms/send",
       "Authorization",
       "Basic dTpjaw==",
       "application/json",
       "{\"messages\":[{\"source\":\"orvane\",\"body\":\"" + kMessageJson + "\",\"to\":\"+254712345678\"}]}",
       "{\"ok\":true,\"message\":\"SMS sent via ClickSend!\"}",
       csFail.c_str()},
      {"email", "resend", "emailProviderConfig", mail, to.c_str(), "/emails", "Authorization", "Bearer mail-key-1",
       "application/json",
       "{\"from\":\"Duka \\\"Bora\\\" <shop@duka.co.ke>\",\"to\":[\"mteja@example.com\"],\"subject\":\"Receipt "
       "\\\"42\\\"\",\"text\":\"" +
           kMessageJson + "\"}",
       mailOk.c_str(), mailFail.c_str()},
      {"email", "sendgrid", "emailProviderConfig", mail, to.c_str(), "/v3/mail/send", "Authorization",
       "Bearer mail-key-1", "application/json",
       "{\"personalizations\":[{\"to\":[{\"email\":\"mteja@example.com\"}]}],\"from\":{\"email\":\"shop@duka.co.ke\","
       "\"name\":\"Duka \\\"Bora\\\"\"},\"subject\":\"Receipt \\\"42\\\"\",\"content\":[{\"type\":\"text/"
       "plain\",\"value\":\"" +
           kMessageJson + "\"}]}",
       mailOk.c_str(), mailFail.c_str()},
      {"email", "brevo", "emailProviderConfig", mail, to.c_str(), "/v3/smtp/email", "api-key", "mail-key-1",
       "application/json",
       "{\"sender\":{\"email\":\"shop@duka.co.ke\",\"name\":\"Duka \\\"Bora\\\"\"},\"to\":[{\"email\":\"mteja@example."
       "com\"}],\"subject\":\"Receipt \\\"42\\\"\",\"textContent\":\"" +
           kMessageJson + "\"}",
       mailOk.c_str(), mailFail.c_str()},
      {"email", "mailgun", "emailProviderConfig", mailgun, to.c_str(), "/v3/mg.duka.co.ke/messages", "Authorization",
       "Basic YXBpOm1haWwta2V5LTE=", "application/x-www-form-urlencoded",
       "from=Duka%20%22Bora%22%20%3Cshop%40duka.co.ke%3E&to=mteja%40example.com&subject=Receipt%20%2242%22&text=" +
           kMessageForm,
       mailOk.c_str(), mailFail.c_str()},
      {"email", "postmark", "emailProviderConfig", mail, to.c_str(), "/email", "X-Postmark-Server-Token", "mail-key-1",
       "application/json",
       "{\"From\":\"shop@duka.co.ke\",\"To\":\"mteja@example.com\",\"Subject\":\"Receipt \\\"42\\\"\",\"TextBody\":\"" +
           kMessageJson + "\"}",
       mailOk.c_str(), mailFail.c_str()},
      {"whatsapp",
       "meta_cloud",
       "waProviderConfig",
       {{"phoneNumberId", "10987"}, {"accessToken", "EAAB-token"}},
       "+254 712 345 678",
       "/v21.0/10987/messages",
       "Authorization",
       "Bearer EAAB-token",
       "application/json",
       "{\"messaging_product\":\"whatsapp\",\"to\":\"254712345678\",\"type\":\"text\",\"text\":{\"body\":\"" +
           kMessageJson + "\"}}",
       waOk.c_str(),
       waFail.c_str()},
      {"whatsapp",
       "twilio_wa",
       "waProviderConfig",
       {{"accountSid", "AC123"}, {"authToken", "tok"}, {"fromNumber", "+14155238886"}},
       "0712 345 678",
       "/2010-04-01/Accounts/AC123/Messages.json",
       "Authorization",
       "Basic QUMxMjM6dG9r",
       "application/x-www-form-urlencoded",
       "To=whatsapp%3A%2B0712345678&From=whatsapp%3A%2B14155238886&Body=" + kMessageForm,
       waOk.c_str(),
       waFail.c_str()},
  };
  for (const TProviderCase& c : cases) {
    // Names the channel and provider in any failure below, as all rows share the same checks.
    SCOPED_TRACE(std::string(c.channel) + " " + c.provider);
    SaveSettings({{c.configKey, c.config}});
    const json send = {{"channel", c.channel},
                       {"provider", c.provider},
                       {"recipient", c.recipient},
                       {"subject", "Receipt \"42\""},
                       {"message", kMessage}};
    // Drops the requests of the row before, so that exactly one must be there after the send.
    providers_.ClearRequests();
    // 201 rather than 200, so a sender that took 200 alone for success would fail here.
    providers_.SetReply("POST", c.path, 201, "{\"id\":\"accepted\"}");
    testing_support::HttpResponse accepted = Send(send);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, c.success);
    auto received = providers_.Requests();
    // Stops the test before received[0] is read when nothing arrived.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, c.path);
    EXPECT_EQ(received[0].Header(c.headerName), c.headerValue);
    EXPECT_EQ(received[0].Header("Content-Type"), c.contentType);
    EXPECT_EQ(received[0].Header("Accept"), "application/json");
    EXPECT_EQ(received[0].body, c.body + "\r\n");

    providers_.ClearReplies();
    testing_support::HttpResponse refused = Send(send);
    EXPECT_EQ(refused.status, 502);
    EXPECT_EQ(refused.body, c.failure);
  }
  // A WhatsApp service link is typed by the owner: one that leads back to
  // this computer (here the loopback stand-in) is never called.
  SaveSettings(
      {{"waProviderConfig", {{"instanceUrl", providers_.Base() + ultramsgPath}, {"accessToken", "ultra-tok"}}}});
  providers_.ClearRequests();
  // A reply is ready, so a call that did go out would have succeeded; the refusal and the count of
  // zero show that none was made.
  providers_.SetReply("POST", ultramsgPath, 201, "{\"id\":\"accepted\"}");
  testing_support::HttpResponse toSelf =
      Send({{"channel", "whatsapp"}, {"provider", "ultramsg"}, {"recipient", "+254712345678"}, {"message", kMessage}});
  EXPECT_EQ(toSelf.status, 502);
  EXPECT_NE(toSelf.body.find("was not called"), std::string::npos) << toSelf.body;
  EXPECT_EQ(providers_.Requests().size(), 0u);
  EXPECT_EQ(SmsLog().size(), 0u) << "only MSpace and the modem write the SMS log";
}

// With no connection the owner hears that, and that the keys were not
// checked, never that the keys may be wrong.
TEST_F(MessagingTest, AnUnreachableProviderSaysTheKeysWereNotChecked) {
  // Only the fields that the checks before a send ask for; without them the answer would be a 422
  // about missing settings and no connection would be tried.
  SaveSettings({{"emailProviderConfig", {{"apiKey", "k"}, {"fromEmail", "shop@duka.co.ke"}}},
                {"smsProviderConfig", {{"username", "duka"}, {"apiKey", "k"}}}});
  SaveMSpace();
  providers_.GoAway();
  const struct {
    const char* name;
    testing_support::HttpResponse reply;
    const char* provider;
  } cases[] = {
      {"e-mail", Send({{"channel", "email"}, {"recipient", "a@b.co"}, {"message", "Hi"}}), "the e-mail provider"},
      {"SMS provider",
       Send({{"channel", "sms"}, {"provider", "africastalking"}, {"recipient", "0712345678"}, {"message", "Hi"}}),
       "Africa's Talking"},
      {"MSpace", SendSms({{"recipient", "0712345678"}, {"message", "Hi"}}), "MSpace"},
  };
  providers_.ComeBack();
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, 502) << c.name;
    const std::string error = c.reply.Json()["error"];
    // The whole sentence is compared. The e-mail case names no provider in its request, and its
    // text speaks of the e-mail provider in general.
    EXPECT_EQ(error, std::string("Could not reach ") + c.provider + ". " + suite::kKeysNotChecked) << c.name;
    EXPECT_EQ(error.find("check your"), std::string::npos) << c.name;
  }
  // MSpace is the one sender of the three that writes the SMS log, so its entry is the newest.
  EXPECT_EQ(SmsLog()[0]["status"], "Not reached");
}

// The probe: an MSpace address saved as the program's own callback-address
// route, then an SMS send, handed the callback key back in "raw". No
// spelling of this computer is called, whoever saved it.
TEST_F(MessagingTest, AnMSpaceAddressLeadingToThisComputerIsNeverCalled) {
  // Takes the environment's address away, so that the saved mspaceEndpoint decides where the send
  // goes.
  TScopedEnv noEnvironmentAddress("ORVANE_MSPACE_URL", std::nullopt);
  SaveMSpace();
  const std::string port = std::to_string(port_);
  for (const std::string host : {"127.0.0.1", "localhost", "127.1", "[::1]", "0.0.0.0", "2130706433"}) {
    SaveSettings({{"mspaceEndpoint", "http://" + host + ":" + port + "/api/c2b-callback-url"}});
    testing_support::HttpResponse reply = SendSms({{"recipient", "0712345678"}, {"message", "Hi"}});
    EXPECT_EQ(reply.status, 502) << host;
    // The callback address in the body would mean that the program had called itself and passed
    // its own answer on.
    EXPECT_EQ(reply.body.find("/api/mpesa/c2b"), std::string::npos) << host << ": " << reply.body;
    EXPECT_FALSE(reply.Json().contains("raw")) << host;
    EXPECT_NE(reply.Json()["error"].get<std::string>().find("leads back to this computer"), std::string::npos)
        << host << ": " << reply.body;
  }
  // A refused address is logged under its own status, apart from Not reached, which stands for a
  // failed connection.
  EXPECT_EQ(SmsLog()[0]["status"], "Refused");
}

// An MSpace address on the shop's own network is called only when the owner
// saved it at the shop computer; saved from another device it is refused.
TEST_F(MessagingTest, APrivateEndpointIsTheOwnersOnlyWhenSavedAtTheShopComputer) {
  TScopedEnv noEnvironmentAddress("ORVANE_MSPACE_URL", std::nullopt);
  const std::string lan = "http://10.254.254.17:9/sms";
  SaveMSpace();
  // Saved through the server by the test's own client, which runs on this machine and so counts as
  // the shop computer.
  SaveSettings({{"mspaceEndpoint", lan}});
  ojson stored;
  {
    // The server's threads use the same manager, so the settings are read under its lock.
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    stored = Manager().LoadIntegrations();
  }
  EXPECT_EQ(suite::MSpaceUrlTrust(stored), suite::outbound::TAddressTrust::kOwnerLan);

  // Calls the handler directly, since a request from the test's own client could not come from
  // another device's address.
  TSuiteCall fromTablet;
  fromTablet.peerAddress = "192.168.1.20";
  // The very same address as before: what changes is who saved it last, and that alone must lower
  // its trust.
  fromTablet.object = {{"mspaceEndpoint", lan}};
  TSuiteReply ignored;
  suite::HandleIntegrations(Manager(), fromTablet, ignored);
  {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    stored = Manager().LoadIntegrations();
  }
  // The owner's earlier save does not carry over once another device has written the address.
  EXPECT_EQ(suite::MSpaceUrlTrust(stored), suite::outbound::TAddressTrust::kOutside);
  TSuiteCall send;
  // The send comes from the shop computer and is still refused, because trust belongs to the saved
  // address and not to whoever sends.
  send.peerAddress = "127.0.0.1";
  send.object = {{"recipient", "0712345678"}, {"message", "Hi"}};
  TSuiteReply reply;
  suite::HandleSmsSend(Manager(), send, reply);
  EXPECT_EQ(reply.status, 502);
  // The text separates this refusal from a failed connection, which would also answer 502.
  EXPECT_NE(reply.body.find("private network"), std::string::npos) << reply.body;
}

// The provider's own words go only to the owner at the shop computer.
TEST_F(MessagingTest, TheProvidersRawReplyIsForTheShopComputerOnly) {
  SaveMSpace();
  // Plain text rather than JSON, so the answer has a raw field to show or hold back.
  providers_.SetReply("POST", "/smsapi/v2/sendtext", 200, "queued id=77", "text/plain");
  TSuiteCall call;
  call.object = {{"recipient", "0712345678"}, {"message", "Hi"}};
  for (const char* peer : {"192.168.1.20", "127.0.0.1"}) {
    // Both places that hold the peer's address are set alike, so that the handler cannot see two
    // different callers.
    call.peerAddress = call.caller.peerAddress = peer;
    // The handler is called without the server in front of it, so the test fills in who the caller
    // is: no device ID at the shop computer, a made-up one for the tablet.
    call.caller.shopComputer = std::string(peer) == "127.0.0.1";
    call.caller.deviceId = call.caller.shopComputer ? "" : "dev-tablet";
    TSuiteReply reply;
    suite::HandleSmsSend(Manager(), call, reply);
    EXPECT_EQ(reply.status, 200) << peer;
    const json answer = json::parse(reply.body);
    EXPECT_EQ(answer["message"], "Message sent via MSpace.") << peer;
    // Both callers learn that the message went out; the raw field is the sole difference checked.
    EXPECT_EQ(answer.contains("raw"), std::string(peer) == "127.0.0.1") << peer;
  }
}

TEST_F(MessagingTest, MissingSettingsAndUnknownChoicesAnswer422AndSendNothing) {
  // The settings to save first, the send to try, and the exact answer. Empty settings mean that
  // nothing is saved and the row runs on what is already there.
  struct TCase {
    json settings;
    json send;
    const char* reply;
  };
  // The order counts, since all rows share one server and its settings. The first five run before
  // anything is saved and meet the general checks: recipient, channel, then whether the channel
  // has any settings. Later rows save an incomplete set and meet the check of the single provider.
  // Rows without a channel are taken as SMS.
  const TCase cases[] = {
      {json::object(),
       {{"channel", "sms"}, {"recipient", " "}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Enter recipient and message first.\"}"},
      {json::object(),
       {{"channel", "fax"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Unknown messaging channel.\"}"},
      {json::object(),
       {{"channel", "sms"}, {"provider", "twilio"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your SMS provider credentials first.\"}"},
      {json::object(),
       {{"channel", "email"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your Email provider settings first.\"}"},
      {json::object(),
       {{"channel", "whatsapp"}, {"provider", "meta_cloud"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your WhatsApp Business settings first.\"}"},
      {{{"smsProvider", "  "}, {"smsProviderConfig", {{"apiKey", "k"}}}},
       {{"channel", "sms"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Unsupported SMS provider.\"}"},
      {{{"smsProviderConfig", json::object()}},
       {{"provider", "africastalking"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your Africa's Talking Username & Secret Key first.\"}"},
      {{{"smsProviderConfig", {{"accountSid", "AC1"}, {"authToken", "t"}}}},
       {{"provider", "twilio"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your Twilio Account ID, Secret Key & From Number first.\"}"},
      {{{"smsProviderConfig", {{"apiKey", "k"}}}},
       {{"provider", "vonage"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your Vonage Key & Secret first.\"}"},
      {{{"smsProviderConfig", {{"apiKey", "k"}}}},
       {{"provider", "clicksend"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your ClickSend Username & Secret Key first.\"}"},
      {{{"emailProviderConfig", {{"apiKey", "k"}}}},
       {{"channel", "email"}, {"provider", "resend"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your Email Service Key and From Email first.\"}"},
      {{{"emailProviderConfig", {{"apiKey", "k"}, {"fromEmail", "a@b.co"}}}},
       {{"channel", "email"}, {"provider", "mailgun"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Enter your Mailgun domain.\"}"},
      {{{"emailProviderConfig", {{"apiKey", "k"}, {"fromEmail", "a@b.co"}}}},
       {{"channel", "email"}, {"provider", "smtp"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Choose Resend, SendGrid, Brevo, Mailgun, or Postmark.\"}"},
      {{{"waProviderConfig", {{"phoneNumberId", "1"}}}},
       {{"channel", "whatsapp"}, {"provider", "meta_cloud"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your Meta WhatsApp Phone Number ID & Access Key first.\"}"},
      {{{"waProviderConfig", {{"accountSid", "AC1"}}}},
       {{"channel", "whatsapp"}, {"provider", "twilio_wa"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save Twilio WhatsApp credentials first.\"}"},
      {{{"waProviderConfig", {{"accessToken", "t"}}}},
       {{"channel", "whatsapp"}, {"provider", "ultramsg"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Save your WhatsApp Service Link & Access Key first.\"}"},
      {{{"waProviderConfig", {{"accessToken", "t"}}}},
       {{"channel", "whatsapp"}, {"provider", "telegram"}, {"recipient", "1"}, {"message", "Hi"}},
       "{\"ok\":false,\"error\":\"Unsupported WhatsApp provider.\"}"},
  };
  for (const TCase& c : cases) {
    // Many rows differ only in the provider, so the trace shows the whole send.
    SCOPED_TRACE(c.send.dump());
    if (!c.settings.empty()) SaveSettings(c.settings);
    testing_support::HttpResponse reply = Send(c.send);
    EXPECT_EQ(reply.status, 422);
    // Compared as full text, because every row answers 422 and only the words tell which check
    // stopped it.
    EXPECT_EQ(reply.body, c.reply);
  }
  // Counted once at the end, so a call from any row would show.
  EXPECT_EQ(providers_.RequestCount(), 0u);
}

TEST_F(MessagingTest, DirectWhatsAppSendsNothing) {
  // The channel is trimmed and its case ignored. With no provider named and no WhatsApp settings
  // saved, the answer is directWa instead of the missing-settings error that the meta_cloud
  // provider gives.
  testing_support::HttpResponse reply = Send({{"channel", " WhatsApp "}, {"recipient", "0712"}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true,\"directWa\":true,\"message\":\"Opening WhatsApp directly.\"}");
  EXPECT_EQ(providers_.RequestCount(), 0u);
}

TEST_F(MessagingTest, AfricasTalkingSandboxUserGoesToTheSandboxHost) {
  // The override would replace the sandbox host as well, so it has to be off for the real hosts to
  // show. The request is only built here, not sent.
  TScopedEnv noOverride(suite::kProviderBaseVariable, std::nullopt);
  // The user name is compared without regard to case.
  for (const char* user : {"sandbox", "Sandbox", "SANDBOX"}) {
    suite::TProviderCall call = suite::BuildProviderCall(
        "sms", "africastalking", ojson{{"username", user}, {"apiKey", "k"}}, "Tendaro", "+254712345678", "", "Hi");
    EXPECT_EQ(call.request.url, "https://api.sandbox.africastalking.com/version1/messaging") << user;
  }
  // The whole name must match: sandboxed merely begins with the word and goes to the live host.
  suite::TProviderCall live = suite::BuildProviderCall(
      "sms", "africastalking", ojson{{"username", "sandboxed"}, {"apiKey", "k"}}, "Tendaro", "+254712345678", "", "Hi");
  EXPECT_EQ(live.request.url, "https://api.africastalking.com/version1/messaging");
  EXPECT_EQ(live.request.body, "username=sandboxed&to=%2B254712345678&message=Hi") << "no sender ID, no from";
}

TEST(ProviderHosts, OneVariableReplacesEveryHost) {
  // Spaces around the value and the slash at its end are dropped. Request paths begin with a
  // slash, so keeping it would give two in a row.
  TScopedEnv relay(suite::kProviderBaseVariable, std::string("  http://relay.example:8080/ "));
  EXPECT_EQ(suite::ProviderBase(suite::TProviderHost::kPaystack), "http://relay.example:8080");
  EXPECT_EQ(suite::ProviderBase(suite::TProviderHost::kAfricasTalkingSandbox), "http://relay.example:8080");
  // Set on top of the first override. A value of spaces alone counts as none, so the provider's
  // own host comes back.
  TScopedEnv none(suite::kProviderBaseVariable, std::string("   "));
  EXPECT_EQ(suite::ProviderBase(suite::TProviderHost::kTwilio), "https://api.twilio.com");
}

TEST(ProviderHosts, SettingsCannotReachAnotherPath) {
  TScopedEnv noOverride(suite::kProviderBaseVariable, std::nullopt);
  // The phone number ID becomes one part of the path, so a slash, question mark or hash in it must
  // not split the address.
  suite::TProviderCall call = suite::BuildProviderCall("whatsapp", "meta_cloud",
                                                       ojson{{"phoneNumberId", "1/../../me?x=#"}, {"accessToken", "t"}},
                                                       "Tendaro", "1", "", "Hi");
  // The slash becomes %2F, the question mark %3F, the equals sign %3D and the hash %23. The dots
  // stay, but without real slashes around them they no longer climb to a parent folder.
  EXPECT_EQ(call.request.url, "https://graph.facebook.com/v21.0/1%2F..%2F..%2Fme%3Fx%3D%23/messages");
}

// --- MSpace.

TEST_F(MessagingTest, MSpaceCountsTheRecipientsAcceptedWithStatus111) {
  SaveMSpace();
  // Three recipients, of which two carry status 111 and one 112: the answer must say 2 of 3 and
  // still be ok, as one accepted recipient or more is a success.
  providers_.SetReply(
      "POST", "/smsapi/v2/sendtext", 200,
      R"({"message":[{"recipient":"254712345678","status":111},{"recipient":"254722000000","status":111},
                          {"recipient":"2547","status":112}]})");
  testing_support::HttpResponse reply =
      SendSms({{"recipients", "+254712345678,+254722000000,2547"}, {"message", kMessage}});
  EXPECT_EQ(reply.status, 200);
  json answer = reply.Json();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["channel"], "mspace");
  EXPECT_EQ(answer["sentCount"], 2);
  EXPECT_EQ(answer["totalCount"], 3);
  // MSpace's own reply is passed on whole, the refused recipient included.
  EXPECT_EQ(answer["mspaceResponse"]["message"].size(), 3u);
  EXPECT_EQ(answer["message"], "MSpace Bulk SMS v2 dispatched: 2/3 recipient(s) confirmed (status 111).");
  auto received = providers_.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Header("apikey"), "ms-key-123456");
  EXPECT_EQ(received[0].Header("Content-Type"), "application/json");
  // The recipient list goes out as one comma-separated text with its plus signs, not split into a
  // request for each number.
  EXPECT_EQ(received[0].body,
            "{\"username\":\"dukabora\",\"senderId\":\"DUKA\",\"recipient\":\"+254712345678,+"
            "254722000000,2547\",\"message\":\"" +
                kMessageJson + "\"}\r\n");
  ojson log = SmsLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["channel"], "MSpace Bulk SMS v2");
  EXPECT_EQ(log[0]["status"], "Sent (111)");
  EXPECT_EQ(log[0]["summary"], "2/3 message(s) accepted by MSpace v2");
  // Counted from the three numbers in the request.
  EXPECT_EQ(log[0]["recipients"], 3);
}

TEST_F(MessagingTest, MSpaceWithNoneAccepted) {
  SaveMSpace();
  // A status of 111 written as text does not count; it must be a number. The reply has two entries
  // for a single recipient, and the total of 2 in the log shows that the reply's entries are
  // counted.
  providers_.SetReply("POST", "/smsapi/v2/sendtext", 200, R"({"message":[{"status":"111"},{"status":101}]})");
  testing_support::HttpResponse reply = SendSms({{"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 200) << "a rejection by MSpace is still a reply";
  EXPECT_EQ(reply.Json()["ok"], false);
  EXPECT_EQ(reply.Json()["sentCount"], 0);
  EXPECT_EQ(SmsLog()[0]["status"], "Rejected");
  EXPECT_EQ(SmsLog()[0]["summary"], "0/2 message(s) accepted by MSpace v2");
}

TEST_F(MessagingTest, MSpacePlainTextReplyIsCutAt240Characters) {
  SaveMSpace();
  std::string text;
  // The accented letter takes two bytes and the quote one, so each round adds two characters in
  // three bytes: 260 characters, 390 bytes.
  for (int i = 0; i < 130; ++i) text += "\xC3\xA9\"";  // 260 characters, quotes among them
  providers_.SetReply("POST", "/smsapi/v2/sendtext", 200, text, "text/plain");
  testing_support::HttpResponse reply = SendSms({{"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 200);
  json answer = reply.Json();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["message"], "Message sent via MSpace.");
  // 240 characters are 120 rounds of three bytes, so 360 bytes. A cut at 240 bytes would have kept
  // just 80 rounds.
  EXPECT_EQ(answer["raw"], text.substr(0, 120 * 3)) << "240 characters, never half a letter";
  // Plain text has no statuses to count, so the log says Dispatched and not Sent (111).
  EXPECT_EQ(SmsLog()[0]["status"], "Dispatched");
  EXPECT_EQ(SmsLog()[0]["summary"], "MSpace response received");
  // With no entries in the reply, the count comes from the request's one number.
  EXPECT_EQ(SmsLog()[0]["recipients"], 1);
}

TEST_F(MessagingTest, MSpaceErrorStatusAnswers502AndIsLogged) {
  SaveMSpace();
  providers_.SetReply("POST", "/smsapi/v2/sendtext", 401, "{\"error\":\"bad key\"}");
  testing_support::HttpResponse reply = SendSms({{"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(reply.status, 502);
  // The shop answers 502 and passes MSpace's own code on as httpStatus. MSpace's words, bad key,
  // are not in the answer.
  EXPECT_EQ(reply.body,
            "{\"ok\":false,\"httpStatus\":401,\"error\":\"Could not send via MSpace (error 401). Check your Username, "
            "Secret Key, and Sender ID.\"}");
  ojson log = SmsLog();
  ASSERT_EQ(log.size(), 1u);
  // A failed send still leaves one entry, which holds the code and a hint for the owner.
  EXPECT_EQ(log[0]["status"], "Failed (HTTP 401)");
  EXPECT_EQ(log[0]["summary"], "Check endpoint URL, lowercase apikey header, username & senderId.");
}

TEST_F(MessagingTest, MSpaceXmlAndGetForms) {
  // In small letters, unlike the default POST_JSON: the case of the method does not matter.
  SaveMSpace("post_xml");
  providers_.SetReply("POST", "/smsapi/v2/sendtext", 200, "<ok/>");
  // The apostrophe, angle brackets, ampersand and quotes each have to arrive as an XML entity;
  // left raw, the bracket or ampersand would break the document.
  SendSms({{"recipient", "0712345678"}, {"message", "Tom's <b> & \"x\""}, {"mspaceSenderId", "D&K"}});
  auto received = providers_.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Header("Content-Type"), "application/xml");
  EXPECT_EQ(received[0].Header("Accept"), "application/xml");
  EXPECT_EQ(received[0].body,
            "<sms><username>dukabora</username><senderId>D&amp;K</senderId><recipient>0712345678</recipient>"
            "<message>Tom&apos;s &lt;b&gt; &amp; &quot;x&quot;</message></sms>\r\n")
      << "a sender ID in the request wins over the stored one";

  // Without this the XML request would still be at index 0 and be taken for the GET one.
  providers_.ClearRequests();
  // The method in the request wins over the saved post_xml, and the spaces around it are ignored.
  SendSms({{"recipient", "+254712345678,+254722000000"}, {"message", "Hi there"}, {"mspaceMethod", " get "}});
  received = providers_.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  // In this form everything, the key included, travels in the path as name=value parts, and the
  // body stays empty.
  EXPECT_EQ(received[0].body, "");
  // The stand-in sees the path decoded.
  EXPECT_EQ(received[0].path,
            "/smsapi/v2/sendtext/apikey=ms-key-123456/username=dukabora/senderId=DUKA/recipient=+254712345678,"
            "+254722000000/message=Hi there");
}

TEST_F(MessagingTest, SmsSendRules) {
  // A message of spaces counts as empty. No settings are saved yet either, so this answer also
  // shows that the message is checked before the settings.
  testing_support::HttpResponse missing = SendSms({{"recipient", "0712345678"}, {"message", "  "}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "{\"ok\":false,\"error\":\"Recipient phone number(s) and SMS message text are required.\"}");
  testing_support::HttpResponse noSettings = SendSms({{"recipient", "0712345678"}, {"message", "Hi"}});
  EXPECT_EQ(noSettings.status, 422);
  EXPECT_EQ(noSettings.body,
            "{\"ok\":false,\"error\":\"Enter your MSpace Username, Secret Key, and Sender ID first.\"}");
  // Both refusals came before any call went out.
  EXPECT_EQ(providers_.RequestCount(), 0u);

  SaveMSpace();
  providers_.SetReply("POST", "/smsapi/v2/sendtext", 200, "queued");
  // With recipient absent, recipients is used, trimmed of the spaces around it.
  SendSms({{"recipients", " 0700000001 "}, {"message", "Hi"}});
  // When both are given, recipient wins and 0700000003 gets nothing.
  SendSms({{"recipient", "0700000002"}, {"recipients", "0700000003"}, {"message", "Hi"}});
  // The messaging route's SMS through MSpace takes the same path.
  Send({{"recipient", "0700000004"}, {"message", "Hi"}});
  auto received = providers_.Requests();
  // The requests are kept in the order they came, so each index below belongs to one send. The
  // third named neither channel nor provider and still went to MSpace.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].Json()["recipient"], "0700000001");
  EXPECT_EQ(received[1].Json()["recipient"], "0700000002");
  EXPECT_EQ(received[2].Json()["recipient"], "0700000004");
  // The send from the messaging route is logged like the two others.
  EXPECT_EQ(SmsLog().size(), 3u);
}

}  // namespace
