// Receipt documents: the A4 HTML tax invoice and the thermal slip, and the
// markup pieces (logo, stamp, bar strip) that the reports reuse.
#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "text.h"
#include "ureceipt.h"

namespace {

const char* const kDefaultBrand = "#0f766e";
const char* const kInk = "#0f172a";
// Only the crest's first gradient stop follows the shop's brand colour. This end stop is fixed, so
// the shield shades to the same blue for every shop.
const char* const kCrestStop = "#0284c7";
const char* const kSvgNs = "http://www.w3.org/2000/svg";
const char* const kCrLf = "\r\n";
// The width is a literal, so a change to kThermalWidth or kThermalLabelWidth has to be carried
// over here. Otherwise LabelLine wraps values at a column that no longer matches the paper.
constexpr int kLabelValueWidth = 23;  // 42 columns less the 19 of "Label            : "

// The brand colour of documents: the trimmed setting when it is a colour, else
// the default.
std::string BrandColour(const TShopSettings& settings) {
  // Only a colour goes into a style: anything else stored (by an older
  // version) gives the default.
  std::string colour = platform::Trim(settings.brandColor);
  // The test runs on the trimmed copy, so blanks around a stored colour do not cause the default
  // to be used.
  if (!TShopDB::IsBrandColour(colour)) colour = kDefaultBrand;
  // The result is already escaped. Callers join it straight into style and SVG attributes and need
  // not escape it again.
  return TReceiptFormatter::HtmlEscape(colour);
}

// An angle with two decimals and a full stop, whatever the locale.
std::string Angle(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  // A value too long for the buffer gives an angle of zero, which keeps the transform attribute
  // well formed. The angles from StampSvg stay within 98 degrees either way, so they need at most
  // six characters.
  if (ec != std::errc()) return "0.00";
  // to_chars writes no terminating zero, so the text must be built from the range up to end and
  // not from buf alone.
  std::string text(buf, end);
  // A tiny negative remainder, such as -0.001 for a middle letter, would print as "-0.00". Both
  // zeros are given the same spelling.
  if (text == "-0.00") text = "0.00";
  return text;
}

// The characters of a UTF-8 text, each as its own byte sequence (a stray
// byte that starts no valid sequence stands alone).
std::vector<std::string> Utf8Characters(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    // The lead byte sets the length: F0 to F4 four bytes, E0 to EF three, C2 to DF two. ASCII,
    // continuation bytes, C0, C1 and F5 upwards keep a length of one.
    if (lead >= 0xF0 && lead <= 0xF4)
      len = 4;
    else if (lead >= 0xE0)
      len = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC2)
      len = 2;
    // A sequence cut off by the end of the text falls back to a single byte. This also keeps
    // text[i + k] below inside the text.
    if (i + len > text.size()) len = 1;
    // Setting len to 1 also ends the loop. For the bytes E2 41 42 the length starts at 3, 41 is no
    // continuation byte, so E2 stands alone and 41 and 42 are read next as characters of their
    // own.
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) len = 1;
    // Each byte lands in exactly one piece, so joining the pieces gives the input back. StampSvg
    // relies on this when it rebuilds a shortened name.
    out.emplace_back(text.substr(i, len));
    i += len;
  }
  return out;
}

