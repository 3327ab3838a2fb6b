// The confirmation endpoint (typed and the platform's C2B callback) and the
// code check of the counter, over the real server.
#include "test_support.h"

using testing_support::HttpCall;
using testing_support::PinnedClock;
using testing_support::ServerTest;

namespace {

// Posts confirmations and code checks to the server over HTTP, then reads the inbox, sales and
// fraud tables straight from db_, so a reply and its stored effect are checked together. A payment
// comes in by the typed path or by the keyed callback path. Both make rows in one inbox, where the
// code check and the sale later find it by its code. Within a test the order of requests matters:
// a repeat, a check or a sale is judged against the rows posted before it.
class MpesaEndpointTest : public ServerTest {
 protected:
  // A confirmation posted without a time is expected to be stored as 2025-06-02 08:45:10, so
  // changing these numbers changes that expectation too.
  PinnedClock clock_{2025, 6, 2, 8, 45, 10};

  // A confirmation as the platform posts it: every member a JSON string.
  static json DarajaBody(const std::string& transId, const std::string& msisdn = "254708374149") {
    // Several tests rely on these values: TransAmount "250.00" is read back as 250, TransTime
    // 20191122063845 as 2019-11-22 06:38:45, and FirstName alone becomes the sender's name. Only
    // the code and the phone number vary between callers.
    return json{{"TransactionType", "Pay Bill"},
                {"TransID", transId},
                {"TransTime", "20191122063845"},
                {"TransAmount", "250.00"},
                {"BusinessShortCode", "600638"},
                {"BillRefNumber", "invoice008"},
                {"InvoiceNumber", ""},
                {"OrgAccountBalance", "49197.00"},
                {"ThirdPartyTransID", ""},
                {"MSISDN", msisdn},
                {"FirstName", "John"},
                {"MiddleName", ""},
                {"LastName", "Doe"}};
  }

  // The platform's callback target: the one place that says what a genuine
  // callback's address carries.
  std::string C2BTarget() const { return "/api/mpesa/c2b?key=" + api_->C2BKey(); }

