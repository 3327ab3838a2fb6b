#include "json_members.h"

namespace platform {

std::string JsonEscape(const std::string& text) {
  std::string quoted = ojson(text).dump(-1, ' ', false, ojson::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string DumpJson(const ojson& value) { return value.dump(-1, ' ', false, ojson::error_handler_t::replace); }
std::string DumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace platform
