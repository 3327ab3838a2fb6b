// The platform's API as data: what each call sends, how each reply is read,
// and the settings' rules. No network here; the calls themselves are tested
// against the stand-in in tests/api/daraja_endpoints_test.cpp.
#include "daraja.h"

#include <gtest/gtest.h>

#include "crypto.h"
#include "provider_stand_in.h"

namespace {

namespace daraja = suite::daraja;
using suite::THttpReply;
using testing_support::TScopedEnv;

// The common starting point of the request tests: no till number and no relay, so payment goes to
// the shortcode itself. It is returned by value, so a test can change its copy without affecting
// another.
daraja::TSettings Paybill() {
  daraja::TSettings s;
  s.mode = "sandbox";
  s.consumerKey = "key";
  s.consumerSecret = "secret";
  s.passkey = "bfb279f9aa9bdbcf";
  s.shortcode = "174379";
  return s;
}

// Text that isn't valid JSON makes parse throw, which fails the calling test.
ojson Body(const suite::THttpRequest& r) { return ojson::parse(r.body); }

TEST(DarajaRequests, APromptToAPaybillAndToATill) {
  // The blanks and the closing slash are deliberate: the expected URL below has neither, so the
  // base must be tidied before the path is joined to it.
  TScopedEnv base(daraja::kBaseVariable, std::string(" http://127.0.0.1:9/ "));
  daraja::TSettings till = Paybill();
  // Setting a till number is what turns the same settings from a paybill into a till. The
  // shortcode stays as it was.
  till.tillNumber = "5123456";
  till.relayUrl = "https://relay.example.net/stk/abc";
  struct Case {
    const char* name;
    daraja::TSettings settings;
    const char* type;
    const char* partyB;
    const char* callback;
  } cases[] = {
      {"paybill", Paybill(), "CustomerPayBillOnline", "174379", "https://stk-result.invalid/tendaro"},
      {"till: the store number is the shortcode, the till is paid", till, "CustomerBuyGoodsOnline", "5123456",
       "https://relay.example.net/stk/abc"},
  };
  for (const Case& c : cases) {
    // The amount, phone and time are fixed and shared by both cases, so only the type, the party
    // paid and the callback may differ between them.
    const suite::THttpRequest r =
        daraja::StkPushRequest(c.settings, "tok", "254722000111", 250, "Sale 3FA9C2-and-more", "20261218133000");
    EXPECT_EQ(r.url, "http://127.0.0.1:9/mpesa/stkpush/v1/processrequest") << c.name;
    EXPECT_EQ(r.headers, std::vector<std::string>{"Authorization: Bearer tok"}) << c.name;
    const ojson b = Body(r);
    EXPECT_EQ(b["BusinessShortCode"], "174379") << c.name;
    // The password is the Base64 of shortcode, passkey and timestamp run together. The platform
    // builds the same text from the Timestamp field, so both fields must carry the one stamp, here
    // 20261218133000.
    EXPECT_EQ(b["Password"], platform::Base64Encode("1733450652e12575223362a6d718334fc5a0")) << c.name;
    EXPECT_EQ(b["Timestamp"], "20261218133000") << c.name;
    EXPECT_EQ(b["TransactionType"], c.type) << c.name;
    // The JSON library treats 250 and 250.0 as equal, so the comparison with 250 alone would let a
    // fraction type through.
    EXPECT_TRUE(b["Amount"].is_number_integer()) << c.name;
    EXPECT_EQ(b["Amount"], 250) << c.name;
    EXPECT_EQ(b["PartyA"], "254722000111") << c.name;
    // A paybill is paid at its shortcode, 174379, but a till at its own number, 5123456.
    // BusinessShortCode is 174379 in both cases.
    EXPECT_EQ(b["PartyB"], c.partyB) << c.name;
    EXPECT_EQ(b["PhoneNumber"], "254722000111") << c.name;
    // Without a relay the callback is a name under .invalid, a domain reserved so that it never
    // resolves. The field is still filled in.
    EXPECT_EQ(b["CallBackURL"], c.callback) << c.name;
    EXPECT_EQ(b["AccountReference"], "Sale 3FA9C2-") << c.name;  // at most 12 characters
  }
}

TEST(DarajaRequests, TokenQueryAndPullAndTheBaseOfEachMode) {
  {
    // With the variable unset, each mode gives its own public address. The inner block ends this
    // setting before the local address is set for the rest of the test.
    TScopedEnv base(daraja::kBaseVariable, std::nullopt);
    EXPECT_EQ(daraja::BaseAddress("sandbox"), "https://sandbox.safaricom.co.ke");
    EXPECT_EQ(daraja::BaseAddress("production"), "https://api.safaricom.co.ke");
  }
  TScopedEnv base(daraja::kBaseVariable, std::string("http://127.0.0.1:9"));
  const daraja::TSettings s = Paybill();
  const suite::THttpRequest token = daraja::TokenRequest(s);
  EXPECT_EQ(token.method, "GET");
  EXPECT_EQ(token.url, "http://127.0.0.1:9/oauth/v1/generate?grant_type=client_credentials");
  // HTTP Basic credentials are the consumer key and the consumer secret joined by a colon, in
  // Base64. The later calls use the Bearer token instead.
  EXPECT_EQ(token.headers, std::vector<std::string>{"Authorization: Basic a2V5OnNlY3JldA=="});
  EXPECT_TRUE(token.body.empty());

  const ojson query = Body(daraja::StkQueryRequest(s, "tok", "ws_CO_1", "20261218133000"));
  // Comparing the whole text also catches an extra field, a missing one or a changed order, which
  // lookups by key would not.
  EXPECT_EQ(query.dump(), R"({"BusinessShortCode":"174379","Password":")" +
                              platform::Base64Encode("1733450652e12575223362a6d718334fc5a0") +
                              R"(","Timestamp":"20261218133000","CheckoutRequestID":"ws_CO_1"})");
  // The offset goes in as the number 100 but is sent as the text "100".
  const ojson pull = Body(daraja::PullQueryRequest(s, "tok", "2026-12-16 13:30:00", "2026-12-18 13:30:00", 100));
  EXPECT_EQ(
      pull.dump(),
      R"({"ShortCode":"174379","StartDate":"2026-12-16 13:30:00","EndDate":"2026-12-18 13:30:00","OffSetValue":"100"})");
}