  // Reads the row from the database rather than through the API. `found` is false when the code
  // has no row, which is how the tests prove that a refused payment left nothing behind.
  testing_support::InboxRow Inbox(const std::string& code) { return testing_support::ReadInboxRow(*db_, code); }
  // The query must name its integer result n, because the value is fetched by that column name.
  int64_t Count(const std::string& sql) { return db_->OpenQuery(sql)->Int("n"); }
  int64_t FraudCount() { return Count("SELECT COUNT(*) AS n FROM fraud_attempts;"); }
};

TEST_F(MpesaEndpointTest, TheC2BCallbackIsRecordedAndAcknowledgedAndARepeatIsADuplicate) {
  auto first = Post(C2BTarget(), DarajaBody("RKTQDM7W6S"));
  ASSERT_EQ(first.status, 200);
  // The body is compared as text, so the order of its members is part of what the test fixes.
  EXPECT_EQ(first.body, R"({"ok":true,"ResultCode":0,"ResultDesc":"Accepted"})");
  testing_support::InboxRow r = Inbox("RKTQDM7W6S");
  ASSERT_TRUE(r.found);
  EXPECT_DOUBLE_EQ(r.amount, 250);
  EXPECT_EQ(r.phone, "254708374149");
  EXPECT_EQ(r.name, "John");
  EXPECT_EQ(r.time, "2019-11-22 06:38:45");
  EXPECT_EQ(r.status, "UNCLAIMED");

  // The repeat still answers HTTP 200. Only ok:false with duplicate:true tells it from the first,
  // so a caller cannot go by the status alone.
  auto repeat = Post(C2BTarget(), DarajaBody("RKTQDM7W6S"));
  ASSERT_EQ(repeat.status, 200);
  EXPECT_EQ(repeat.body, R"({"ok":false,"duplicate":true,)"
                         R"("error":"M-Pesa code RKTQDM7W6S is already recorded in your M-Pesa confirmations."})");
  EXPECT_EQ(Count("SELECT COUNT(*) AS n FROM mpesa_inbox;"), 1);
}

TEST_F(MpesaEndpointTest, BothPathsShareOneHandling) {
  // The same two bodies go to each path, so a difference in handling shows up under the traced
  // path name.
  for (const std::string& path : {std::string("/api/mpesa/incoming"), C2BTarget()}) {
    SCOPED_TRACE(path);
    // Index 11 is the first character after "/api/mpesa/": 'i' for incoming gives QPATH1, 'c' for
    // c2b gives QPATH2. The codes must differ, or the second pass would be refused as a duplicate.
    const std::string code = std::string("QPATH") + (path[11] == 'i' ? "1" : "2");
    auto typed = PostJson(path, {{"txCode", code}, {"phone", "0712 345 678"}, {"amountKES", 80}});
    EXPECT_EQ(typed["ok"], true);
    auto platform = PostJson(path, DarajaBody(code + "X"));
    EXPECT_EQ(platform["ok"], true);
    // The blanks are dropped and the leading 0 becomes the country code: "0712 345 678" is stored
    // as 254712345678.
    EXPECT_EQ(Inbox(code).phone, "254712345678");
    EXPECT_DOUBLE_EQ(Inbox(code + "X").amount, 250);
    // Each payment remembers which way it came in.
    const std::string source = path == C2BTarget() ? "C2B" : "TYPED";
    // The source follows the path, not the shape of the body: a platform-shaped body posted to the
    // typed path still counts as TYPED.
    EXPECT_EQ(db_->InboxSource(code), source);
    EXPECT_EQ(db_->InboxSource(code + "X"), source);
  }
  // A code that was not recorded has an empty source rather than raising an error.
  EXPECT_EQ(db_->InboxSource("QNEVERCAME"), "");
}

TEST_F(MpesaEndpointTest, AHashedMsisdnIsStoredAsNoPhone) {
  auto reply = PostJson(C2BTarget(),
                        DarajaBody("SAB12CD34E", "9f8f60264a92a01d2fe69c38d4d41e0760795e47a187fcc9762d21e1f6ef75f2"));
  EXPECT_EQ(reply["ok"], true);
  // The long hexadecimal value is not kept. The payment is still accepted, with the nine-zero
  // placeholder in place of a number.
  EXPECT_EQ(Inbox("SAB12CD34E").phone, "000000000");

  auto verdict = PostJson("/api/verify-code", {{"mpesaCode", "SAB12CD34E"}});
  // The placeholder also appears in the text the cashier reads. No amount was claimed in this
  // check, so there is nothing to fall short of.
  EXPECT_EQ(verdict["detail"], "Confirmed KES 250.00 from John (+000000000). Safe to issue receipt & release goods.");
}

TEST_F(MpesaEndpointTest, ATypedConfirmationWithoutATimeTakesTheCurrentTime) {
  auto reply =
      Post("/api/mpesa/incoming",
           json{{"txCode", " qtyp3d1 "}, {"phone", "0722 000 111"}, {"senderName", "Achieng"}, {"amountKES", 1450.5}});
  EXPECT_EQ(reply.body, R"({"ok":true,"ResultCode":0,"ResultDesc":"Accepted"})");
  // The code was sent as " qtyp3d1 " and is looked up here trimmed and in capitals, the form in
  // which it is stored.
  testing_support::InboxRow r = Inbox("QTYP3D1");
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.phone, "254722000111");
  EXPECT_EQ(r.name, "Achieng");
  EXPECT_DOUBLE_EQ(r.amount, 1450.5);
  EXPECT_EQ(r.time, "2025-06-02 08:45:10");
}

