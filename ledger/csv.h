// The CSV reading shared by the statement and invoice imports: lines, fields
// and amounts. Pure text functions, free of the database, so each can be
// exercised on its own.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace ledger {

// Splits a whole file's text into lines at CR LF, CR or LF. A UTF-8
// byte-order mark at the very start is dropped; a line break at the end does
// not open an empty last line.
std::vector<std::string> SplitCsvLines(std::string_view text);

// Splits one line into fields at every comma. Blanks belong to the field. A
// field whose first character is a double quote runs to its closing quote and
// may hold commas; two double quotes inside it stand for one. Text between
// the closing quote and the next comma stays part of the field; a quote that
// is never closed runs to the end of the line. A line of n commas gives n + 1
// fields.
std::vector<std::string> SplitCsvFields(std::string_view line);

// Reads an amount field: trimmed, every comma removed, then a plain decimal
// number (optional sign, digits, optional fraction and exponent). Anything
// else -- empty text, words, "inf", "nan", hexadecimal, a value too large to
// hold -- reads as 0.
double ParseCsvAmount(std::string_view field);
// The same reading, telling an unreadable amount (false, `value` 0) from a
// readable one, zero or negative included (true).
bool TryParseCsvAmount(std::string_view field, double& value);

// True when the line holds nothing but blanks (and control characters).
bool IsBlankCsvLine(std::string_view line);

}  // namespace ledger
