// The till's own confirmation SMS ("... Confirmed.on 15/7/26 at 1:06 PM
// Ksh20.00 received from ...") read as a payment: pure text rules, no
// ledger, no files. The same rules serve the GSM modem on the till's SIM
// and the phone that forwards the till's messages.
#pragma once
#include <string>

namespace ledger {

enum class TSmsVerdict {
  kPayment,        // a merchant's confirmation from the M-Pesa sender
  kOtherSender,    // not from the M-Pesa sender: anyone can send an SMS
  kCustomerSide,   // a payer's own message ("paid to", "sent to", "You have received")
  kNotUnderstood,  // from the M-Pesa sender, but not a confirmation these rules can read
};

struct TSmsPayment {
  std::string code;         // the receipt code, upper-case
  double amount = 0;        // shillings
  std::string phone;        // the payer's number as the message gives it; empty when masked or absent
  std::string maskedPhone;  // the number when the message masks it ("0722***678"), else empty
  std::string name;         // the payer's name, as written
  std::string time;         // "yyyy-mm-dd hh:nn:ss", the message's own (East Africa) time
  std::string account;      // a paybill's account number; empty for a till
};

struct TSmsReading {
  TSmsVerdict verdict = TSmsVerdict::kNotUnderstood;
  TSmsPayment payment;  // filled for kPayment only
  std::string reason;   // why it is not a payment, for the owner's list
};

// True when `sender` is the mobile-money platform's own sender name
// ("MPESA", "M-PESA", any case, blanks around it).
bool IsMpesaSender(const std::string& sender);

// Reads one message. Only a message from the M-Pesa sender can be a
// payment; a customer's own message never is.
TSmsReading ReadTillSms(const std::string& sender, const std::string& text);

// The soft check of a receipt code against the date it was made: from
// about 2017 the first three characters give the year (L = 2017), the
// month (A = January) and the day (1-9, then A = 10 ... V = 31). True when
// they agree with `time` ("yyyy-mm-dd ..."), or when the code is too old a
// form to tell. Never a reason to refuse a payment on its own.
bool CodeAgreesWithDate(const std::string& code, const std::string& time);

}  // namespace ledger