// A typed time is stored in the one form; one that cannot be read is
// refused and nothing is recorded.
TEST_F(MpesaEndpointTest, ATypedTimeIsStoredInTheOneFormOrRefused) {
  // The rows cover day-first dates with a 24-hour or a 12-hour time, the ISO form with a T, and
  // fourteen digits run together. Seconds that were not typed become 00, and 2:20 pm becomes
  // 14:20:00.
  struct Case {
    const char* code;
    const char* typed;
    const char* stored;  // empty: refused
  } cases[] = {
      {"QTT1", "14/03/2025 10:20", "2025-03-14 10:20:00"},
      {"QTT2", "14/03/2025 2:20 pm", "2025-03-14 14:20:00"},
      {"QTT3", "2025-03-14T10:20:30", "2025-03-14 10:20:30"},
      {"QTT4", "20250314102030", "2025-03-14 10:20:30"},
      {"QTT5", "tomorrow 10am", ""},
  };
  for (const Case& c : cases) {
    const json reply =
        PostJson("/api/mpesa/incoming", json{{"txCode", c.code}, {"amountKES", 100}, {"txTime", c.typed}});
    const testing_support::InboxRow r = Inbox(c.code);
    if (*c.stored) {
      EXPECT_EQ(reply["ok"], true) << c.typed;
      EXPECT_EQ(r.time, c.stored) << c.typed;
    } else {
      EXPECT_EQ(reply["ok"], false) << c.typed;
      // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
      // The text quotes the one refused row, so another refused row would need its own expected
      // message.
      EXPECT_EQ(reply["error"].get<std::string>().rfind("The payment time \"tomorrow 10am\" cannot be read", 0), 0u)
          << reply.dump();
      EXPECT_FALSE(r.found) << c.typed;
    }
  }
  // The platform's callback with a time it cannot mean is not recorded either.
  json body = DarajaBody("RKTQDM7W6T");
  // Digits five and six give month 13, so the value has the right length but names no real date.
  body["TransTime"] = "20191322063845";
  EXPECT_EQ(Post(C2BTarget(), body).Json()["ok"], false);
  EXPECT_FALSE(Inbox("RKTQDM7W6T").found);
}

TEST_F(MpesaEndpointTest, AliasesAndTheirDefaults) {
  // The typed name wins; a typed name of the wrong JSON type counts as absent.
  json body = DarajaBody("TRANSID01");
  // The body now carries both names for the code, the time and the sender. TYPED01 and the typed
  // time win, while senderName 7 is a number, so the name falls back to FirstName.
  body["txCode"] = "TYPED01";
  body["senderName"] = 7;
  body["txTime"] = "2025-06-01 12:00:00";
  EXPECT_EQ(PostJson("/api/mpesa/incoming", body)["ok"], true);
  EXPECT_FALSE(Inbox("TRANSID01").found);
  testing_support::InboxRow r = Inbox("TYPED01");
  EXPECT_EQ(r.name, "John");
  EXPECT_EQ(r.time, "2025-06-01 12:00:00");

  // Neither name given: the sender is "M-Pesa Customer" and the phone none.
  EXPECT_EQ(PostJson("/api/mpesa/incoming", {{"txCode", "QBARE01"}, {"amountKES", 5}})["ok"], true);
  EXPECT_EQ(Inbox("QBARE01").name, "M-Pesa Customer");
  EXPECT_EQ(Inbox("QBARE01").phone, "000000000");
}

TEST_F(MpesaEndpointTest, TheAmountComesFromTransAmountTextElseAmountKES) {
  // Null in either amount column leaves that member out of the request. Text that is no number,
  // such as "1,000.00", falls back to amountKES, 40. "-5" is a number, so it wins over the 40 and
  // is then refused for not being above 0. TransAmount sent as a JSON number counts as absent.
  struct TCase {
    const char* name;
    json transAmount;  // null: absent
    json amountKES;    // null: absent
    double stored;     // 0: refused
  } cases[] = {
      {"decimal text", "250.00", nullptr, 250},
      {"text wins over the number", "99.5", 40, 99.5},
      {"blanks around the text", " 75 ", nullptr, 75},
      {"exponent", "1e3", nullptr, 1000},
      {"thousands separator is not a number", "1,000.00", 40, 40},
      {"comma as decimal separator is not a number", "12,5", 40, 40},
      {"empty text", "", 40, 40},
      {"a word", "two hundred", 40, 40},
      {"infinity text", "inf", 40, 40},
      {"NaN text", "nan", 40, 40},
      {"double sign", "+-5", 40, 40},
      {"JSON number with no amountKES", 250, nullptr, 0},
      {"negative text", "-5", 40, 0},
      {"neither", nullptr, nullptr, 0},
  };
  // Each row gets a code of its own (QAMT0, QAMT1 and so on), so no row can be refused as a
  // duplicate of an earlier one.
  int n = 0;
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string code = "QAMT" + std::to_string(n++);
    json body = {{"TransID", code}, {"MSISDN", "254708374149"}};
    if (!tc.transAmount.is_null()) body["TransAmount"] = tc.transAmount;
    if (!tc.amountKES.is_null()) body["amountKES"] = tc.amountKES;
    auto reply = Post(C2BTarget(), body);
    ASSERT_EQ(reply.status, 200);
    if (tc.stored > 0) {
      EXPECT_EQ(reply.Json()["ok"], true);
      EXPECT_DOUBLE_EQ(Inbox(code).amount, tc.stored);
    } else {
      // A refused amount is answered with status 200 and duplicate:false, so the caller can tell
      // it from a repeated code.
      EXPECT_EQ(reply.body,
                R"({"ok":false,"duplicate":false,"error":"Please enter an M-Pesa amount greater than KES 0."})");
      EXPECT_FALSE(Inbox(code).found);
    }
  }
}

