// Small text helpers shared by every subsystem.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// Removes blanks and control characters (code <= 32) at both ends, as the
// ledger's trimming does everywhere.
std::string Trim(std::string_view s);
// ASCII upper and lower case; other bytes (UTF-8) stay as they are.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameTextIgnoringCase(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// The text split into lines at CR, LF or CR LF, every line ended by CR LF
// ("a\nb" gives "a\r\nb\r\n"; "" gives "").
std::string CrlfLines(std::string_view text);

// Text made safe inside HTML or XML content and quoted attributes: & < > "
// become entities, and so does ' ("&apos;") when `apostrophe` is set.
std::string EscapeMarkup(std::string_view text, bool apostrophe);

// The value of one hexadecimal digit (either case); -1 for any other byte.
int HexDigitValue(char c);

// Decodes "%XX" escapes (either case of hexadecimal digit). A "%" not followed
// by two hexadecimal digits stays as it is. `plusIsBlank` turns "+" into a
// blank, as a query string or form body means it; a path keeps its "+".
std::string PercentDecode(std::string_view text, bool plusIsBlank);

// Finds one parameter of a raw query string ("a=1&b=x%20y"): names and values
// are percent-decoded ("+" is a blank) and the first parameter of that name
// wins; a parameter without "=" has the empty value. `ignoreCase` compares
// the names without regard to ASCII case. False when the name is absent.
bool QueryValue(std::string_view query, std::string_view name, std::string& value, bool ignoreCase = false);

}  // namespace platform
