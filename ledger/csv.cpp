// Lines, fields and amounts of the imported CSV files.
#include "csv.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "text.h"

namespace ledger {

std::vector<std::string> SplitCsvLines(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // Empty lines are kept as empty strings, so that index + 1 remains the line number in the
      // file, which ReadEtimsImport reports.
      lines.emplace_back(text.substr(start, i - start));
      // Steps over the CR of a CR LF pair; the increment below then passes the LF, so the pair
      // ends one line and not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> SplitCsvFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  size_t i = 0;
  // The test for the end comes after a field is stored, so even an empty line gives one empty
  // field and a caller may read element 0 without checking.
  for (;;) {
    field.clear();
    if (i < line.size() && line[i] == '"') {
      // Quoted: up to the closing quote, "" standing for one quote.
      ++i;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;  // the closing quote
          break;
        }
        field += line[i++];
      }
    }
    // Plain text, or whatever follows a closing quote, up to the next comma.
    while (i < line.size() && line[i] != ',') field += line[i++];
    fields.push_back(field);
    if (i >= line.size()) break;
    ++i;  // the comma: another field follows, even an empty last one
  }
  return fields;
}

double ParseCsvAmount(std::string_view field) {
  double value = 0;
  // The result can be ignored because `value` is set to 0 before any failure.
  TryParseCsvAmount(field, value);
  return value;
}

bool TryParseCsvAmount(std::string_view field, double& value) {
  value = 0;
  std::string text;
  // 1,250.50 is read as 1250.50, and 1,5 as 15: a comma does not work as a decimal sign.
  for (char c : platform::Trim(field))
    if (c != ',') text += c;
  if (text.empty()) return false;

  // Only a plain decimal number is an amount.
  size_t i = 0;
  bool negative = false;
  // std::from_chars accepts no leading plus, so the sign is taken off here and the number is
  // parsed from `numberStart`.
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  size_t numberStart = i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while a lone "."
  // does not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Anything left over, as in "12 KES" or "0x1F", refuses the whole field instead of reading its
  // first digits.
  if (i != text.size()) return false;

  double parsed = 0;
  const char* first = text.data() + numberStart;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, parsed);
  // The scan above has settled the form; what can still fail is the size, such as 1e999, which
  // from_chars reports in `ec`.
  if (ec != std::errc() || end != last || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

bool IsBlankCsvLine(std::string_view line) { return platform::Trim(line).empty(); }

}  // namespace ledger
