// The workbook reconciliation. The live sheets' handles and ids are read once and kept in step
// with every move and insert, so that matching costs no re-reading of the workbook.
#include "engine/sheet_reconcile.h"

#include <algorithm>

#include "base/panic.h"
#include "engine/deck.h"
#include "engine/internal/sheet_decimal.h"
#include "engine/roots.h"
#include "engine/sheet_source.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_reconcile_local {

using quom::QuomError;
using quom::QuomValue;
using quom::Result;
using quom::api::QuomMap;
using quom::api::QuomMovableList;

// One element of "sheets" as matching sees it.
struct Live {
  QuomMap map;
  std::string id;
};

std::optional<quom::MapHandler> sheet_map(const std::optional<quom::ValueOrHandler>& element) {
  if (!element || !element->as_handler()) return std::nullopt;
  if (const auto* map = element->as_handler()->get_if<quom::MapHandler>()) return *map;
  return std::nullopt;
}

std::optional<std::string> string_entry(const QuomMap& map, std::string_view key) {
  std::optional<QuomValue> value = map.handler().get(key);
  if (!value) return std::nullopt;
  if (const auto* s = value->get_if<quom::QuomStringValue>()) return s->get();
  return std::nullopt;
}

// Deletes every element that is not a sheet map, from the last to the first (the positions of
// the list then agree with those of sheet::read), and returns the sheets in list order.
Result<std::vector<Live>, QuomError> live_sheets(const QuomMovableList& list) {
  for (size_t i = list.len(); i-- > 0;) {
    if (!sheet_map(list.handler().get_(i))) QUOM_TRY(list.delete_(i, 1));
  }
  std::vector<Live> out;
  out.reserve(list.len());
  for (size_t i = 0; i < list.len(); ++i) {
    QuomMap map(*sheet_map(list.handler().get_(i)));
    std::optional<std::string> id = string_entry(map, "id");
    std::string known = id ? *std::move(id) : deck::creation_id(map.id());
    out.push_back({std::move(map), std::move(known)});
  }
  return out;
}

// The sheet's child map `key`, created when it is missing or of another kind.
Result<QuomMap, QuomError> child_map(const QuomMap& sheet, std::string_view key) {
  if (std::optional<QuomMap> existing = child(sheet, key)) return *std::move(existing);
  return sheet.insert_container(key, QuomMap());
}

// Deletes the keys of `map` that `stale` picks, in the order visited.
template <class Stale>
Result<void, QuomError> delete_stale(const QuomMap& map, Stale stale) {
  std::vector<std::string> keys;
  map.handler().for_each([&](const std::string& key, const quom::ValueOrHandler&) {
    if (stale(key)) keys.push_back(key);
  });
  for (const std::string& key : keys) QUOM_TRY(map.delete_(key));
  return {};
}

Result<void, QuomError> write_content(const QuomMap& target, const ParsedSheet& p) {
  if (string_entry(target, "name") != p.name) QUOM_TRY(target.insert("name", QuomValue(p.name)));

  // One pass over the cells finds the stale keys and what the others hold, so that writing the
  // kept cells reads no key (each is written at most once).
  const QuomMap cells = QUOM_TRY(child_map(target, "cells"));
  std::vector<std::string> stale;
  Entries stored;
  cells.handler().for_each([&](const std::string& key, const quom::ValueOrHandler& entry) {
    const size_t colon = key.find(':');
    const std::optional<Address> address =
        colon == std::string::npos ? std::nullopt
                                   : Address::parse(std::string_view(key).substr(0, colon));
    if (!address || !p.cells.contains(*address)) {
      stale.push_back(key);
    } else if (const QuomValue* value = entry.as_value()) {
      stored.emplace(key, *value);
    }
  });
  for (const std::string& key : stale) QUOM_TRY(cells.delete_(key));
  for (const auto& [address, cell] : p.cells) {
    QUOM_TRY(set(cells, address.row, address.column, cell, stored));
  }

  const QuomMap widths = QUOM_TRY(child_map(target, "widths"));
  QUOM_TRY(delete_stale(widths, [&](std::string_view key) {
    const std::optional<uint32_t> column = internal::read_u32(key);
    return !column || !p.widths.contains(*column);
  }));
  for (const auto& [column, width] : p.widths) QUOM_TRY(resize(target, column, width));
  return {};
}

Result<void, QuomError> write_sheets(const QuomMovableList& list,
                                     const std::vector<ParsedSheet>& parsed) {
  std::vector<Live> live = QUOM_TRY(live_sheets(list));
  for (size_t i = 0; i < parsed.size(); ++i) {
    const ParsedSheet& p = parsed[i];
    // The sheets before i are claimed already; a new one among them may carry, as its creation
    // id, an id the source gives a later sheet.
    auto found = live.end();
    if (p.id) {
      found = std::find_if(live.begin() + static_cast<std::ptrdiff_t>(i), live.end(),
                           [&](const Live& l) { return l.id == *p.id; });
    }
    if (found != live.end()) {
      const auto j = static_cast<size_t>(found - live.begin());
      if (j != i) {
        QUOM_TRY(list.mov(j, i));
        std::rotate(live.begin() + static_cast<std::ptrdiff_t>(i), found, found + 1);
      }
    } else {
      const QuomMap map = QUOM_TRY(insert(list, i, p.name));
      if (p.id) QUOM_TRY(map.insert("id", QuomValue(*p.id)));
      live.insert(live.begin() + static_cast<std::ptrdiff_t>(i),
                  Live{map, p.id ? *p.id : deck::creation_id(map.id())});
    }
    QUOM_TRY(write_content(live[i].map, p));
  }
  if (list.len() > parsed.size()) {
    QUOM_TRY(list.delete_(parsed.size(), list.len() - parsed.size()));
  }
  return {};
}

QuomMovableList sheets_root(const quom::QuomDoc& doc) {
  return QuomMovableList(root_movable_list(doc, "sheets"));
}

}  // namespace sheet_reconcile_local
}  // namespace

quom::Result<void, source::Error> reconcile(const quom::QuomDoc& doc, const xml::Element& root) {
  const std::vector<ParsedSheet> parsed = QUOM_TRY(parse(root));
  QUOM_TRY(sheet_reconcile_local::write_sheets(sheet_reconcile_local::sheets_root(doc), parsed));
  return {};
}

quom::Result<bool, source::Error> pin_ids(const quom::QuomDoc& doc) {
  using namespace sheet_reconcile_local;
  const QuomMovableList list = sheets_root(doc);
  bool pinned = false;
  for (size_t i = 0; i < list.len(); ++i) {
    std::optional<quom::MapHandler> map = sheet_map(list.handler().get_(i));
    if (!map) continue;
    const QuomMap sheet(*std::move(map));
    if (string_entry(sheet, "id")) continue;
    QUOM_TRY(sheet.insert("id", QuomValue(deck::creation_id(sheet.id()))));
    pinned = true;
  }
  return pinned;
}

}  // namespace tessavant::engine::sheet
