// Typed reads of request members, and JSON text helpers.
#include <cmath>

#include "uapi.h"

namespace api {

// A member of the wrong type, null included, counts as missing, and so does every member when the
// value is not an object. The number, integer and flag readers keep the same rule, so the text "5"
// is never taken as a number.
std::string ReadText(const json& object, const char* name, const std::string& def) {
  if (!object.is_object()) return def;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return def;
  return it->get<std::string>();
}

double ReadNumber(const json& object, const char* name, double def) {
  if (!object.is_object()) return def;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return def;
  return it->get<double>();
}

int32_t ReadInt(const json& object, const char* name, int32_t def) {
  if (!object.is_object()) return def;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return def;
  if (it->is_number_integer()) {
    // Unsigned values are compared as uint64_t, because a huge one read as int64_t could turn
    // negative and pass the range check: 18446744073709551615 would become -1.
    if (it->is_number_unsigned()) {
      auto v = it->get<uint64_t>();
      return v > INT32_MAX ? def : static_cast<int32_t>(v);
    }
    auto v = it->get<int64_t>();
    return (v > INT32_MAX || v < INT32_MIN) ? def : static_cast<int32_t>(v);
  }
  double v = std::nearbyint(it->get<double>());  // halves to the even integer
  // Checked after rounding and before the cast, which is undefined for values out of range.
  // 2147483647.4 rounds down and fits, while 2147483647.5 rounds to 2147483648 and gives the
  // default.
  if (!std::isfinite(v) || v > INT32_MAX || v < INT32_MIN) return def;
  return static_cast<int32_t>(v);
}

bool ReadFlag(const json& object, const char* name, bool def) {
  if (!object.is_object()) return def;
  auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return def;
  return it->get<bool>();
}

template <typename T, typename Reader>
static T Chain(const json& object, std::initializer_list<const char*> names, T def, Reader read) {
  // Read the last name with the default, then each earlier name with that
  // result as its default.
  T value = def;
  // The earliest usable name wins. For names a, b and the object {"a":5,"b":"x"}, a text read
  // takes "x" from b first, then keeps it because a is not text.
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) value = read(object, *it, value);
  return value;
}

std::string ReadTextChain(const json& object, std::initializer_list<const char*> names, const std::string& def) {
  return Chain<std::string>(object, names, def, ReadText);
}
double ReadNumberChain(const json& object, std::initializer_list<const char*> names, double def) {
  return Chain<double>(object, names, def, ReadNumber);
}
int32_t ReadIntChain(const json& object, std::initializer_list<const char*> names, int32_t def) {
  return Chain<int32_t>(object, names, def, ReadInt);
}
bool ReadFlagChain(const json& object, std::initializer_list<const char*> names, bool def) {
  return Chain<bool>(object, names, def, ReadFlag);
}

// The result tells whether the array was there, not whether it held text: [1,2] gives true and an
// empty list. Earlier contents of `texts` are dropped even on false.
bool ReadTextArray(const json& object, const char* name, std::vector<std::string>& texts) {
  texts.clear();
  if (!object.is_object()) return false;
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return false;
  for (const json& element : *it)
    if (element.is_string()) texts.push_back(element.get<std::string>());
  return true;
}

std::string JsonEscape(const std::string& text) {
  // Writes the text as a JSON string and then cuts off the two quotes around it. Invalid UTF-8
  // becomes the replacement character; the default handler would throw, and error replies are
  // built with this.
  std::string quoted = ojson(text).dump(-1, ' ', false, ojson::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string DumpJson(const ojson& value) { return value.dump(-1, ' ', false, ojson::error_handler_t::replace); }

}  // namespace api
