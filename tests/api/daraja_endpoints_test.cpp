// The platform's own API through the real server and a stand-in of the
// platform: payments pulled into the inbox and sold against, paging that
// ends whatever the platform does, "no records" told apart from "not set
// up", the back-off, the one token, and M-Pesa prompts from the counter that
// end in a sale recorded through the money gate.
#include <atomic>
#include <thread>
#include <vector>

#include "daraja_pull.h"
#include "paths.h"
#include "stand_in_daraja.h"
#include "test_support.h"

using nlohmann::json;
using testing_support::ServerTest;
using testing_support::TStandInDaraja;

namespace {

// Runs a real server against a scripted platform and checks three sides of every exchange: the
// reply, the rows in the database and the requests the platform received. The fixture switches the
// integration on before a test body starts. Pull tests set rows and a paging mode, then call
// PullOnce directly; prompt tests set an outcome, push, and poll the status until the prompt
// leaves "pending". The platform keeps its request log for the whole test, so a test that counts
// or indexes requests clears the log or takes a count first.
constexpr const char* kQueryPath = "/pulltransactions/v1/query";
constexpr const char* kStkQueryPath = "/mpesa/stkpushquery/v1/query";
constexpr const char* kPhone = "0722000111";

// Built before the server, so its threads only ever see the stand-in.
struct TWithDaraja {
  TStandInDaraja daraja_;
};

// The order of the bases matters: C++ builds them as listed and destroys them in reverse, so the
// platform is there before the server starts and is still there while the server shuts down.
// Swapping the two would break both.
class DarajaTest : public TWithDaraja, public ServerTest {
 protected:
  // The body runs after clock_ is initialised, so the settings are posted under the pinned time.
  // If the post fails, the fatal failure inside Configure makes googletest skip the test body.
  DarajaTest() { Configure(); }
  // The payments of the tests came in the last two days.
  testing_support::PinnedClock clock_{2026, 12, 15, 12, 0, 0};

