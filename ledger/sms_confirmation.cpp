/*
 * Turns one SMS into a payment or a refusal with its reason, through a chain of gates in
 * ReadTillSms. The sender is checked first, then the text is flattened to one line, customer
 * messages are turned away, and a fixed header pattern yields code, time and amount. What follows
 * the header is cut at the account or balance wording into the payer and an optional account
 * number. The first gate that fails ends the reading, and the payment verdict is set only at the
 * very end. CodeAgreesWithDate stands apart from that chain and compares a code and time in the
 * form the reading produces.
 */
#include "sms_confirmation.h"

#include <cstdio>
#include <regex>
#include <vector>

#include "text.h"

namespace ledger {

namespace {

constexpr auto kIcase = std::regex::ECMAScript | std::regex::icase;

// Line breaks, tabs and runs of blanks become one blank: old messages break
// lines where new ones run words together.
std::string OneLine(const std::string& text) {
  // Blanks at the start are never added, and at most one is left at the end for Trim.
  // "Confirmed.\n\non" becomes "Confirmed. on", so the patterns need to allow for just one
  // optional blank.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return platform::Trim(out);
}

// The payment keeps its defaults, so details already read from a message that is refused later do
// not reach the caller.
TSmsReading Refused(TSmsVerdict verdict, const std::string& reason) {
  TSmsReading reading;
  reading.verdict = verdict;
  reading.reason = reason;
  return reading;
}

// A customer's own receipt: the shop never pays or sends from its till.
bool IsCustomerSide(const std::string& line) {
  static const std::regex kCustomer(
      R"((\bpaid to\b)|(\bsent to\b)|(\byou have received\b)|(new m-?pesa balance)|(new business balance))", kIcase);
  return std::regex_search(line, kCustomer);
}

// "33,950.00", "950", "1300.22": commas only between groups of three.
bool ReadAmount(const std::string& text, double& amount) {
  // "1,300" matches, "13,00" does not.
  static const std::regex kAmount(R"(^(\d{1,3}(,\d{3})+|\d+)(\.\d{1,2})?$)");
  if (!std::regex_match(text, kAmount)) return false;
  std::string digits;
  for (char c : text)
    if (c != ',') digits.push_back(c);
  // The commas must be gone by now: std::stod stops at the first one and would read "33,950.00" as
  // 33. A zero amount is refused below.
  amount = std::stod(digits);
  return amount > 0;
}

bool ValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it is used as an index. The table allows 29 days in February, and
  // the leap-year rule below takes the 29th away again in other years.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// "d/m/yy" and "h:mm AM" (groups `first` to `first` + 5 of `m`) as the
// stored time; false for an impossible one.
bool ReadTime(const std::smatch& m, size_t first, std::string& time) {
  const int day = std::stoi(m[first].str());
  const int month = std::stoi(m[first + 1].str());
  int year = std::stoi(m[first + 2].str());
  // The header pattern lets two to four digits through, so a three-digit year is refused here. Two
  // digits count from 2000: 26 becomes 2026.
  if (m[first + 2].length() == 3) return false;
  if (m[first + 2].length() == 2) year += 2000;
  int hour = std::stoi(m[first + 3].str());
  const int minute = std::stoi(m[first + 4].str());
  const bool pm = platform::UpperCase(m[first + 5].str()) == "PM";
  if (!ValidDate(year, month, day) || hour < 1 || hour > 12 || minute > 59) return false;
  // The remainder turns 12 into 0 before the afternoon's 12 is added: 12 AM gives 0, 12 PM gives
  // 12 and 1 PM gives 13.
  hour = hour % 12 + (pm ? 12 : 0);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:00", year, month, day, hour, minute);
  time = buffer;
  return true;
}

// A number as the platform writes it in a message: "2547...", "07...",
// "+2547...", or masked with "*" or "X" ("0722***678", "0722XXXXXX").
bool IsPhoneToken(const std::string& token, bool& masked) {
  static const std::regex kPlain(R"(^\+?(254|0)[17]\d{8}$)");
  // At least three digits must lead and at least one mask character must follow, so a name or a
  // plain run of digits is not taken for a masked number.
  static const std::regex kMasked(R"(^\+?\d{3,}[\d*Xx]*[*Xx][\d*Xx]*$)");
  masked = false;
  if (std::regex_match(token, kPlain)) return true;
  if (token.size() >= 9 && token.size() <= 13 && std::regex_match(token, kMasked)) {
    masked = true;
    return true;
  }
  return false;
}

// "ANTHONY KAMAU 254711000438" or "254711000226 MARK ADAMS": the number
// may come before or after the name, or not at all.
void ReadParty(const std::string& party, TSmsPayment& payment) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < party.size()) {
    size_t end = party.find(' ', start);
    if (end == std::string::npos) end = party.size();
    if (end > start) words.push_back(party.substr(start, end - start));
    start = end + 1;
  }
  // Tries the first word, then the last, and takes out at most one number; the remaining words
  // form the name. "254711000226 MARK ADAMS" gives that phone and "MARK ADAMS". With a single word
  // both tries look at index 0, and with none the loop body just continues.
  for (size_t i : {size_t(0), words.empty() ? size_t(0) : words.size() - 1}) {
    bool masked = false;
    if (words.empty() || !IsPhoneToken(words[i], masked)) continue;
    (masked ? payment.maskedPhone : payment.phone) = words[i];
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  std::string name;
  for (const std::string& word : words) name += (name.empty() ? "" : " ") + word;
  payment.name = name;
}

}  // namespace

