/*
 * Checks how the ledger turns amounts into shilling text and words, brings phone numbers to one
 * form, and picks the next sale and item numbers. The formatting helpers are called on TShopDB
 * without a database, mostly through tables whose failure message prints the input. The locale
 * test changes state shared by the whole process, so it puts the locale and LOCPATH back before it
 * compares anything. The numbering test needs the fixture's database and a pinned clock, because a
 * sale number carries the year.
 */
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "paths.h"
#include "test_support.h"

using testing_support::LedgerTest;
using testing_support::PinnedClock;
using testing_support::TempFolder;

namespace {

TEST(Money, FormatKES) {
  struct Case {
    double amount;
    const char* text;
  } cases[] = {
      {0, "KES 0.00"},           {1234.5, "KES 1,234.50"}, {2000000.5, "KES 2,000,000.50"}, {-1234.5, "KES -1,234.50"},
      {999.999, "KES 1,000.00"}, {100, "KES 100.00"},      {123456.78, "KES 123,456.78"},   {-0.001, "KES 0.00"},
  };
  // Rounding to cents decides both the grouping and the sign: 999.999 gains a thousands comma as
  // 1,000.00, and -0.001 loses its minus as 0.00.
  for (const Case& c : cases) EXPECT_EQ(TShopDB::FormatKES(c.amount), c.text) << c.amount;
}

// The desktop window's toolkit sets the user's locale while the server is
// already answering; money text must not follow it.
TEST(Money, FormatKESIgnoresTheProcessLocale) {
  TempFolder folder;
  // A locale whose decimal mark is a comma, made for this test alone.
  ASSERT_TRUE(platform::WriteWholeFile(folder.Path() + "comma.src",
                                       "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                       "grouping 3;3\nEND LC_NUMERIC\n"));
  const std::string command = "localedef -c -f ANSI_X3.4-1968 -i '" + folder.Path() + "comma.src' '" + folder.Path() +
                              "tendaro_comma' >/dev/null 2>&1";
  // A result of -1 means no child process could be run. A missing or failing localedef gives
  // another status and shows up below, when setlocale returns null.
  if (std::system(command.c_str()) == -1) GTEST_SKIP() << "localedef cannot run";
  setenv("LOCPATH", folder.Path().c_str(), 1);
  if (!std::setlocale(LC_NUMERIC, "tendaro_comma")) {
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no locale could be made here";
  }
  char printed[32];
  // snprintf follows LC_NUMERIC, so this is the control: unless it prints a comma, the FormatKES
  // result proves nothing.
  std::snprintf(printed, sizeof printed, "%.2f", 1234.5);
  const std::string formatted = TShopDB::FormatKES(1234.5);
  const std::string words = TShopDB::AmountInWords(20.05);
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_STREQ(printed, "1234,50");  // the locale is in force
  EXPECT_EQ(formatted, "KES 1,234.50");
  EXPECT_EQ(words, "Kenya Shillings Twenty and 5/100 Only");
}

TEST(Money, WordsBelowThousand) {
  struct Case {
    int n;
    const char* words;
  } cases[] = {{0, ""},
               {5, "Five"},
               {19, "Nineteen"},
               {21, "Twenty-One"},
               {40, "Forty"},
               {100, "One Hundred"},
               {115, "One Hundred Fifteen"},
               {999, "Nine Hundred Ninety-Nine"}};
  for (const Case& c : cases) EXPECT_EQ(TShopDB::WordsBelowThousand(c.n), c.words) << c.n;
}

TEST(Money, AmountInWords) {
  struct Case {
    double amount;
    const char* words;
  } cases[] = {
      {0, "Kenya Shillings Zero Only"},
      {-250, "Kenya Shillings Zero Only"},
      {1500, "Kenya Shillings One Thousand Five Hundred Only"},
      {2000345.5, "Kenya Shillings Two Million Three Hundred Forty-Five and 50/100 Only"},
      {0.5, "Kenya Shillings Zero and 50/100 Only"},
      {100 * 1.16, "Kenya Shillings One Hundred Sixteen Only"},
      {1000000, "Kenya Shillings One Million Only"},
      {1005, "Kenya Shillings One Thousand Five Only"},
      {20.05, "Kenya Shillings Twenty and 5/100 Only"},
      {99.999, "Kenya Shillings One Hundred Only"},
  };
  // 100 * 1.16 lands just under 116 in binary floating point, so dropping the fraction would read
  // One Hundred Fifteen and 99/100 or less. Negative amounts read as zero.
  for (const Case& c : cases) EXPECT_EQ(TShopDB::AmountInWords(c.amount), c.words) << c.amount;
}

TEST(Money, NormalisePhone) {
  struct Case {
    const char* given;
    const char* normal;
  } cases[] = {
      {"", ""},
      {"0712 345 678", "254712345678"},
      {"712345678", "254712345678"},
      {"+254 712-345-678", "254712345678"},
      {"0112345678", "254112345678"},
      {"812345678", "812345678"},
      {"254712345678", "254712345678"},
      {"(0)7-12", "0712"},
  };
  // The 254 prefix goes on nine digits that start with 7 or 1, after a leading 0 is dropped.
  // 812345678 and the four digits 0712 fit neither pattern and keep their digits.
  for (const Case& c : cases) EXPECT_EQ(TShopDB::NormalisePhone(c.given), c.normal) << c.given;
}

using Numbering = LedgerTest;

TEST_F(Numbering, SaleAndItemNumbersFollowTheHighestId) {
  PinnedClock clock(2026, 3, 1);
  EXPECT_EQ(db_->NextSaleNo(), "INV-2026-0001");
  EXPECT_EQ(db_->NextItemCode(), "ITM-0001");
  db_->Connection().Exec(
      "INSERT INTO sales (id, sale_no, customer_name, items_summary, payment_mode, total_kes, created_at) "
      "VALUES (41, 'INV-2025-0041', 'a', 'b', 'Cash', 1, '2025-12-31 23:59:00');");
  // The year comes from the clock and the count from the rows, so 41 issued in 2025 is followed by
  // 0042 in 2026, with no restart at New Year.
  EXPECT_EQ(db_->NextSaleNo(), "INV-2026-0042");
  db_->Connection().Exec(
      "INSERT INTO sales (id, sale_no, customer_name, items_summary, payment_mode, total_kes, created_at) "
      "VALUES (12344, 'INV-2026-12344', 'a', 'b', 'Cash', 1, 't');");
  EXPECT_EQ(db_->NextSaleNo(), "INV-2026-12345");
}

}  // namespace
