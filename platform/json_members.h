// JSON helpers shared by every layer: typed reads of object members, and
// writing JSON text that never fails on a bad byte.
#pragma once
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace platform {

// Typed member reads: a member that is absent, or that holds another JSON
// type than the one asked for, yields the default. Work on both `json` and
// `ojson` objects; anything that is not an object yields the default too.
template <typename J>
std::string ReadText(const J& object, const char* name, const std::string& def) {
  if (!object.is_object()) return def;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return def;
  return it->template get<std::string>();
}

template <typename J>
double ReadNumber(const J& object, const char* name, double def) {
  if (!object.is_object()) return def;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return def;
  return it->template get<double>();
}

// A fractional number is rounded to the nearest integer, halves to the even
// one; a value outside 32 bits yields the default.
template <typename J>
int32_t ReadInt(const J& object, const char* name, int32_t def) {
  if (!object.is_object()) return def;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return def;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      auto v = it->template get<uint64_t>();
      return v > INT32_MAX ? def : static_cast<int32_t>(v);
    }
    auto v = it->template get<int64_t>();
    return (v > INT32_MAX || v < INT32_MIN) ? def : static_cast<int32_t>(v);
  }
  double v = std::nearbyint(it->template get<double>());
  if (!std::isfinite(v) || v > INT32_MAX || v < INT32_MIN) return def;
  return static_cast<int32_t>(v);
}

template <typename J>
bool ReadFlag(const J& object, const char* name, bool def) {
  if (!object.is_object()) return def;
  auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return def;
  return it->template get<bool>();
}

// A member holding an array of texts: true with the texts (other elements are
// skipped) when it is a JSON array, false when absent or of another type.
template <typename J>
bool ReadTextArray(const J& object, const char* name, std::vector<std::string>& texts) {
  texts.clear();
  if (!object.is_object()) return false;
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return false;
  for (const auto& element : *it)
    if (element.is_string()) texts.push_back(element.template get<std::string>());
  return true;
}

// Alias chains: names are given first to last (a, b, c); the first name
// present with the right type wins, else the default.
template <typename J>
std::string ReadTextChain(const J& object, std::initializer_list<const char*> names, const std::string& def) {
  std::string value = def;
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) value = ReadText(object, *it, value);
  return value;
}
template <typename J>
double ReadNumberChain(const J& object, std::initializer_list<const char*> names, double def) {
  double value = def;
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) value = ReadNumber(object, *it, value);
  return value;
}
template <typename J>
int32_t ReadIntChain(const J& object, std::initializer_list<const char*> names, int32_t def) {
  int32_t value = def;
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) value = ReadInt(object, *it, value);
  return value;
}
template <typename J>
bool ReadFlagChain(const J& object, std::initializer_list<const char*> names, bool def) {
  bool value = def;
  for (auto it = std::rbegin(names); it != std::rend(names); ++it) value = ReadFlag(object, *it, value);
  return value;
}

// Escapes a text as JSON string content (without the quotes).
std::string JsonEscape(const std::string& text);
// Compact JSON text; invalid UTF-8 is replaced rather than raising.
std::string DumpJson(const ojson& value);
std::string DumpJson(const json& value);

// Request bodies nest no deeper than this; a deeper one is no request.
inline constexpr int kMaxRequestDepth = 64;
// A request body as a JSON object: true when the body parses (nesting at
// most kMaxRequestDepth deep) to an object, which is then in `object`;
// false for an empty, broken, too deep or non-object body, leaving `object`
// an empty object. The parse stops at the first level too deep instead of
// building it.
bool ParseRequestObject(std::string_view body, ojson& object);

}  // namespace platform
