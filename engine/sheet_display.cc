#include "engine/sheet_display.h"

#include <array>
#include <charconv>
#include <string_view>

namespace tessavant::engine::sheet {
namespace {

using Json = nlohmann::json;

// `x` in fixed notation with `decimals` digits after the point. to_chars rounds the exact
// binary value, ties to even; 400 bytes hold the longest double (309 digits) with its sign.
std::string fixed_text(double x, int decimals) {
  std::array<char, 400> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                       std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  return std::string(buffer.data(), end);
}

// Compact JSON text. Invalid UTF-8 in a string is replaced rather than refused, since the text
// is only shown.
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string number_text(const Json& number, std::string_view format) {
  const double x = number.get<double>();
  if (format == "0%") return fixed_text(x * 100, 0) + "%";
  if (format == "0.00%") return fixed_text(x * 100, 2) + "%";
  if (format == "$0.00") return "$" + fixed_text(x, 2);
  if (format == "0.00") return fixed_text(x, 2);
  return json_text(number);
}

}  // namespace

std::string display(const Cell& cell, const Value* value) {
  if (value == nullptr) return cell.source;
  if (value->error) return *value->error;
  const Json& v = value->value;
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::string:
      return v.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return number_text(v, cell.style.number_format);
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return json_text(v);
  }
  return "";
}

}  // namespace tessavant::engine::sheet
