// A prompt's payment is recorded under its checkout id before its receipt
// is known; the same money arriving again under the receipt pays that sale
// and no other.
#include <gtest/gtest.h>

#include "clock.h"
#include "payment_sources.h"
#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;

namespace {

// Fixture for payments that arrive twice, once under a checkout id and once under a receipt.
// PaidPromptSale plays the prompt's side and Arrive the receipt's; Inbox and PromptReceipt then
// show how the two were paired.
class PaidPromptTest : public LedgerTest {
 protected:
  PinnedClock clock_{2025, 3, 9, 14, 5, 33};

  // Moves the pinned clock within the same day. AddPromptPayment is given no time, so a prompt
  // counts as paid at whatever the clock shows.
  void At(int hour, int minute) { platform::PinClock(platform::MakeLocalTime(2025, 3, 9, hour, minute, 0)); }

  // A prompt seen paid and its sale recorded through the gate; the sale's
  // number.
  std::string PaidPromptSale(const std::string& checkoutId, const std::string& phone, double amount) {
    // The empty receipt argument means the receipt is not known yet, so the payment is kept under
    // its checkout id.
    bool duplicate = false;
    std::string error;
    EXPECT_TRUE(db_->AddPromptPayment(checkoutId, "", phone, amount, duplicate, error)) << error;
    // The inbox holds the id in normalised form, ws_CO_first as WS_CO_FIRST, and the sale has to
    // be made with that form.
    return Sale(db_->NormaliseCode(checkoutId), amount);
  }

  std::string Sale(const std::string& code, double amount) {
    TSaleRecord sale;
    std::string error;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed sale is reported
    // here and the test runs on.
    EXPECT_TRUE(db_->CreateSale(0, 1, "Sugar 2kg", "", "M-Pesa", code, 0, amount, 16, "", "", true, sale, error))
        << error;
    return sale.sale_no;
  }

  // Gives back just the result of AddInbox: a duplicate and a refusal both come out as false.
  bool Arrive(const std::string& code, const std::string& phone, double amount, const std::string& time,
              const char* source = ledger::kSourceC2B) {
    bool duplicate = false;
    std::string error;
    return db_->AddInbox(code, phone, "JANE WANJIKU", amount, time, duplicate, error, source);
  }

  testing_support::InboxRow Inbox(const std::string& code) { return testing_support::ReadInboxRow(*db_, code); }

  std::string PromptReceipt(const std::string& checkoutId) {
    auto q = db_->NewQuery("SELECT receipt_code FROM stk_paid_prompts WHERE checkout_id = :id;");
    q->BindText(":id", checkoutId);
    q->Open();
    // Tells a prompt that was not recorded, (none), from one still waiting for its receipt, which
    // has empty text.
    return q->Eof() ? "(none)" : q->Text("receipt_code");
  }

