// The till's confirmation SMS through the real server: the phone that
// forwards them posts with its own key, and the GSM modem with the till's SIM
// (a pseudo-terminal stand-in) is listened to. A payment either brings pays
// for a sale through the same gate as any other; nothing else becomes one.
#include "modem_listener.h"
#include "modem_stand_in.h"
#include "payment_sources.h"
#include "test_support.h"
#include "text.h"

using nlohmann::json;
using testing_support::HttpCall;
using testing_support::HttpResponse;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

constexpr const char* kPhoneAddress = "192.168.1.77";
const char* const kConfirmation =
    "ULF4AB1CD2 Confirmed.on 15/12/26 at 9:05 AMKsh1,250.00 received from 254712345678 JANE ONYANGO. New Account "
    "balance is Ksh15,430.00. Transaction cost, Ksh0.00.";

json Sms(const std::string& from, const std::string& text) {
  return {{"from", from}, {"text", text}, {"receivedAt", "2026-12-15 09:05:12"}};
}

// Fixture for the SMS tests, with the clock pinned about five minutes after the till's message.
// The helpers that read the database take the API's lock first, because the server may be working
// on the same data, and give it back on return, before the next request is sent.
class SmsEndpointsTest : public ServerTest {
 protected:
  PinnedClock clock_{2026, 12, 15, 9, 10, 0};

  std::string SmsTarget(const std::string& key) const { return "/api/mpesa/sms?key=" + key; }
  HttpResponse Forward(const json& body, const std::string& key) { return Post(SmsTarget(key), body); }
  std::string Source(const std::string& code) {
    std::lock_guard<std::mutex> guard(api_->Lock());
    return db_->InboxSource(code);
  }
  int64_t InboxCount() {
    std::lock_guard<std::mutex> guard(api_->Lock());
    return db_->OpenQuery("SELECT COUNT(*) AS n FROM mpesa_inbox;")->Int("n");
  }
  json Sale(const std::string& code, double amount) {
    return PostJson("/api/sale", {{"itemsDesc", "1 x Unga"}, {"mpesaCode", code}, {"mpesaKES", amount}});
  }
};

TEST_F(SmsEndpointsTest, TheForwardingPhonesKeyBringsAPaymentThatASaleVerifiesAgainst) {
  // Makes the server treat the requests that follow as coming from the phone and not from the shop
  // computer.
  api_->OverridePeerAddress(kPhoneAddress);
  HttpResponse r = Forward(Sms("MPESA", kConfirmation), api_->SmsKey());
  ASSERT_EQ(r.status, 200) << r.body;
  json answer = r.Json();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["result"], "payment");
  EXPECT_EQ(answer["code"], "ULF4AB1CD2");
  EXPECT_EQ(Source("ULF4AB1CD2"), ledger::kSourceSms);
  {
    // The enclosing braces release this lock before the next Forward; a request that needs it
    // would otherwise wait for the test itself.
    std::lock_guard<std::mutex> guard(api_->Lock());
    const testing_support::InboxRow row = testing_support::ReadInboxRow(*db_, "ULF4AB1CD2");
    EXPECT_DOUBLE_EQ(row.amount, 1250);
    EXPECT_EQ(row.phone, "254712345678");
    EXPECT_EQ(row.name, "JANE ONYANGO");
    // The time comes from the message text, 9:05 AM with zero seconds, and not from receivedAt,
    // which says 09:05:12.
    EXPECT_EQ(row.time, "2026-12-15 09:05:00");
    EXPECT_EQ(row.status, "UNCLAIMED");
  }

  // The same message again (the app retries) is a duplicate, not a second payment.
  answer = Forward(Sms("MPESA", kConfirmation), api_->SmsKey()).Json();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["duplicate"], true);
  EXPECT_EQ(answer["result"], "duplicate");
  EXPECT_EQ(InboxCount(), 1);

  // An empty address ends the override, so the sales are posted from the shop computer again.
  api_->OverridePeerAddress("");
  // The payment is 1250, so 1300 is not covered. This refusal must not use the payment up, or the
  // correct sale on the next line would fail.
  EXPECT_EQ(Sale("ULF4AB1CD2", 1300)["ok"], false) << "the customer sent less than the price";
  json sale = Sale("ulf4ab1cd2", 1250);
  EXPECT_EQ(sale["ok"], true) << sale.dump();
  EXPECT_EQ(Sale("ULF4AB1CD2", 1250)["ok"], false) << "one payment pays once";
}