  // Posts the full set of settings each time, not just the changed ones, so a second call puts
  // everything not named in extra back to the values below. It returns void because ASSERT_EQ can
  // only be used in such a function.
  void Configure(const json& extra = json::object()) {
    json s = {{"darajaMode", "sandbox"},
              {"darajaConsumerKey", TStandInDaraja::kKey},
              {"darajaConsumerSecret", TStandInDaraja::kSecret},
              {"darajaPasskey", TStandInDaraja::kPasskey},
              {"darajaShortcode", TStandInDaraja::kShortcode},
              // The tests pull when they mean to; the background waits.
              {"darajaPullSeconds", 3600}};
    // Must follow the defaults, since update replaces members of the same name: an extra of
    // darajaPullSeconds 30 wins over 3600.
    s.update(extra);
    const auto r = Post("/api/orvane/integrations", s);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The server's own link, so a pull made here shows in the status endpoint and shares the token
  // and the back-off with it.
  suite::daraja::TLink& Link() { return *api_->Daraja(); }
  // Gives an empty text for a code that has no recorded source; the waiting loop of the background
  // test and the failed prompts rely on that.
  std::string Source(const std::string& code) { return db_->InboxSource(code); }
  int64_t Sales() { return db_->OpenQuery("SELECT COUNT(*) AS n FROM sales;")->Int("n"); }

  // The sale names no M-Pesa code, because the payment does not exist yet when the prompt is sent.
  json Sale(double amount) {
    return {{"itemsDesc", "Sugar 2kg"}, {"qty", 1}, {"taxRate", 16}, {"customerName", "Jane"}, {"mpesaKES", amount}};
  }
  // Returns only the JSON of the reply; tests that need the HTTP status call Post themselves.
  json Push(double amount, const char* phone = kPhone) {
    return PostJson("/api/mpesa/stk/push", {{"phone", phone}, {"sale", Sale(amount)}});
  }
  json Status(const std::string& id) { return Get("/api/mpesa/stk/status?id=" + id).Json(); }
  // Asks until the prompt has ended (the program asks the platform at most
  // every 3 s).
  json WaitForEnd(const std::string& id) {
    // 40 rounds of 250 ms make about 10 s, room for three of the 3 s gaps between questions to the
    // platform.
    for (int i = 0; i < 40; ++i) {
      json s = Status(id);
      if (s["state"] != "pending") return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Running out of time is not a failure here: the caller gets the last state, still "pending",
    // and its own check reports it.
    return Status(id);
  }
};

// ---- Pull --------------------------------------------------------------

TEST_F(DarajaTest, PullFillsTheInboxAndASaleVerifiesAgainstWhatItBrought) {
  daraja_.SetPageSize(2);
  // The rows are not in order of time: the newest, 09:15, stands in the middle. A start taken from
  // the last row would give 08:30 and fail the StartDate check below.
  daraja_.SetPullRows(json::array({TStandInDaraja::PullRow("ULF1AAA001", 150, "2026-12-15T08:00:00Z"),
                                   TStandInDaraja::PullRow("ULF2AAA002", 320, "2026-12-15T09:15:00Z"),
                                   TStandInDaraja::PullRow("ULF3AAA003", 75.5, "2026-12-15T08:30:00Z")}));
  auto first = Link().PullOnce();
  EXPECT_TRUE(first.ok) << first.message;
  EXPECT_EQ(first.added, 3);
  EXPECT_EQ(first.pages, 3);  // two pages of rows, then an empty one
  EXPECT_EQ(Source("ULF2AAA002"), "PULL");
  // The time is stored with a space for the "T" and without the "Z"; the hour is not shifted.
  EXPECT_EQ(testing_support::ReadInboxRow(*db_, "ULF2AAA002").time, "2026-12-15 09:15:00");

  // The code is typed in small letters and must still find the row stored in capitals.
  auto sale = PostJson("/api/sale", {{"itemsDesc", "Rice"}, {"mpesaCode", "ulf2aaa002"}, {"mpesaKES", 320}});
  EXPECT_EQ(sale["ok"], true) << sale.dump();

  // The next query starts at the newest payment seen; what comes again is
  // skipped by its code.
  daraja_.Service().ClearRequests();
  auto second = Link().PullOnce();
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.added, 0);
  // The platform hands out all its rows again whatever the window asked for, so all three come
  // back and none may be added twice.
  EXPECT_EQ(second.duplicates, 3);
  auto queries = daraja_.RequestsTo(kQueryPath);
  ASSERT_FALSE(queries.empty());
  // Valid only because the log was cleared: the first entry is now the opening query of the second
  // pull.
  EXPECT_EQ(queries[0].Json()["StartDate"], "2026-12-15 09:15:00");
  EXPECT_EQ(queries[0].Json()["OffSetValue"], "0");

  auto status = Get("/api/mpesa/daraja/status").Json();
  EXPECT_EQ(status["mode"], "sandbox");
  EXPECT_EQ(status["shortcode"], TStandInDaraja::kShortcode);
  EXPECT_EQ(status["lastPollOk"], true);
  EXPECT_EQ(status["lastPollResult"], "0 new payments, 3 already recorded.");
  EXPECT_EQ(status["registered"], true);  // a pull that brought payments works
  // 19 is the length of a time such as 2026-12-15 09:15:00.
  EXPECT_EQ(status["lastPollAt"].get<std::string>().size(), 19u);
}

TEST_F(DarajaTest, AFirstPullReachesBackTwoDaysAtMost) {
  Link().PullOnce();
  auto queries = daraja_.RequestsTo(kQueryPath);
  // With no rows to give, the first page is empty and ends the pull, so exactly one query is sent.
  ASSERT_EQ(queries.size(), 1u);
  // Zeroed first, because strptime fills only the fields its format names and timegm reads the
  // others too.
  std::tm start{}, end{};
  ASSERT_TRUE(strptime(queries[0].Json()["StartDate"].get<std::string>().c_str(), "%Y-%m-%d %H:%M:%S", &start));
  ASSERT_TRUE(strptime(queries[0].Json()["EndDate"].get<std::string>().c_str(), "%Y-%m-%d %H:%M:%S", &end));
  // Both texts are read as UTC, so the time zone of the machine cannot change the difference: 48 *
  // 3600 = 172,800 seconds.
  EXPECT_EQ(timegm(&end) - timegm(&start), 48 * 3600);
}

TEST_F(DarajaTest, PagingStopsWhateverThePlatformDoes) {
  json many = json::array();
  // 250 rows at 10 a page would need 25 pages, more than the cap of 20. Each id is 10 characters,
  // such as ULF0000007, and fits the buffer with its end mark.
  for (int i = 0; i < 250; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "ULF%07d", i);
    many.push_back(TStandInDaraja::PullRow(id, 10 + i, "2026-12-15T08:00:00Z"));
  }
  const json three = {TStandInDaraja::PullRow("ULF1BBB001", 10, "2026-12-15T08:00:00Z"),
                      TStandInDaraja::PullRow("ULF1BBB002", 20, "2026-12-15T08:01:00Z"),
                      TStandInDaraja::PullRow("ULF1BBB003", 30, "2026-12-15T08:02:00Z")};
  // Pages counts every query sent, including the one that ends the paging. Three rows at two a
  // page give 2, 1 and then the 1001 answer, so 3 pages; when the second page repeats the first,
  // it stops at 2 pages with only 2 rows added. The capped case adds 20 * 10 = 200.
  struct Case {
    const char* name;
    TStandInDaraja::TPullMode mode;
    json rows;
    size_t pageSize;
    int pages, added;
    const char* words;
  } cases[] = {
      {"a page that begins like the last one ends it", TStandInDaraja::TPullMode::kSameFirstPage, three, 2, 2, 2,
       "2 new payments"},
      {"1001 after the last page ends it", TStandInDaraja::TPullMode::kPagesThen1001, three, 2, 3, 3, "3 new payments"},
      {"an empty page ends it", TStandInDaraja::TPullMode::kPages, three, 3, 2, 3, "3 new payments"},
      {"the loop is capped", TStandInDaraja::TPullMode::kPages, many, 10, 20, 200, "stopped after 20 pages"},
  };
  // The first three cases use the same codes, so both inbox tables are emptied before each;
  // otherwise their rows would count as duplicates and added would be 0.
  for (const Case& c : cases) {
    // A fresh shortcode each time: a fresh window and inbox rows of its own.
    db_->Connection().Exec("DELETE FROM mpesa_inbox; DELETE FROM mpesa_inbox_sources;");
    daraja_.SetPullMode(c.mode);
    daraja_.SetPageSize(c.pageSize);
    daraja_.SetPullRows(c.rows);
    daraja_.Service().ClearRequests();
    auto out = Link().PullOnce();
    EXPECT_TRUE(out.ok) << c.name << ": " << out.message;
    EXPECT_EQ(out.pages, c.pages) << c.name;
    // Compares the count the link reports with the queries that really arrived, so a wrong count
    // cannot hide extra traffic.
    EXPECT_EQ(static_cast<int>(daraja_.RequestsTo(kQueryPath).size()), c.pages) << c.name;
    EXPECT_EQ(out.added, c.added) << c.name;
    EXPECT_NE(out.message.find(c.words), std::string::npos) << c.name << ": " << out.message;
  }
}

TEST_F(DarajaTest, NoRecordsIsToldApartFromAShortcodeNotSetUpForPull) {
  // The platform gives this same answer to the end of the test. Only the registration made in
  // between changes how the pull reads it: a failure before, "No new payments." after.
  daraja_.SetPullMode(TStandInDaraja::TPullMode::kAlways1001);
  auto before = Link().PullOnce();
  EXPECT_FALSE(before.ok);
  EXPECT_NE(before.message.find("Not set up for Pull"), std::string::npos) << before.message;
  auto status = Get("/api/mpesa/daraja/status").Json();
  EXPECT_EQ(status["lastPollOk"], false);
  EXPECT_EQ(status["registered"], false);
  EXPECT_EQ(status["lastPollResult"], before.message);

  // Refused by the server itself: the single register request counted below belongs to the good
  // number.
  auto refused = PostJson("/api/mpesa/daraja/register", {{"nominatedNumber", "12345"}});
  EXPECT_EQ(refused["ok"], false);
  auto registered = PostJson("/api/mpesa/daraja/register", {{"nominatedNumber", "0722 000 111"}});
  EXPECT_EQ(registered["ok"], true) << registered.dump();
  auto sent = daraja_.RequestsTo("/pulltransactions/v1/register");
  ASSERT_EQ(sent.size(), 1u);
  // The spaces are dropped and the leading 0 becomes 254.
  EXPECT_EQ(sent[0].Json()["NominatedNumber"], "254722000111");
  EXPECT_EQ(sent[0].Json()["RequestType"], "Pull");
  EXPECT_EQ(PostJson("/api/mpesa/daraja/register", {{"nominatedNumber", "0722000111"}})["message"],
            "This shortcode was already registered for Pull.");

  auto after = Link().PullOnce();
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(after.message, "No new payments.");
  EXPECT_EQ(Get("/api/mpesa/daraja/status").Json()["registered"], true);
}

TEST_F(DarajaTest, ABusyGatewayMakesTheNextPullWaitLonger) {
  // The back-off grows from the pull interval, so a known one is set: 30 s doubles to 60 after one
  // busy answer and to 120 after the next.
  Configure({{"darajaPullSeconds", 30}});
  daraja_.FailNext(kQueryPath, 1, 500, "500.003.02", "Spike arrest violation");
  auto busy = Link().PullOnce();
  EXPECT_FALSE(busy.ok);
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(Link().BackoffSeconds(), 60);
  EXPECT_NE(busy.message.find("500.003.02"), std::string::npos) << busy.message;
  // A second error code with the same HTTP status also counts as busy and keeps doubling the wait.
  daraja_.FailNext(kQueryPath, 1, 500, "500.003.03", "Quota violation");
  Link().PullOnce();
  EXPECT_EQ(Link().BackoffSeconds(), 120);
  EXPECT_TRUE(Link().PullOnce().ok);
  // One good pull clears the whole back-off; it does not step down from 120 to 60.
  EXPECT_EQ(Link().BackoffSeconds(), 0);
}

TEST_F(DarajaTest, SalesGoOnWhileAPullWaitsForThePlatform) {
  daraja_.SetPullRows(json::array({TStandInDaraja::PullRow("ULF4DDD004", 60, "2026-12-15T08:00:00Z")}));
  // The query is received but not answered, which keeps the pull in the middle of its call for as
  // long as the test needs.
  daraja_.Service().HoldNext(kQueryPath);
  std::thread pull([this] { Link().PullOnce(); });
  // Without this wait the sale could be over before the pull reaches the platform, and the test
  // would show nothing.
  ASSERT_TRUE(daraja_.Service().WaitForHeld(1));
  auto sale = PostJson("/api/sale", {{"itemsDesc", "Tea"}, {"paymentMode", "Cash"}, {"cashKES", 50}});
  EXPECT_EQ(sale["ok"], true) << sale.dump();
  // Has to come before the join, because the pull cannot end until its query is answered.
  daraja_.Service().ReleaseHeld();
  pull.join();
  EXPECT_EQ(Source("ULF4DDD004"), "PULL");
}

TEST_F(DarajaTest, TheBackgroundPullsEveryFewSeconds) {
  daraja_.SetPullRows(json::array({TStandInDaraja::PullRow("ULF9CCC009", 42, "2026-12-15T08:00:00Z")}));
  // Saved after the rows are in place, so the first background pull at the new interval already
  // finds the payment.
  Configure({{"darajaPullSeconds", 2}});
  // Waits at most 80 * 100 ms = 8 s, about four intervals of 2 s, and stops as soon as the payment
  // is in.
  for (int i = 0; i < 80 && Source("ULF9CCC009").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Source("ULF9CCC009"), "PULL");
}

// ---- the token ---------------------------------------------------------

TEST_F(DarajaTest, OneTokenIsKeptAndRenewedBeforeItExpires) {
  // The lifetime is sent as text, so this also covers reading a number out of a string.
  daraja_.SetTokenLifetime(2, /*asText=*/true);
  EXPECT_EQ(PostJson("/api/mpesa/daraja/test", json::object())["ok"], true);
  EXPECT_EQ(PostJson("/api/mpesa/daraja/test", json::object())["ok"], true);
  EXPECT_EQ(daraja_.TokensIssued(), 1);
  // A two-second token is renewed after one: the pull never meets it expired.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The pull uses the same token store as the test endpoint, which is why the count goes from 1 to
  // 2 and not further.
  EXPECT_TRUE(Link().PullOnce().ok);
  EXPECT_EQ(daraja_.TokensIssued(), 2);
}

TEST_F(DarajaTest, CallsAtOnceShareOneRefresh) {
  const auto s = suite::daraja::LoadSettings(*api_->Manager());
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves. Only the failure count is shared, hence the atomic; i is captured by value because the
  // loop goes on changing it.
  std::vector<std::string> tokens(8);
  std::atomic<int> failures{0};
  for (size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] {
      std::string error;
      if (!Link().Tokens().Get(*api_->Manager(), s, tokens[i], error)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Eight callers that find no token must wait for one request instead of each sending their own.
  EXPECT_EQ(daraja_.TokensIssued(), 1);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
}

TEST_F(DarajaTest, WrongKeysAreSaidInTheTest) {
  // Only the secret changes; the key stays right, so the refusal comes from the pair not matching.
  Configure({{"darajaConsumerSecret", "not-the-secret"}});
  auto r = PostJson("/api/mpesa/daraja/test", json::object());
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["message"].get<std::string>().find("did not accept the consumer key and secret"), std::string::npos)
      << r.dump();
}

// ---- prompts -----------------------------------------------------------

TEST_F(DarajaTest, APaidPromptRecordsTheSaleThroughTheGateWithoutAnyCallback) {
  // Result 0 means paid; the 1 makes the platform answer once that the prompt is still open before
  // it gives the result.
  daraja_.SetStkOutcome("0", 1);
  auto pushed = Push(250);
  ASSERT_EQ(pushed["ok"], true) << pushed.dump();
  EXPECT_EQ(pushed["state"], "pending");
  const std::string id = pushed["id"];

  // Still open: the platform answers HTTP 500 "being processed".
  auto open = Status(id);
  EXPECT_EQ(open["state"], "pending");
  EXPECT_EQ(open["message"], "Waiting for the customer to answer the prompt.");

  auto done = WaitForEnd(id);
  ASSERT_EQ(done["state"], "recorded") << done.dump();
  const std::string saleNo = done["saleNo"], code = done["paymentCode"];
  EXPECT_FALSE(saleNo.empty());
  EXPECT_FALSE(done["officialHTML"].get<std::string>().empty());
  // The prompt's payment gets an inbox row like any other, already linked to its sale. That link
  // is what refuses the code when it is offered again below.
  EXPECT_EQ(Source(code), "STK");
  auto row = testing_support::ReadInboxRow(*db_, code);
  EXPECT_EQ(row.status, "LINKED");
  EXPECT_EQ(row.linked, saleNo);
  EXPECT_DOUBLE_EQ(row.amount, 250);

  // What the platform was asked for: the whole total, to the paybill, with a
  // callback address nothing ever answers on.
  auto pushes = daraja_.Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["Amount"], 250);
  EXPECT_EQ(pushes[0]["PhoneNumber"], "254722000111");
  EXPECT_EQ(pushes[0]["TransactionType"], "CustomerPayBillOnline");
  EXPECT_EQ(pushes[0]["CallBackURL"], "https://stk-result.invalid/tendaro");

  // Asked again, the prompt stays one sale; its payment pays no other.
  EXPECT_EQ(Status(id)["saleNo"], saleNo);
  EXPECT_EQ(Sales(), 1);
  auto again = PostJson("/api/sale", {{"itemsDesc", "Rice"}, {"mpesaCode", code}, {"mpesaKES", 250}});
  EXPECT_EQ(again["ok"], false);
  EXPECT_NE(again["error"].get<std::string>().find("ALREADY USED"), std::string::npos) << again.dump();
  EXPECT_EQ(Sales(), 1);
}

TEST_F(DarajaTest, ThePromptsReceiptArrivingByTheCallbackPaysNoSecondSale) {
  // With 0 open answers the first query already brings the result.
  daraja_.SetStkOutcome("0", 0);
  auto pushed = Push(250);
  ASSERT_EQ(pushed["ok"], true) << pushed.dump();
  auto done = WaitForEnd(pushed["id"]);
  ASSERT_EQ(done["state"], "recorded") << done.dump();
  const std::string saleNo = done["saleNo"];

  // The query named no receipt; the same money now comes by the callback
  // under its real code.
  const json confirmation = {{"TransactionType", "Pay Bill"},
                             {"TransID", "NLJ7RT61SV"},
                             {"TransTime", "20261215120100"},
                             {"TransAmount", "250.00"},
                             {"BusinessShortCode", TStandInDaraja::kShortcode},
                             {"MSISDN", "254722000111"},
                             {"FirstName", "JANE"}};
  ASSERT_EQ(Post(C2BTarget(), confirmation).status, 200);
  auto row = testing_support::ReadInboxRow(*db_, "NLJ7RT61SV");
  // The late confirmation is tied to the sale already made. Left unlinked, it would look like new
  // money and could pay for a second sale.
  EXPECT_EQ(row.status, "LINKED");
  EXPECT_EQ(row.linked, saleNo);

  auto second = PostJson("/api/sale", {{"itemsDesc", "Rice"}, {"mpesaCode", "NLJ7RT61SV"}, {"mpesaKES", 250}});
  EXPECT_EQ(second["ok"], false);
  // The refusal names the sale that used the payment, so the cashier can look it up.
  EXPECT_NE(second["error"].get<std::string>().find(saleNo), std::string::npos) << second.dump();
  EXPECT_EQ(Sales(), 1);
  // The refused attempt is also logged, exactly once.
  EXPECT_EQ(db_->OpenQuery("SELECT COUNT(*) AS n FROM fraud_attempts WHERE attempted_code = 'NLJ7RT61SV' AND "
                           "alert_kind = 'DUPLICATE_REUSE';")
                ->Int("n"),
            1);
}

TEST_F(DarajaTest, ATillIsAskedAsBuyGoodsToTheTill) {
  // A till number alone switches the kind of payment: the shortcode still identifies the business,
  // while the till becomes the receiving party.
  Configure({{"darajaTillNumber", "5123456"}});
  daraja_.SetStkOutcome("0", 0);
  auto pushed = Push(100);
  ASSERT_EQ(pushed["ok"], true) << pushed.dump();
  EXPECT_EQ(WaitForEnd(pushed["id"])["state"], "recorded");
  auto pushes = daraja_.Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["BusinessShortCode"], TStandInDaraja::kShortcode);
  EXPECT_EQ(pushes[0]["PartyB"], "5123456");
  EXPECT_EQ(pushes[0]["TransactionType"], "CustomerBuyGoodsOnline");
}

