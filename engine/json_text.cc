#include "engine/json_text.h"

#include <fmt/format.h>

#include <charconv>

#include "quom-common/text_helpers.h"

namespace tessavant::engine {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string json_float_text(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

nlohmann::json sorted_json(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : value.get_ref<const OrderedJson::object_t&>()) {
        out[key] = sorted_json(member);
      }
      return out;
    }
    case OrderedJson::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const OrderedJson& item : value) out.push_back(sorted_json(item));
      return out;
    }
    case OrderedJson::value_t::string:
      return value.get_ref<const std::string&>();
    case OrderedJson::value_t::boolean:
      return value.get<bool>();
    case OrderedJson::value_t::number_integer:
      return value.get<int64_t>();
    case OrderedJson::value_t::number_unsigned:
      return value.get<uint64_t>();
    case OrderedJson::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

std::string describe_json(const OrderedJson& value, bool quote_strings) {
  switch (value.type()) {
    case OrderedJson::value_t::null:
      return "null";
    case OrderedJson::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case OrderedJson::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case OrderedJson::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case OrderedJson::value_t::number_float:
      return fmt::format("floating point `{}`", json_float_text(value.get<double>()));
    case OrderedJson::value_t::string:
      return quote_strings ? "string " + quom::quote_escaped(value.get_ref<const std::string&>())
                           : "string";
    case OrderedJson::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace tessavant::engine