// The whole name must match; a longer name that merely contains "MPESA" is refused.
bool IsMpesaSender(const std::string& sender) {
  const std::string s = platform::UpperCase(platform::Trim(sender));
  return s == "MPESA" || s == "M-PESA";
}

TSmsReading ReadTillSms(const std::string& sender, const std::string& text) {
  if (!IsMpesaSender(sender)) return Refused(TSmsVerdict::kOtherSender, "Not from the M-Pesa sender.");
  const std::string line = OneLine(text);
  if (IsCustomerSide(line))
    return Refused(TSmsVerdict::kCustomerSide, "A customer's own M-Pesa message, not a payment to the till.");

  // "CODE Confirmed." then "on d/m/yy at h:mm PM" then "Ksh<amount>
  // received from <party>", with or without blanks between them.
  static const std::regex kHead(
      R"(^([A-Za-z0-9]{9,10}) Confirmed\. ?on (\d{1,2})/(\d{1,2})/(\d{2,4}) at (\d{1,2}):(\d{2}) ?(AM|PM) ?(?:Ksh|KES) ?([0-9][0-9,.]*) received from )",
      kIcase);
  std::smatch head;
  if (!std::regex_search(line, head, kHead))
    return Refused(TSmsVerdict::kNotUnderstood, "Not a till or paybill confirmation this program can read.");

  TSmsReading reading;
  TSmsPayment& payment = reading.payment;
  // The pattern ignores case, so the code may arrive in small letters; it is stored in one form,
  // which CodeAgreesWithDate also relies on.
  payment.code = platform::UpperCase(head[1].str());
  if (!ReadTime(head, 2, payment.time))
    return Refused(TSmsVerdict::kNotUnderstood, "The confirmation's date or time cannot be read.");
  // The amount group also takes in dots, so "Ksh20. received from" captures "20."; the trailing
  // dot has to go before ReadAmount, which would reject it.
  std::string amountText = head[8].str();
  while (!amountText.empty() && amountText.back() == '.') amountText.pop_back();
  if (!ReadAmount(amountText, payment.amount))
    return Refused(TSmsVerdict::kNotUnderstood, "The confirmation's amount cannot be read.");

  // The payer runs to ". New ... balance" (a till) or "Account Number" (a
  // paybill), whose reference runs to "New Utility balance".
  const std::string rest = line.substr(static_cast<size_t>(head.position(0) + head.length(0)));
  // The optional dot and blank belong to the match, so "MARK ADAMS. New Account balance" leaves
  // just "MARK ADAMS" as the payer.
  static const std::regex kPartyEnd(R"(\.? ?(Account Number\b|New (Account|Utility) balance\b))", kIcase);
  std::smatch end;
  if (!std::regex_search(rest, end, kPartyEnd))
    return Refused(TSmsVerdict::kNotUnderstood, "The confirmation has no balance line.");
  std::string party = platform::Trim(rest.substr(0, static_cast<size_t>(end.position(0))));
  while (!party.empty() && party.back() == '.') party.pop_back();
  ReadParty(platform::Trim(party), payment);
  // A name or a number alone is enough.
  if (payment.name.empty() && payment.phone.empty() && payment.maskedPhone.empty())
    return Refused(TSmsVerdict::kNotUnderstood, "The confirmation does not say who paid.");

  // Starts at the matched wording itself, not after it, because the account pattern needs to see
  // "Account Number".
  const std::string tail = rest.substr(static_cast<size_t>(end.position(0)));
  // The lazy group stops at the first "New Utility balance": "Account Number INV7 New Utility
  // balance" gives "INV7".
  static const std::regex kAccount(R"(Account Number ?(.*?) ?\.? ?New Utility balance\b)", kIcase);
  std::smatch account;
  if (std::regex_search(tail, account, kAccount)) {
    payment.account = platform::Trim(account[1].str());
  } else if (!std::regex_search(tail, std::regex(R"(New (Account|Utility) balance\b)", kIcase))) {
    return Refused(TSmsVerdict::kNotUnderstood, "The confirmation has no balance line.");
  }
  reading.verdict = TSmsVerdict::kPayment;
  return reading;
}

bool CodeAgreesWithDate(const std::string& code, const std::string& time) {
  // A code or time that cannot be judged counts as agreeing. The length test also keeps the substr
  // calls in range; the date must still be digits, since std::stoi throws on other text.
  if (code.size() != 10 || time.size() < 10) return true;
  const int year = std::stoi(time.substr(0, 4));
  const int month = std::stoi(time.substr(5, 2));
  const int day = std::stoi(time.substr(8, 2));
  if (year < 2017) return true;
  // For 2026-07-15 the year is 'L' + 9 = 'U', the month 'A' + 6 = 'G' and the day 'A' + 5 = 'F',
  // so the code must begin with "UGF".
  const char y = static_cast<char>('L' + (year - 2017));
  const char m = static_cast<char>('A' + (month - 1));
  const char d = day <= 9 ? static_cast<char>('0' + day) : static_cast<char>('A' + (day - 10));
  return code[0] == y && code[1] == m && code[2] == d;
}

}  // namespace ledger
