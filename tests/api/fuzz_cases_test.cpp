// Inputs the fuzz targets found to fail, kept so they never fail again.
#include <cfloat>
#include <cmath>
#include <limits>

#include "test_support.h"
#include "ureceipt.h"

using testing_support::ServerTest;

namespace {

// Amounts far beyond a shop's were cut short while being written out, and
// the money text then failed (an exception: the receipt, the snapshot and
// every report that showed the amount answered 500).
TEST(FuzzCases, MoneyTextOfAnyAmountIsWrittenInFull) {
  struct Case {
    double amount;
    const char* text;
  } cases[] = {
      {1e21, "1,000,000,000,000,000,000,000.00"},
      {std::ldexp(1.0, 210),
       "1,645,504,557,321,206,042,154,969,182,557,350,504,982,735,865,633,579,863,348,609,024.00"},
      {-std::ldexp(1.0, 210),
       "-1,645,504,557,321,206,042,154,969,182,557,350,504,982,735,865,633,579,863,348,609,024.00"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(TShopDB::FormatMoney(c.amount), c.text) << c.amount;

  const std::string largest = TShopDB::FormatMoney(DBL_MAX);
  EXPECT_EQ(largest.substr(0, 8), "179,769,");
  EXPECT_EQ(largest.size(), 309u + 102u + 3u);  // 309 digits, 102 commas, ".00"
  EXPECT_EQ(largest.substr(largest.size() - 14), "124,858,368.00");
}

// Amounts in words converted a whole part beyond the 64-bit range to an
// integer (undefined behaviour).
TEST(FuzzCases, AmountsBeyondWordsReadAsZero) {
  EXPECT_EQ(TShopDB::AmountInWords(2.83628e300), "Kenya Shillings Zero Only");
  EXPECT_EQ(TShopDB::AmountInWords(-1e19), "Kenya Shillings Zero Only");
  EXPECT_EQ(TShopDB::AmountInWords(1e18), "Kenya Shillings One Million Million Million Only");
}

TEST(FuzzCases, AThermalReceiptOfAnyAmountIsLaidOut) {
  TShopSettings settings;
  settings.shopName = "\"\\\x1d\\%\\\xff\x1d\\\"\\\x01";
  TSaleRecord sale;
  sale.sale_no = "INV-2025-0001";
  sale.total_kes = 1e300;
  sale.cash_kes = std::numeric_limits<double>::infinity();
  sale.mpesa_kes = std::numeric_limits<double>::quiet_NaN();
  sale.vatable_kes = -DBL_MAX;
  sale.vat_kes = 1e61;
  std::string receipt;
  ASSERT_NO_THROW(receipt = TReceiptFormatter::ThermalReceipt(sale, settings));
  EXPECT_EQ(receipt.substr(receipt.size() - 2), "\r\n");
  EXPECT_NE(receipt.find("inf\r\n"), std::string::npos);
  ASSERT_NO_THROW(TReceiptFormatter::ReceiptHtml(sale, settings));
}

using FuzzServerCases = ServerTest;

// One typed confirmation of an absurd amount made the state snapshot fail
// for good: the interface could no longer load.
TEST_F(FuzzServerCases, AHugeConfirmationLeavesTheSnapshotReadable) {
  // Such an amount is refused today...
  auto added = Post("/api/mpesa/incoming", std::string(R"({"txCode":"QBIG1","amountKES":1e300})"));
  ASSERT_EQ(added.status, 200);
  EXPECT_EQ(added.Json()["error"], "M-Pesa amount cannot be more than KES 1,000,000,000.00.");
  // ...but a ledger an older version filled may hold one.
  db_->Connection().Exec(
      "INSERT INTO mpesa_inbox (tx_code, sender_phone, sender_name, amount_kes, tx_time) "
      "VALUES ('QBIG1', '000000000', 'M-Pesa Customer', 1e300, '2025-01-01 10:00:00');");
  auto state = Get("/api/state");
  EXPECT_EQ(state.status, 200) << state.body.substr(0, 200);
  auto verdict = PostJson("/api/verify-code", {{"mpesaCode", "QBIG1"}});
  EXPECT_EQ(verdict["status"], "VERIFIED");
}

}  // namespace