// Zero and negative counts give an empty text, so callers can pass a plain subtraction such as
// kThermalWidth - amtLen. Without the test, a negative count would turn into a huge size_t.
std::string Spaces(int n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

// The cast to unsigned matters where char is signed: the bytes of non-ASCII characters would be
// negative there and would be cut off as blanks.
std::string TrimRight(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.pop_back();
  return s;
}

// Words of a trimmed text; any run of blanks (spaces, and also tabs or line
// breaks, which would otherwise break the slip's lines) separates words.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no blank behind it, so the loop has not stored it yet.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The text does not contain its indent. Whoever prints the line must write that many spaces first,
// and the wrapping has already counted them against the width.
struct TWrappedLine {
  int indent;
  std::string text;
};

// Greedy word wrap into `width` columns. The first line starts at column 0,
// later lines behind `laterIndent` spaces. A word joins the line when the
// line (with its indent), a space and the word fit the width; a word longer
// than the room of the line it starts (width less its indent, never less than
// 10) is cut into pieces of exactly that room, each on a line of its own.
std::vector<TWrappedLine> WrapWords(const std::string& text, int laterIndent, int width) {
  std::vector<TWrappedLine> lines;
  std::string current;
  int indent = 0;
  // Indent is captured by reference, so the room shrinks once the first line is out: with width 42
  // and a later indent of 4 it is 42, then 38. The floor of 10 also keeps the cutting loop moving,
  // since a piece can never be empty.
  auto room = [&indent, width] { return std::max(10, width - indent); };
  // Stores the current line under the indent it was measured with, and only then switches to
  // laterIndent. That order is what leaves the first line at column 0.
  auto flush = [&] {
    lines.push_back({indent, current});
    current.clear();
    indent = laterIndent;
  };
  for (std::string word : Words(text)) {
    if (!current.empty()) {
      // Lengths are counted in bytes, so a non-ASCII character takes more than one column here.
      // With width 42 and no indent, a line of 36 takes a word of 5 (36 + 1 + 5 = 42), while a
      // word of 6 starts the next line.
      if (indent + static_cast<int>(current.size()) + 1 + static_cast<int>(word.size()) <= width) {
        current += ' ';
        current += word;
        continue;
      }
      // The full line must be stored before the word is measured below, because room() depends on
      // the indent of the line the word will start.
      flush();
    }
    // With width 42 and a later indent of 4, a 50-character word that starts the text gives a
    // piece of 42. The remaining 8 stay in current, and following words may still join them. A
    // word of exactly the room is not cut, so the remainder is never empty.
    while (static_cast<int>(word.size()) > room()) {
      size_t piece = static_cast<size_t>(room());
      current = word.substr(0, piece);
      word.erase(0, piece);
      flush();
    }
    current = std::move(word);
  }
  // A blank text has no words and gives no lines at all, not one empty line. Callers that need a
  // line in that case handle it themselves.
  if (!current.empty()) flush();
  return lines;
}

std::string Rule(char c) { return std::string(TReceiptFormatter::kThermalWidth, c) + kCrLf; }

std::string Money(double amount) { return TShopDB::FormatMoney(amount); }

std::string Pill(const TSaleRecord& sale) {
  const char* text;
  const char* colours;
  // The order of the tests decides the label. A voided sale shows VOID even when its code was
  // verified, and a sale with an M-Pesa code shows the state of that code even when a provider
  // paid a part.
  if (sale.voided) {
    text = "VOID";
    colours = "background:#fee2e2;color:#991b1b;border:1px solid #fca5a5";
  } else if (!sale.mpesa_code.empty() && sale.verified_mpesa) {
    // The label is already markup, so it goes into the span without being escaped again.
    text = "VERIFIED &amp; LOCKED";
    colours = "background:#d1fae5;color:#065f46;border:1px solid #6ee7b7";
  } else if (!sale.mpesa_code.empty()) {
    text = "PENDING STATEMENT CHECK";
    colours = "background:#fef3c7;color:#92400e;border:1px solid #fcd34d";
  } else if (sale.provider == "Paystack" && sale.provider_kes > 0) {
    text = "PAID BY PAYSTACK";
    colours = "background:#e0f2fe;color:#075985;border:1px solid #7dd3fc";
  } else if (sale.provider == "PayPal" && sale.provider_kes > 0) {
    text = "PAID BY PAYPAL";
    colours = "background:#e0f2fe;color:#075985;border:1px solid #7dd3fc";
  } else {
    text = "CASH COUNTER SALE";
    colours = "background:#e2e8f0;color:#334155;border:none";
  }
  return std::string(
             "<span style=\"display:inline-block;padding:2px 8px;border-radius:99px;font-size:10.5px;"
             "font-weight:800;white-space:nowrap;") +
         colours + "\">" + text + "</span>";
}

}  // namespace

std::string TReceiptFormatter::HtmlEscape(const std::string& text) { return platform::EscapeMarkup(text, false); }

std::string TReceiptFormatter::LogoMarkup(const TShopSettings& settings, int size) {
  const std::string px = std::to_string(size);
  // A setting of blanks counts as no logo and leads to the drawn crest. The trimmed copy serves
  // only this test; the image source is the stored value, escaped.
  if (!platform::Trim(settings.logoDataURI).empty()) {
    return "<img src=\"" + HtmlEscape(settings.logoDataURI) + "\" alt=\"Business Logo\" style=\"width:" + px +
           "px;height:" + px + "px;object-fit:contain;border-radius:10px;display:block\">";
  }
  const std::string colour = BrandColour(settings);
  // The paths are drawn on a 72 by 72 grid that the viewBox scales to the requested size. The
  // gradient's id appears both in its definition and in the shield's fill, and the two must stay
  // equal or the shield loses its colour.
  return "<svg width=\"" + px + "\" height=\"" + px + "\" viewBox=\"0 0 72 72\" style=\"display:block\" xmlns=\"" +
         kSvgNs +
         "\"><defs><linearGradient id=\"tendaroCrest\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
         "<stop offset=\"0%\" stop-color=\"" +
         colour + "\"/><stop offset=\"100%\" stop-color=\"" + kCrestStop +
         "\"/></linearGradient></defs>"
         "<path d=\"M36 4 L64 14 V34 C64 51 51 63 36 68 C21 63 8 51 8 34 V14 Z\" fill=\"url(#tendaroCrest)\"/>"
         "<path d=\"M36 9 L59 17.5 V34 C59 48 48 58.5 36 63 C24 58.5 13 48 13 34 V17.5 Z\" fill=\"none\" "
         "stroke=\"rgba(255,255,255,0.55)\" stroke-width=\"1.5\"/>"
         "<path d=\"M24 36.5 L32.5 45 L49 27\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"5.2\" "
         "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
}

