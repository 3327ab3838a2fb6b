// The till's confirmation SMS read as a payment: the forms the platform has
// used over the years, with their blanks and line breaks as they come, and
// the messages that must never become a payment.
#include "sms_confirmation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ledger::ReadTillSms;
using ledger::TSmsVerdict;

// The table pairs each wording with the fields it must yield. Dates are day first with a two-digit
// year in the 2000s, so 6/7/11 is 6 July 2011. Hours go to the 24-hour clock: 11:03 PM is 23:03,
// 12:15 AM is 00:15 and 12:00 PM stays 12:00. A code in small letters comes back in capitals. The
// account ends where the balance sentence begins, so "IPN Test New Utility balance" yields "IPN
// Test".
TEST(TillSms, ReadsEveryFormOfTheMerchantsConfirmation) {
  // In these cases a full number goes in phone and a masked one in masked, with the other left
  // empty, so a partly hidden number is never mistaken for one that can be dialled. An empty name
  // or account means that the message gave none.
  struct Case {
    const char* what;
    const char* text;
    const char* code;
    double amount;
    const char* phone;
    const char* masked;
    const char* name;
    const char* time;
    const char* account;
  } cases[] = {
      {"till, 2014: no blank after the stop or before the amount or balance",
       "AA64SF914 Confirmed.on 17/2/14 at 12:02 PMKsh33,950.00 received from 254711000226 MARK ADAMS.New Account "
       "balance is Ksh2,550.00",
       "AA64SF914", 33950, "254711000226", "", "MARK ADAMS", "2014-02-17 12:02:00", ""},
      {"till, 2026: balance without commas, the transaction cost after it",
       "UGFMXB3GR6 Confirmed.on 15/7/26 at 1:06 PMKsh20.00 received from 254700000000 JANE ONYANGO. New Account "
       "balance is Ksh1300.22. Transaction cost, Ksh0.00.",
       "UGFMXB3GR6", 20, "254700000000", "", "JANE ONYANGO", "2026-07-15 13:06:00", ""},
      {"paybill, 2015: name before the number, two blanks, an account of two words",
       "JGU0SWAWMQ Confirmed. on 30/7/15 at 11:03 PM Ksh50.00 received from ANTHONY KAMAU 254711000438.  Account "
       "Number IPN Test New Utility balance is Ksh41,614.00",
       "JGU0SWAWMQ", 50, "254711000438", "", "ANTHONY KAMAU", "2015-07-30 23:03:00", "IPN Test"},
      {"paybill, 2011: the account right after the stop",
       "BM46ST941 Confirmed.on 6/7/11 at 10:49 PM Ksh8,723.00 received from RONALD OTIENO 254711000067.Account "
       "Number 5FML59-01 New Utility balance is Ksh6,375,223.00",
       "BM46ST941", 8723, "254711000067", "", "RONALD OTIENO", "2011-07-06 22:49:00", "5FML59-01"},
      {"paybill, 2011, on several lines, whole shillings",
       "BH45UU225 Confirmed.\non 5/4/11 at 2:45 PM\nKsh950 received from BORIS BECKER 254711000002.\nAccount Number "
       "0700000021\nNew Utility balance is Ksh50,802",
       "BH45UU225", 950, "254711000002", "", "BORIS BECKER", "2011-04-05 14:45:00", "0700000021"},
      {"till, masked number with stars",
       "UD27AB3CD4 Confirmed.on 2/4/26 at 9:05 AMKsh1,250.00 received from 0722***678 JOHN DOE. New Account balance "
       "is Ksh15,430.00. Transaction cost, Ksh0.00.",
       "UD27AB3CD4", 1250, "", "0722***678", "JOHN DOE", "2026-04-02 09:05:00", ""},
      {"till, masked with X, KES in capitals, CR LF line breaks, midnight hour",
       "ULF1AB2CD3 Confirmed.\r\non 15/12/26 at 12:15 AM\r\nKES 700 received from 0722XXXXXX MARY W. New Account "
       "balance is KES 9,000.00",
       "ULF1AB2CD3", 700, "", "0722XXXXXX", "MARY W", "2026-12-15 00:15:00", ""},
      {"till, number in the 07 form, a code in small letters, KSH, noon",
       "ulf2zz9yx1 Confirmed. on 15/12/26 at 12:00 PM KSH1,000,000.50 received from 0711000111 PETER NJOROGE. New "
       "Account balance is Ksh1.00",
       "ULF2ZZ9YX1", 1000000.50, "0711000111", "", "PETER NJOROGE", "2026-12-15 12:00:00", ""},
      {"paybill with an empty account and a four-digit year",
       "ULF3AA1BB2 Confirmed. on 15/12/2026 at 8:30 am Ksh75.50 received from ALI HASSAN 254722000999. Account "
       "Number New Utility balance is Ksh100.00",
       "ULF3AA1BB2", 75.5, "254722000999", "", "ALI HASSAN", "2026-12-15 08:30:00", ""},
      {"a payer the message names only by number",
       "ULF4CC3DD4 Confirmed.on 15/12/26 at 3:07 PMKsh10.00 received "
       "from 254733000444.New Account balance is Ksh10.00",
       "ULF4CC3DD4", 10, "254733000444", "", "", "2026-12-15 15:07:00", ""},
  };
  for (const Case& c : cases) {
    // Adds the case's description to any failure below, since the checks themselves do not say
    // which message was being read.
    SCOPED_TRACE(c.what);
    const ledger::TSmsReading reading = ReadTillSms("MPESA", c.text);
    // The fields mean something only for a payment, so a wrong verdict stops the test here and
    // prints the parser's own reason.
    ASSERT_EQ(reading.verdict, TSmsVerdict::kPayment) << reading.reason;
    EXPECT_EQ(reading.payment.code, c.code);
    // The amount is a double, so it is compared with a tolerance far smaller than a cent. It is
    // the sum received, with its commas removed, and not the balance that follows: 33,950.00 must
    // give 33950.
    EXPECT_NEAR(reading.payment.amount, c.amount, 1e-9);
    EXPECT_EQ(reading.payment.phone, c.phone);
    EXPECT_EQ(reading.payment.maskedPhone, c.masked);
    EXPECT_EQ(reading.payment.name, c.name);
    EXPECT_EQ(reading.payment.time, c.time);
    EXPECT_EQ(reading.payment.account, c.account);
  }
}