TEST_F(MpesaEndpointTest, VerifyCodeAlwaysAnswersTheFullVerdict) {
  ASSERT_EQ(PostJson(C2BTarget(), DarajaBody("RKTQDM7W6S"))["ok"], true);

  struct TCase {
    const char* name;
    json body;
    const char* reply;
    // How many rows the check should add to fraud_attempts: one for an unknown code or a short
    // payment, none for a verified or an empty one.
    int fraudRows;
  } cases[] = {
      {"fake code",
       {{"mpesaCode", "QFAKE00"}, {"claimedKES", 250}},
       R"({"ok":false,"status":"MISSING","title":"DANGER! CODE NOT FOUND IN M-PESA",)"
       R"("detail":"Code QFAKE00 has NOT arrived on your Shop Till/Paybill. Beware of fake SMS messages!",)"
       R"("actualKES":0.0})",
       1},
      {"code only, no claimed amount",
       {{"mpesaCode", "rktqdm7w6s"}},
       R"({"ok":true,"status":"VERIFIED","title":"VERIFIED GENUINE M-PESA PAYMENT",)"
       R"("detail":"Confirmed KES 250.00 from John (+254708374149). Safe to issue receipt & release goods.",)"
       R"("actualKES":250.0})",
       0},
      {"short payment",
       {{"mpesaCode", "RKTQDM7W6S"}, {"claimedKES", 300}},
       R"({"ok":false,"status":"SHORT","title":"WARNING! CUSTOMER SENT LESS MONEY",)"
       R"("detail":"M-Pesa received KES 250.00 from John (+254708374149), which is SHORT by KES 50.00!",)"
       R"("actualKES":250.0})",
       1},
      {"claimed amount as text counts as absent",
       {{"mpesaCode", "RKTQDM7W6S"}, {"claimedKES", "300"}},
       R"({"ok":true,"status":"VERIFIED","title":"VERIFIED GENUINE M-PESA PAYMENT",)"
       R"("detail":"Confirmed KES 250.00 from John (+254708374149). Safe to issue receipt & release goods.",)"
       R"("actualKES":250.0})",
       0},
      {"no code",
       {{"claimedKES", 300}},
       R"({"ok":false,"status":"EMPTY","title":"Enter M-Pesa Code",)"
       R"("detail":"Please type or scan the customer's M-Pesa confirmation code.","actualKES":0.0})",
       0},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Fraud rows pile up over the loop, so each case is measured against the count just before it.
    // This keeps the cases independent of their order.
    const int64_t before = FraudCount();
    auto reply = Post("/api/verify-code", tc.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, tc.reply);
    EXPECT_EQ(FraudCount(), before + tc.fraudRows);
  }
  // Judging a code leaves the confirmation unclaimed.
  EXPECT_EQ(Inbox("RKTQDM7W6S").status, "UNCLAIMED");
}

