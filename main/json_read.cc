#include "main/json_read.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace tessavant::computer_use {
namespace {

using nlohmann::json;

// The parser reads an integer too large for 64 bits as a floating-point number. Such a value is
// kept as a binary value of this subtype holding the double, so that readers can tell "does not
// fit" from "is not an integer". JSON text never yields binary values otherwise.
constexpr std::uint64_t kLongInteger = 1;

// The library's tree builder, except that integers written without fraction or exponent stay
// recognisable when they overflow.
class LineBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit LineBuilder(json& root) : json_sax_dom_parser(root, /*allow_exceptions=*/false) {}

  bool number_float(double value, const std::string& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
      json::binary_t bytes(std::vector<std::uint8_t>(sizeof value), kLongInteger);
      std::memcpy(bytes.data(), &value, sizeof value);
      return binary(bytes);
    }
    return json_sax_dom_parser::number_float(value, text);
  }
};

bool is_long_integer(const json& value) {
  return value.is_binary() && value.get_binary().subtype() == kLongInteger;
}

double long_integer_value(const json& value) {
  double d;
  std::memcpy(&d, value.get_binary().data(), sizeof d);
  return d;
}

std::string member_path(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

}  // namespace

bool JsonValue::present() const {
  return json_ != nullptr && !json_->is_null();
}

DecodeError JsonValue::error(std::string_view what) const {
  return {false, fmt::format("\"{}\" {}", path_, what)};
}

Decoded<int64_t> JsonValue::integer(int64_t min, int64_t max, std::string_view range) const {
  if (json_ == nullptr) return quom::err(error("is missing."));
  const auto fits = [&](auto v) {
    return std::cmp_greater_equal(v, min) && std::cmp_less_equal(v, max);
  };
  if (json_->is_number_integer() && !json_->is_number_unsigned()) {
    const int64_t v = json_->get<int64_t>();
    if (fits(v)) return v;
  } else if (json_->is_number_unsigned()) {
    const uint64_t v = json_->get<uint64_t>();
    if (fits(v)) return static_cast<int64_t>(v);
  } else if (!is_long_integer(*json_)) {
    return quom::err(error("is not an integer."));
  }
  return quom::err(error(fmt::format("does not fit {}.", range)));
}

Decoded<int64_t> JsonValue::int64() const {
  return integer(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                 "a 64-bit integer");
}

Decoded<int32_t> JsonValue::int32() const {
  return static_cast<int32_t>(
      QUOM_TRY(integer(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                       "a 32-bit integer")));
}

Decoded<uint32_t> JsonValue::uint32() const {
  return static_cast<uint32_t>(
      QUOM_TRY(integer(0, std::numeric_limits<uint32_t>::max(), "an unsigned 32-bit integer")));
}

Decoded<double> JsonValue::number() const {
  if (json_ == nullptr) return quom::err(error("is missing."));
  if (json_->is_number()) return json_->get<double>();
  if (is_long_integer(*json_)) return long_integer_value(*json_);
  return quom::err(error("is not a number."));
}

Decoded<std::string> JsonValue::string() const {
  if (json_ == nullptr) return quom::err(error("is missing."));
  if (!json_->is_string()) return quom::err(error("is not a string."));
  return json_->get<std::string>();
}

Decoded<bool> JsonValue::boolean() const {
  if (json_ == nullptr) return quom::err(error("is missing."));
  if (!json_->is_boolean()) return quom::err(error("is not a boolean."));
  return json_->get<bool>();
}

Decoded<JsonObject> JsonValue::object() const {
  if (json_ == nullptr) return quom::err(error("is missing."));
  if (!json_->is_object()) return quom::err(error("is not an object."));
  return JsonObject(json_, path_);
}

Decoded<std::vector<JsonValue>> JsonValue::list() const {
  if (json_ == nullptr) return quom::err(error("is missing."));
  if (!json_->is_array()) return quom::err(error("is not a list."));
  std::vector<JsonValue> items;
  items.reserve(json_->size());
  for (size_t i = 0; i < json_->size(); ++i) {
    items.emplace_back(&(*json_)[i], fmt::format("{}[{}]", path_, i));
  }
  return items;
}

JsonValue JsonObject::operator[](std::string_view key) const {
  const auto found = json_->find(key);
  return JsonValue(found == json_->end() ? nullptr : &*found, member_path(path_, key));
}

std::vector<std::string> JsonObject::keys() const {
  std::vector<std::string> keys;
  for (const auto& member : json_->items()) keys.push_back(member.key());
  return keys;
}

JsonLine::JsonLine(std::unique_ptr<json> root) : root_(std::move(root)) {}
JsonLine::JsonLine(JsonLine&&) noexcept = default;
JsonLine& JsonLine::operator=(JsonLine&&) noexcept = default;
JsonLine::~JsonLine() = default;

Decoded<JsonLine> JsonLine::parse(std::string_view text) {
  auto root = std::make_unique<json>();
  LineBuilder builder(*root);
  if (!json::sax_parse(text.begin(), text.end(), &builder)) {
    return quom::err(DecodeError{false, "the line is not JSON."});
  }
  return JsonLine(std::move(root));
}

Decoded<JsonObject> JsonLine::object() const {
  if (!root_->is_object()) return quom::err(DecodeError{false, "the line is not a JSON object."});
  return JsonObject(root_.get(), "");
}

}  // namespace tessavant::computer_use
