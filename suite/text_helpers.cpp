// The text helpers the suite's services share.
#include <cstdlib>

#include "clock.h"
#include "crypto.h"
#include "text.h"
#include "uorvane.h"

namespace suite {

namespace {

// One trailing "/" or "\" removed.
std::string WithoutTrailingSlash(std::string text) {
  // At most one character goes, so "a//" becomes "a/". The empty check comes first because back()
  // on an empty string is undefined.
  if (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::string TrimmedEnv(const char* name) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset variable; unset and blank both end up as empty text, which
  // callers take as "use the next source".
  return value ? platform::Trim(value) : std::string();
}

}  // namespace

std::string SuiteApiBase() {
  std::string base = TrimmedEnv("ORVANE_API_BASE");
  if (base.empty()) return kDefaultSuiteApiBase;
  return WithoutTrailingSlash(base);
}

// Cuts the host out of the current base by text search. A port stays and a user part goes:
// "u@h:81/x" gives "h:81". Without "://" the host is taken from the start.
std::string SuiteApiHost() {
  std::string base = SuiteApiBase();
  size_t start = base.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = base.find_first_of("/?#", start);
  std::string host = base.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Searched only after the path is cut off, so an "@" further along the address has no effect.
  size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  return host;
}

std::string MSpaceUrl(const ojson& integrations) {
  std::string url = TrimmedEnv("ORVANE_MSPACE_URL");
  if (!url.empty()) return WithoutTrailingSlash(url);
  url = platform::Trim(ReadText(integrations, "mspaceEndpoint", ""));
  if (!url.empty()) return WithoutTrailingSlash(url);
  return kDefaultMSpaceUrl;
}

std::string ComputeMachineId(const std::string& baseDir) {
  // The suite's hardware-identity label: identifiers derive from it, so it
  // never changes.
  static const char kLabel[] = "ORVHWID-v1";
  // sizeof counts the closing zero byte, hence the minus one.
  static_assert(sizeof kLabel - 1 == 10);
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  // An unset variable adds empty text but keeps its separator. The order, the separators and
  // baseDir all feed the hash, so altering one gives the installation another id.
  std::string identity = std::string(kLabel) + env("COMPUTERNAME") + "|" + env("HOSTNAME") + "|" + env("USER") + "|" +
                         env("USERNAME") + "|" + baseDir;
  return "OVM-" + platform::UpperCase(Sha256HexLower(identity).substr(0, 12));
}

std::string Sha256HexLower(const std::string& text) { return platform::HexLower(platform::Sha256Bytes(text)); }

std::string DigitsOnly(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

std::string MaskSecret(const std::string& text) {
  std::string t = platform::Trim(text);
  if (t.empty()) return "";
  // A short secret shows nothing of itself: four characters of nine would
  // leave too few to guess.
  if (t.size() < 12) return "********";
  // The eight stars are fixed and do not show the secret's length.
  return "********" + t.substr(t.size() - 4);
}

std::string UrlEncode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would make c >> 4 a negative index into hex. Byte
  // 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string XmlEscape(const std::string& text) { return platform::EscapeMarkup(text, true); }

// Goes by digit count after dropping everything else: "0700 000 000" and "700000000" both become
// "+254700000000". Other lengths only get a "+" and are not rejected.
std::string NormalizeKenyanPhone(const std::string& text) {
  std::string d = DigitsOnly(text);
  if (d.empty()) return "";
  if (d.size() == 10 && d[0] == '0') return "+254" + d.substr(1);
  if (d.size() == 12 && d.compare(0, 3, "254") == 0) return "+" + d;
  if (d.size() == 9 && (d[0] == '7' || d[0] == '1')) return "+254" + d;
  return "+" + d;
}

std::string QueryParam(const std::string& query, const std::string& name) {
  std::string value;
  platform::QueryValue(query, name, value, true);
  return value;
}

// CloudSyncPush takes the last eight characters as the time of day, so the format must keep ending
// in "%H:%M:%S".
std::string NowStamp() { return platform::NowText("%Y-%m-%d %H:%M:%S"); }

}  // namespace suite
