// The receipt documents: the thermal slip compared whole against expected
// texts, its layout rules, and the markup pieces of the HTML receipt.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "ureceipt.h"

namespace {

using F = TReceiptFormatter;

// Returns a fresh shop by value, so a test can change fields of its own copy without affecting
// another test. It leaves the uploaded logo unset; the logo tests fill in logoDataURI themselves.
// The expected slips spell out these values column by column, so changing one here means editing
// those texts as well.
TShopSettings HardwareShop() {
  TShopSettings s;
  s.shopName = "Mama Njeri Hardware";
  s.businessType = "hardware";
  // The tagline appears in none of the expected slips, so it belongs to the HTML receipt alone.
  // Its ampersand would have to be escaped there.
  s.tagline = "Quality Goods, Trusted Service & Verified Receipts";
  s.addressLine = "Moi Avenue, Nakuru";
  // The bar is part of the stored value and prints as typed. The bar between PIN and till on the
  // next slip line is added by the formatter, which is why it stays when both of those are empty.
  s.phoneEmail = "0712 345 678 | info@njeri.co.ke";
  s.kraPin = "P051234567Q";
  s.tillPaybill = "Till 5123456";
  s.receiptFooter = "Goods once sold are not returnable. Thank you!";
  // This is the same colour the formatter falls back to when the stored one is blank or not a
  // colour. A test that must tell the two apart has to set another value first.
  s.brandColor = "#0f766e";
  s.sign1Title = "Managing Director";
  s.sign2Title = "Yard / Store Supervisor";
  s.sign3Title = "Counter Sales Clerk";
  return s;
}

// A sale as the ledger stores it: VAT extracted at 16 % from the total.
TSaleRecord Sale(const std::string& saleNo, const std::string& createdAt, const std::string& customer,
                 const std::string& items, const std::string& mode, const std::string& code, double cash,
                 double mpesa) {
  // Fields not set here, such as verified_mpesa, etims_cu_no, cashier_note and the provider
  // fields, keep their defaults; a test that needs them assigns them after the call.
  TSaleRecord r;
  r.id = 1;
  r.sale_no = saleNo;
  r.created_at = createdAt;
  r.customer_name = customer;
  r.items_summary = items;
  r.payment_mode = mode;
  r.mpesa_code = code;
  r.cash_kes = cash;
  r.mpesa_kes = mpesa;
  // The total covers cash and M-Pesa only. A sale paid through a provider passes 0 for both and
  // must then set the total and the tax fields itself.
  r.total_kes = cash + mpesa;
  // The total includes VAT, so the net is total / 1.16 and the tax is the remainder: 500 gives
  // 431.03 net and 68.97 VAT. Taking the tax by subtraction keeps the two parts adding up to the
  // total. A basket with zero-rated lines must overwrite both fields, because this treats the
  // whole total as taxed at 16 %.
  r.vatable_kes = r.total_kes / 1.16;
  r.vat_kes = r.total_kes - r.vatable_kes;
  return r;
}

// Splits a slip into its lines, failing on a line not ended by CR LF.
std::vector<std::string> SlipLines(const std::string& slip) {
  // An empty slip gives an empty vector and no failure, so a caller that reads front() or back()
  // must check for that first.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < slip.size()) {
    size_t end = slip.find("\r\n", pos);
    if (end == std::string::npos) {
      // The failure is recorded without ending the test, and the unterminated rest is left out of
      // the result. The caller still gets the complete lines before it.
      ADD_FAILURE() << "last line not ended by CR LF: " << slip.substr(pos);
      break;
    }
    // Only the pair CR LF splits. A lone CR or LF stays inside the line, where the width test can
    // find it.
    lines.push_back(slip.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Counts matches that do not overlap, since each search resumes behind the previous match. The
// text searched for must not be empty: an empty one matches without advancing and the loop would
// not end.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// ---- the thermal slip, whole ----

TEST(ThermalReceipt, CashSale) {
  // The plainest slip: no M-Pesa code, no eTIMS number and no note, so the rows for those are
  // missing altogether instead of being printed empty. The M-Pesa Paid row is left out as well,
  // because that part is 0.
  TSaleRecord sale =
      Sale("INV-2025-0001", "2025-01-05 14:32:10", "Walk-In Customer", "Counter Goods Sale", "Cash", "", 500, 0);
  // The shop name is upper-cased and centred: 19 characters leave 23 columns, of which 11 go to
  // the left. The amount in words would take 43 columns with its prefix, so the last word moves to
  // a second line indented by 2. The footer wraps too, but with no indent. The signature rule
  // fills what the title leaves: 19 + 2 + 21 = 42.
  const std::string expected =
      "==========================================\r\n"
      "           MAMA NJERI HARDWARE\r\n"
      "            Moi Avenue, Nakuru\r\n"
      "     0712 345 678 | info@njeri.co.ke\r\n"
      "   KRA PIN: P051234567Q | Till 5123456\r\n"
      "==========================================\r\n"
      "OFFICIAL RECEIPT : INV-2025-0001\r\n"
      "Date & Time      : 2025-01-05 14:32:10\r\n"
      "Customer         : Walk-In Customer\r\n"
      "Payment Method   : Cash\r\n"
      "------------------------------------------\r\n"
      "  ITEMS SOLD                   AMOUNT KES \r\n"
      "------------------------------------------\r\n"
      "  Counter Goods Sale                500.00\r\n"
      "------------------------------------------\r\n"
      "  Taxable Net (KES)                 431.03\r\n"
      "  VAT (16% KES)                      68.97\r\n"
      "  Cash Paid                         500.00\r\n"
      "------------------------------------------\r\n"
      "  TOTAL PAID (KES)                  500.00\r\n"
      "==========================================\r\n"
      "In Words: Kenya Shillings Five Hundred\r\n"
      "  Only\r\n"
      "------------------------------------------\r\n"
      "Goods once sold are not returnable. Thank\r\n"
      "you!\r\n"
      "------------------------------------------\r\n"
      "Counter Sales Clerk: _____________________\r\n";
  // The comparison is exact, down to the blank that ends the ITEMS SOLD heading and the CR LF
  // after the last line, so a change of a single column anywhere in the layout fails here.
  EXPECT_EQ(F::ThermalReceipt(sale, HardwareShop()), expected);
}

// A sale with a code gains two rows under the payment method: the code and its guard state. The
// paid row now names M-Pesa, and the Cash Paid row disappears because the cash part is 0.
TEST(ThermalReceipt, VerifiedMpesaSale) {
  TSaleRecord sale = Sale("INV-2025-0002", "2025-01-05 15:10:45", "Peter Otieno", "2 x Cement 50kg (@ 850.00)",
                          "M-Pesa", "SGH7K2LM9P", 0, 1700);
  // Sale() does not set this flag. Without it the guard row would read RECORDED (UNVERIFIED), as
  // in the split sale below.
  sale.verified_mpesa = true;
  const std::string expected =
      "==========================================\r\n"
      "           MAMA NJERI HARDWARE\r\n"
      "            Moi Avenue, Nakuru\r\n"
      "     0712 345 678 | info@njeri.co.ke\r\n"
      "   KRA PIN: P051234567Q | Till 5123456\r\n"
      "==========================================\r\n"
      "OFFICIAL RECEIPT : INV-2025-0002\r\n"
      "Date & Time      : 2025-01-05 15:10:45\r\n"
      "Customer         : Peter Otieno\r\n"
      "Payment Method   : M-Pesa\r\n"
      "M-Pesa Code      : SGH7K2LM9P\r\n"
      "M-Pesa Guard     : VERIFIED & LOCKED\r\n"
      "------------------------------------------\r\n"
      "  ITEMS SOLD                   AMOUNT KES \r\n"
      "------------------------------------------\r\n"
      "  2 x Cement 50kg (@ 850.00)      1,700.00\r\n"
      "------------------------------------------\r\n"
      "  Taxable Net (KES)               1,465.52\r\n"
      "  VAT (16% KES)                     234.48\r\n"
      "  M-Pesa Paid                     1,700.00\r\n"
      "------------------------------------------\r\n"
      "  TOTAL PAID (KES)                1,700.00\r\n"
      "==========================================\r\n"
      "In Words: Kenya Shillings One Thousand\r\n"
      "  Seven Hundred Only\r\n"
      "------------------------------------------\r\n"
      "Goods once sold are not returnable. Thank\r\n"
      "you!\r\n"
      "------------------------------------------\r\n"
      "Counter Sales Clerk: _____________________\r\n";
  EXPECT_EQ(F::ThermalReceipt(sale, HardwareShop()), expected);
}

// Both parts are above zero, so cash and M-Pesa each get a paid row, 300 and 200, above the total
// of 500. The optional rows have fixed places: the eTIMS number follows the M-Pesa guard, and the
// note follows the amount in words.
TEST(ThermalReceipt, SplitSaleWithEtimsNumberAndCashierNote) {
  TSaleRecord sale = Sale("INV-2025-0003", "2025-02-14 09:05:00", "Grace Achieng", "Roofing sheets and nails",
                          "Cash + M-Pesa", "QWE4RT5YU6", 300, 200);
  sale.etims_cu_no = "KRACU0100012345";
  // The note is wrapped together with its prefix. "Note: Customer to collect the balance of" takes
  // 40 columns and the next word would pass 42, so the rest continues behind an indent of 6, the
  // width of "Note: ".
  sale.cashier_note = "Customer to collect the balance of nails on Friday morning";
  const std::string expected =
      "==========================================\r\n"
      "           MAMA NJERI HARDWARE\r\n"
      "            Moi Avenue, Nakuru\r\n"
      "     0712 345 678 | info@njeri.co.ke\r\n"
      "   KRA PIN: P051234567Q | Till 5123456\r\n"
      "==========================================\r\n"
      "OFFICIAL RECEIPT : INV-2025-0003\r\n"
      "Date & Time      : 2025-02-14 09:05:00\r\n"
      "Customer         : Grace Achieng\r\n"
      "Payment Method   : Cash + M-Pesa\r\n"
      "M-Pesa Code      : QWE4RT5YU6\r\n"
      "M-Pesa Guard     : RECORDED (UNVERIFIED)\r\n"
      "eTIMS Invoice    : KRACU0100012345\r\n"
      "------------------------------------------\r\n"
      "  ITEMS SOLD                   AMOUNT KES \r\n"
      "------------------------------------------\r\n"
      "  Roofing sheets and nails          500.00\r\n"
      "------------------------------------------\r\n"
      "  Taxable Net (KES)                 431.03\r\n"
      "  VAT (16% KES)                      68.97\r\n"
      "  Cash Paid                         300.00\r\n"
      "  M-Pesa Paid                       200.00\r\n"
      "------------------------------------------\r\n"
      "  TOTAL PAID (KES)                  500.00\r\n"
      "==========================================\r\n"
      "In Words: Kenya Shillings Five Hundred\r\n"
      "  Only\r\n"
      "Note: Customer to collect the balance of\r\n"
      "      nails on Friday morning\r\n"
      "------------------------------------------\r\n"
      "Goods once sold are not returnable. Thank\r\n"
      "you!\r\n"
      "------------------------------------------\r\n"
      "Counter Sales Clerk: _____________________\r\n";
  EXPECT_EQ(F::ThermalReceipt(sale, HardwareShop()), expected);
}

// A basket: one row per line, a discounted line with its discount under it, a
// long name wrapped as any items text, and the cash tendered with the change.
TSaleExtras BasketOfThree() {
  // The figures have to agree with the sale they are printed with: 2 x 810 + 1 x 450 + 3 x 1200 =
  // 5670, and 6000 tendered less 5670 leaves 330 change. Both the slip test and the HTML test use
  // this basket, so a changed price must be followed in each.
  TSaleExtras extras;
  // The lambda captures extras by reference and appends to it, so the order of the calls below is
  // the order of the printed rows.
  auto line = [&extras](const char* name, int quantity, double price, double list, int tax) {
    TSaleLine l;
    l.itemName = name;
    l.quantity = quantity;
    l.unitPrice = price;
    l.listPrice = list;
    l.taxRate = tax;
    // The line total uses the price charged, not the list price. The discount row is the
    // difference over the whole quantity: 2 x (850 - 810) = 80.
    l.lineTotal = quantity * price;
    extras.lines.push_back(l);
  };
  line("Cement 50kg", 2, 810, 850, 16);
  line("Binding wire roll", 1, 450, 450, 16);
  // The name is long enough to need a second line on the slip, and the tax rate of 0 is what makes
  // the basket's VAT differ from a flat 16 % of the total.
  line("Galvanised iron sheet gauge 30 three metre", 3, 1200, 1200, 0);
  // The flag accompanies the two amounts. Extras left at their defaults print no tender, which the
  // HTML test checks by comparing them with a call that passes no extras.
  extras.hasTender = true;
  extras.tenderedKES = 6000;
  extras.changeKES = 330;
  return extras;
}

TEST(ThermalReceipt, BasketSaleWithADiscountAndCashTendered) {
  // The items text is filled on purpose, to show that it gives way to the basket lines: the
  // expected slip does not contain it.
  TSaleRecord sale = Sale("INV-2025-0005", "2025-03-02 16:45:00", "Walk-In Customer", "ignored when lines are given",
                          "Cash", "", 5670, 0);
  // Only the first two lines carry VAT. Their 2070 gives 1784.48 net, and the zero-rated 3600 is
  // added whole, making 5384.48 with 285.52 VAT. The values set by Sale() would have taxed all
  // 5670.
  sale.vatable_kes = 2070 / 1.16 + 3600;
  sale.vat_kes = 5670 - sale.vatable_kes;
  // The binding wire row is a boundary case: its label is 32 characters and the amount 6, exactly
  // the 38 that fit on one line. The iron sheet label is longer, so it loses the leading two
  // blanks, wraps with an indent of 4, and its amount is aligned to column 42 on the last line.
  const std::string expected =
      "==========================================\r\n"
      "           MAMA NJERI HARDWARE\r\n"
      "            Moi Avenue, Nakuru\r\n"
      "     0712 345 678 | info@njeri.co.ke\r\n"
      "   KRA PIN: P051234567Q | Till 5123456\r\n"
      "==========================================\r\n"
      "OFFICIAL RECEIPT : INV-2025-0005\r\n"
      "Date & Time      : 2025-03-02 16:45:00\r\n"
      "Customer         : Walk-In Customer\r\n"
      "Payment Method   : Cash\r\n"
      "------------------------------------------\r\n"
      "  ITEMS SOLD                   AMOUNT KES \r\n"
      "------------------------------------------\r\n"
      "  2 x Cement 50kg (@ 810.00)      1,620.00\r\n"
      "    Discount 80.00 off list 850.00 each\r\n"
      "  1 x Binding wire roll (@ 450.00)  450.00\r\n"
      "3 x Galvanised iron sheet gauge 30 three\r\n"
      "    metre (@ 1,200.00)            3,600.00\r\n"
      "------------------------------------------\r\n"
      "  Taxable Net (KES)               5,384.48\r\n"
      "  VAT (16% KES)                     285.52\r\n"
      "  Cash Paid                       5,670.00\r\n"
      "  Cash Tendered                   6,000.00\r\n"
      "  Change Given                      330.00\r\n"
      "------------------------------------------\r\n"
      "  TOTAL PAID (KES)                5,670.00\r\n"
      "==========================================\r\n"
      "In Words: Kenya Shillings Five Thousand\r\n"
      "  Six Hundred Seventy Only\r\n"
      "------------------------------------------\r\n"
      "Goods once sold are not returnable. Thank\r\n"
      "you!\r\n"
      "------------------------------------------\r\n"
      "Counter Sales Clerk: _____________________\r\n";
  // The third argument carries the basket and tender. The other slip tests omit it and get a
  // single row from the items text.
  EXPECT_EQ(F::ThermalReceipt(sale, HardwareShop(), BasketOfThree()), expected);
}

// The second wrapped line is 36 columns wide and the amount 9, which together pass 42, so the
// amount takes a line of its own, still ending at column 42. The sum also has cents, which the
// words give as 50/100. The first line of the words fills exactly 42 columns.
TEST(ThermalReceipt, LongItemsSummaryWrapsAndTheAmountStandsAlone) {
  TSaleRecord sale =
      Sale("INV-2025-0004", "2025-03-01 11:00:00", "Kamau Farm Stores",
           "3 x Dairy Meal 70kg bag, 2 x Maize Germ 50kg bag, 1 x Mineral Lick block", "Cash", "", 15450.5, 0);
  const std::string expected =
      "==========================================\r\n"
      "           MAMA NJERI HARDWARE\r\n"
      "            Moi Avenue, Nakuru\r\n"
      "     0712 345 678 | info@njeri.co.ke\r\n"
      "   KRA PIN: P051234567Q | Till 5123456\r\n"
      "==========================================\r\n"
      "OFFICIAL RECEIPT : INV-2025-0004\r\n"
      "Date & Time      : 2025-03-01 11:00:00\r\n"
      "Customer         : Kamau Farm Stores\r\n"
      "Payment Method   : Cash\r\n"
      "------------------------------------------\r\n"
      "  ITEMS SOLD                   AMOUNT KES \r\n"
      "------------------------------------------\r\n"
      "3 x Dairy Meal 70kg bag, 2 x Maize Germ\r\n"
      "    50kg bag, 1 x Mineral Lick block\r\n"
      "                                 15,450.50\r\n"
      "------------------------------------------\r\n"
      "  Taxable Net (KES)              13,319.40\r\n"
      "  VAT (16% KES)                   2,131.10\r\n"
      "  Cash Paid                      15,450.50\r\n"
      "------------------------------------------\r\n"
      "  TOTAL PAID (KES)               15,450.50\r\n"
      "==========================================\r\n"
      "In Words: Kenya Shillings Fifteen Thousand\r\n"
      "  Four Hundred Fifty and 50/100 Only\r\n"
      "------------------------------------------\r\n"
      "Goods once sold are not returnable. Thank\r\n"
      "you!\r\n"
      "------------------------------------------\r\n"
      "Counter Sales Clerk: _____________________\r\n";
  EXPECT_EQ(F::ThermalReceipt(sale, HardwareShop()), expected);
}

TEST(ThermalReceipt, LongShopNameEmptyPinTillPhoneAndSignatureTitle) {
  // Works on a changed copy of the shop to show what empty settings do. An empty phone line
  // vanishes, an empty PIN and till still leave their label and bar, and an empty signature title
  // leaves the colon followed by a longer rule.
  TShopSettings shop = HardwareShop();
  // The first five words and the ampersand fill exactly 42 columns, so only the last word moves
  // down, and it is centred by itself with 19 blanks before it.
  shop.shopName = "Kilimani Agrovet & Farm Supplies Wholesale Ltd";  // 46 characters
  shop.addressLine = "Ngong Road, Nairobi";
  shop.phoneEmail = "";
  shop.kraPin = "";
  shop.tillPaybill = "";
  shop.receiptFooter = "Thank you!";
  shop.sign3Title = "";
  TSaleRecord sale =
      Sale("INV-2025-0005", "2025-03-02 08:15:00", "Walk-In Customer", "Counter Goods Sale", "Cash", "", 116, 0);
  // 116 splits into exactly 100 net and 16 VAT; assigning them gives round figures without
  // depending on the division in Sale().
  sale.vatable_kes = 100;
  sale.vat_kes = 16;
  const std::string expected =
      "==========================================\r\n"
      "KILIMANI AGROVET & FARM SUPPLIES WHOLESALE\r\n"
      "                   LTD\r\n"
      "           Ngong Road, Nairobi\r\n"
      "                KRA PIN: |\r\n"
      "==========================================\r\n"
      "OFFICIAL RECEIPT : INV-2025-0005\r\n"
      "Date & Time      : 2025-03-02 08:15:00\r\n"
      "Customer         : Walk-In Customer\r\n"
      "Payment Method   : Cash\r\n"
      "------------------------------------------\r\n"
      "  ITEMS SOLD                   AMOUNT KES \r\n"
      "------------------------------------------\r\n"
      "  Counter Goods Sale                116.00\r\n"
      "------------------------------------------\r\n"
      "  Taxable Net (KES)                 100.00\r\n"
      "  VAT (16% KES)                      16.00\r\n"
      "  Cash Paid                         116.00\r\n"
      "------------------------------------------\r\n"
      "  TOTAL PAID (KES)                  116.00\r\n"
      "==========================================\r\n"
      "In Words: Kenya Shillings One Hundred\r\n"
      "  Sixteen Only\r\n"
      "------------------------------------------\r\n"
      "Thank you!\r\n"
      "------------------------------------------\r\n"
      ": ________________________________________\r\n";
  EXPECT_EQ(F::ThermalReceipt(sale, shop), expected);
}

// Checks the width as a rule instead of against a fixed text, using words longer than a line in
// the shop name, customer, items and note, together with an amount in the millions.
TEST(ThermalReceipt, EveryLineFitsFortyTwoColumnsWhateverTheInput) {
  TShopSettings shop = HardwareShop();
  shop.shopName = std::string(100, 'W');
  // The line break and the tab inside the footer must not reach the slip as they are: a raw one
  // would break the column count, and the loop below looks for them.
  shop.receiptFooter = "Line one\r\nLine two\twith a tab";
  shop.sign3Title = "Chief Executive Officer and Founder";  // cut to 24
  TSaleRecord sale = Sale("INV-2025-0006", "2025-03-02 08:15:00", std::string(60, 'C'),
                          std::string(90, 'I') + " and " + std::string(45, 'J'), "Cash", "", 1234567.89, 0);
  sale.cashier_note = std::string(41, 'N');
  std::vector<std::string> lines = SlipLines(F::ThermalReceipt(sale, shop));
  // The assertion ends the test on an empty slip. Otherwise the loop would pass without checking a
  // line, and lines.back() would read from an empty vector.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 42u) << line;
    // CR LF pairs were already consumed by the split, so a character found here is a stray one
    // copied from an input value.
    EXPECT_EQ(line.find_first_of("\r\n\t"), std::string::npos) << line;
  }
  // The first 24 characters keep the space after "Officer".
  EXPECT_EQ(lines.back(), "Chief Executive Officer : " + std::string(16, '_'));
}

// ---- the five layout rules ----

TEST(ThermalLayout, PadRight) {
  // PadRight gives exactly the width asked for: it fills with blanks on the right or cuts the end
  // off. A width of zero or below gives an empty string, so a caller may pass a computed width
  // that went negative.
  struct Case {
    const char* s;
    int width;
    const char* expected;
  } cases[] = {
      {"abc", 5, "abc  "}, {"abcdef", 3, "abc"}, {"abc", 3, "abc"}, {"abc", 0, ""}, {"abc", -2, ""}, {"", 2, "  "},
  };
  for (const Case& c : cases) EXPECT_EQ(F::PadRight(c.s, c.width), c.expected) << c.s << " / " << c.width;
}

// WrapText joins words with single blanks up to 42 columns, ends each line with CR LF and indents
// every line after the first. Text without a word gives an empty string, not a blank line. Words
// are moved whole unless they exceed the space of a line.
TEST(ThermalLayout, WrapText) {
  // Fifty characters exceed both the full line of 42 and the 38 left behind an indent of 4.
  // Standing first, the word is cut 42 + 8; after the pending "Hi" it starts on a continuation
  // line and is cut 38 + 12. With an indent of 40 the room would be 2, so the minimum of 10
  // applies and those lines run past column 42.
  const std::string w50(50, 'x');
  struct Case {
    const char* name;
    std::string text;
    int indent;
    std::string expected;
  } cases[] = {
      {"empty", "", 2, ""},
      {"only blanks", "   ", 2, ""},
      {"runs of spaces collapse", "  one   two  ", 4, "one two\r\n"},
      {"exactly 42 columns stay on one line", "aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbb", 4,
       "aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbb\r\n"},
      {"43 columns break", "aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbb", 4,
       "aaaaaaaaaaaaaaaaaaaa\r\n    bbbbbbbbbbbbbbbbbbbbbb\r\n"},
      {"a long first word is cut at 42, then at the room behind the indent", w50, 4,
       std::string(42, 'x') + "\r\n    xxxxxxxx\r\n"},
      {"a pending line is written before a long word is cut", "Hi " + w50, 4,
       "Hi\r\n    " + std::string(38, 'x') + "\r\n    xxxxxxxxxxxx\r\n"},
      {"a word that fits 42 but not the continuation room is cut there", "Note: " + std::string(40, 'n'), 6,
       "Note:\r\n      " + std::string(36, 'n') + "\r\n      nnnn\r\n"},
      {"the room never falls below 10", std::string(42, 'a') + " " + std::string(12, 'z'), 40,
       std::string(42, 'a') + "\r\n" + std::string(40, ' ') + "zzzzzzzzzz\r\n" + std::string(40, ' ') + "zz\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(F::WrapText(c.text, c.indent), c.expected) << c.name;
}

// Only the left side is padded. The blanks are (42 - length) / 2 rounded down, so 3 and 4
// characters both get 19. Empty text gives no line at all, which is how an empty phone setting
// disappears from the slip header.
TEST(ThermalLayout, CenterLines) {
  EXPECT_EQ(F::CenterLines("abcd"), std::string(19, ' ') + "abcd\r\n");
  EXPECT_EQ(F::CenterLines("abc"), std::string(19, ' ') + "abc\r\n");
  EXPECT_EQ(F::CenterLines(""), "");
}

// The label takes 17 columns and the colon with its blank 2, which leaves 23 for the value: 17 + 2
// + 23 = 42. Continuation lines start with 19 blanks so that the value keeps its column. A word
// over 23 is cut: the 30-character code becomes 23 + 7.
TEST(ThermalLayout, LabelLine) {
  struct Case {
    const char* name;
    std::string label;
    std::string value;
    std::string expected;
  } cases[] = {
      {"short value", "Customer", "Jane Wanjiku", "Customer         : Jane Wanjiku\r\n"},
      {"trimmed label and value", "  Customer ", "  Jane  ", "Customer         : Jane\r\n"},
      {"empty value drops the trailing blanks", "Customer", "   ", "Customer         :\r\n"},
      {"a 17-character label meets the colon", "ABCDEFGHIJKLMNOPQ", "v", "ABCDEFGHIJKLMNOPQ: v\r\n"},
      {"a longer label is cut to 17", "ABCDEFGHIJKLMNOPQRST", "v", "ABCDEFGHIJKLMNOPQ: v\r\n"},
      {"words wrap in 23 columns", "Customer", "Nairobi County Government Procurement Office",
       "Customer         : Nairobi County\r\n"
       "                   Government Procurement\r\n"
       "                   Office\r\n"},
      {"a word longer than 23 is cut", "M-Pesa Code", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
       "M-Pesa Code      : ABCDEFGHIJKLMNOPQRSTUVW\r\n"
       "                   XYZ0123\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(F::LabelLine(c.label, c.value), c.expected) << c.name;
}

// The amount ends at column 42 in each case. A label fits on one line when it is no longer than 38
// less the amount's length, which reserves two blanks before it and two behind: 2 + 32 + 2 + 6 =
// 42. A longer label is wrapped without the leading blanks, and the amount joins its last line if
// there is room, or else stands alone.
TEST(ThermalLayout, MoneyLine) {
  struct Case {
    const char* name;
    std::string label;
    double amount;
    std::string expected;
  } cases[] = {
      {"short label", "Cash Paid", 1234.5, "  Cash Paid                       1,234.50\r\n"},
      {"label of exactly 38 - amount length stays on one line", std::string(32, 'L'), 500,
       "  " + std::string(32, 'L') + "  500.00\r\n"},
      {"one more character wraps, amount on the same line", std::string(33, 'L'), 500,
       std::string(33, 'L') + "   500.00\r\n"},
      {"the amount joins the last wrapped line", "3 x Dairy Meal 70kg bag, 2 x Maize Germ 50kg", 850,
       "3 x Dairy Meal 70kg bag, 2 x Maize Germ\r\n"
       "    50kg" +
           std::string(28, ' ') + "850.00\r\n"},
      {"the amount stands alone when the last line is full", "Item " + std::string(36, 'a'), 850,
       "Item " + std::string(36, 'a') + "\r\n" + std::string(36, ' ') + "850.00\r\n"},
      {"zero", "VAT (16% KES)", 0, "  VAT (16% KES)" + std::string(23, ' ') + "0.00\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(F::MoneyLine(c.label, c.amount), c.expected) << c.name;
}

// ---- HTML pieces ----

TEST(HtmlEscape, EscapesTheFourCharactersAndLeavesTheApostrophe) {
  // The apostrophe is left as it is, so an escaped value may stand in element text or in a
  // double-quoted attribute, but not in a single-quoted one.
  EXPECT_EQ(F::HtmlEscape("Tom & Jerry's <b>\"best\"</b>"), "Tom &amp; Jerry's &lt;b&gt;&quot;best&quot;&lt;/b&gt;");
  // Text that is already escaped is escaped again, so a value must pass through HtmlEscape exactly
  // once.
  EXPECT_EQ(F::HtmlEscape("&amp;"), "&amp;amp;");
  EXPECT_EQ(F::HtmlEscape(""), "");
}

// With no uploaded logo the markup is a drawn shield in the brand colour. The size argument sets
// width and height only; the viewBox stays at 72, so the path coordinates do not depend on it.
TEST(LogoMarkup, CrestWhenNoLogoIsUploaded) {
  TShopSettings shop = HardwareShop();
  // Blanks alone count as empty for both settings: the colour falls back to the default, and the
  // logo text does not produce an image with a blank source.
  shop.brandColor = "  ";
  shop.logoDataURI = "   ";
  EXPECT_EQ(F::LogoMarkup(shop, 68),
            "<svg width=\"68\" height=\"68\" viewBox=\"0 0 72 72\" style=\"display:block\" "
            "xmlns=\"http://www.w3.org/2000/svg\"><defs><linearGradient id=\"tendaroCrest\" x1=\"0\" y1=\"0\" "
            "x2=\"1\" y2=\"1\"><stop offset=\"0%\" stop-color=\"#0f766e\"/><stop offset=\"100%\" "
            "stop-color=\"#0284c7\"/></linearGradient></defs><path d=\"M36 4 L64 14 V34 C64 51 51 63 36 68 C21 63 8 "
            "51 8 34 V14 Z\" fill=\"url(#tendaroCrest)\"/><path d=\"M36 9 L59 17.5 V34 C59 48 48 58.5 36 63 C24 58.5 "
            "13 48 13 34 V17.5 Z\" fill=\"none\" stroke=\"rgba(255,255,255,0.55)\" stroke-width=\"1.5\"/><path "
            "d=\"M24 36.5 L32.5 45 L49 27\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"5.2\" "
            "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>");
  // A colour different from the default proves that the setting is used, and its surrounding
  // blanks show that it is trimmed before it goes into the attribute.
  shop.brandColor = " #b91c1c ";
  EXPECT_NE(F::LogoMarkup(shop, 64).find("stop-color=\"#b91c1c\""), std::string::npos);
  // Anything stored that is not a colour gives the default.
  shop.brandColor = " #b91c1c\" onload=\"x";
  // The value starts with a good colour but carries more behind it. It is rejected as a whole
  // instead of being cut to its valid beginning, so neither the red nor the added attribute
  // appears.
  const std::string crest = F::LogoMarkup(shop, 64);
  EXPECT_NE(crest.find("stop-color=\"#0f766e\""), std::string::npos);
  EXPECT_EQ(crest.find("onload"), std::string::npos);
}

TEST(LogoMarkup, UploadedLogoIsAnEscapedImage) {
  TShopSettings shop = HardwareShop();
  // The quote and the bracket would end the src attribute and the tag if written as they are. The
  // leading blank survives in the output: the stored text is escaped but not trimmed.
  shop.logoDataURI = " data:image/png;base64,iVBO\"><script>";
  EXPECT_EQ(F::LogoMarkup(shop, 64),
            "<img src=\" data:image/png;base64,iVBO&quot;&gt;&lt;script&gt;\" alt=\"Business Logo\" "
            "style=\"width:64px;height:64px;object-fit:contain;border-radius:10px;display:block\">");
}

TEST(BarcodeSvg, WidthFollowsTheBytes) {
  // An empty text still gives a well-formed SVG, 8 wide and without bars.
  EXPECT_EQ(F::BarcodeSvg(""),
            "<svg width=\"8\" height=\"30\" viewBox=\"0 0 8 30\" style=\"display:block\" "
            "xmlns=\"http://www.w3.org/2000/svg\"></svg>");
  // One byte draws two bars, and its value decides their widths and gaps, so the total width
  // depends on the characters and not just on how many there are.
  EXPECT_EQ(F::BarcodeSvg("A"),
            "<svg width=\"16\" height=\"30\" viewBox=\"0 0 16 30\" style=\"display:block\" "
            "xmlns=\"http://www.w3.org/2000/svg\">"
            "<rect x=\"4\" y=\"2\" width=\"3\" height=\"26\" fill=\"#0f172a\"/>"
            "<rect x=\"9\" y=\"2\" width=\"1\" height=\"26\" fill=\"#0f172a\"/></svg>");
  // Thirteen characters give 26 bars. The receipt number ending in 3 comes out 100 wide instead of
  // 101, and the split sale test below finds the strip by that width.
  const std::string strip = F::BarcodeSvg("INV-2025-0001");
  // Searching backwards from position 0 can match only at the start of the string, which makes
  // rfind a starts-with test. The same form is used further down.
  EXPECT_EQ(strip.rfind("<svg width=\"101\" height=\"30\" viewBox=\"0 0 101 30\"", 0), 0u) << strip;
  EXPECT_EQ(Count(strip, "<rect "), 26u);
  // Bytes above 127 count as 0..255, never negative.
  EXPECT_EQ(F::BarcodeSvg("\xC3\xA9").rfind("<svg width=\"", 0), 0u);
  // Where char is signed, this byte would be -1 if used without conversion to unsigned, and
  // arithmetic on it would give a different bar.
  EXPECT_NE(F::BarcodeSvg("\xFF").find("<rect x=\"4\" y=\"2\" width=\"1\""), std::string::npos);
}

// The rotation of every letter of the stamp, in document order.
std::vector<std::string> StampLetters(const std::string& svg, const std::string& y) {
  // The y value selects the arc: the tests pass 26.2 for the shop name at the top and 130.2 for
  // the date line at the bottom. Each result is the angle, a blank and the letter as written in
  // the markup, so an ampersand comes back as its entity.
  std::vector<std::string> out;
  const std::string open = "<text x=\"75\" y=\"" + y + "\" text-anchor=\"middle\" ";
  for (size_t p = svg.find(open); p != std::string::npos; p = svg.find(open, p + 1)) {
    size_t rot = svg.find("rotate(", p);
    size_t close = svg.find(" 75 75)\">", rot);
    size_t end = svg.find("</text>", close);
    // 7 is the length of "rotate(" and 9 the length of the text searched for in close, so the two
    // pieces are the bare angle and the bare letter. If the markup around them changes, both the
    // search texts and these numbers must follow.
    out.push_back(svg.substr(rot + 7, close - rot - 7) + " " + svg.substr(close + 9, end - close - 9));
  }
  return out;
}

// The letters share an arc of 196 degrees, centred on 0, with a step of 196 / (n - 1) but at most
// 7.2. Ten letters therefore span 9 x 7.2 = 64.8 and start at -32.40 instead of spreading thinly
// over the whole arc.
TEST(StampSvg, TopArcStepsAndCap) {
  TShopSettings shop = HardwareShop();
  shop.shopName = "abcdefghij";  // 10 characters: 196 / 9 is capped at 7.2
  auto letters = StampLetters(F::StampSvg(shop, "2025-01-05"), "26.2");
  ASSERT_EQ(letters.size(), 10u);
  EXPECT_EQ(letters.front(), "-32.40 A");
  EXPECT_EQ(letters[1], "-25.20 B");
  EXPECT_EQ(letters.back(), "32.40 J");

  // With 28 gaps the step is 7.0, just under the cap, so the name uses the full arc from -98 to 98
  // and the 15th letter stands upright at 0.
  shop.shopName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123";  // 29 characters: 196 / 28 = 7.0
  letters = StampLetters(F::StampSvg(shop, "2025-01-05"), "26.2");
  ASSERT_EQ(letters.size(), 29u);
  EXPECT_EQ(letters.front(), "-98.00 A");
  EXPECT_EQ(letters[14], "0.00 O");
  EXPECT_EQ(letters.back(), "98.00 3");

  // A single letter has no gap to divide the arc by; it must come out at 0. The blanks around it
  // are trimmed first, or they would take slots and the step would be worked out for three
  // characters.
  shop.shopName = " x ";
  letters = StampLetters(F::StampSvg(shop, "2025-01-05"), "26.2");
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(letters.front(), "0.00 X");

  // An empty name puts no letters on the top arc, and the stamp is still produced.
  shop.shopName = "";
  EXPECT_TRUE(StampLetters(F::StampSvg(shop, "2025-01-05"), "26.2").empty());
}

TEST(StampSvg, LongNameIsCutTo34AndSpacesKeepTheirSlot) {
  TShopSettings shop = HardwareShop();
  // The cut is made on the plain text, before escaping, so the ampersand takes one slot and not
  // the five characters of its entity. Spaces advance the angle but write no text element, which
  // is why the index in letters falls behind the slot number.
  shop.shopName = "Kilimani Agrovet & Farm Supplies Wholesale";  // 42; cut to "...SUPPLIES W"
  auto letters = StampLetters(F::StampSvg(shop, "2025-01-05"), "26.2");
  // 34 characters, 5 of them spaces; step 196 / 33.
  ASSERT_EQ(letters.size(), 29u);
  EXPECT_EQ(letters.front(), "-98.00 K");
  EXPECT_EQ(letters[15], "2.97 &amp;");  // the 18th slot: 17 * 196/33 - 98
  EXPECT_EQ(letters.back(), "98.00 W");

  // The 34th character is a space: trimmed away, so 33 slots with step 196 / 32.
  shop.shopName = "abcdefghij abcdefghij abcdefghijk xyz";
  letters = StampLetters(F::StampSvg(shop, "2025-01-05"), "26.2");
  ASSERT_EQ(letters.size(), 31u);
  EXPECT_EQ(letters[1], "-91.88 B");
  EXPECT_EQ(letters.back(), "98.00 K");
}

TEST(StampSvg, DateLineReadsLeftToRightAlongTheBottom) {
  // The time of day is dropped: only the first 10 characters of the timestamp go on the stamp.
  const std::string svg = F::StampSvg(HardwareShop(), "2025-01-05 14:32:10");
  auto letters = StampLetters(svg, "130.2");
  // "VERIFIED * 2025-01-05": 21 characters, two of them spaces.
  ASSERT_EQ(letters.size(), 19u);
  // The angles fall from left to right, the reverse of the top arc, because these letters stand at
  // the bottom of the circle. There are 20 steps of 5.8 from 58 to -58. The bullet is in slot 9,
  // 58 - 9 x 5.8 = 5.80, and the first digit in slot 11, -5.80.
  EXPECT_EQ(letters.front(), "58.00 V");
  EXPECT_EQ(letters[8], "5.80 &#8226;");
  EXPECT_EQ(letters[9], "-5.80 2");
  EXPECT_EQ(letters.back(), "-58.00 5");
  EXPECT_NE(svg.find("font-size=\"7.4\" transform=\"rotate(58.00 75 75)\">V</text>"), std::string::npos);
  // The stars come after the letters, then the words.
  size_t star1 = svg.find("transform=\"rotate(-112 75 75)\">&#9733;</text>");
  size_t star2 = svg.find("transform=\"rotate(112 75 75)\">&#9733;</text>");
  // Both stars must be present before their positions are compared, since a failed search returns
  // the largest size_t and would satisfy some of the comparisons.
  ASSERT_NE(star1, std::string::npos);
  ASSERT_NE(star2, std::string::npos);
  EXPECT_LT(svg.find(">5</text>"), star1);
  EXPECT_LT(star1, star2);
  EXPECT_LT(star2, svg.find(">OFFICIAL</text>"));
  EXPECT_LT(svg.find(">OFFICIAL</text>"), svg.find(">PAID</text>"));
  EXPECT_EQ(
      svg.rfind("<svg width=\"146\" height=\"146\" viewBox=\"0 0 150 150\" style=\"display:block;opacity:0.88\"", 0),
      0u);
  EXPECT_EQ(Count(svg, "stroke=\"#0f766e\""), 5u);  // three circles, two lines
}

TEST(StampSvg, AnglesUseAFullStopWhateverTheLocale) {
  // Locale names differ between systems, so both spellings of the encoding are tried. setlocale
  // returns null for a locale that is not installed, and the loop stops at the first one that is
  // accepted.
  const char* tried[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"};
  const char* set = nullptr;
  for (const char* name : tried)
    if ((set = std::setlocale(LC_ALL, name))) break;
  // Without such a locale the angles would be formatted with a full stop anyway and the test would
  // prove nothing, so it is reported as skipped instead of passed.
  if (!set) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  const std::string svg = F::StampSvg(HardwareShop(), "2025-01-05");
  // The locale belongs to the whole process. It is put back as soon as the stamp is built, before
  // the checks, so that later tests do not format numbers with a comma.
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(svg.find("rotate(58.00 75 75)"), std::string::npos);
  // In SVG a comma separates numbers, so "rotate(58,00 75 75)" would be read as four values and
  // the rotation would be lost.
  EXPECT_EQ(svg.find("58,00"), std::string::npos);
}

// ---- the HTML receipt ----

TEST(ReceiptHtml, OneLineWithTheStatusPillOfEachKindOfSale) {
  // The pill depends on the code and the flag together: a code with the flag is verified, a code
  // without it is pending, and no code with no provider is a cash sale.
  struct Case {
    const char* name;
    std::string code;
    bool verified;
    std::string pill;
  } cases[] = {
      {"verified", "SGH7K2LM9P", true,
       "background:#d1fae5;color:#065f46;border:1px solid #6ee7b7\">VERIFIED &amp; LOCKED</span>"},
      {"pending", "SGH7K2LM9P", false,
       "background:#fef3c7;color:#92400e;border:1px solid #fcd34d\">PENDING STATEMENT CHECK</span>"},
      {"cash", "", false, "background:#e2e8f0;color:#334155;border:none\">CASH COUNTER SALE</span>"},
  };
  for (const Case& c : cases) {
    // The empty code also switches the payment mode and moves the 1700 from M-Pesa to cash. The
    // total stays the same in each case, so the amount checks below apply to all three.
    TSaleRecord sale =
        Sale("INV-2025-0002", "2025-01-05 15:10:45", "Peter Otieno", "2 x Cement 50kg (@ 850.00)",
             c.code.empty() ? "Cash" : "M-Pesa", c.code, c.code.empty() ? 1700 : 0, c.code.empty() ? 0 : 1700);
    sale.verified_mpesa = c.verified;
    const std::string html = F::ReceiptHtml(sale, HardwareShop());
    EXPECT_EQ(html.rfind("<div class=\"jr-paper\" style=\"", 0), 0u) << c.name;
    // The HTML is a single line, unlike the slip, where CR LF ends each row.
    EXPECT_EQ(html.find_first_of("\r\n"), std::string::npos) << c.name;
    EXPECT_NE(html.find(c.pill), std::string::npos) << c.name;
    // The rounded border occurs once, so no second pill is drawn beside the expected one.
    EXPECT_EQ(Count(html, "border-radius:99px"), 1u) << c.name;
    const bool showsCode =
        html.find("<b>M-Pesa</b> &mdash; <span style=\"font-family:monospace\">SGH7K2LM9P</span>") != std::string::npos;
    EXPECT_EQ(showsCode, !c.code.empty()) << c.name;
    EXPECT_NE(html.find(">INV-2025-0002</div>"), std::string::npos) << c.name;
    // The HTML shows the time to the minute and drops the seconds, while the slip prints the
    // stored timestamp in full.
    EXPECT_NE(html.find(">2025-01-05 15:10</div>"), std::string::npos) << c.name;
    EXPECT_NE(html.find(">1,700.00</td>"), std::string::npos) << c.name;
    EXPECT_NE(html.find(">1,465.52</td>"), std::string::npos) << c.name;
    EXPECT_NE(html.find(">234.48</td>"), std::string::npos) << c.name;
    EXPECT_NE(html.find(">KES 1,700.00</td>"), std::string::npos) << c.name;
    EXPECT_NE(html.find("<i>Kenya Shillings One Thousand Seven Hundred Only</i>"), std::string::npos) << c.name;
    // Without an eTIMS number the receipt prints this fallback reference. The split sale test
    // checks that a real number replaces it.
    EXPECT_NE(html.find("eTIMS Ref: Counter Receipt"), std::string::npos) << c.name;
    EXPECT_EQ(html.find("Counter Note:"), std::string::npos) << c.name;
  }
}

TEST(ReceiptHtml, SplitSaleShowsBothPartsTheEtimsNumberAndTheNote) {
  TSaleRecord sale = Sale("INV-2025-0003", "2025-02-14 09:05:00", "Grace Achieng", "Roofing sheets and nails",
                          "Cash + M-Pesa", "QWE4RT5YU6", 300, 200);
  sale.etims_cu_no = "KRACU0100012345";
  sale.cashier_note = "Collect on Friday";
  // The paid line names both parts with their amounts, and the eTIMS number and note appear in
  // their own markup because both fields are set.
  const std::string html = F::ReceiptHtml(sale, HardwareShop());
  EXPECT_NE(html.find("TOTAL AMOUNT PAID (Cash: 300.00 | M-Pesa: 200.00)"), std::string::npos);
  EXPECT_NE(html.find("KRA eTIMS Invoice: <span style=\"font-family:monospace;color:#0f766e;font-weight:bold\">"
                      "KRACU0100012345</span>"),
            std::string::npos);
  EXPECT_EQ(html.find("eTIMS Ref: Counter Receipt"), std::string::npos);
  EXPECT_NE(html.find("<b>Counter Note:</b> <span style=\"color:#475569\">Collect on Friday</span>"),
            std::string::npos);
  // The document order of the footer: bar strip, footer text, stamp, signature.
  size_t bars = html.find("<svg width=\"100\" height=\"30\"");
  size_t footer = html.find("Goods once sold are not returnable. Thank you!");
  size_t stamp = html.find("<svg width=\"146\"");
  size_t sign = html.find(">Counter Sales Clerk</div>");
  size_t caption = html.find(">Issued &amp; Verified By</div>");
  ASSERT_NE(bars, std::string::npos);
  EXPECT_LT(bars, footer);
  EXPECT_LT(footer, stamp);
  EXPECT_LT(stamp, sign);
  EXPECT_LT(sign, caption);
  // The last 12 characters are two closing tags of 6 each, so nothing is written after the outer
  // element is closed.
  EXPECT_EQ(html.substr(html.size() - 12), "</div></div>");
}

// Money paid into a merchant account is no cash: each receipt names the
// provider's part, on the badge, in the paid line and on the slip.
TEST(ReceiptHtml, AProviderPaidSaleShowsItsProviderApartFromCash) {
  struct Case {
    const char* provider;
    const char* mode;
    const char* pill;
  } cases[] = {
      {"Paystack", "Paystack M-Pesa", "border:1px solid #7dd3fc\">PAID BY PAYSTACK</span>"},
      {"PayPal", "PayPal", "border:1px solid #7dd3fc\">PAID BY PAYPAL</span>"},
  };
  for (const Case& c : cases) {
    // Cash, M-Pesa and code are all empty here, which by itself would look like a counter sale.
    // The provider fields set below are what must change the pill. The Paystack mode also contains
    // the word M-Pesa, and that must not lead to an M-Pesa row on the slip.
    TSaleRecord sale = Sale("INV-2025-0004", "2025-01-05 16:00:00", "Mary", "Cooking oil 5L", c.mode, "", 0, 0);
    sale.provider = c.provider;
    // Sale() worked out a total of 0 from the two empty parts, so the total and the tax are set by
    // hand: 2320 / 1.16 = 2000, leaving 320 VAT.
    sale.provider_kes = sale.total_kes = 2320;
    sale.vatable_kes = 2000;
    sale.vat_kes = 320;
    const std::string html = F::ReceiptHtml(sale, HardwareShop());
    EXPECT_NE(html.find(c.pill), std::string::npos) << c.provider;
    EXPECT_EQ(html.find("CASH COUNTER SALE"), std::string::npos) << c.provider;
    // The HTML line lists the zero cash and M-Pesa parts beside the provider's, whereas the slip
    // checked below leaves out rows whose amount is zero.
    EXPECT_NE(html.find(std::string("TOTAL AMOUNT PAID (Cash: 0.00 | M-Pesa: 0.00 | ") + c.provider + ": 2,320.00)"),
              std::string::npos)
        << c.provider;
    const std::string slip = F::ThermalReceipt(sale, HardwareShop());
    // The expected row is built with MoneyLine, so this checks the label and the amount together;
    // the column rules are covered by the layout tests.
    EXPECT_NE(slip.find(F::MoneyLine(std::string(c.provider) + " Paid", 2320)), std::string::npos) << c.provider;
    EXPECT_EQ(slip.find("Cash Paid"), std::string::npos) << c.provider;
    EXPECT_EQ(slip.find("M-Pesa Paid"), std::string::npos) << c.provider;
  }
}

TEST(ReceiptHtml, BasketSaleHasOneRowPerLineAndShowsTheTender) {
  // The tax fields keep the flat 16 % from Sale(), since this test checks no VAT amount. The tax
  // heading serves only to mark the end of the item rows.
  TSaleRecord sale = Sale("INV-2025-0005", "2025-03-02 16:45:00", "Walk-In Customer", "ignored when lines are given",
                          "Cash", "", 5670, 0);
  const std::string html = F::ReceiptHtml(sale, HardwareShop(), BasketOfThree());
  EXPECT_EQ(html.find("ignored when lines are given"), std::string::npos);
  // The rows in document order: number, description (with the discount), amount.
  const std::string cells[] = {
      ">1</td>",
      ">2 x Cement 50kg (@ 810.00)<div style=\"font-weight:normal;font-size:11px;color:#b45309\">Discount 80.00 off "
      "list 850.00 each</div></td>",
      ">1,620.00</td>",
      ">2</td>",
      ">1 x Binding wire roll (@ 450.00)</td>",
      ">450.00</td>",
      ">3</td>",
      ">3 x Galvanised iron sheet gauge 30 three metre (@ 1,200.00)</td>",
      ">3,600.00</td>",
      ">Taxable Value (Excl. VAT)</td>",
  };
  // Each search starts behind the previous match, so a cell in the wrong place counts as missing.
  // This also lets short texts such as ">2</td>" be matched in their own row. A miss ends the
  // test, because the later searches would have no valid start.
  size_t at = 0;
  for (const std::string& cell : cells) {
    size_t found = html.find(cell, at);
    ASSERT_NE(found, std::string::npos) << cell;
    at = found + cell.size();
  }
  // Only the cement was sold below its list price; the lines at list price must not get a discount
  // of 0.00.
  EXPECT_EQ(Count(html, "Discount "), 1u);
  EXPECT_NE(html.find("<b>Cash Tendered:</b> KES 6,000.00 &nbsp;&middot;&nbsp; <b>Change Given:</b> KES 330.00"),
            std::string::npos);
  // A sale without lines or tender prints exactly as before.
  EXPECT_EQ(F::ReceiptHtml(sale, HardwareShop(), TSaleExtras()), F::ReceiptHtml(sale, HardwareShop()));
  EXPECT_EQ(Count(F::ReceiptHtml(sale, HardwareShop()), "text-align:center;color:#64748b\">"), 1u);
}

TEST(ReceiptHtml, EveryInsertedValueIsEscaped) {
  // Holds the four characters that HtmlEscape replaces, in an order that makes a raw copy easy to
  // find: either "<x>" or an ampersand directly followed by a quote.
  const std::string evil = "<x>&\"";
  TShopSettings shop = HardwareShop();
  for (std::string* field : {&shop.shopName, &shop.tagline, &shop.addressLine, &shop.phoneEmail, &shop.kraPin,
                             &shop.tillPaybill, &shop.receiptFooter, &shop.sign3Title})
    *field = evil;
  // Begins like a valid colour and then tries to close the attribute. It is kept apart from the
  // fields above because it is checked and replaced, not escaped.
  shop.brandColor = "#123456\"><x>";
  // The timestamp stays an ordinary one, as the receipt prints parts of it. The shop name also
  // appears on the stamp, but there each letter has its own element, so it adds nothing to the
  // count of whole values below.
  TSaleRecord sale = Sale(evil, "2025-01-05 15:10:45", evil, evil, evil, evil, 0, 10);
  sale.etims_cu_no = evil;
  sale.cashier_note = evil;
  const std::string html = F::ReceiptHtml(sale, shop);
  EXPECT_EQ(html.find("<x>"), std::string::npos);
  EXPECT_EQ(html.find("&\""), std::string::npos);
  // 8 settings, 7 sale fields (the bar strip draws the receipt number, it does not print it).
  EXPECT_EQ(Count(html, "&lt;x&gt;&amp;&quot;"), 15u);
  // A stored brand colour that is not a colour never reaches a style.
  EXPECT_EQ(html.find("#123456"), std::string::npos);
  // The default colour takes the place of the rejected one. The bound is a minimum, so the design
  // may use the colour in more places without breaking the test.
  EXPECT_GE(Count(html, "#0f766e"), 5u);
}

}  // namespace
