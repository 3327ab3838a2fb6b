/*
 * Decides by text alone, without touching the disk, whether a request path names an interface
 * file. ResolveUiFile checks length and prefix, then each step between slashes with PlainChar, and
 * last looks the extension up in kUiTypes, which also supplies the content type. A path that fails
 * at one stage is refused there and leaves both results empty.
 */
#include "ui_files.h"

#include <cstddef>

namespace api {

namespace {

constexpr const char* kPrefix = "/ui/";
// Longer request paths are never interface files.
constexpr size_t kMaxPathLength = 200;

struct TUiType {
  const char* extension;
  const char* contentType;
};

const TUiType kUiTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".ttf", "font/ttf"},
    {".woff2", "font/woff2"},
};

// The ASCII ranges are spelled out, so the locale has no say; "%", "\", spaces and bytes above 127
// fail.
bool PlainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// The size test comes first because text.size() - tail.size() is unsigned and would wrap for a
// text shorter than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The extern declaration in the header gives this const pointer external linkage; without that
// include it would be private to this source.
const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

bool ResolveUiFile(const std::string& path, std::string& relative, std::string& contentType) {
  relative.clear();
  contentType.clear();
  const std::string prefix = kPrefix;
  if (path.size() > kMaxPathLength || path.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = path.substr(prefix.size());
  if (rest.empty()) return false;

  // Every step between slashes must be a plain, visible name.
  size_t start = 0;
  // The test is <= so that a trailing slash gets one more pass: "views/" moves start to 6, the
  // size of rest, and the step found there is empty and refused.
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    size_t end = slash == std::string::npos ? rest.size() : slash;
    if (end == start) return false;        // empty step: "//" or a trailing "/"
    if (rest[start] == '.') return false;  // "..", "." and hidden names
    for (size_t i = start; i < end; ++i)
      if (!PlainChar(rest[i])) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  for (const TUiType& type : kUiTypes) {
    // The dot is part of the extension, so "a.mjs" does not match ".js" and the table's order does
    // not matter. Case counts: "a.JS" matches nothing.
    if (EndsWith(rest, type.extension) && rest.size() > std::char_traits<char>::length(type.extension)) {
      relative = rest;
      contentType = type.contentType;
      return true;
    }
  }
  return false;
}

}  // namespace api
