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

}  // namespace platform
