#include "engine/sheet_input.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "engine/json_text.h"
#include "engine/sheet.h"

namespace tessavant::engine::sheet {
namespace {

using OrderedJson = nlohmann::ordered_json;
using Refusal = quom::Err<JsonError>;

Refusal invalid_json_type(const OrderedJson& value, std::string_view expected) {
  return quom::err(
      JsonError{fmt::format("invalid type: {}, expected {}", describe_json(value), expected)});
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Members are placed one by one: nlohmann's initializer lists copy every value they hold.
nlohmann::json cell_input(const Cell& cell) {
  nlohmann::json style = nlohmann::json::object();
  auto& style_members = style.get_ref<nlohmann::json::object_t&>();
  style_members.emplace("bold", cell.style.bold);
  style_members.emplace("italic", cell.style.italic);
  style_members.emplace("color", optional_text(cell.style.color));
  style_members.emplace("fill", optional_text(cell.style.fill));
  style_members.emplace("numberFormat", cell.style.number_format);
  nlohmann::json out = nlohmann::json::object();
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  members.emplace("source", cell.source);
  members.emplace("text", cell.text);
  members.emplace("officeFormula", cell.office_formula);
  members.emplace("style", std::move(style));
  return out;
}

// JSON text has no form for infinities or NaN. Walks with a stack of its own.
quom::Result<void, JsonError> require_finite(const OrderedJson& value) {
  std::vector<const OrderedJson*> pending{&value};
  while (!pending.empty()) {
    const OrderedJson& v = *pending.back();
    pending.pop_back();
    if (v.is_number_float() && !std::isfinite(v.get<double>())) {
      return quom::err(
          JsonError{fmt::format("invalid value: {}, expected a finite number", describe_json(v))});
    }
    if (v.is_structured()) {
      for (const OrderedJson& item : v) pending.push_back(&item);
    }
  }
  return {};
}

quom::Result<std::optional<std::string>, JsonError> read_error_code(const OrderedJson& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return invalid_json_type(value, "a string");
  return std::optional<std::string>(value.get<std::string>());
}

quom::Result<Value, JsonError> read_value(const OrderedJson& json) {
  Value out;
  if (json.is_array()) {
    if (json.empty() || json.size() > 2) {
      return quom::err(JsonError{
          fmt::format("invalid length {}, expected struct Value with 2 elements", json.size())});
    }
    QUOM_TRY(require_finite(json[0]));
    out.value = sorted_json(json[0]);
    if (json.size() == 2) out.error = QUOM_TRY(read_error_code(json[1]));
    return out;
  }
  if (!json.is_object()) return invalid_json_type(json, "struct Value");
  bool has_value = false;
  bool has_error = false;
  for (const auto& [key, member] : json.items()) {
    bool* seen = key == "value" ? &has_value : key == "error" ? &has_error : nullptr;
    if (seen == nullptr) continue;
    if (*seen) return quom::err(JsonError{fmt::format("duplicate field `{}`", key)});
    *seen = true;
    if (seen == &has_value) {
      QUOM_TRY(require_finite(member));
      out.value = sorted_json(member);
    } else {
      out.error = QUOM_TRY(read_error_code(member));
    }
  }
  if (!has_value) return quom::err(JsonError{"missing field `value`"});
  return out;
}

}  // namespace

nlohmann::json input(const quom::QuomDoc& doc) {
  nlohmann::json sheets = nlohmann::json::array();
  for (const Sheet& s : read(doc)) {
    nlohmann::json cells = nlohmann::json::object();
    for (const auto& [address, cell] : s.cells) cells[to_string(address)] = cell_input(cell);
    sheets.push_back({{"id", s.id}, {"name", s.name}, {"cells", std::move(cells)}});
  }
  return {{"sheets", std::move(sheets)}};
}

nlohmann::json values_to_json(const ComputedValues& values) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [sheet_id, cells] : values) {
    nlohmann::json sheet = nlohmann::json::object();
    auto& sheet_members = sheet.get_ref<nlohmann::json::object_t&>();
    for (const auto& [address, value] : cells) {
      nlohmann::json written = nlohmann::json::object();
      auto& members = written.get_ref<nlohmann::json::object_t&>();
      members.emplace("value", value.value);
      members.emplace("error", optional_text(value.error));
      // Both maps order by the same bytes.
      sheet_members.emplace_hint(sheet_members.end(), address, std::move(written));
    }
    out[sheet_id] = std::move(sheet);
  }
  return out;
}

quom::Result<ComputedValues, JsonError> values_from_json(const OrderedJson& json) {
  if (!json.is_object()) return invalid_json_type(json, "a map");
  ComputedValues out;
  for (const auto& [sheet_id, cells] : json.items()) {
    if (!cells.is_object()) return invalid_json_type(cells, "a map");
    SheetValues sheet;
    for (const auto& [address, value] : cells.items()) {
      sheet.insert_or_assign(address, QUOM_TRY(read_value(value)));
    }
    out.insert_or_assign(sheet_id, std::move(sheet));
  }
  return out;
}

const Value* computed_value(const ComputedValues& values, std::string_view sheet_id,
                            const Address& address) {
  const auto sheet = values.find(sheet_id);
  if (sheet == values.end()) return nullptr;
  const auto value = sheet->second.find(to_string(address));
  return value == sheet->second.end() ? nullptr : &value->second;
}

}  // namespace tessavant::engine::sheet
