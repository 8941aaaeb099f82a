// Reading a workbook, and the writers of sheets, cells and widths. Every writer compares with
// what is stored first, so that unchanged content costs no engine operation.
#include "engine/sheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

// The cell fields a "cells" key can name.
enum class Field : uint8_t {
  kNone,  // an unknown field, or a value of the wrong type: the cell exists, nothing is set
  kSource,
  kText,
  kOfficeFormula,
  kBold,
  kItalic,
  kColor,
  kFill,
  kNumberFormat,
};

// The field `name` with `value` sets; kNone for an unknown field or a value of the wrong type.
Field field_of(std::string_view name, const QuomValue& value) {
  // Told apart by length first: a cell's keys are read by the hundred thousand.
  if (value.get_if<bool>() != nullptr) {
    switch (name.size()) {
      case 4:
        return name == "text" ? Field::kText : name == "bold" ? Field::kBold : Field::kNone;
      case 6:
        return name == "italic" ? Field::kItalic : Field::kNone;
      case 13:
        return name == "officeFormula" ? Field::kOfficeFormula : Field::kNone;
      default:
        return Field::kNone;
    }
  }
  if (value.get_if<quom::QuomStringValue>() == nullptr) return Field::kNone;
  switch (name.size()) {
    case 6:
      return name == "source" ? Field::kSource : Field::kNone;
    case 12:
      return name == "numberFormat" ? Field::kNumberFormat : Field::kNone;
    case 5:
      return name == "color" ? Field::kColor : Field::kNone;
    case 4:
      return name == "fill" ? Field::kFill : Field::kNone;
    default:
      return Field::kNone;
  }
}

// Sets `field` of `cell` from `value`, which is of the field's type.
void apply(Field field, const QuomValue& value, Cell& cell) {
  const auto flag = [&] { return *value.get_if<bool>(); };
  const auto text = [&]() -> const std::string& {
    return value.get_if<quom::QuomStringValue>()->get();
  };
  switch (field) {
    case Field::kNone:
      break;
    case Field::kSource:
      cell.source = text();
      break;
    case Field::kText:
      cell.text = flag();
      break;
    case Field::kOfficeFormula:
      cell.office_formula = flag();
      break;
    case Field::kBold:
      cell.style.bold = flag();
      break;
    case Field::kItalic:
      cell.style.italic = flag();
      break;
    case Field::kColor:
      cell.style.color = text();
      break;
    case Field::kFill:
      cell.style.fill = text();
      break;
    case Field::kNumberFormat:
      cell.style.number_format = text();
      break;
  }
}

uint16_t bit(Field field) {
  return static_cast<uint16_t>(1u << static_cast<unsigned>(field));
}

// The cell read from one run of adjacent keys spelling its address alike ("A1:bold",
// "A1:source"), and the fields those keys set.
struct CellRead {
  Address at;
  uint16_t fields = 0;  // bit(field) for each field set
  Cell cell;
};

// Gives `to` each field `from` set, as applying `from`'s keys after `to`'s would.
void take_fields(CellRead& from, Cell& to) {
  for (unsigned f = 0; f < 16; ++f) {
    if ((from.fields >> f & 1) == 0) continue;
    switch (static_cast<Field>(f)) {
      case Field::kNone:
        break;
      case Field::kSource:
        to.source = std::move(from.cell.source);
        break;
      case Field::kText:
        to.text = from.cell.text;
        break;
      case Field::kOfficeFormula:
        to.office_formula = from.cell.office_formula;
        break;
      case Field::kBold:
        to.style.bold = from.cell.style.bold;
        break;
      case Field::kItalic:
        to.style.italic = from.cell.style.italic;
        break;
      case Field::kColor:
        to.style.color = std::move(from.cell.style.color);
        break;
      case Field::kFill:
        to.style.fill = std::move(from.cell.style.fill);
        break;
      case Field::kNumberFormat:
        to.style.number_format = std::move(from.cell.style.number_format);
        break;
    }
  }
}