// Each character is a text element of its own, placed straight above or below the centre (75, 75)
// and then turned around it. The name, the date line and the stars are collected in letters, which
// goes into one group that sets their common font and colour.
std::string TReceiptFormatter::StampSvg(const TShopSettings& settings, const std::string& dateText) {
  const std::string c = BrandColour(settings);

  // Shop name along the top: at most 34 characters, centred on the top.
  std::vector<std::string> name = Utf8Characters(platform::UpperCase(platform::Trim(settings.shopName)));
  // Counting whole characters, not bytes, keeps the cut from splitting a non-ASCII letter. The
  // shortened name is trimmed again because a blank at the cut would still take up an angle and
  // push the name off centre.
  if (name.size() > 34) {
    std::string cut;
    for (size_t i = 0; i < 34; ++i) cut += name[i];
    name = Utf8Characters(platform::Trim(cut));
  }
  std::string letters;
  const size_t n = name.size();
  if (n > 0) {
    // Letters stand 7.2 degrees apart until the name would span more than 196 degrees. With 28
    // letters the step is still 7.2; with 29 it is 196 / 28 = 7.0, and with 34 about 5.94. A
    // single letter is handled apart to avoid dividing by zero.
    double step = n == 1 ? 0.0 : std::min(7.2, 196.0 / static_cast<double>(n - 1));
    for (size_t i = 0; i < n; ++i) {
      // A blank draws nothing, but its index still counts, so the gap between the words stays.
      if (name[i] == " ") continue;
      // Half the span is taken off to centre the name on 0 degrees. Five letters get -14.4, -7.2,
      // 0, 7.2 and 14.4.
      double angle = static_cast<double>(i) * step - static_cast<double>(n - 1) * step / 2.0;
      letters += "<text x=\"75\" y=\"26.2\" text-anchor=\"middle\" transform=\"rotate(" + Angle(angle) + " 75 75)\">" +
                 HtmlEscape(name[i]) + "</text>";
    }
  }

  // Date line along the bottom, read left to right.
  std::vector<std::string> dateChars = Utf8Characters(platform::Trim(dateText));
  // Only the date part of a longer time stamp is kept: "2025-03-14 09:30" becomes "2025-03-14".
  // The size test is needed because resize would pad a shorter text with empty entries.
  if (dateChars.size() > 10) dateChars.resize(10);
  std::vector<std::string> line = Utf8Characters("VERIFIED * ");
  line.insert(line.end(), dateChars.begin(), dateChars.end());
  const size_t m = line.size();
  // The fixed part has 11 characters and the date at most 10, so m lies between 11 and 21. At 21
  // the second term is 118 / 20 = 5.9, so the step is 5.8 for all these lengths; the 118 degree
  // limit would first apply at 22 characters.
  double dateStep = m == 1 ? 0.0 : std::min(5.8, 118.0 / static_cast<double>(m - 1));
  for (size_t i = 0; i < m; ++i) {
    if (line[i] == " ") continue;
    // The sign is the reverse of the name's, because a positive turn moves a point below the
    // centre to the left. The first character therefore gets the largest angle: 21 characters run
    // from 58 down to -58.
    double angle = static_cast<double>(m - 1) * dateStep / 2.0 - static_cast<double>(i) * dateStep;
    // The asterisk only marks the place of the bullet. The entity is inserted as it is, while the
    // other characters are escaped.
    letters += "<text x=\"75\" y=\"130.2\" text-anchor=\"middle\" font-size=\"7.4\" transform=\"rotate(" +
               Angle(angle) + " 75 75)\">" + (line[i] == "*" ? std::string("&#8226;") : HtmlEscape(line[i])) +
               "</text>";
  }
  // The stars at 112 degrees either way sit between the two texts: the name ends at 98 at the
  // most, and the date line begins no nearer to the top than 180 - 58 = 122.
  letters +=
      "<text x=\"75\" y=\"27\" text-anchor=\"middle\" font-size=\"8.5\" transform=\"rotate(-112 75 75)\">&#9733;</text>"
      "<text x=\"75\" y=\"27\" text-anchor=\"middle\" font-size=\"8.5\" transform=\"rotate(112 75 75)\">&#9733;</text>";

  // This is the tail of a line element and begins with the quote that closes y2. Both uses below
  // therefore stop right after the number.
  const std::string rule = "\" stroke=\"" + c + "\" stroke-width=\"0.9\" stroke-opacity=\"0.5\"/>";
  return std::string(
             "<svg width=\"146\" height=\"146\" viewBox=\"0 0 150 150\" style=\"display:block;opacity:0.88\" "
             "xmlns=\"") +
         kSvgNs + "\"><g transform=\"rotate(-8 75 75)\">" +
         "<circle cx=\"75\" cy=\"75\" r=\"68\" fill=\"none\" stroke=\"" + c + "\" stroke-width=\"3\"/>" +
         "<circle cx=\"75\" cy=\"75\" r=\"63\" fill=\"none\" stroke=\"" + c +
         "\" stroke-width=\"1\" stroke-dasharray=\"3,2\"/>" +
         "<circle cx=\"75\" cy=\"75\" r=\"40\" fill=\"none\" stroke=\"" + c + "\" stroke-width=\"1.6\"/>" +
         "<g font-family=\"sans-serif\" font-size=\"7.8\" font-weight=\"800\" fill=\"" + c + "\">" + letters + "</g>" +
         "<line x1=\"45\" y1=\"63\" x2=\"105\" y2=\"63" + rule +
         "<text x=\"75\" y=\"74\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"10.5\" "
         "font-weight=\"900\" letter-spacing=\"0.6\" fill=\"" +
         c + "\">OFFICIAL</text>" +
         "<text x=\"75\" y=\"86\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"9.0\" "
         "font-weight=\"800\" letter-spacing=\"1.2\" fill=\"" +
         c + "\">PAID</text>" + "<line x1=\"45\" y1=\"91\" x2=\"105\" y2=\"91" + rule + "</g></svg>";
}