TEST(DarajaRequests, NumbersAndTimesAsThePlatformTakesThem) {
  // Blanks, dashes and the plus are dropped, then a leading 0 or a missing prefix becomes 254.
  // What follows 254 must be nine digits starting with 7 or 1: 0202000111 starts with 2 after its
  // 0, and 25472200011 is one digit short, so both give an empty text.
  const std::pair<const char*, const char*> phones[] = {
      {"0722 000 111", "254722000111"},
      {"+254 722-000-111", "254722000111"},
      {"0110000111", "254110000111"},
      {"722000111", "254722000111"},
      {"0202000111", ""},
      {"25472200011", ""},
      {"", ""},
  };
  for (auto [given, expected] : phones) EXPECT_EQ(daraja::Msisdn(given), expected) << given;
  // 2026-12-18 10:30:00 UTC is 13:30 in East Africa, whatever this computer's zone.
  EXPECT_EQ(daraja::EatStamp(1797589800), "20261218133000");
  // The pull query takes this dashed form, unlike the unbroken stamp of a prompt. Going back 48 *
  // 3600 = 172800 seconds lands on the same time of day two days earlier.
  EXPECT_EQ(daraja::EatDateTime(1797589800 - 48 * 3600), "2026-12-16 13:30:00");
}

TEST(DarajaSettings, ModesAndPullSeconds) {
  // Blanks around the mode and the case of its letters don't matter, but an unknown word turns the
  // feature off rather than falling back to one of the live modes.
  EXPECT_EQ(daraja::NormaliseMode(" Production "), "production");
  EXPECT_EQ(daraja::NormaliseMode("SANDBOX"), "sandbox");
  EXPECT_EQ(daraja::NormaliseMode("live"), "off");
  // Readable numbers are held between 2 and 3600, so 0 and -5 give 2 and 99999 gives 3600. A null
  // or a text that isn't wholly a number gives 30; "12s" is not read as 12.
  const std::pair<ojson, int> seconds[] = {{60, 60}, {"45", 45},    {"abc", 30},   {0, 2},
                                           {-5, 2},  {99999, 3600}, {ojson(), 30}, {"12s", 30}};
  for (const auto& [given, expected] : seconds) EXPECT_EQ(daraja::NormalisePullSeconds(given), expected) << given;
  // Blanks inside the shortcode are removed too, a missing interval gets the default of 30, and an
  // empty till number means there is no till.
  const daraja::TSettings s =
      daraja::ReadSettings({{"darajaMode", "sandbox"}, {"darajaShortcode", " 174 379 "}, {"darajaTillNumber", ""}});
  EXPECT_EQ(s.shortcode, "174379");
  EXPECT_EQ(s.pullSeconds, 30);
  EXPECT_FALSE(s.Till());
}