TEST_F(MpesaEndpointTest, ACodeAlreadyOnASaleIsBlockedAndLogged) {
  // Writing the sale directly fixes its receipt number and time, which the verdict further down
  // must quote.
  db_->Connection().Exec(
      "INSERT INTO sales (sale_no, customer_name, items_summary, payment_mode, mpesa_code, mpesa_kes, total_kes, "
      "created_at) VALUES ('INV-2025-0042', 'Walk-in', 'Cement', 'M-Pesa', 'QREUSE1', 500, 500, "
      "'2025-06-01 17:03:59');");
  // The confirmation arrives after the sale, covering it within a cent.
  ASSERT_EQ(PostJson("/api/mpesa/incoming", {{"txCode", "QREUSE1"}, {"amountKES", 499.99}})["ok"], true);
  // 499.99 against a sale of 500 is short by 0.01, which still counts as covered: the payment is
  // linked and the sale marked verified.
  EXPECT_EQ(Inbox("QREUSE1").status, "LINKED");
  EXPECT_EQ(db_->OpenQuery("SELECT verified_mpesa AS n FROM sales;")->Int("n"), 1);

  auto verdict = PostJson("/api/verify-code", {{"mpesaCode", "QREUSE1"}, {"claimedKES", 500}});
  EXPECT_EQ(verdict["ok"], false);
  EXPECT_EQ(verdict["status"], "REUSED");
  EXPECT_EQ(verdict["title"], "STOP! DUPLICATE CODE REUSE BLOCKED");
  // The sale time is cut to the minute, not rounded: 17:03:59 is shown as 17:03.
  EXPECT_EQ(verdict["detail"],
            "Code QREUSE1 was ALREADY USED on Receipt INV-2025-0042 (2025-06-01 17:03). Do NOT release goods twice!");
  // The verdict gives 500, not the 499.99 that arrived.
  EXPECT_EQ(verdict["actualKES"], 500.0);
  auto q = db_->OpenQuery("SELECT * FROM fraud_attempts;");
  // Stops here when no row was logged, because the column reads below need a current row.
  ASSERT_FALSE(q->Eof());
  EXPECT_EQ(q->Text("alert_kind"), "DUPLICATE_REUSE");
  EXPECT_DOUBLE_EQ(q->Float("claimed_kes"), 500);
}

TEST_F(MpesaEndpointTest, AReadingRequestRecordsNothing) {
  // The address carries the right key and the body is one a POST would accept, so the method alone
  // causes the 404.
  EXPECT_EQ(HttpCall(port_, "GET", C2BTarget(), DarajaBody("QGET001").dump()).status, 404);
  EXPECT_EQ(HttpCall(port_, "GET", "/api/verify-code", R"({"mpesaCode":"QGET002"})").status, 404);
  EXPECT_FALSE(Inbox("QGET001").found);
  // QGET002 is an unknown code, and a POST check of it would log a fraud row. Zero rows show that
  // the check did not run.
  EXPECT_EQ(FraudCount(), 0);
}

TEST_F(MpesaEndpointTest, CodesWithBlanksAreTheSameCodeOnEveryPath) {
  // The platform's confirmation, the cashier's check and the sale, each with
  // the code written another way.
  ASSERT_EQ(PostJson(C2BTarget(), DarajaBody(" rktq dm7w 6s "))["ok"], true);
  EXPECT_TRUE(Inbox("RKTQDM7W6S").found);
  auto typed = PostJson("/api/mpesa/incoming", {{"txCode", "RKTQ DM7W 6S"}, {"amountKES", 250}});
  // Seen as the same payment although the platform wrote the code in lower case with other blanks.
  EXPECT_EQ(typed["duplicate"], true);

  auto verdict = PostJson("/api/verify-code", {{"mpesaCode", "rktq dm7w 6s"}, {"claimedKES", 250}});
  EXPECT_EQ(verdict["ok"], true);
  EXPECT_EQ(verdict["status"], "VERIFIED");
  // Had the check compared the raw text, it would have found no payment and logged a fake code.
  EXPECT_EQ(FraudCount(), 0);

  // The tab inside the code counts as a blank too; the inbox row becomes LINKED only if the sale
  // finds it under the cleaned code.
  auto sale = PostJson("/api/sale", {{"paymentMode", "M-Pesa"}, {"mpesaKES", 250}, {"mpesaCode", "RKTQ\tDM7W 6S"}});
  ASSERT_EQ(sale["ok"], true) << sale.dump();
  EXPECT_EQ(Inbox("RKTQDM7W6S").status, "LINKED");
}

}  // namespace