// Draws two bars for each byte, with widths taken from its value. The strip is a pattern and not a
// code that can be read back: 'A' and 'J' both give widths of 3 and 1.
std::string TReceiptFormatter::BarcodeSvg(const std::string& text) {
  std::string bars;
  int x = 4;
  // Draws at x and then moves x past the bar and a gap of 2, so the order of the calls is the
  // order from left to right.
  auto bar = [&bars, &x](int width) {
    bars += "<rect x=\"" + std::to_string(x) + "\" y=\"2\" width=\"" + std::to_string(width) +
            "\" height=\"26\" fill=\"" + kInk + "\"/>";
    x += width + 2;
  };
  for (char ch : text) {
    // Without the cast, a non-ASCII byte could be negative where char is signed, and the remainder
    // below would then give a width of zero or less.
    unsigned char c = static_cast<unsigned char>(ch);
    // For 'A', which is 65, 65 % 3 + 1 gives a bar of 3 at x = 4. Bit 4 is not set, so a bar of 1
    // follows at x = 9, and x ends at 12.
    bar(c % 3 + 1);
    bar((c & 4) ? 2 : 1);
  }
  // The width follows from where the last bar left x: 16 for the single letter 'A', and 8 with no
  // bars for an empty text.
  const std::string width = std::to_string(x + 4);
  return "<svg width=\"" + width + "\" height=\"30\" viewBox=\"0 0 " + width +
         " 30\" style=\"display:block\" xmlns=\"" + kSvgNs + "\">" + bars + "</svg>";
}

// ---- thermal slip ----

std::string TReceiptFormatter::PadRight(const std::string& s, int width) {
  // The result has exactly the requested number of bytes: a longer text is cut and a shorter one
  // filled up. MoneyLine depends on this to bring amounts to the right edge.
  if (width <= 0) return {};
  const size_t w = static_cast<size_t>(width);
  if (s.size() >= w) return s.substr(0, w);
  return s + std::string(w - s.size(), ' ');
}

// The indent applies from the second line on, and the first starts at the left edge. A blank text
// adds nothing to the slip, not even an empty line.
std::string TReceiptFormatter::WrapText(const std::string& text, int indent) {
  std::string out;
  for (const TWrappedLine& line : WrapWords(platform::Trim(text), indent, kThermalWidth))
    out += Spaces(line.indent) + line.text + kCrLf;
  return out;
}

std::string TReceiptFormatter::CenterLines(const std::string& text) {
  std::string out;
  for (const TWrappedLine& line : WrapWords(platform::Trim(text), 0, kThermalWidth)) {
    std::string t = platform::Trim(line.text);
    if (t.empty()) continue;
    // An odd remainder puts the smaller half on the left: 13 characters in 42 columns get 14
    // spaces in front. No spaces are written behind the text.
    out += Spaces((kThermalWidth - static_cast<int>(t.size())) / 2) + t + kCrLf;
  }
  return out;
}