// Puts `order`, pairs of an address as row << 32 | column and an index, in order. Pairs of one
// address keep their order, the indices being ascending. Many pairs are put in order by a stable
// radix sort of the address, 16 bits at a time, skipping the digits all pairs share.
void address_order(std::vector<std::pair<uint64_t, uint32_t>>& order) {
  constexpr size_t kRadixFrom = 4096;
  if (order.size() < kRadixFrom) {
    std::sort(order.begin(), order.end());
    return;
  }
  constexpr size_t kDigits = 4;
  constexpr size_t kBuckets = size_t{1} << 16;
  uint64_t differ = 0;  // the bits in which some address differs from the first
  for (const auto& [key, index] : order) differ |= key ^ order.front().first;
  std::array<bool, kDigits> sorts{};
  for (size_t d = 0; d < kDigits; ++d) sorts[d] = (differ >> (16 * d) & 0xFFFF) != 0;
  std::vector<uint32_t> counts(kDigits * kBuckets, 0);
  for (size_t d = 0; d < kDigits; ++d) {
    if (!sorts[d]) continue;
    uint32_t* count = counts.data() + d * kBuckets;
    for (const auto& [key, index] : order) ++count[(key >> (16 * d)) & 0xFFFF];
  }
  std::vector<std::pair<uint64_t, uint32_t>> other(order.size());
  for (size_t d = 0; d < kDigits; ++d) {
    if (!sorts[d]) continue;
    uint32_t* count = counts.data() + d * kBuckets;
    uint32_t start = 0;
    for (size_t b = 0; b < kBuckets; ++b) start += std::exchange(count[b], start);
    for (const auto& entry : order) other[count[(entry.first >> (16 * d)) & 0xFFFF]++] = entry;
    order.swap(other);
  }
}

CellMap read_cells(const quom::MapHandler& cells) {
  // Keys come in text order ("A10" before "A2"). The keys of one spelling of an address are
  // adjacent (they share the text up to the colon), so each run of them makes one cell, its
  // address read once. The cells are then put in address order; of several spellings of one
  // address the later one's fields win ("A1:bold" over "$A1:bold"), as applying each key in turn
  // would have it.
  std::vector<CellRead> reads;
  // The address text of the last key read, unless longer than any plain address: a key whose
  // text is not held makes a cell of its own, which the merge below joins to its address's.
  std::array<char, 16> run;
  size_t run_size = SIZE_MAX;
  bool run_read = false;  // whether that text was an address (the last of `reads` being its cell)
  cells.for_each([&](const std::string& key, const quom::ValueOrHandler& entry) {
    const QuomValue* value = entry.as_value();
    if (value == nullptr) return;
    const size_t colon = key.find(':');
    if (colon == std::string::npos) return;
    const std::string_view name(key.data(), colon);
    if (name.size() != run_size || std::memcmp(name.data(), run.data(), run_size) != 0) {
      run_size = name.size() <= run.size() ? name.size() : SIZE_MAX;
      if (run_size != SIZE_MAX) std::memcpy(run.data(), name.data(), run_size);
      const std::optional<Address> address = Address::parse(name);
      run_read = address.has_value();
      // The cell exists from here on, whatever its fields turn out to be.
      if (run_read) reads.push_back(CellRead{*address, 0, Cell{}});
    }
    if (!run_read) return;
    const Field field = field_of(std::string_view(key).substr(colon + 1), *value);
    CellRead& read = reads.back();
    read.fields |= bit(field);
    apply(field, *value, read.cell);
  });
  std::vector<std::pair<uint64_t, uint32_t>> order(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    order[i] = {uint64_t{reads[i].at.row} << 32 | reads[i].at.column, static_cast<uint32_t>(i)};
  }
  address_order(order);
  CellMap out;
  out.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    CellRead& read = reads[order[i].second];
    if (i > 0 && order[i].first == order[i - 1].first) {
      take_fields(read, out.rbegin()->second);
    } else {
      out.try_emplace(read.at, std::move(read.cell));  // past every address held: appended
    }
  }
  return out;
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
// Plain rather than a variant: every written cell compares and builds a few dozen of these.
struct FieldView {
  enum class Kind : uint8_t { kAbsent, kTrue, kText };
  Kind kind = Kind::kAbsent;
  std::string_view text;

