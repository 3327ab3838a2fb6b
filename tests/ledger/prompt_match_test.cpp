// Whether a payment arriving under its receipt may be a paid prompt's money:
// the phone as each way of arrival shows it, and the time window.
#include "prompt_match.h"

#include <gtest/gtest.h>

namespace {

TEST(PromptMatch, ThePaymentPhoneFitsThePromptPhone) {
  const std::string prompt = "254712345678";
  const std::string hashed(64, 'a');
  struct Case {
    const char* payment;
    bool fits;
  } cases[] = {
      {"254712345678", true},
      {"0712345678", true},
      {"+254 712 345 678", true},
      {"", true},
      {"000000000", true},
      {"254722000111", false},
      {"0712345679", false},
      {"2547***678", true},
      {"0712***678", true},
      {"2547 ***** 678", true},
      {"25471234xxx", true},
      {"2547***679", false},
      {"0722***678", false},
      {"254712345678***", false},
      {"***", true},
      {"2547*1*678", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ledger::PromptPhoneMatches(prompt, c.payment), c.fits) << c.payment;
  EXPECT_TRUE(ledger::PromptPhoneMatches(prompt, hashed));
  // Without a digit there is no phone to compare either.
  EXPECT_TRUE(ledger::PromptPhoneMatches(prompt, "N/A"));
  EXPECT_FALSE(ledger::PromptPhoneMatches(prompt, "phone 0722 000 111"));
}

TEST(PromptMatch, ThePaymentTimeFallsInTheWindow) {
  const std::string paid = "2025-03-09 23:55:00";
  struct Case {
    const char* payment;
    bool fits;
  } cases[] = {
      {"2025-03-09 23:55:00", true}, {"2025-03-09 23:45:00", true},  {"2025-03-09 23:44:59", false},
      {"2025-03-10 00:25:00", true}, {"2025-03-10 00:25:01", false}, {"2025-03-08 23:55:00", false},
      {"2025-03-10 00:00:00", true}, {"not a time", false},          {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ledger::PromptTimeMatches(paid, c.payment), c.fits) << c.payment;
  EXPECT_FALSE(ledger::PromptTimeMatches("yesterday", paid));
  // Across the end of a month and of a leap February.
  EXPECT_TRUE(ledger::PromptTimeMatches("2024-02-29 23:50:00", "2024-03-01 00:10:00"));
  EXPECT_FALSE(ledger::PromptTimeMatches("2024-02-29 23:50:00", "2024-03-01 00:30:00"));
}

}  // namespace