TEST_F(DarajaTest, APromptThatEndsWithoutMoneyIsSaidInPlainWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"1032", "The customer cancelled the prompt on the phone."},
      {"1037", "The customer's phone could not be reached: it is off, out of network or busy."},
      {"2001", "The customer entered a wrong M-Pesa PIN."},
      {"1", "The customer's M-Pesa balance is too low for this payment."},
  };
  // The same phone is used in every round, which works only because a failed prompt frees it; a
  // prompt left open would make the next push fail.
  for (auto [code, words] : cases) {
    daraja_.SetStkOutcome(code, 0);
    auto pushed = Push(100);
    ASSERT_EQ(pushed["ok"], true) << code << ": " << pushed.dump();
    auto done = WaitForEnd(pushed["id"]);
    EXPECT_EQ(done["state"], "failed") << code;
    EXPECT_EQ(done["resultCode"], code);
    EXPECT_EQ(done["message"], words) << code;
    // A failed prompt still carries a paymentCode text, and nothing may be in the inbox under it.
    EXPECT_EQ(Source(done["paymentCode"]), "") << code;
  }
  EXPECT_EQ(Sales(), 0);
}

TEST_F(DarajaTest, OnePromptPerPhoneAndTheCashierCanStopWatching) {
  // 100 open answers keep the first prompt pending for the whole test.
  daraja_.SetStkOutcome("0", 100);
  auto first = Push(100);
  ASSERT_EQ(first["ok"], true) << first.dump();
  // The same phone written the international way: numbers are compared in one common form, so this
  // is a conflict (409) and the reply points to the open prompt.
  auto second = Post("/api/mpesa/stk/push", json{{"phone", "+254722000111"}, {"sale", Sale(100)}});
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.Json()["openId"], first["id"]);
  EXPECT_EQ(Push(100, "0733000222")["ok"], true);  // another phone

  auto stopped = PostJson("/api/mpesa/stk/cancel", {{"id", first["id"]}});
  EXPECT_EQ(stopped["state"], "cancelled");
  // Counted after the cancel and before the next status call, so an equal count afterwards proves
  // that call sent no query.
  const size_t queries = daraja_.RequestsTo(kStkQueryPath).size();
  EXPECT_EQ(Status(first["id"])["state"], "cancelled");
  EXPECT_EQ(daraja_.RequestsTo(kStkQueryPath).size(), queries);  // no longer asked about
  EXPECT_EQ(Push(100)["ok"], true);                              // the phone is free again
  EXPECT_EQ(Get("/api/mpesa/stk/status?id=stk-unknown").status, 404);
}

