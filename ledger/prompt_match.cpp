// Matching a payment to an M-Pesa prompt already seen paid.
#include "prompt_match.h"

#include <cctype>

#include "text.h"
#include "times.h"
#include "udb.h"

namespace ledger {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What stands for a hidden digit in a masked phone.
bool IsMaskMark(char c) { return c == '*' || c == 'x' || c == 'X' || c == '#'; }

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, long long m, long long d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds of a stored time on a scale of its own; false when unreadable.
bool StoredSeconds(const std::string& text, long long& seconds) {
  if (!IsStoredTimeForm(text)) return false;
  auto part = [&](size_t at, size_t len) { return std::stoll(text.substr(at, len)); };
  seconds =
      DaysFromCivil(part(0, 4), part(5, 2), part(8, 2)) * 86400 + part(11, 2) * 3600 + part(14, 2) * 60 + part(17, 2);
  return true;
}

}  // namespace

bool IsHashedPhone(const std::string& text) {
  if (text.size() != 64) return false;
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

bool PromptPhoneMatches(const std::string& promptPhone, const std::string& paymentPhone) {
  const std::string phone = platform::Trim(paymentPhone);
  if (phone.empty() || IsHashedPhone(phone)) return true;
  const size_t firstMark = phone.find_first_of("*xX#");
  if (firstMark == std::string::npos) {
    const std::string normalised = TShopDB::NormalisePhone(phone);
    // A phone of nothing but zeros is how a payment without one is stored.
    if (normalised.find_first_not_of('0') == std::string::npos) return true;
    return normalised == promptPhone;
  }
  std::string head, tail;
  for (size_t i = 0; i < firstMark; ++i)
    if (IsDigit(phone[i])) head += phone[i];
  size_t lastMark = firstMark;
  for (size_t i = firstMark; i < phone.size(); ++i)
    if (IsMaskMark(phone[i])) lastMark = i;
  for (size_t i = firstMark; i < lastMark; ++i)
    if (IsDigit(phone[i])) return false;  // digits between marks: no mask this rule reads
  for (size_t i = lastMark + 1; i < phone.size(); ++i)
    if (IsDigit(phone[i])) tail += phone[i];
  if (!head.empty() && head[0] == '0') head = "254" + head.substr(1);
  // The mask hides at least one digit.
  if (head.size() + tail.size() >= promptPhone.size()) return false;
  return promptPhone.compare(0, head.size(), head) == 0 &&
         promptPhone.compare(promptPhone.size() - tail.size(), tail.size(), tail) == 0;
}

bool PromptTimeMatches(const std::string& promptPaidAt, const std::string& paymentTime) {
  long long paid = 0, payment = 0;
  if (!StoredSeconds(promptPaidAt, paid) || !StoredSeconds(paymentTime, payment)) return false;
  return payment >= paid - kPromptMatchBeforeSeconds && payment <= paid + kPromptMatchAfterSeconds;
}

}  // namespace ledger
