/*
 * Plain string routines without shared state: trimming, ASCII case, markup escapes, line ends and
 * URL decoding. Query lookup builds on the decoder and the case-blind comparison, and the decoder
 * on the hexadecimal digit helper.
 */
#include "text.h"

namespace platform {

std::string Trim(std::string_view s) {
  // Compared as unsigned, so UTF-8 bytes above 127 are not taken for control characters. For "\t
  // ab \n" b stops at 2 and e at 4; blanks alone give an empty string.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap round for a longer suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string EscapeMarkup(std::string_view text, bool apostrophe) {
  std::string out;
  out.reserve(text.size());
  // One pass over the source, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        if (apostrophe) {
          out += "&apos;";
          break;
        }
        [[fallthrough]];
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string CrlfLines(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32 + 2);
  size_t start = 0;
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      out.append(body, start, i - start);
      out += "\r\n";
      // CR LF counts as one line end: in "a\r\nb" this moves i from 1 to 2, and the next line
      // starts at 3.
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < body.size()) {
    out.append(body, start, body.size() - start);
    out += "\r\n";
  }
  return out;
}

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      // "%4a" gives 4 * 16 + 10 = 74, the letter J. The result is not decoded again, so "%2541"
      // ends as "%41".
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool QueryValue(std::string_view query, std::string_view name, std::string& value, bool ignoreCase) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    // Splits before decoding, so an escaped "&" or "=" stays inside its name or value.
    const std::string_view pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    const std::string key = PercentDecode(pair.substr(0, eq), true);
    if (ignoreCase ? SameTextIgnoringCase(key, name) : key == name) {
      value = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
      return true;
    }
    // After the last pair this is query.size() + 1, which ends the loop.
    start = end + 1;
  }
  return false;
}

}  // namespace platform