// One valid text is used for every sender, so only the sender's name can change the verdict.
TEST(TillSms, OnlyTheMpesaSenderCounts) {
  const char* text =
      "ULF5EE5FF6 Confirmed.on 15/12/26 at 1:06 PMKsh20.00 received from 254700000000 JANE ONYANGO. New Account "
      "balance is Ksh1300.22.";
  // Outer blanks and case do not matter, and the hyphenated spelling is accepted as well.
  for (const char* sender : {"MPESA", "M-PESA", " mpesa "})
    EXPECT_EQ(ReadTillSms(sender, text).verdict, TSmsVerdict::kPayment) << sender;
  // The name must match as a whole. MPESA2 and "MPESA." begin correctly and are still refused, as
  // are an empty sender and ordinary phone numbers, however genuine the text looks.
  for (const char* sender : {"", "+254711000111", "0711000111", "MPESA2", "M PESA", "Safaricom", "MPESA."})
    EXPECT_EQ(ReadTillSms(sender, text).verdict, TSmsVerdict::kOtherSender) << "[" << sender << "]";
}

// Two kinds of refusal are kept apart: kCustomerSide for messages about someone's own M-PESA or
// business balance, and kNotUnderstood for texts that do not fit the till's form. One
// customer-side case copies the merchant's opening word for word, so the parser cannot decide from
// the head alone and has to read on to the balance sentence.
TEST(TillSms, RefusesWhatIsNotTheTillsOwnConfirmation) {
  // The malformed cases change one detail each. 31/2/26 must not roll over into March, 13:06 PM
  // must not be taken as a 24-hour time, and Ksh2,00.00 must not be read as 200 by simply dropping
  // the comma. ULF8LL1 has seven characters, where the codes accepted above have nine or ten.
  struct Case {
    const char* what;
    const char* text;
    TSmsVerdict verdict;
  } cases[] = {
      {"the customer's payment to a till",
       "ULF6GG7HH8 Confirmed. Ksh500.00 paid to MAMA NJERI SHOP. on 15/12/26 at 2:10 PM.New M-PESA balance is "
       "Ksh1,200.00. Transaction cost, Ksh0.00.",
       TSmsVerdict::kCustomerSide},
      {"the customer's payment to a person",
       "ULF6GG7HH9 Confirmed. Ksh500.00 sent to JOHN DOE 0722000111 on 15/12/26 at 2:10 PM. New M-PESA balance is "
       "Ksh1,200.00.",
       TSmsVerdict::kCustomerSide},
      {"a person-to-person receipt that copies the merchant's head",
       "ULF7JJ1KK2 Confirmed.on 15/12/26 at 1:06 PMKsh900.00 received from 254700000000 JANE ONYANGO. You have "
       "received it. New M-PESA balance is Ksh900.00",
       TSmsVerdict::kCustomerSide},
      {"a pochi receipt",
       "ULF7JJ1KK3 Confirmed.You have received Ksh300.00 from JANE ONYANGO 0700000000 on 15/12/26 at 1:06 PM New "
       "business balance is Ksh300.00",
       TSmsVerdict::kCustomerSide},
      {"an advertisement", "Dial *334# to get M-PESA Global. T&Cs apply.", TSmsVerdict::kNotUnderstood},
      {"no balance line after the payer",
       "ULF8LL1MM2 Confirmed.on 15/12/26 at 1:06 PMKsh20.00 received from 254700000000 JANE ONYANGO",
       TSmsVerdict::kNotUnderstood},
      {"a date that does not exist",
       "ULF8LL1MM3 Confirmed.on 31/2/26 at 1:06 PMKsh20.00 received from 254700000000 JANE. New Account balance is "
       "Ksh1.00",
       TSmsVerdict::kNotUnderstood},
      {"an hour past twelve",
       "ULF8LL1MM4 Confirmed.on 1/2/26 at 13:06 PMKsh20.00 received from 254700000000 JANE. New Account balance is "
       "Ksh1.00",
       TSmsVerdict::kNotUnderstood},
      {"commas out of place in the amount",
       "ULF8LL1MM5 Confirmed.on 1/2/26 at 1:06 PMKsh2,00.00 received from 254700000000 JANE. New Account balance "
       "is Ksh1.00",
       TSmsVerdict::kNotUnderstood},
      {"a zero amount",
       "ULF8LL1MM6 Confirmed.on 1/2/26 at 1:06 PMKsh0.00 received from 254700000000 JANE. New Account balance is "
       "Ksh1.00",
       TSmsVerdict::kNotUnderstood},
      {"a code too short",
       "ULF8LL1 Confirmed.on 1/2/26 at 1:06 PMKsh20.00 received from 254700000000 JANE. New "
       "Account balance is Ksh1.00",
       TSmsVerdict::kNotUnderstood},
      {"nobody named as the payer",
       "ULF8LL1MM7 Confirmed.on 1/2/26 at 1:06 PMKsh20.00 received from . New Account balance is Ksh1.00",
       TSmsVerdict::kNotUnderstood},
      {"an empty text", "", TSmsVerdict::kNotUnderstood},
  };
  for (const Case& c : cases) {
    const ledger::TSmsReading reading = ReadTillSms("MPESA", c.text);
    EXPECT_EQ(reading.verdict, c.verdict) << c.what;
    // Each refusal has to say why, including the one for an empty text.
    EXPECT_FALSE(reading.reason.empty()) << c.what;
    // The code stays empty even when the text began with a readable one, so a refused message
    // hands its caller no payment code to record.
    EXPECT_TRUE(reading.payment.code.empty()) << c.what;
  }
}