// Here ok is set even for statuses 400 and 500: it says that an answer arrived, not that the call
// succeeded. Readers must look at the status and the body as well.
THttpReply Answer(int status, const std::string& body) {
  THttpReply r;
  r.ok = true;
  r.status = status;
  r.body = body;
  return r;
}

TEST(DarajaReplies, TheTokenLifetimeAsANumberOrAText) {
  const auto number = daraja::ReadTokenReply(Answer(200, R"({"access_token":"abc","expires_in":3599})"));
  EXPECT_TRUE(number.ok);
  // The lifetime comes as a JSON number in one reply and as text in the next, and both must end as
  // the same integer.
  EXPECT_EQ(number.expiresIn, 3599);
  const auto text = daraja::ReadTokenReply(Answer(200, R"({"access_token":"abc","expires_in":"3599"})"));
  EXPECT_EQ(text.expiresIn, 3599);
  EXPECT_FALSE(daraja::ReadTokenReply(Answer(400, "")).ok);
  // A status of 200 isn't enough: a web page in place of JSON must give a failed reply, not an
  // exception.
  EXPECT_FALSE(daraja::ReadTokenReply(Answer(200, "<html>")).ok);
}

TEST(DarajaReplies, WhereAPromptStandsAfterAQuery) {
  // It has no body to read, only the kind of failure, so the reader must decide from that alone.
  THttpReply unreachable;
  unreachable.failure = suite::TCallFailure::kUnreachable;
  struct Case {
    const char* name;
    THttpReply reply;
    // Pending covers replies that don't settle the matter: a prompt still open, a busy gateway, no
    // answer. Only a ResultCode settles it, with 0 for paid and the other codes here for failed.
    // Calling an open prompt failed would be wrong, since the customer could still pay it.
    daraja::TStkState state;
    const char* words;  // found in what the cashier is told
  } cases[] = {
      {"still open, HTTP 500",
       Answer(
           500,
           R"({"requestId":"ws_CO_1","errorCode":"500.001.1001","errorMessage":"The transaction is being processed"})"),
       daraja::TStkState::kPending, "Waiting for the customer"},
      {"busy gateway", Answer(500, R"({"requestId":"x","errorCode":"500.003.02","errorMessage":"Spike arrest"})"),
       daraja::TStkState::kPending, "500.003.02"},
      {"no answer", unreachable, daraja::TStkState::kPending, "could not be reached"},
      {"paid, code as text", Answer(200, R"({"ResponseCode":"0","ResultCode":"0","ResultDesc":"ok"})"),
       daraja::TStkState::kPaid, "Paid"},
      {"cancelled, code as a number", Answer(200, R"({"ResultCode":1032,"ResultDesc":"Request cancelled by user"})"),
       daraja::TStkState::kFailed, "cancelled the prompt"},
      {"phone unreachable", Answer(200, R"({"ResultCode":"1037","ResultDesc":"DS timeout"})"),
       daraja::TStkState::kFailed, "could not be reached"},
      {"wrong PIN", Answer(200, R"({"ResultCode":"2001","ResultDesc":"invalid"})"), daraja::TStkState::kFailed,
       "wrong M-Pesa PIN"},
      {"low balance", Answer(200, R"({"ResultCode":"1","ResultDesc":"insufficient"})"), daraja::TStkState::kFailed,
       "balance is too low"},
      {"another code keeps the platform's words without the old prefix",
       Answer(200, R"({"ResultCode":"1025","ResultDesc":"[STK_CB - ]Unable to push"})"), daraja::TStkState::kFailed,
       "(code 1025: Unable to push)"},
  };
  for (const Case& c : cases) {
    const daraja::TStkResult r = daraja::ReadStkQuery(c.reply);
    EXPECT_EQ(r.state, c.state) << c.name;
    // Only a telling part of the message is looked for, so the wording around it can change
    // without breaking the case.
    EXPECT_NE(r.words.find(c.words), std::string::npos) << c.name << ": " << r.words;
    // None of these replies carries a receipt number, so even the paid one must leave it empty.
    EXPECT_EQ(r.receipt, "") << c.name;
  }
  // A reply that names the receipt gives it.
  EXPECT_EQ(daraja::ReadStkQuery(Answer(200, R"({"ResultCode":"0","MpesaReceiptNumber":"ulf7rt61sv"})")).receipt,
            "ULF7RT61SV");
}

