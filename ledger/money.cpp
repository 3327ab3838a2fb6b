// Money text, amounts in words, phone numbers, sale and item numbers.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "clock.h"
#include "udb.h"

namespace {

const char* const kOnes[] = {"",         "One",     "Two",     "Three",     "Four",     "Five",    "Six",
                             "Seven",    "Eight",   "Nine",    "Ten",       "Eleven",   "Twelve",  "Thirteen",
                             "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
const char* const kTens[] = {"", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// Words for a whole number of any size, in groups of thousands. Amounts of a
// thousand million and more read as "... Thousand Million".
std::string GroupWords(long long n) {
  long long millions = n / 1000000;
  int thousands = static_cast<int>((n % 1000000) / 1000);
  int units = static_cast<int>(n % 1000);
  std::string words;
  auto add = [&words](const std::string& part) {
    if (!words.empty()) words += ' ';
    words += part;
  };
  if (millions > 0) add(GroupWords(millions) + " Million");
  if (thousands > 0) add(TShopDB::WordsBelowThousand(thousands) + " Thousand");
  if (units > 0) add(TShopDB::WordsBelowThousand(units));
  return words;
}

}  // namespace

std::string TShopDB::FormatMoney(double amount) {
  // Room for the largest double written out in full (309 digits, the sign
  // and the cents), so that no amount is ever cut short.
  // to_chars writes a full stop whatever locale the process runs in (the
  // window's toolkit sets one after the server has started).
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, amount, std::chars_format::fixed, 2);
  std::string digits = ec == std::errc() ? std::string(buf, end) : std::string("0.00");
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  auto point = digits.find('.');
  if (point == std::string::npos) return (negative ? "-" : "") + digits;  // "inf", "-inf" or "nan": no digits to group
  std::string whole = digits.substr(0, point);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  std::string result = grouped + digits.substr(point);
  if (negative && result != "0.00") result = "-" + result;
  return result;
}

std::string TShopDB::FormatKES(double amount) { return "KES " + FormatMoney(amount); }

std::string TShopDB::WordsBelowThousand(int n) {
  std::string result;
  if (n <= 0 || n > 999) return result;
  if (n >= 100) {
    result = std::string(kOnes[n / 100]) + " Hundred";
    n %= 100;
    if (n > 0) result += ' ';
  }
  if (n >= 20) {
    result += kTens[n / 10];
    if (n % 10 > 0) result += std::string("-") + kOnes[n % 10];
  } else if (n > 0) {
    result += kOnes[n];
  }
  return result;
}

std::string TShopDB::AmountInWords(double amount) {
  // Beyond what a 64-bit count of shillings holds there are no words; such
  // an amount reads as zero, like one that is not a number at all.
  if (!std::isfinite(amount) || std::fabs(amount) >= 9.0e18) amount = 0;
  double whole = std::trunc(amount);
  long long shillings = static_cast<long long>(whole);
  long long cents = static_cast<long long>(std::nearbyint((amount - whole) * 100.0));  // halves to even
  if (cents == 100) {
    ++shillings;
    cents = 0;
  }
  std::string words = shillings <= 0 ? "Zero" : GroupWords(shillings);
  if (cents > 0) return "Kenya Shillings " + words + " and " + std::to_string(cents) + "/100 Only";
  return "Kenya Shillings " + words + " Only";
}

std::string TShopDB::NormalisePhone(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() == 10 && digits[0] == '0') return "254" + digits.substr(1);
  if (digits.size() == 9 && (digits[0] == '1' || digits[0] == '7')) return "254" + digits;
  return digits;
}

std::string TShopDB::NextSaleNo() {
  auto q = OpenQuery("SELECT COALESCE(MAX(id), 0) + 1 AS nxt FROM sales;");
  long long next = q->Int("nxt");
  char buf[64];
  std::snprintf(buf, sizeof buf, "INV-%s-%.4lld", platform::NowText("%Y").c_str(), next);
  return buf;
}

std::string TShopDB::NextItemCode() {
  auto q = OpenQuery("SELECT COALESCE(MAX(id), 0) + 1 AS nxt FROM products;");
  long long next = q->Int("nxt");
  char buf[64];
  std::snprintf(buf, sizeof buf, "ITM-%.4lld", next);
  return buf;
}