  bool absent() const { return kind == Kind::kAbsent; }
  friend bool operator==(const FieldView& a, const FieldView& b) {
    return a.kind == b.kind && (a.kind != Kind::kText || a.text == b.text);
  }
};

FieldView text_field(const std::string& text) {
  if (text.empty()) return {};
  return {FieldView::Kind::kText, text};
}

FieldView flag_field(bool flag) {
  if (!flag) return {};
  return {FieldView::Kind::kTrue, {}};
}

FieldView colour_field(const std::optional<std::string>& colour) {
  if (!colour) return {};
  return {FieldView::Kind::kText, *colour};
}

// A cell's fields as stored, in one fixed order: the key suffix and the field.
using CellFields = std::array<std::pair<std::string_view, FieldView>, 8>;
// Fields from here on are the style's.
constexpr size_t kFirstStyleField = 3;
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
  if (field.kind == FieldView::Kind::kTrue) {
    const bool* flag = value->get_if<bool>();
    return {true, flag != nullptr && *flag};
  }
  if (field.kind == FieldView::Kind::kText) {
    const auto* s = value->get_if<quom::QuomStringValue>();
    return {true, s != nullptr && s->str() == field.text};
  }
  return {true, false};
}

// The keys of one cell's fields: "B12:" written once, at the first key asked for, each field's
// name after it, in a buffer of the cell's own rather than a string per key.
class CellKey {
 public:
  CellKey(uint32_t row, uint32_t column) : row_(row), column_(column) {}

  std::string_view of(std::string_view field) {
    if (prefix_ == 0) {
      char* end = to_chars(Address{row_, column_}, text_);
      *end++ = ':';
      prefix_ = static_cast<size_t>(end - text_);
    }
    std::memcpy(text_ + prefix_, field.data(), field.size());
    return {text_, prefix_ + field.size()};
  }

 private:
  static constexpr size_t kLongestField = std::string_view("officeFormula").size();

  uint32_t row_;
  uint32_t column_;
  size_t prefix_ = 0;
  char text_[kMaxAddressText + 1 + kLongestField];
};

// Writes each field of the cell at (row, column), `cell` styled `style`, from the `first` of
// `stored_fields` on, that differs from what is stored there, which `held(i, key_of, field)`
// tells for the i-th field, whose key key_of(i) gives, through `put(key, value)`, none deleting
// the key. Style texts come from `shared`. A key is made only for a field that a comparison or
// a write needs it for.
template <class Compare, class Put>
Result<void, QuomError> write_cell(uint32_t row, uint32_t column, const Cell& cell,
                                   const Style& style, size_t first, SharedTexts& shared,
                                   Compare held, Put put) {
  const CellFields fields = stored_fields(cell, style);
  CellKey key(row, column);
  const auto key_of = [&](size_t i) { return key.of(fields[i].first); };
  for (size_t i = first; i < fields.size(); ++i) {
    const FieldView& wanted = fields[i].second;
    const Held now = held(i, key_of, wanted);
    if (wanted.absent()) {
      if (now.present) QUOM_TRY(put(key_of(i), std::nullopt));
      continue;
    }
    if (now.equal) continue;
    QuomValue value = wanted.kind == FieldView::Kind::kTrue ? QuomValue(true)
                      : i >= kFirstStyleText ? shared.value(i - kFirstStyleText, wanted.text)
                                             : QuomValue(wanted.text);
    QUOM_TRY(put(key_of(i), std::move(value)));
  }
  return {};
}

