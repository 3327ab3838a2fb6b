/*
 * Writes JSON text with bad bytes replaced, and parses request bodies under a depth limit.
 */
#include "json_members.h"

namespace platform {

std::string JsonEscape(const std::string& text) {
  // dump puts quotes around the text; the first and last characters are cut off again.
  std::string quoted = ojson(text).dump(-1, ' ', false, ojson::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string DumpJson(const ojson& value) { return value.dump(-1, ' ', false, ojson::error_handler_t::replace); }
std::string DumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {
struct TTooDeep {};
}  // namespace

bool ParseRequestObject(std::string_view body, ojson& object) {
  object = ojson::object();
  if (body.empty()) return false;
  ojson parsed;
  try {
    parsed = ojson::parse(
        body,
        [](int depth, ojson::parse_event_t, ojson&) {
          // Throwing ends the parse at once; returning false would only discard the value and read
          // on.
          if (depth > kMaxRequestDepth) throw TTooDeep{};
          return true;
        },
        /*allow_exceptions=*/false);
  } catch (const TTooDeep&) {
    return false;
  }
  // A broken body parses to a discarded value, which is no object either.
  if (!parsed.is_object()) return false;
  object = std::move(parsed);
  return true;
}

}  // namespace platform
