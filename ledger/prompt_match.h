// Whether a payment that reaches the inbox under its receipt code is the
// money of an M-Pesa prompt already seen paid (and recorded under the
// prompt's checkout id). Pure rules, free of the database.
#pragma once
#include <string>

namespace ledger {

// The payment may come this long before the prompt was seen paid (the
// platform's time and the counter's clock differ) ...
inline constexpr long long kPromptMatchBeforeSeconds = 10 * 60;
// ... and this long after it (a callback, the next Pull or a typed SMS).
inline constexpr long long kPromptMatchAfterSeconds = 30 * 60;

// The platform now sends the payer's number as a SHA-256 hash: 64
// hexadecimal characters. Its digits are no phone number.
bool IsHashedPhone(const std::string& text);

// True when `paymentPhone`, as it came in, may be the prompt's phone
// (`promptPhone`, as the ledger stores phones: "2547XXXXXXXX"):
// - no phone, or a hashed one: nothing to compare, so true;
// - a masked phone ("2547***149", "0712***678", "2547 ***** 126"): the
//   digits shown before the mask start the prompt's phone (a leading 0 read
//   as 254), and those after it end it;
// - any other: equal once normalised.
bool PromptPhoneMatches(const std::string& promptPhone, const std::string& paymentPhone);

// True when a payment at `paymentTime` falls in the window around the time
// the prompt was seen paid; both in the stored form "yyyy-mm-dd hh:nn:ss".
// False when either cannot be read.
bool PromptTimeMatches(const std::string& promptPaidAt, const std::string& paymentTime);

}  // namespace ledger
