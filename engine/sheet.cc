// Reading a workbook, and the writers of sheets, cells and widths. Every writer compares with
// what is stored first, so that unchanged content costs no engine operation.
#include "engine/sheet.h"

#include <array>
#include <cmath>
#include <utility>
#include <variant>

#include "base/panic.h"
#include "engine/deck.h"
#include "engine/internal/sheet_decimal.h"
#include "engine/sheet_names.h"

namespace tessavant::engine::sheet {
namespace {

using quom::QuomError;
using quom::QuomValue;
using quom::Result;
using quom::api::QuomMap;
using quom::api::QuomMovableList;

constexpr float kMinWidth = 32;
constexpr float kMaxWidth = 1000;

// The map handle inside an entry read from a map or list; none for values and other kinds.
std::optional<quom::MapHandler> map_in_entry(const std::optional<quom::ValueOrHandler>& entry) {
  if (!entry || !entry->as_handler()) return std::nullopt;
  if (const auto* map = entry->as_handler()->get_if<quom::MapHandler>()) return *map;
  return std::nullopt;
}

// Applies one stored field to a cell; values of the wrong type and unknown fields change nothing.
void read_field(std::string_view field, const QuomValue& value, Cell& cell) {
  if (const bool* flag = value.get_if<bool>()) {
    if (field == "text") {
      cell.text = *flag;
    } else if (field == "officeFormula") {
      cell.office_formula = *flag;
    } else if (field == "bold") {
      cell.style.bold = *flag;
    } else if (field == "italic") {
      cell.style.italic = *flag;
    }
    return;
  }
  const auto* s = value.get_if<quom::QuomStringValue>();
  if (s == nullptr) return;
  if (field == "source") {
    cell.source = s->get();
  } else if (field == "numberFormat") {
    cell.style.number_format = s->get();
  } else if (field == "color") {
    cell.style.color = s->get();
  } else if (field == "fill") {
    cell.style.fill = s->get();
  }
}

void read_cells(const quom::MapHandler& cells, std::map<Address, Cell>& out) {
  cells.for_each([&](const std::string& key, const quom::ValueOrHandler& entry) {
    const QuomValue* value = entry.as_value();
    if (value == nullptr) return;
    const size_t colon = key.find(':');
    if (colon == std::string::npos) return;
    const std::optional<Address> address = Address::parse(std::string_view(key).substr(0, colon));
    if (!address) return;
    // The cell exists from here on, whatever the field turns out to be.
    read_field(std::string_view(key).substr(colon + 1), *value, out[*address]);
  });
}

void read_widths(const quom::MapHandler& widths, std::map<uint32_t, float>& out) {
  widths.for_each([&](const std::string& key, const quom::ValueOrHandler& entry) {
    const QuomValue* value = entry.as_value();
    if (value == nullptr) return;
    const double* width = value->get_if<double>();
    if (width == nullptr || !(*width >= kMinWidth && *width <= kMaxWidth)) return;
    const std::optional<uint32_t> column = internal::read_u32(key);
    if (!column || *column >= Address::kColumns) return;
    out[*column] = static_cast<float>(*width);
  });
}

std::optional<std::string> stored_string(const quom::MapHandler& map, std::string_view key) {
  std::optional<QuomValue> value = map.get(key);
  if (!value) return std::nullopt;
  if (const auto* s = value->get_if<quom::QuomStringValue>()) return s->get();
  return std::nullopt;
}

// The sheet's child map `key`, created in place of a missing entry or one of another kind (a
// remote editor may store either), so that the write that needs it can go on.
Result<QuomMap, QuomError> repaired_child(const QuomMap& sheet, std::string_view key) {
  if (std::optional<QuomMap> existing = child(sheet, key)) return *std::move(existing);
  return sheet.insert_container(key, QuomMap());
}

// One field as a cell holds it: absent (the default), the flag true, or a text viewed in the cell.
using FieldView = std::variant<std::monostate, bool, std::string_view>;

FieldView text_field(const std::string& text) {
  if (text.empty()) return std::monostate{};
  return std::string_view(text);
}

FieldView flag_field(bool flag) {
  if (!flag) return std::monostate{};
  return true;
}

FieldView colour_field(const std::optional<std::string>& colour) {
  if (!colour) return std::monostate{};
  return std::string_view(*colour);
}

// A cell's fields as stored, in one fixed order: the key suffix and the field.
using CellFields = std::array<std::pair<std::string_view, FieldView>, 8>;
// Fields from here on are style texts, which many cells repeat.
constexpr size_t kFirstStyleText = 5;

// The fields of `cell` styled `style`.
CellFields stored_fields(const Cell& cell, const Style& style) {
  return {{
      {"source", text_field(cell.source)},
      {"text", flag_field(cell.text)},
      {"officeFormula", flag_field(cell.office_formula)},
      {"bold", flag_field(style.bold)},
      {"italic", flag_field(style.italic)},
      {"color", colour_field(style.color)},
      {"fill", colour_field(style.fill)},
      {"numberFormat", text_field(style.number_format)},
  }};
}

CellFields stored_fields(const Cell& cell) {
  return stored_fields(cell, cell.style);
}

// What an entry holds compared with the field to be written there: whether it holds a value at
// all (a child container counts as absent) and whether that value is the field's.
struct Held {
  bool present = false;
  bool equal = false;
};

Held held_value(const std::optional<QuomValue>& value, const FieldView& field) {
  if (!value || value->get_if<quom::ContainerID>() != nullptr) return {};
  if (std::holds_alternative<bool>(field)) {
    const bool* flag = value->get_if<bool>();
    return {true, flag != nullptr && *flag};
  }
  if (const auto* text = std::get_if<std::string_view>(&field)) {
    const auto* s = value->get_if<quom::QuomStringValue>();
    return {true, s != nullptr && s->str() == *text};
  }
  return {true, false};
}

// Writes each field of the cell at (row, column) that differs from what is stored there, which
// `held(i, key_of, field)` tells for the i-th field of `stored_fields`, whose key key_of(i)
// gives, through `put(key, value)`, none deleting the key. Style texts come from `shared`. A key
// is made only for a field that a comparison or a write needs it for.
template <class Compare, class Put>
Result<void, QuomError> write_cell(uint32_t row, uint32_t column, const Cell& cell,
                                   SharedTexts& shared, Compare held, Put put) {
  const CellFields fields = stored_fields(cell);
  std::string key;
  size_t prefix = 0;
  const auto key_of = [&](size_t i) -> const std::string& {
    if (prefix == 0) {
      key = to_string(Address{row, column});
      key += ':';
      prefix = key.size();
    }
    key.resize(prefix);
    key += fields[i].first;
    return key;
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldView& wanted = fields[i].second;
    const Held now = held(i, key_of, wanted);
    if (std::holds_alternative<std::monostate>(wanted)) {
      if (now.present) QUOM_TRY(put(key_of(i), std::nullopt));
      continue;
    }
    if (now.equal) continue;
    QuomValue value = std::holds_alternative<bool>(wanted) ? QuomValue(true)
                      : i >= kFirstStyleText
                          ? shared.value(i - kFirstStyleText, std::get<std::string_view>(wanted))
                          : QuomValue(std::string(std::get<std::string_view>(wanted)));
    QUOM_TRY(put(key_of(i), std::move(value)));
  }
  return {};
}

// The sink of write_cell that writes through the map's handle, one operation per field.
auto through_handle(const QuomMap& cells) {
  return
      [&cells](const std::string& key, std::optional<QuomValue> value) -> Result<void, QuomError> {
        if (!value) return cells.handler().delete_(key);
        return cells.handler().insert_without_skipping(key, *std::move(value));
      };
}

// What `update` compares: the fields of the stored cell styled `style`, not the map.
auto against(const Cell& stored, const Style& style) {
  return [now = stored_fields(stored, style)](size_t i, const auto&, const FieldView& field) {
    const FieldView& was = now[i].second;
    return Held{!std::holds_alternative<std::monostate>(was), was == field};
  };
}

auto against(const Cell& stored) {
  return against(stored, stored.style);
}

bool cell_writes_one_by_one = false;

}  // namespace

Sheet read_without_cells(const QuomMap& sheet) {
  const quom::MapHandler& map = sheet.handler();
  Sheet out{sheet, "", "", {}, {}};
  if (auto widths = map_in_entry(map.get_("widths"))) read_widths(*widths, out.widths);
  std::optional<std::string> id = stored_string(map, "id");
  out.id = id ? *std::move(id) : deck::creation_id(map.id());
  out.name = stored_string(map, "name").value_or("Sheet");
  return out;
}

std::vector<Sheet> read(const quom::QuomDoc& doc) {
  std::optional<quom::MovableListHandler> list = doc.try_get_movable_list("sheets");
  if (!list) {
    QUOM_PANIC(
        "The container does not exist in the document. Use `try_get_movable_list` or "
        "`get_container` to check for existence.");
  }
  std::vector<Sheet> out;
  const size_t count = list->len();
  for (size_t i = 0; i < count; ++i) {
    std::optional<quom::MapHandler> map = map_in_entry(list->get_(i));
    if (!map) continue;
    Sheet sheet = read_without_cells(QuomMap(*map));
    if (auto cells = map_in_entry(map->get_("cells"))) read_cells(*cells, sheet.cells);
    out.push_back(std::move(sheet));
  }
  // Editors apart may store names that repeat or break the rule: every reader, and so every
  // replica, the source, the files and the formulas, knows each sheet by the same good name.
  std::vector<std::string_view> names;
  names.reserve(out.size());
  for (const Sheet& sheet : out) names.push_back(sheet.name);
  std::vector<std::string> unique = unique_names(names);
  for (size_t i = 0; i < out.size(); ++i) out[i].name = std::move(unique[i]);
  return out;
}

Result<QuomMap, QuomError> insert(const QuomMovableList& sheets, size_t index,
                                  std::string_view name) {
  const QuomMap sheet = QUOM_TRY(sheets.insert_container(index, QuomMap()));
  QUOM_TRY(sheet.insert("name", QuomValue(name)));
  QUOM_TRY(sheet.insert_container("cells", QuomMap()));
  QUOM_TRY(sheet.insert_container("widths", QuomMap()));
  return sheet;
}

Result<void, QuomError> set(const QuomMap& sheet, uint32_t row, uint32_t column, const Cell& cell) {
  const QuomMap cells = QUOM_TRY(repaired_child(sheet, "cells"));
  SharedTexts shared;
  return write_cell(
      row, column, cell, shared,
      [&](size_t i, const auto& key_of, const FieldView& field) {
        return held_value(cells.handler().get(key_of(i)), field);
      },
      through_handle(cells));
}

Result<void, QuomError> set(const QuomMap& cells, uint32_t row, uint32_t column, const Cell& cell,
                            const Entries& stored) {
  SharedTexts shared;
  return write_cell(
      row, column, cell, shared,
      [&](size_t i, const auto& key_of, const FieldView& field) -> Held {
        auto it = stored.find(key_of(i));
        if (it == stored.end()) return {};
        return held_value(it->second, field);
      },
      through_handle(cells));
}

Result<QuomMap, QuomError> cells(const QuomMap& sheet) {
  return repaired_child(sheet, "cells");
}

Result<void, QuomError> update(const QuomMap& cells, uint32_t row, uint32_t column,
                               const Cell& stored, const Cell& cell) {
  if (stored == cell) return {};
  SharedTexts shared;
  return write_cell(row, column, cell, shared, against(stored), through_handle(cells));
}

quom::QuomValue SharedTexts::value(size_t field, std::string_view text) {
  std::optional<QuomValue>& last = last_[field];
  if (!last || last->get_if<quom::QuomStringValue>()->str() != text) {
    last = QuomValue(std::string(text));
  }
  return *last;
}

Result<void, QuomError> CellWrites::update(uint32_t row, uint32_t column, const Cell& stored,
                                           const Cell& cell) {
  if (stored == cell) return {};
  if (cell_writes_one_by_one) {
    return write_cell(row, column, cell, shared_, against(stored), through_handle(cells_));
  }
  return write_cell(row, column, cell, shared_, against(stored),
                    [&](const std::string& key, std::optional<QuomValue> value) {
                      sets_.push_back(quom::MapSet{quom::InternalString(key), std::move(value)});
                      return Result<void, QuomError>();
                    });
}

Result<void, QuomError> CellWrites::restyle(uint32_t row, uint32_t column, Cell& cell,
                                            const Style& style) {
  if (cell.style == style) return {};
  // The cell is styled in place: `was` holds what it stored, its other fields unchanged.
  const Style was = std::exchange(cell.style, style);
  if (cell_writes_one_by_one) {
    return write_cell(row, column, cell, shared_, against(cell, was), through_handle(cells_));
  }
  return write_cell(row, column, cell, shared_, against(cell, was),
                    [&](const std::string& key, std::optional<QuomValue> value) {
                      sets_.push_back(quom::MapSet{quom::InternalString(key), std::move(value)});
                      return Result<void, QuomError>();
                    });
}

Result<void, QuomError> CellWrites::write() {
  if (sets_.empty()) return {};
  return cells_.handler().set_all(std::exchange(sets_, {}));
}

void set_cell_writes_one_by_one_for_test(bool on) {
  cell_writes_one_by_one = on;
}

Result<FreshCells, QuomError> FreshCells::open(const QuomMap& sheet) {
  QuomMap map = QUOM_TRY(repaired_child(sheet, "cells"));
  bool empty = true;
  map.handler().for_each([&](const std::string&, const quom::ValueOrHandler&) { empty = false; });
  return FreshCells(sheet, std::move(map), empty);
}

Result<void, QuomError> FreshCells::set(uint32_t row, uint32_t column, const Cell& cell) {
  const Address at{row, column};
  if (in_order_ && last_ && !(*last_ < at)) {
    in_order_ = false;
    QUOM_TRY(writes_.write());
  }
  last_ = at;
  if (!in_order_) return sheet::set(sheet_, row, column, cell);
  return writes_.update(row, column, Cell{}, cell);
}

Result<void, QuomError> resize(const QuomMap& sheet, uint32_t column, float width) {
  if (!std::isfinite(width) || column >= Address::kColumns) return {};
  const QuomMap widths = QUOM_TRY(repaired_child(sheet, "widths"));
  const float clamped = std::fmin(std::fmax(width, kMinWidth), kMaxWidth);
  return widths.insert(std::to_string(column), QuomValue(static_cast<double>(clamped)));
}

std::optional<QuomMap> child(const QuomMap& map, std::string_view key) {
  std::optional<quom::MapHandler> found = map_in_entry(map.handler().get_(key));
  if (!found) return std::nullopt;
  return QuomMap(*std::move(found));
}

}  // namespace tessavant::engine::sheet