std::string TReceiptFormatter::LabelLine(const std::string& label, const std::string& value) {
  const std::string lead = PadRight(platform::Trim(label), kThermalLabelWidth) + ": ";
  const std::string v = platform::Trim(value);
  // WrapWords gives no lines for an empty value, so without this branch the label would vanish
  // from the slip. The blank behind the colon is cut off here.
  if (v.empty()) return TrimRight(lead) + kCrLf;
  std::string out;
  bool first = true;
  for (const TWrappedLine& line : WrapWords(v, 0, kLabelValueWidth)) {
    // Later lines are indented by the label width plus the two characters of ": ", so they start
    // under the first line's value.
    out += (first ? lead : Spaces(kThermalLabelWidth + 2)) + line.text + kCrLf;
    first = false;
  }
  return out;
}

std::string TReceiptFormatter::MoneyLine(const std::string& label, double amount) {
  const std::string amt = Money(amount);
  const int amtLen = static_cast<int>(amt.size());
  const std::string lbl = platform::Trim(label);
  // The 38 is the 42 columns less two leading blanks and at least two blanks before the amount. An
  // amount of 8 characters leaves 30 for the label: 2 + 30 padded to 34, then the 8. The label is
  // tested first, so PadRight never cuts it.
  if (static_cast<int>(lbl.size()) <= 38 - amtLen) return PadRight("  " + lbl, kThermalWidth - amtLen) + amt + kCrLf;

  // A label too long for one line loses the two leading blanks. It starts at column 0 and
  // continues at column 4.
  std::vector<TWrappedLine> lines = WrapWords(platform::Trim("  " + lbl), 4, kThermalWidth);
  if (lines.empty()) return Spaces(kThermalWidth - amtLen) + amt + kCrLf;  // only for absurd amounts
  std::string out;
  for (size_t i = 0; i + 1 < lines.size(); ++i) out += Spaces(lines[i].indent) + lines[i].text + kCrLf;
  const std::string last = Spaces(lines.back().indent) + lines.back().text;
  // The amount shares the last line only if two blanks remain between them. With an amount of 8, a
  // last line of 30 fits (30 + 8 + 2 = 40), while one of 33 needs 43 and sends the amount to a
  // right-aligned line of its own.
  if (static_cast<int>(last.size()) + amtLen + 2 <= kThermalWidth) {
    out += PadRight(last, kThermalWidth - amtLen) + amt + kCrLf;
  } else {
    out += last + kCrLf;
    out += Spaces(kThermalWidth - amtLen) + amt + kCrLf;
  }
  return out;
}

namespace {

// What a discounted line took off: "Discount 40.00 off list 200.00 each".
std::string DiscountText(const TSaleLine& line) {
  // This is plain text shared by both documents. The slip wraps it as it is, and ReceiptHtml has
  // to escape it.
  return "Discount " + TShopDB::FormatMoney(line.Discount()) + " off list " + TShopDB::FormatMoney(line.listPrice) +
         " each";
}

// Amounts are doubles, so a rounding remainder may stand where there is no real discount. The
// threshold keeps such a line from showing a discount of 0.00, while one of 0.01 still counts.
bool Discounted(const TSaleLine& line) { return line.Discount() > 0.004; }

}  // namespace