TEST_F(SmsEndpointsTest, OnlyTheRightKeyOrAKnownDeviceMayPost) {
  const std::string key = api_->SmsKey();
  ASSERT_EQ(key.size(), 64u);
  std::string stored;
  ASSERT_TRUE(platform::ReadWholeFile(folder_.Path() + "data/mpesa_sms.key", stored));
  // Trimmed, so that a line break at the end of the key file does not matter.
  EXPECT_EQ(platform::Trim(stored), key);
  EXPECT_NE(key, api_->C2BKey()) << "the phone's key is its own";

  api_->OverridePeerAddress(kPhoneAddress);
  // The rows cross the keys on purpose: the C2B key must not open the SMS endpoint, nor the SMS
  // key the C2B callback. None of them may leave a row in the inbox.
  struct Case {
    const char* what;
    std::string target;
    int status;
  } cases[] = {
      {"a wrong key", SmsTarget(std::string(64, 'a')), 403},
      {"an empty key", SmsTarget(""), 403},
      {"the C2B key", SmsTarget(api_->C2BKey()), 403},
      {"no key from a device that is not paired", "/api/mpesa/sms", 403},
      {"the SMS key on the C2B callback", "/api/mpesa/c2b?key=" + key, 403},
  };
  for (const Case& c : cases) {
    HttpResponse r = Post(c.target, Sms("MPESA", kConfirmation));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  EXPECT_EQ(InboxCount(), 0);

  // A device the shop trusts may post without the key, under its session.
  api_->OverridePeerAddress("");
  // Trust is granted from the shop computer, which is why the phone's address is lifted before
  // this call and set again after it.
  ASSERT_EQ(Post("/api/orvane/devices/trust-network", json{{"trust", true}}).status, 200);
  api_->OverridePeerAddress(kPhoneAddress);
  HttpResponse trusted = Post("/api/mpesa/sms", Sms("MPESA", kConfirmation));
  EXPECT_EQ(trusted.status, 200) << trusted.body;
  EXPECT_EQ(Source("ULF4AB1CD2"), ledger::kSourceSms);
  // A key given must still be the right one.
  EXPECT_EQ(Post(SmsTarget(std::string(64, 'b')), Sms("MPESA", kConfirmation)).status, 403);
}

TEST_F(SmsEndpointsTest, WhatIsNotTheTillsConfirmationGoesToTheOwnersListAndNeverPays) {
  const std::string key = api_->SmsKey();
  // The first row carries a genuine confirmation word for word, so the sender is all that gives it
  // away.
  struct Case {
    const char* what;
    const char* from;
    const char* text;
    const char* result;
  } cases[] = {
      {"a forgery from another sender", "+254700111222", kConfirmation, "otherSender"},
      {"the customer's own message", "MPESA",
       "ULF6GG7HH8 Confirmed. Ksh500.00 paid to MAMA NJERI SHOP. on 15/12/26 at 2:10 PM.New M-PESA balance is "
       "Ksh1,200.00.",
       "customerSide"},
      {"a promotion from the platform", "MPESA", "Dial *334# for M-PESA Global.", "notUnderstood"},
  };
  for (const Case& c : cases) {
    json answer = Forward(Sms(c.from, c.text), key).Json();
    EXPECT_EQ(answer["ok"], false) << c.what;
    EXPECT_EQ(answer["result"], c.result) << c.what;
    EXPECT_FALSE(answer.value("error", "").empty()) << c.what;
  }
  EXPECT_EQ(InboxCount(), 0);
  EXPECT_EQ(Sale("ULF4AB1CD2", 1250)["ok"], false) << "the forged code is not on the till";

  json list = Get("/api/mpesa/sms/not-understood").Json();
  // With the newest first, index 0 is the promotion sent last and index 2 the forgery sent first.
  ASSERT_EQ(list["messages"].size(), 3u);
  EXPECT_EQ(list["messages"][0]["text"], "Dial *334# for M-PESA Global.") << "newest first";
  EXPECT_EQ(list["messages"][2]["from"], "+254700111222");
  EXPECT_EQ(list["messages"][2]["via"], "phone");
  EXPECT_EQ(list["messages"][2]["receivedAt"], "2026-12-15 09:05:12");

  json status = Get("/api/mpesa/sms/status").Json();
  EXPECT_EQ(status["source"], "off");
  EXPECT_EQ(status["notUnderstood"], 3);
  // This is the server's own pinned time of arrival, while the list above shows the receivedAt
  // that the phone sent.
  EXPECT_EQ(status["lastMessageAt"], "2026-12-15 09:10:00");
  EXPECT_NE(status["lastResult"].get<std::string>().find("Not understood"), std::string::npos);

  // The list keeps the newest hundred.
  for (int i = 0; i < 100; ++i) Forward(Sms("SPAM", "offer " + std::to_string(i)), key);
  list = Get("/api/mpesa/sms/not-understood").Json();
  // Three earlier messages and a hundred new ones make 103. The oldest three drop out, so the list
  // ends with "offer 0".
  ASSERT_EQ(list["messages"].size(), 100u);
  EXPECT_EQ(list["messages"][0]["text"], "offer 99");
  EXPECT_EQ(list["messages"][99]["text"], "offer 0");
}

TEST_F(SmsEndpointsTest, TheOwnerSeesTheAddressAndItsQrCodeAtTheShopComputerAndCanReplaceTheKey) {
  const std::string oldKey = api_->SmsKey();
  json link = Get("/api/mpesa/sms/link").Json();
  ASSERT_EQ(link["ok"], true) << link.dump();
  const std::string url = link["url"];
  // The search starts at the port, because the host part depends on the machine that runs the
  // test.
  EXPECT_NE(url.find(":" + std::to_string(port_) + "/api/mpesa/sms?key=" + oldKey), std::string::npos) << url;
  const std::string svg = link["qrSvg"];
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("<path"), std::string::npos);

  // A device the shop trusts is still not the owner at the shop computer.
  ASSERT_EQ(Post("/api/orvane/devices/trust-network", json{{"trust", true}}).status, 200);
  // Trust lets a device post messages, but these four paths show or replace the key or show the
  // owner's messages, so the phone gets a 403 on each.
  api_->OverridePeerAddress(kPhoneAddress);
  for (const char* path :
       {"/api/mpesa/sms/link", "/api/mpesa/sms/key/rotate", "/api/mpesa/sms/not-understood", "/api/mpesa/sms/status"})
    EXPECT_EQ(HttpCall(port_, "POST", path, "{}").status, 403) << path;

  api_->OverridePeerAddress("");
  json rotated = PostJson("/api/mpesa/sms/key/rotate", json::object());
  ASSERT_EQ(rotated["ok"], true) << rotated.dump();
  const std::string newKey = api_->SmsKey();
  EXPECT_NE(newKey, oldKey);
  EXPECT_NE(rotated["url"].get<std::string>().find(newKey), std::string::npos);
  // The new key counts at once, without a restart, and the old one stops working in the same step.
  EXPECT_EQ(Forward(Sms("MPESA", kConfirmation), oldKey).status, 403);
  EXPECT_EQ(Forward(Sms("MPESA", kConfirmation), newKey).Json()["ok"], true);
}