// Compares the opening characters of a code with the payment's date. The result is only a hint:
// the last check shows that ReadTillSms still returns a payment when the two disagree.
TEST(TillSms, TheCodesDateIsASoftCheck) {
  // The first letter follows the year, the second the month and the third the day. U goes with
  // 2026, G as the seventh letter is July, and F is 15, because the letters carry on after the
  // digit 9 with A as 10.
  EXPECT_TRUE(ledger::CodeAgreesWithDate("UGFMXB3GR6", "2026-07-15 13:06:00"));
  // S stands two letters before U and so goes with 2024; L, the twelfth letter, is December.
  EXPECT_TRUE(ledger::CodeAgreesWithDate("SLF1234567", "2024-12-15 10:00:00"));
  // Year and month agree here and only the day differs, K being 20 against the 15th, so a mismatch
  // in the day alone is enough for false.
  EXPECT_FALSE(ledger::CodeAgreesWithDate("SLK1234567", "2024-12-15 10:00:00"));  // SLK is 20 December
  // Counting back from S for 2024, N falls on 2019, and J is 19, which matches the date in full.
  EXPECT_TRUE(ledger::CodeAgreesWithDate("NLJ7RT61SV", "2019-12-19 10:21:15"));
  // Read by the same scheme, M would be a thirteenth month. The answer is still true, so a code of
  // this form is not held against its payment.
  EXPECT_TRUE(ledger::CodeAgreesWithDate("BM46ST941", "2011-07-06 22:49:00"));  // the old nine-character form
  // A payment whose code disagrees is still a payment.
  EXPECT_EQ(ReadTillSms("MPESA",
                        "SLK1234567 Confirmed.on 15/12/24 at 1:06 PMKsh20.00 received from 254700000000 JANE. New "
                        "Account balance is Ksh1.00")
                .verdict,
            TSmsVerdict::kPayment);
}

}  // namespace