// Builds the slip from top to bottom as plain text with CR LF line ends. Nothing is escaped here,
// so a caller that places the slip in HTML has to do that.
std::string TReceiptFormatter::ThermalReceipt(const TSaleRecord& sale, const TShopSettings& settings,
                                              const TSaleExtras& extras) {
  std::string r;
  r += Rule('=');
  r += CenterLines(platform::UpperCase(settings.shopName));
  r += CenterLines(settings.addressLine);
  r += CenterLines(settings.phoneEmail);
  r += CenterLines("KRA PIN: " + settings.kraPin + " | " + settings.tillPaybill);
  r += Rule('=');

  r += LabelLine("OFFICIAL RECEIPT", sale.sale_no);
  if (sale.voided) {
    r += CenterLines("*** VOID ***");
    r += CenterLines("Voided " + sale.voided_at + " by " + sale.voided_by);
    r += CenterLines("Reason: " + sale.void_reason);
  }
  r += LabelLine("Date & Time", sale.created_at);
  r += LabelLine("Customer", sale.customer_name);
  r += LabelLine("Payment Method", sale.payment_mode);
  if (!sale.mpesa_code.empty()) {
    r += LabelLine("M-Pesa Code", sale.mpesa_code);
    // The void state is tested before the verified one, as in Pill, so that both documents agree
    // on a voided sale.
    r += LabelLine("M-Pesa Guard", sale.voided           ? "VOID, CODE RELEASED"
                                   : sale.verified_mpesa ? "VERIFIED & LOCKED"
                                                         : "RECORDED (UNVERIFIED)");
  }
  if (!sale.etims_cu_no.empty()) r += LabelLine("eTIMS Invoice", sale.etims_cu_no);

  r += Rule('-');
  // The heading is spaced by hand and does not follow kThermalWidth.
  r += std::string("  ITEMS SOLD                   AMOUNT KES ") + kCrLf;
  r += Rule('-');
  // A sale without basket lines shows its summary as one item at the full total, and the loop
  // below then does nothing. ReceiptHtml does the same.
  if (extras.lines.empty()) r += MoneyLine(sale.items_summary, sale.total_kes);
  for (const TSaleLine& line : extras.lines) {
    r += MoneyLine(TShopDB::BasketLineText(line), line.lineTotal);
    if (Discounted(line)) {
      // The text is wrapped four columns narrower because four spaces are put in front of each
      // line, so the two together still fit the paper.
      for (const TWrappedLine& l : WrapWords(DiscountText(line), 0, kThermalWidth - 4))
        r += Spaces(4 + l.indent) + l.text + kCrLf;
    }
  }
  r += Rule('-');
  r += MoneyLine("Taxable Net (KES)", sale.vatable_kes);
  r += MoneyLine("VAT (16% KES)", sale.vat_kes);
  if (sale.cash_kes > 0) r += MoneyLine("Cash Paid", sale.cash_kes);
  if (sale.mpesa_kes > 0) r += MoneyLine("M-Pesa Paid", sale.mpesa_kes);
  if (sale.provider_kes > 0) r += MoneyLine(sale.provider + " Paid", sale.provider_kes);
  // The flag decides and not the amounts, so a change of 0.00 is still printed when the tender was
  // recorded.
  if (extras.hasTender) {
    r += MoneyLine("Cash Tendered", extras.tenderedKES);
    r += MoneyLine("Change Given", extras.changeKES);
  }
  r += Rule('-');
  r += MoneyLine("TOTAL PAID (KES)", sale.total_kes);
  r += Rule('=');

  r += WrapText("In Words: " + TShopDB::AmountInWords(sale.total_kes), 2);
  // The indent of 6 is the length of "Note: ", so later lines start under the note's own text.
  if (!sale.cashier_note.empty()) r += WrapText("Note: " + sale.cashier_note, 6);

  r += Rule('-');
  r += WrapText(settings.receiptFooter, 0);
  r += Rule('-');

  // The title is cut to 24, so with ": " it takes at most 26 columns and leaves at least 16 of the
  // 42 for the signature line.
  std::string sign = platform::Trim(settings.sign3Title).substr(0, 24) + ": ";
  r += sign + std::string(static_cast<size_t>(std::max(0, kThermalWidth - static_cast<int>(sign.size()))), '_') + kCrLf;
  return r;
}

// ---- HTML tax invoice ----