TEST(DarajaReplies, PullPages) {
  // The reply nests its rows in lists within a list. Here two inner lists hold one row each, and
  // the reader flattens them into two rows in the same order.
  const auto rows = daraja::ReadPullPage(Answer(
      200,
      R"({"ResponseRefID":"1","ResponseCode":"1000","ResponseMessage":"Success","Response":[[{"transactionId":"ulf1abc123","trxDate":"2026-12-15T10:13:00Z","msisdn":722000000,"sender":"UAT2","amount":"168.00"}],[{"transactionId":"ULF2ABC123","trxDate":"2026-12-15 11:00","msisdn":"2547****126","amount":5}]]})"));
  ASSERT_EQ(rows.kind, daraja::TPullPage::kRows);
  // An assertion that stops the test, because the lines below index both rows.
  ASSERT_EQ(rows.rows.size(), 2u);
  // Codes are put in capitals, so the same transaction compares equal however it was typed.
  EXPECT_EQ(rows.rows[0].code, "ULF1ABC123");
  // Only the form changes: the T and the Z go, but the hour stays 10 and isn't moved to another
  // zone.
  EXPECT_EQ(rows.rows[0].time, "2026-12-15 10:13:00");
  // The phone arrives as a number and is kept as text just as given, without adding 254.
  EXPECT_EQ(rows.rows[0].phone, "722000000");
  EXPECT_EQ(rows.rows[0].name, "UAT2");
  // One amount is the text "168.00" and the other the number 5; both are read.
  EXPECT_DOUBLE_EQ(rows.rows[0].amount, 168);
  // Missing seconds are filled in as 00, so every stored time has the same length.
  EXPECT_EQ(rows.rows[1].time, "2026-12-15 11:00:00");
  EXPECT_DOUBLE_EQ(rows.rows[1].amount, 5);

  // The code 1001 means no records only in a reply with status 200. The same code with status 500,
  // checked next, is a failure and must not pass for an empty period.
  EXPECT_EQ(daraja::ReadPullPage(Answer(200, R"({"ResponseCode":1001,"ResponseMessage":"No records"})")).kind,
            daraja::TPullPage::kNoRecords);
  EXPECT_EQ(daraja::ReadPullPage(Answer(500, R"({"ResponseCode":"1001"})")).kind, daraja::TPullPage::kFailed);
  // A used-up quota is told apart from other errors, so a caller can treat it as a matter of
  // waiting.
  EXPECT_EQ(daraja::ReadPullPage(Answer(500, R"({"errorCode":"500.003.03","errorMessage":"Quota"})")).kind,
            daraja::TPullPage::kBusy);
  EXPECT_EQ(daraja::ReadPullPage(Answer(401, R"({"errorCode":"404.001.03","errorMessage":"Invalid token"})")).kind,
            daraja::TPullPage::kFailed);
  // Success with an empty inner list is still a page of rows, only with none in it, so callers
  // can't take kRows to mean at least one row.
  const auto empty = daraja::ReadPullPage(Answer(200, R"({"ResponseCode":"1000","Response":[[]]})"));
  EXPECT_EQ(empty.kind, daraja::TPullPage::kRows);
  EXPECT_TRUE(empty.rows.empty());
}

}  // namespace
