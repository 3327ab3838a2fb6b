// The two forms of an M-Pesa statement file: the template read by position,
// and the business portal's statement read by its column names.
#include "statement.h"

#include <algorithm>

#include "csv.h"
#include "text.h"

namespace ledger {

namespace {

using platform::Trim;

// A column name without case, blanks or punctuation: "Receipt No." -> "receiptno".
std::string ColumnKey(std::string_view name) {
  std::string key;
  // Bytes other than ASCII letters and digits are dropped, so accented letters vanish from the
  // key.
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  }
  return key;
}

bool IsTemplateHeader(const std::string& firstField) {
  const std::string f = Trim(firstField);
  return platform::SameTextIgnoringCase(f, "ReceiptNo") || platform::SameTextIgnoringCase(f, "TxCode") ||
         platform::SameTextIgnoringCase(f, "Receipt No.");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsMaskCharacter(char c) { return c == '*' || c == 'x' || c == 'X' || c == '#'; }

// Digits, a leading plus, blanks and mask characters, with at least three digits.
bool LooksLikePhone(std::string_view text, bool& masked) {
  // `masked` has meaning only when the result is true, because a text may be rejected after a mask
  // character was seen. "2547******678" passes with seven digits and masked set; "JANE" fails at
  // its first letter.
  masked = false;
  int digits = 0;
  for (char c : text) {
    if (IsDigit(c))
      ++digits;
    else if (IsMaskCharacter(c))
      masked = true;
    else if (c != '+' && c != ' ')
      return false;
  }
  return digits >= 3;
}

std::string Field(const std::vector<std::string>& fields, int column) {
  // An absent column is -1, so it reads as empty, just like a row that ends early. Callers need no
  // check of their own for optional columns.
  if (column < 0 || static_cast<size_t>(column) >= fields.size()) return std::string();
  return Trim(fields[static_cast<size_t>(column)]);
}

std::string Where(int lineNo, const std::string& code) {
  std::string where = "line " + std::to_string(lineNo);
  if (!code.empty()) where += " (" + code + ")";
  return where + ": ";
}

// Reads an amount field, or says why it is no payment: `none` for an empty
// field or an amount of 0 or less.
bool ReadAmount(const std::string& text, const std::string& none, double& amount, std::string& why) {
  amount = 0;
  // Empty text bypasses the parser and is left at 0, so it gets the `none` reason rather than
  // "unreadable". A negative amount such as -50 parses and then ends with the same `none` reason.
  if (!text.empty() && !TryParseCsvAmount(text, amount)) {
    why = "amount \"" + text + "\" unreadable";
    return false;
  }
  if (amount <= 0) {
    amount = 0;
    why = none;
    return false;
  }
  return true;
}

TStatementLine TemplateLine(int lineNo, const std::vector<std::string>& f) {
  TStatementLine line;
  line.lineNo = lineNo;
  std::string why;
  // This check must come before the fields are indexed directly below. Columns beyond the fifth
  // are ignored.
  if (f.size() < 5) {
    line.skipped = true;
    line.reason = Where(lineNo, "") + "too short (" + std::to_string(f.size()) + " of 5 columns)";
    return line;
  }
  // The code is read before the amount so that a bad amount can be reported with its receipt
  // number.
  line.code = platform::UpperCase(Trim(f[0]));
  if (line.code.empty()) {
    line.skipped = true;
    line.reason = Where(lineNo, "") + "no receipt number";
    return line;
  }
  if (!ReadAmount(Trim(f[4]), "amount 0 or less", line.amount, why)) {
    line.skipped = true;
    line.reason = Where(lineNo, line.code) + why;
    return line;
  }
  line.time = Trim(f[1]);
  line.phone = Trim(f[2]);
  line.name = Trim(f[3]);
  return line;
}

TStatementLine PortalLine(int lineNo, const std::vector<std::string>& f, const TPortalColumns& c) {
  TStatementLine line;
  line.lineNo = lineNo;
  std::string why;
  // Only the two required columns decide the minimum length. With the receipt in column 0 and the
  // paid-in amount in column 5, a row needs 6 fields; other columns missing from a short row read
  // as empty.
  const int needed = std::max(c.receiptNo, c.paidIn) + 1;
  if (static_cast<int>(f.size()) < needed) {
    line.skipped = true;
    line.reason =
        Where(lineNo, "") + "too short (" + std::to_string(f.size()) + " of " + std::to_string(needed) + " columns)";
    return line;
  }
  line.code = platform::UpperCase(Field(f, c.receiptNo));
  if (line.code.empty()) {
    line.skipped = true;
    line.reason = Where(lineNo, "") + "no receipt number";
    return line;
  }
  // Without a status column, rows are not filtered by status. With one, an empty status is skipped
  // too. The test precedes the amount so that an unfinished payment is reported by its status.
  if (c.status >= 0) {
    const std::string status = Field(f, c.status);
    if (!platform::SameTextIgnoringCase(status, "Completed")) {
      line.skipped = true;
      line.reason = Where(lineNo, line.code) + "status \"" + status + "\", not completed";
      return line;
    }
  }
  if (!ReadAmount(Field(f, c.paidIn), "nothing paid in (a withdrawal or charge)", line.amount, why)) {
    line.skipped = true;
    line.reason = Where(lineNo, line.code) + why;
    return line;
  }
  // The choice rests on the header, not on the row: an empty completion time does not fall back to
  // the initiation time.
  line.time = Field(f, c.completionTime >= 0 ? c.completionTime : c.initiationTime);
  SplitOtherPartyInfo(Field(f, c.otherParty), line.phone, line.name);
  return line;
}

}  // namespace

const char* StatementFormName(TStatementForm form) { return form == TStatementForm::Portal ? "portal" : "template"; }

bool ReadPortalHeader(const std::vector<std::string>& fields, TPortalColumns& columns) {
  // The result is built in a local copy, so a row that is no header leaves `columns` untouched.
  // ReadMpesaStatement depends on this, as it tries each portal row against the columns in force.
  TPortalColumns c;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string key = ColumnKey(fields[i]);
    const int at = static_cast<int>(i);
    int* slot = key == "receiptno"           ? &c.receiptNo
                : key == "completiontime"    ? &c.completionTime
                : key == "initiationtime"    ? &c.initiationTime
                : key == "transactionstatus" ? &c.status
                : key == "paidin"            ? &c.paidIn
                : key == "otherpartyinfo"    ? &c.otherParty
                                             : nullptr;
    // When a name occurs twice, the first column keeps the slot.
    if (slot && *slot < 0) *slot = at;
  }
  if (c.receiptNo < 0 || c.paidIn < 0) return false;
  columns = c;
  return true;
}