// The modem listener of the program, quick enough for a test; set before
// the server starts.
struct QuickModemListener {
  // The timing applies to the whole program and not to one listener, so the destructor has to take
  // it back for the tests that follow.
  QuickModemListener() { suite::OverrideModemListenerTiming(suite::TModemListener::TTiming{100, 100, 1000, 60000}); }
  ~QuickModemListener() { suite::OverrideModemListenerTiming(std::nullopt); }
};

// The order of the bases matters: QuickModemListener is built first and destroyed last, so the
// short timing is set before the fixture exists and holds until it is gone.
class SmsModemTest : private QuickModemListener, public SmsEndpointsTest {};

TEST_F(SmsModemTest, TheModemWithTheTillsSimFillsTheInboxAndASaleVerifiesAgainstIt) {
  testing_support::TModemStandIn modem;
  modem.Receive("MPESA", kConfirmation, false);  // came while the program was not listening
  ASSERT_EQ(Post("/api/orvane/integrations", json{{"mpesaSmsSource", "modem"}, {"modemPort", modem.Port()}}).status,
            200);
  // AT+CMGD deletes a stored message. The payment has to be in the inbox before its message is
  // deleted, so once this command is seen the inbox can be read without a further wait.
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGD=1"));
  EXPECT_EQ(Source("ULF4AB1CD2"), ledger::kSourceSms);

  modem.Receive("+254700111222", kConfirmation);  // a forgery: listed, deleted, never a payment
  // The phone number is partly masked and the transaction cost is left out; the payment must be
  // understood all the same.
  modem.Receive("MPESA",
                "ULF5XY9ZZ1 Confirmed.on 15/12/26 at 9:07 AMKsh300.00 received from 0722***678 JOHN DOE. New Account "
                "balance is Ksh15,730.00.");
  // The forgery is message 2 and this payment message 3. Waiting for the last one and then finding
  // nothing stored shows that the forgery was deleted too.
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGD=3"));
  EXPECT_EQ(modem.Stored(), 0u);
  EXPECT_EQ(Source("ULF5XY9ZZ1"), ledger::kSourceSms);
  // Three messages came in but only two are payments; the forgery appears in the owner's list
  // instead.
  EXPECT_EQ(InboxCount(), 2);
  json list = Get("/api/mpesa/sms/not-understood").Json();
  ASSERT_EQ(list["messages"].size(), 1u);
  EXPECT_EQ(list["messages"][0]["via"], "modem");
  json status = Get("/api/mpesa/sms/status").Json();
  EXPECT_EQ(status["source"], "modem");
  EXPECT_NE(status["modemState"].get<std::string>().find("Listening"), std::string::npos) << status.dump();

  EXPECT_EQ(Sale("ULF5XY9ZZ1", 300)["ok"], true);
  EXPECT_EQ(Sale("ULF4AB1CD2", 1250)["ok"], true);

  // Switched off, the program lets the modem go.
  ASSERT_EQ(Post("/api/orvane/integrations", json{{"mpesaSmsSource", "off"}}).status, 200);
  // Taken right after the switch-off has answered. Any command sent later, during the first wait
  // or in reply to the new message, would change the count.
  const size_t before = modem.Commands().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  modem.Receive("MPESA", "ULF6 not read");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(modem.Commands().size(), before);
}

}  // namespace