TEST_F(DarajaTest, ABusyGatewayLeavesAPromptPending) {
  daraja_.SetStkOutcome("0", 0);
  auto pushed = Push(100);
  // Set after the push and before the first status call, so the one failure falls on a status
  // query.
  daraja_.FailNext(kStkQueryPath, 1, 500, "500.003.02", "Spike arrest violation");
  auto busy = Status(pushed["id"]);
  EXPECT_EQ(busy["state"], "pending");
  // A busy answer is not a result: the next query is answered normally and the sale is recorded.
  EXPECT_EQ(WaitForEnd(pushed["id"])["state"], "recorded");
}

TEST_F(DarajaTest, PromptsThatCannotBeSent) {
  // Each case breaks one rule, and the error must contain words that tell the cashier which one.
  struct Case {
    const char* name;
    json body;
    const char* error;
  } cases[] = {
      {"cents", {{"phone", kPhone}, {"sale", Sale(99.5)}}, "whole shillings"},
      {"no amount", {{"phone", kPhone}, {"sale", Sale(0)}}, "Enter the sale amount"},
      {"a landline", {{"phone", "0202000111"}, {"sale", Sale(100)}}, "Safaricom number"},
      {"no sale", {{"phone", kPhone}}, "the sale it pays for"},
  };
  for (const Case& c : cases) {
    auto r = Post("/api/mpesa/stk/push", c.body);
    EXPECT_EQ(r.status, 422) << c.name;
    EXPECT_NE(r.body.find(c.error), std::string::npos) << c.name << ": " << r.body;
  }
  // The body is now a good one, so the 422 comes from the mode alone.
  Configure({{"darajaMode", "off"}});
  EXPECT_EQ(Post("/api/mpesa/stk/push", json{{"phone", kPhone}, {"sale", Sale(100)}}).status, 422);
  // None of the five requests reached the platform: they are refused before anything is sent.
  EXPECT_TRUE(daraja_.Pushes().empty());
}

TEST_F(DarajaTest, TheKeysAreKeptProtectedAndShownMasked) {
  auto info = Get("/api/orvane/info").Json()["integrations"];
  EXPECT_EQ(info["darajaMode"], "sandbox");
  EXPECT_EQ(info["darajaConsumerSecretConfigured"], true);
  // Eight stars and the last four characters; the number of stars does not give away the length.
  EXPECT_EQ(info["darajaConsumerSecretMask"], "********cret");
  EXPECT_EQ(info["darajaPasskeyMask"], "********6789");
  EXPECT_EQ(info["darajaPullSeconds"], 3600);
  // The whole reply is searched, not just its integrations part, so a key shown anywhere else is
  // found too.
  const std::string everything = Get("/api/orvane/info").body;
  std::string file;
  // Must be an ASSERT: a file that could not be read would leave an empty text, and the searches
  // below would pass on it.
  ASSERT_TRUE(platform::ReadWholeFile(folder_.Path() + "data/orvane_integrations.json", file));
  for (const char* secret : {TStandInDaraja::kKey, TStandInDaraja::kSecret, TStandInDaraja::kPasskey}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