void SplitOtherPartyInfo(std::string_view text, std::string& phone, std::string& name) {
  phone.clear();
  name.clear();
  const std::string t = Trim(text);
  bool masked = false;
  // The first " - " (or a " -" that ends the text) parts the phone from the name.
  size_t dash = t.find(" -");
  while (dash != std::string::npos && dash + 2 < t.size() && t[dash + 2] != ' ') dash = t.find(" -", dash + 1);
  // In "254712345678 - JANE DOE" the dash is found at 12, leaving the phone on its left and the
  // name from 14 on. "MARY -ANN" has no parting dash, since a letter follows it.
  if (dash != std::string::npos) {
    const std::string left = Trim(std::string_view(t).substr(0, dash));
    // A split happens only when the left side looks like a phone, so "JANE - SHOP" falls through
    // and stays whole as the name.
    if (LooksLikePhone(left, masked)) {
      if (!masked) phone = left;
      name = Trim(std::string_view(t).substr(dash + 2));
      return;
    }
  }
  // A masked phone standing alone leaves both phone and name empty.
  if (LooksLikePhone(t, masked)) {
    if (!masked) phone = t;
    return;
  }
  name = t;
}

TStatementReading ReadMpesaStatement(std::string_view fileText) {
  TStatementReading reading;
  const std::vector<std::string> lines = SplitCsvLines(fileText);
  // Blank lines keep an empty field list here, so the second pass must skip them before it looks
  // at the first field.
  std::vector<std::vector<std::string>> fields(lines.size());
  size_t firstPortalHeader = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsBlankCsvLine(lines[i])) continue;
    fields[i] = SplitCsvFields(lines[i]);
    TPortalColumns ignored;
    // The whole file is scanned before a row is interpreted, because a header further down decides
    // how the lines above it are treated. Only the first header's position is kept.
    if (firstPortalHeader == lines.size() && ReadPortalHeader(fields[i], ignored)) firstPortalHeader = i;
  }
  reading.form = firstPortalHeader < lines.size() ? TStatementForm::Portal : TStatementForm::Template;

  TPortalColumns columns;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsBlankCsvLine(lines[i])) continue;
    // Blank and preamble lines are counted too, so the number matches the line's place in the
    // split text.
    const int lineNo = static_cast<int>(i) + 1;
    if (reading.form == TStatementForm::Template) {
      // Header rows are passed over wherever they occur, not only at the top.
      if (IsTemplateHeader(fields[i][0])) continue;
      reading.lines.push_back(TemplateLine(lineNo, fields[i]));
      continue;
    }
    if (i < firstPortalHeader) continue;  // the preamble: shop, period and the like
    // Each header row (a second one after two statements were joined, say)
    // names the columns of the rows below it.
    if (ReadPortalHeader(fields[i], columns)) continue;
    // The first row to get past the preamble check is the header itself, so `columns` is filled
    // before a payment row is read.
    reading.lines.push_back(PortalLine(lineNo, fields[i], columns));
  }
  return reading;
}

}  // namespace ledger