std::string TReceiptFormatter::ReceiptHtml(const TSaleRecord& sale, const TShopSettings& settings,
                                           const TSaleExtras& extras) {
  const std::string c = BrandColour(settings);
  const bool hasCode = !sale.mpesa_code.empty();
  const std::string cell = "padding:10px;border:1px solid #cbd5e1;";
  const std::string caption = "font-size:10.5px;font-weight:bold;text-transform:uppercase;color:#64748b";

  std::string h;
  h += "<div class=\"jr-paper\" style=\"background:#ffffff;color:" + std::string(kInk) +
       ";padding:30px 34px;border-radius:12px;border:1px solid #cbd5e1;font-family:Georgia,'Times New Roman',serif;"
       "width:100%;max-width:780px;box-sizing:border-box;overflow:hidden;margin:0 auto;"
       "box-shadow:0 12px 32px rgba(15,23,42,0.10)\">";

  // Header: logo and shop identity on the left, the receipt box on the right.
  h += "<div style=\"display:flex;flex-wrap:wrap;align-items:center;justify-content:space-between;gap:16px;"
       "padding-bottom:14px;border-bottom:3px double " +
       c + "\">";
  h += "<div style=\"display:flex;align-items:center;gap:14px;flex:1 1 300px;min-width:0\">"
       "<div style=\"flex-shrink:0\">" +
       LogoMarkup(settings, 64) + "</div><div style=\"min-width:0\">";
  h += "<div style=\"font-family:sans-serif;font-size:18px;font-weight:900;letter-spacing:0.03em;color:" + c +
       ";text-transform:uppercase\">" + HtmlEscape(settings.shopName) + "</div>";
  h += "<div style=\"font-style:italic;font-size:12px;color:#475569\">" + HtmlEscape(settings.tagline) + "</div>";
  h += "<div style=\"font-family:sans-serif;font-size:11px;color:#64748b\">" + HtmlEscape(settings.addressLine) +
       " &nbsp;&middot;&nbsp; " + HtmlEscape(settings.phoneEmail) + "</div>";
  h += "<div style=\"font-family:sans-serif;font-size:11px;font-weight:bold;color:#334155\">KRA PIN: " +
       HtmlEscape(settings.kraPin) + " &nbsp;&middot;&nbsp; " + HtmlEscape(settings.tillPaybill) + "</div>";
  // Closes the column of shop texts and the group holding it and the logo. The header row stays
  // open for the receipt box.
  h += "</div></div>";
  h += "<div style=\"text-align:right;font-family:sans-serif;border:1.5px solid " + c +
       ";border-radius:8px;padding:8px 12px;background:#f8fafc;flex-shrink:0;margin-left:auto\">";
  h +=
      "<div style=\"font-size:10px;font-weight:800;letter-spacing:0.08em;color:" + c + "\">TAX INVOICE / RECEIPT</div>";
  h += "<div style=\"font-size:15px;font-weight:900\">" + HtmlEscape(sale.sale_no) + "</div>";
  // Sixteen characters drop the seconds of a stamp such as "2025-03-14 09:30:00". A shorter or
  // empty text is taken whole, since substr from position 0 does not throw.
  h += "<div style=\"font-size:10.5px;color:#475569\">" + HtmlEscape(sale.created_at.substr(0, 16)) + "</div>";
  h += "</div></div>";

  // Parties: who bought, and how it was paid.
  h += "<div style=\"display:grid;grid-template-columns:1fr 1fr;gap:12px;margin:16px 0;padding:12px 16px;"
       "background:#f8fafc;border:1px solid #e2e8f0;border-radius:8px;font-family:sans-serif;font-size:12.5px\">";
  h += "<div><div style=\"" + caption + "\">Billed / Sold To</div>";
  h += "<div style=\"font-size:14px;font-weight:800\">" + HtmlEscape(sale.customer_name) + "</div>";
  if (!sale.etims_cu_no.empty())
    h += "<div>KRA eTIMS Invoice: <span style=\"font-family:monospace;color:#0f766e;font-weight:bold\">" +
         HtmlEscape(sale.etims_cu_no) + "</span></div>";
  else
    h += "<div style=\"color:#64748b\">eTIMS Ref: Counter Receipt</div>";
  h += "</div>";
  h += "<div><div style=\"" + caption + "\">Payment &amp; Counter Guard</div>";
  h += "<div><b>" + HtmlEscape(sale.payment_mode) + "</b>";
  if (hasCode) h += " &mdash; <span style=\"font-family:monospace\">" + HtmlEscape(sale.mpesa_code) + "</span>";
  h += "</div><div style=\"margin-top:4px\">" + Pill(sale) + "</div></div>";
  h += "</div>";
  if (sale.voided)
    h += "<div style=\"margin:0 0 12px;padding:10px 14px;border:2px solid #dc2626;border-radius:8px;color:#991b1b;"
         "font-family:sans-serif;font-size:13px\"><b>VOID</b> &mdash; voided " +
         HtmlEscape(sale.voided_at) + " by " + HtmlEscape(sale.voided_by) + ": " + HtmlEscape(sale.void_reason) +
         ". This sale is not counted in any total.</div>";

  // Items table.
  h += "<div class=\"jr-table-wrap\" style=\"width:100%;overflow-x:auto\">";
  // The minimum width works with the scrolling wrapper around the table: on a narrow screen the
  // table scrolls sideways within it and its columns are not squeezed.
  h += "<table "
       "style=\"width:100%;min-width:520px;font-family:sans-serif;font-size:12.5px;border-collapse:collapse;margin:"
       "12px 0\">";
  h += "<thead><tr style=\"background:" + c + ";color:#ffffff\">";
  h += "<th style=\"" + cell + "text-align:center;width:38px\">#</th>";
  h += "<th style=\"" + cell + "text-align:left\">Description of Goods / Items</th>";
  h += "<th style=\"" + cell + "text-align:right;width:155px;white-space:nowrap\">Amount (KES)</th>";
  h += "</tr></thead><tbody>";
  // The description must arrive as finished markup, because a discount adds a div inside the cell.
  // Callers therefore escape the stored text first. Rows are appended to h at once, so the order
  // of the calls is the order in the table.
  auto itemRow = [&](size_t number, const std::string& descriptionHtml, double amount) {
    h += "<tr><td style=\"" + cell + "text-align:center;color:#64748b\">" + std::to_string(number) + "</td>";
    h += "<td style=\"" + cell + "font-weight:bold\">" + descriptionHtml + "</td>";
    h += "<td style=\"" + cell +
         "text-align:right;font-family:monospace;font-size:13.5px;font-weight:bold;white-space:nowrap\">" +
         Money(amount) + "</td></tr>";
  };
  if (extras.lines.empty()) itemRow(1, HtmlEscape(sale.items_summary), sale.total_kes);
  for (size_t i = 0; i < extras.lines.size(); ++i) {
    const TSaleLine& line = extras.lines[i];
    std::string description = HtmlEscape(TShopDB::BasketLineText(line));
    if (Discounted(line))
      description +=
          "<div style=\"font-weight:normal;font-size:11px;color:#b45309\">" + HtmlEscape(DiscountText(line)) + "</div>";
    itemRow(i + 1, description, line.lineTotal);
  }
  auto shaded = [&](const char* label, double amount) {
    h += "<tr style=\"background:#f8fafc\"><td colspan=\"2\" style=\"" + cell +
         "text-align:right;font-size:11.5px;color:#475569\">" + label + "</td><td style=\"" + cell +
         "text-align:right;font-family:monospace;color:#334155;white-space:nowrap\">" + Money(amount) + "</td></tr>";
  };
  shaded("Taxable Value (Excl. VAT)", sale.vatable_kes);
  shaded("VAT (16%)", sale.vat_kes);
  const std::string foot = "padding:10px;border:1.5px solid #94a3b8;";
  h += "</tbody><tfoot><tr style=\"background:#f1f5f9\">";
  // Cash and M-Pesa are shown even when they are zero, unlike on the slip. The provider's part
  // appears only when it is above zero.
  h += "<td colspan=\"2\" style=\"" + foot +
       "text-align:right;font-weight:800\">TOTAL AMOUNT PAID (Cash: " + Money(sale.cash_kes) +
       " | M-Pesa: " + Money(sale.mpesa_kes) +
       (sale.provider_kes > 0 ? " | " + HtmlEscape(sale.provider) + ": " + Money(sale.provider_kes) : "") + ")</td>";
  h += "<td style=\"" + foot + "text-align:right;font-family:monospace;font-size:15px;font-weight:900;color:" + c +
       ";white-space:nowrap\">" + HtmlEscape(TShopDB::FormatKES(sale.total_kes)) + "</td>";
  h += "</tr></tfoot></table></div>";

  // Amount in words and the cashier's note.
  h += "<div style=\"padding:9px 14px;background:#fefce8;border-left:4px solid #d97706;font-family:sans-serif;"
       "font-size:12px;margin:12px 0\"><b>Amount in Words:</b> <i>" +
       HtmlEscape(TShopDB::AmountInWords(sale.total_kes)) + "</i>";
  if (extras.hasTender)
    h += "<div style=\"margin-top:4px\"><b>Cash Tendered:</b> " + HtmlEscape(TShopDB::FormatKES(extras.tenderedKES)) +
         " &nbsp;&middot;&nbsp; <b>Change Given:</b> " + HtmlEscape(TShopDB::FormatKES(extras.changeKES)) + "</div>";
  if (!sale.cashier_note.empty())
    h += "<div style=\"margin-top:4px\"><b>Counter Note:</b> <span style=\"color:#475569\">" +
         HtmlEscape(sale.cashier_note) + "</span></div>";
  h += "</div>";

  // Footer: bar strip and footer text, the stamp, the signature.
  h += "<div style=\"display:flex;flex-wrap:wrap;align-items:flex-end;justify-content:space-between;gap:16px;"
       "margin-top:18px;padding-top:12px;border-top:1px dashed #cbd5e1;font-family:sans-serif\">";
  // The sale number goes to BarcodeSvg unescaped, because only numbers computed from its bytes
  // reach the markup.
  h += "<div>" + BarcodeSvg(sale.sale_no) +
       "<div style=\"font-size:10px;color:#64748b;max-width:290px;margin-top:6px\">" +
       HtmlEscape(settings.receiptFooter) + "</div></div>";
  // The whole time stamp is passed on, and StampSvg keeps its first ten characters.
  h += "<div>" + StampSvg(settings, sale.created_at) + "</div>";
  h += "<div style=\"text-align:center;min-width:175px\"><div style=\"height:36px;border-bottom:1.5px solid "
       "#334155\"></div><div style=\"font-size:11.5px;font-weight:800;margin-top:6px;min-height:14px\">" +
       HtmlEscape(settings.sign3Title) +
       "</div><div style=\"font-size:10px;color:#64748b\">Issued &amp; Verified By</div></div>";
  h += "</div></div>";
  return h;
}