template <class Compare, class Put>
Result<void, QuomError> write_cell(uint32_t row, uint32_t column, const Cell& cell,
                                   SharedTexts& shared, Compare held, Put put) {
  return write_cell(row, column, cell, cell.style, 0, shared, held, put);
}

// The sink of write_cell that writes through the map's handle, one operation per field.
auto through_handle(const QuomMap& cells) {
  return [&cells](std::string_view key, std::optional<QuomValue> value) -> Result<void, QuomError> {
    if (!value) return cells.handler().delete_(key);
    return cells.handler().insert_without_skipping(key, *std::move(value));
  };
}

// The sink of write_cell that records each write in `sets`, its key made by `keys`.
auto into(std::vector<quom::MapSet>& sets, quom::InternalStringPool& keys) {
  return [&sets, &keys](std::string_view key, std::optional<QuomValue> value) {
    sets.push_back(quom::MapSet{keys.make(key), std::move(value)});
    return Result<void, QuomError>();
  };
}

// What `update` compares: the fields of the stored cell, not the map.
auto against(const Cell& stored) {
  return [now = stored_fields(stored)](size_t i, const auto&, const FieldView& field) {
    const FieldView& was = now[i].second;
    return Held{!was.absent(), was == field};
  };
}

// What `update` compares for an address where nothing is stored: every field absent.
auto against_nothing() {
  return [](size_t, const auto&, const FieldView&) { return Held{}; };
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
    if (auto cells = map_in_entry(map->get_("cells"))) sheet.cells = read_cells(*cells);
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
      [&, key = std::string()](size_t i, const auto& key_of,
                               const FieldView& field) mutable -> Held {
        key.assign(key_of(i));
        auto it = stored.find(key);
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
  return write_cell(row, column, cell, shared_, against(stored), into(sets_, keys_));
}

Result<void, QuomError> CellWrites::add(uint32_t row, uint32_t column, const Cell& cell) {
  return write_cell(row, column, cell, shared_, against_nothing(), into(sets_, keys_));
}

Result<void, QuomError> CellWrites::restyle(uint32_t row, uint32_t column, Cell& cell,
                                            const Style& style) {
  if (cell.style == style) return {};
  // The fields before the style's are the cell's own either way, so only the style's are
  // compared: `cell` still holds what is stored and is given its new style after.
  Result<void, QuomError> written = write_cell(row, column, cell, style, kFirstStyleField, shared_,
                                               against(cell), into(sets_, keys_));
  cell.style = style;
  return written;
}

Result<void, QuomError> CellWrites::write() {
  if (sets_.empty()) return {};
  std::vector<quom::MapSet> sets = std::exchange(sets_, {});
  if (!cell_writes_one_by_one) return cells_.handler().set_all(std::move(sets));
  const auto put = through_handle(cells_);
  for (quom::MapSet& set : sets) QUOM_TRY(put(set.key.str(), std::move(set.value)));
  return {};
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
  return writes_.add(row, column, cell);
}

std::optional<float> stored_width(uint32_t column, float width) {
  if (!std::isfinite(width) || column >= Address::kColumns) return std::nullopt;
  return std::fmin(std::fmax(width, kMinWidth), kMaxWidth);
}

Result<void, QuomError> resize(const QuomMap& sheet, uint32_t column, float width) {
  const std::optional<float> stored = stored_width(column, width);
  if (!stored) return {};
  const QuomMap widths = QUOM_TRY(repaired_child(sheet, "widths"));
  return widths.insert(std::to_string(column), QuomValue(static_cast<double>(*stored)));
}

std::optional<QuomMap> child(const QuomMap& map, std::string_view key) {
  std::optional<quom::MapHandler> found = map_in_entry(map.handler().get_(key));
  if (!found) return std::nullopt;
  return QuomMap(*std::move(found));
}

}  // namespace tessavant::engine::sheet