  int64_t FraudCount() { return db_->OpenQuery("SELECT COUNT(*) AS n FROM fraud_attempts;")->Int("n"); }
};

TEST_F(PaidPromptTest, TheReceiptArrivingLaterIsLinkedToThePromptsSaleAndPaysNoOther) {
  const std::string saleNo = PaidPromptSale("ws_CO_13012021093521236557", "0712345678", 500);
  ASSERT_FALSE(saleNo.empty());
  EXPECT_EQ(Inbox("WS_CO_13012021093521236557").linked, saleNo);

  // 37 seconds after the prompt, with the same amount. The prompt's 0712345678 and this
  // 254712345678 are one number once normalised.
  ASSERT_TRUE(Arrive("NLJ7RT61SV", "254712345678", 500, "2025-03-09 14:06:10"));
  EXPECT_EQ(Inbox("NLJ7RT61SV").status, "LINKED");
  EXPECT_EQ(Inbox("NLJ7RT61SV").linked, saleNo);
  EXPECT_EQ(PromptReceipt("WS_CO_13012021093521236557"), "NLJ7RT61SV");

  std::string status, title, detail;
  double actual = 0;
  const int64_t fraudBefore = FraudCount();
  // The receipt itself was not typed on any sale; it is refused because it was linked to the
  // prompt's sale on arrival.
  EXPECT_FALSE(db_->VerifyCode("nlj7 rt61 sv", 500, true, status, title, detail, actual));
  EXPECT_EQ(status, "REUSED");
  EXPECT_NE(detail.find(saleNo), std::string::npos) << detail;
  EXPECT_EQ(FraudCount(), fraudBefore + 1);

  TSaleRecord second;
  std::string error;
  EXPECT_FALSE(db_->CreateSale(0, 1, "Rice", "", "M-Pesa", "NLJ7RT61SV", 0, 500, 16, "", "", true, second, error));
  EXPECT_NE(error.find("ALREADY"), std::string::npos) << error;
  // The refused sale leaves a fraud row of its own, on top of the one from VerifyCode.
  EXPECT_EQ(FraudCount(), fraudBefore + 2);
}

TEST_F(PaidPromptTest, OnlyAPaymentOfTheSameAmountPhoneAndTimeIsThePromptsMoney) {
  // Each case has a prompt of its own amount, paid at 14:05:33.
  const std::string hashed(64, 'c');
  // A masked phone must agree in the digits it shows, so 2547***678 fits and 2547***679 does not;
  // a hashed or empty phone leaves amount and time to decide. On time, 14 min 27 s after the
  // prompt and 9 min 33 s before it still match, while 34 min 27 s after and 15 min 33 s before do
  // not.
  struct Case {
    const char* phone;
    double delta;  // the payment's amount less the prompt's
    const char* time;
    const char* source;
    bool linked;
  } cases[] = {
      {"254712345678", 0, "2025-03-09 14:06:10", ledger::kSourceC2B, true},
      {"2547***678", 0, "2025-03-09 14:20:00", ledger::kSourceSms, true},
      {"0712***678", 0, "2025-03-09 13:56:00", ledger::kSourcePull, true},
      {hashed.c_str(), 0, "2025-03-09 14:06:00", ledger::kSourceC2B, true},
      {"", 0, "2025-03-09 14:06:00", ledger::kSourceTyped, true},
      {"254712345678", 0.01, "2025-03-09 14:06:10", ledger::kSourceC2B, false},
      {"254712345678", -1, "2025-03-09 14:06:10", ledger::kSourceC2B, false},
      {"254722000111", 0, "2025-03-09 14:06:10", ledger::kSourceC2B, false},
      {"2547***679", 0, "2025-03-09 14:06:10", ledger::kSourceSms, false},
      {"254712345678", 0, "2025-03-09 14:40:00", ledger::kSourcePull, false},
      {"254712345678", 0, "2025-03-09 13:50:00", ledger::kSourceStatement, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Amounts lie 10 apart and no delta exceeds 1, so a prompt left unpaired by one case cannot
    // match the payment of another.
    const double amount = 100 + 10 * i;
    const std::string id = "ws_CO_case" + std::to_string(i);
    const std::string code = "QKC" + std::to_string(1000000 + i);
    const std::string saleNo = PaidPromptSale(id, "0712345678", amount);
    ASSERT_TRUE(Arrive(code, c.phone, amount + c.delta, c.time, c.source)) << code;
    const auto row = Inbox(code);
    EXPECT_EQ(row.status, c.linked ? "LINKED" : "UNCLAIMED") << "case " << i << " " << c.phone;
    EXPECT_EQ(row.linked, c.linked ? saleNo : "") << "case " << i;
    EXPECT_EQ(PromptReceipt(db_->NormaliseCode(id)), c.linked ? code : "") << "case " << i;
    ++i;
  }
}

TEST_F(PaidPromptTest, TwoPromptsOfTheSameAmountAndPhoneTakeOnePaymentEach) {
  const std::string first = PaidPromptSale("ws_CO_first", "0712345678", 250);
  // Gives the second prompt a later paid time, 14:08 against 14:05:33, so each receipt has a
  // nearest prompt.
  At(14, 8);
  const std::string second = PaidPromptSale("ws_CO_second", "0712345678", 250);
  ASSERT_NE(first, second);

  ASSERT_TRUE(Arrive("QKA0000001", "254712345678", 250, "2025-03-09 14:06:00"));
  ASSERT_TRUE(Arrive("QKA0000002", "254712345678", 250, "2025-03-09 14:09:00"));
  // Amount, phone and time would fit, but both prompts already have their receipt, so this is new
  // money and stays free for a sale.
  ASSERT_TRUE(Arrive("QKA0000003", "254712345678", 250, "2025-03-09 14:10:00"));
  EXPECT_EQ(Inbox("QKA0000001").linked, first);
  EXPECT_EQ(Inbox("QKA0000002").linked, second);
  EXPECT_EQ(Inbox("QKA0000003").status, "UNCLAIMED");
  // A receipt already recorded is a duplicate, not a second match.
  EXPECT_FALSE(Arrive("qka0000001", "254712345678", 250, "2025-03-09 14:06:00"));
}

TEST_F(PaidPromptTest, AReceiptThatCameFirstGoesWithThePromptsSale) {
  // No prompt exists yet, so the receipt waits as UNCLAIMED until the prompt's payment is recorded
  // and its sale made.
  ASSERT_TRUE(Arrive("QKB0000001", "254712345678", 300, "2025-03-09 14:05:00"));
  EXPECT_EQ(Inbox("QKB0000001").status, "UNCLAIMED");
  const std::string saleNo = PaidPromptSale("ws_CO_late", "0712345678", 300);
  EXPECT_EQ(Inbox("QKB0000001").status, "LINKED");
  EXPECT_EQ(Inbox("QKB0000001").linked, saleNo);

  // The receipt paid a sale at the counter before the prompt was seen paid:
  // the prompt's payment goes with that sale and pays no second one.
  ASSERT_TRUE(Arrive("QKB0000002", "254733000444", 450, "2025-03-09 14:05:00"));
  const std::string typed = Sale("QKB0000002", 450);
  bool duplicate = false;
  std::string error;
  ASSERT_TRUE(db_->AddPromptPayment("ws_CO_after", "", "0733000444", 450, duplicate, error)) << error;
  EXPECT_EQ(Inbox("WS_CO_AFTER").linked, typed);
  TSaleRecord sale;
  // The checkout id was linked to the counter sale as soon as it was recorded, so it cannot pay
  // for a second one.
  EXPECT_FALSE(db_->CreateSale(0, 1, "Oil", "", "M-Pesa", "WS_CO_AFTER", 0, 450, 16, "", "", true, sale, error));
}

TEST_F(PaidPromptTest, APromptWithoutItsSaleStillPairsWithItsReceipt) {
  bool duplicate = false;
  std::string error;
  ASSERT_TRUE(db_->AddPromptPayment("ws_CO_nosale", "", "0712345678", 700, duplicate, error)) << error;
  ASSERT_TRUE(Arrive("QKD0000001", "2547***678", 700, "2025-03-09 14:07:00", ledger::kSourceSms));
  // Pairing alone claims nothing: with no sale on either side, the receipt can still be used.
  EXPECT_EQ(Inbox("QKD0000001").status, "UNCLAIMED");
  // Whichever of the two then pays a sale takes the other with it.
  const std::string saleNo = Sale("QKD0000001", 700);
  EXPECT_EQ(Inbox("WS_CO_NOSALE").linked, saleNo);
  TSaleRecord sale;
  EXPECT_FALSE(db_->CreateSale(0, 1, "Oil", "", "M-Pesa", "WS_CO_NOSALE", 0, 700, 16, "", "", true, sale, error));
}

// The prompt's money is in the inbox twice, so a void may free just one of the rows. The receipt
// becomes UNCLAIMED, while the checkout id stays linked to the voided sale and is refused for
// another.
TEST_F(PaidPromptTest, AVoidFreesThePromptsMoneyOnce) {
  const std::string saleNo = PaidPromptSale("ws_CO_void", "0712345678", 800);
  ASSERT_TRUE(Arrive("QKE0000001", "254712345678", 800, "2025-03-09 14:06:00"));
  TSaleRecord voided;
  std::string error;
  ASSERT_TRUE(db_->VoidSale(saleNo, "Wrong item", "owner", voided, error)) << error;
  EXPECT_EQ(Inbox("QKE0000001").status, "UNCLAIMED");
  EXPECT_EQ(Inbox("WS_CO_VOID").linked, saleNo);
  const std::string corrected = Sale("QKE0000001", 800);
  TSaleRecord sale;
  EXPECT_FALSE(db_->CreateSale(0, 1, "Oil", "", "M-Pesa", "WS_CO_VOID", 0, 800, 16, "", "", true, sale, error));
  EXPECT_FALSE(corrected.empty());
}

TEST_F(PaidPromptTest, APromptKeptUnderANamedReceiptIsItsOwnPair) {
  bool duplicate = false;
  std::string error;
  // With the receipt given, the payment is kept under QKF0000001, and the same code arriving later
  // is a plain duplicate.
  ASSERT_TRUE(db_->AddPromptPayment("ws_CO_named", "QKF0000001", "0712345678", 900, duplicate, error)) << error;
  const std::string saleNo = Sale("QKF0000001", 900);
  EXPECT_FALSE(Arrive("QKF0000001", "254712345678", 900, "2025-03-09 14:06:00"));
  ASSERT_TRUE(Arrive("QKF0000002", "254712345678", 900, "2025-03-09 14:06:00"));
  // Same amount, phone and time, but the prompt already has its receipt, so this one is a separate
  // payment.
  EXPECT_EQ(Inbox("QKF0000002").status, "UNCLAIMED");
  EXPECT_EQ(PromptReceipt("WS_CO_NAMED"), "QKF0000001");
}

}  // namespace
