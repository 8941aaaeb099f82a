// A workbook as plain engine containers, and the few operations every other part reads and
// writes it through.
//
// Layout below the root movable list "sheets" (one Map per sheet, in order; other items are
// skipped by every reader):
//   sheet Map   "name" String, "id" String (optional: only a source gives one),
//               "cells" child Map, "widths" child Map
//   "cells"     one entry per stored cell field, key address text ":" field ("B12:source"):
//               "source" String, "text" Bool true, "officeFormula" Bool true, "bold" Bool true,
//               "italic" Bool true, "color" String, "fill" String, "numberFormat" String
//   "widths"    key the zero-based column in decimal ("0" is A), value a Double from 32 to 1000
// A field at its default (empty text, false, no colour) has no key, so a cell is stored only
// while some field differs from the default cell. Colour texts are kept as given.
//
//   QuomMap s = QUOM_TRY(sheet::insert(sheets, 0, "Budget"));
//   sheet::Cell cell;
//   cell.source = "=A1*2";
//   QUOM_TRY(sheet::set(s, 0, 1, cell));           // B1
//   QUOM_TRY(sheet::resize(s, 1, 120));            // column B
//   std::vector<sheet::Sheet> book = sheet::read(doc);
//
// The writers join the document's open transaction (starting one when none is open) and never
// commit; the first failing write ends a call with the engine's error, earlier writes staying in
// the transaction. Readers never fail: whatever a remote editor stored that does not fit the
// layout is skipped.
#pragma once

#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/address.h"
#include "engine/cell_map.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom/quom.h"

namespace tessavant::engine::sheet {

// A cell's formatting.
struct Style {
  bool bold = false;
  bool italic = false;
  std::optional<std::string> color;  // a colour text as stored; an empty one is still present
  std::optional<std::string> fill;
  std::string number_format;  // "" for general
  friend bool operator==(const Style&, const Style&) = default;
};

// One cell. The default cell (every text empty, every flag false, no colours) is not stored.
struct Cell {
  std::string source;  // what was typed: a literal, a number, or a formula beginning with "="
  bool text = false;   // the source is literal text, never a number or formula
  bool office_formula = false;  // the formula is written in Office syntax
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

using CellMap = BasicCellMap<Cell>;

// One sheet as read: a snapshot, except `map`, which is the document's own handle.
struct Sheet {
  quom::api::QuomMap map;
  // Its "id" entry when that holds a string, else its creation id (deck::creation_id).
  std::string id;
  // The name it goes by (sheet_names.h): its "name" entry ("Sheet" when that holds no string),
  // unless that breaks the source's rule for names or clashes with an earlier sheet's.
  std::string name;
  CellMap cells;
  std::map<uint32_t, float> widths;  // column to width, each from 32 to 1000
  friend bool operator==(const Sheet&, const Sheet&) = default;
};

// Every sheet of the workbook, in list order, under unique good names. Unreadable cell keys,
// fields of the wrong type and widths out of range are skipped; a known address with an unknown
// field still makes an (empty) cell.
std::vector<Sheet> read(const quom::QuomDoc& doc);

// One sheet as `read` gives it but without its cells, and under its stored name (before the
// names of all sheets are made unique), for a caller that knows the cells.
Sheet read_without_cells(const quom::api::QuomMap& sheet);

// A new sheet at `index` of `sheets` with its "name" and empty "cells" and "widths"; no "id" is
// written. Returns the sheet's map.
quom::Result<quom::api::QuomMap, quom::QuomError> insert(const quom::api::QuomMovableList& sheets,
                                                         size_t index, std::string_view name);

// Makes the stored fields of the cell at (row, column) equal `cell`, writing only the fields
// that differ: rewriting an unchanged cell records no operation, and writing the default cell
// removes all of its keys. Row and column are not checked against the grid. A missing "cells"
// child (or one that is not a map) is created first.
quom::Result<void, quom::QuomError> set(const quom::api::QuomMap& sheet, uint32_t row,
                                        uint32_t column, const Cell& cell);

// What a "cells" map stores, by key, read in one pass (child containers left out).
using Entries = boost::unordered_flat_map<std::string, quom::QuomValue>;

// `set` given the sheet's `cells` map and its entries read beforehand, for writing many cells
// after one read (each key being written at most once since): the same writes as `set`, without
// reading a key.
quom::Result<void, quom::QuomError> set(const quom::api::QuomMap& cells, uint32_t row,
                                        uint32_t column, const Cell& cell, const Entries& stored);

// The sheet's "cells" child map, created first when it is missing or not a map, as `set` does.
quom::Result<quom::api::QuomMap, quom::QuomError> cells(const quom::api::QuomMap& sheet);

// `set` for a caller that knows what is stored, given the sheet's `cells` map: `stored` is the
// cell at (row, column) as `read` gives it (the default cell where none is stored). Only the
// fields where `stored` and `cell` differ are written and nothing is read, which makes many
// writes over one read (an import styling every cell) cheap. The result equals `set`'s whenever
// `stored` is right; a stored entry that `read` skips (a field of the wrong type) is left as it is.
quom::Result<void, quom::QuomError> update(const quom::api::QuomMap& cells, uint32_t row,
                                           uint32_t column, const Cell& stored, const Cell& cell);

// The style texts (colour, fill, number format) a writer of many cells (CellWrites) wrote last,
// one per field, so that cells repeating a style share its stored texts instead of each
// allocating copies.
class SharedTexts {
 public:
  // The stored value of `text` for style field `field` (0 colour, 1 fill, 2 number format): the
  // last one made for that field while the text repeats, else a new one.
  quom::QuomValue value(size_t field, std::string_view text);

 private:
  std::array<std::optional<quom::QuomValue>, 3> last_;
};

// The writes of many `update` calls on one "cells" map, worked out as each call is made and made
// together at `write` (MapHandler::set_all): the same operations in the same order, the same
// state and events, without a pass through the transaction per field. Nothing is read.
//
//   sheet::CellWrites writes(QUOM_TRY(sheet::cells(s)));
//   writes.update(0, 0, sheet::Cell{}, cell);       // recorded
//   QUOM_TRY(writes.write());                       // made
class CellWrites {
 public:
  explicit CellWrites(quom::api::QuomMap cells) : cells_(std::move(cells)) {}

  // Records the writes of update(cells, row, column, stored, cell): the fields where `stored`
  // and `cell` differ.
  quom::Result<void, quom::QuomError> update(uint32_t row, uint32_t column, const Cell& stored,
                                             const Cell& cell);
  // Records the writes of update(row, column, Cell{}, cell): each field of `cell` not at its
  // default, for an address where nothing is stored.
  quom::Result<void, quom::QuomError> add(uint32_t row, uint32_t column, const Cell& cell);
  // Records the writes of update(cells, row, column, cell, styled), styled being `cell` with
  // `style`, and gives `cell` that style: `cell` is what is stored at (row, column).
  quom::Result<void, quom::QuomError> restyle(uint32_t row, uint32_t column, Cell& cell,
                                              const Style& style);
  // Makes the writes recorded since the last call, in order, in the document's open transaction;
  // on failure none of them is made. Writes recorded and never written are dropped.
  quom::Result<void, quom::QuomError> write();
  // Room for `writes` recorded writes, so that a batch of a known size is not grown one by one.
  void reserve(size_t writes) { sets_.reserve(writes); }

  const quom::api::QuomMap& cells() const { return cells_; }

 private:
  quom::api::QuomMap cells_;
  std::vector<quom::MapSet> sets_;
  SharedTexts shared_;
  // Each key is a cell's field, which no other handle shares: made many to an allocation.
  quom::InternalStringPool keys_;
};

// With `on`, every CellWrites makes its writes at `write` one by one, through the map's handle as
// `update` does: the operation-by-operation path that the batches must equal. For tests; not
// thread-safe.
void set_cell_writes_one_by_one_for_test(bool on);

// Writes the cells of a sheet whose "cells" map holds nothing yet (an import's new sheet), each
// with `set`'s result. While the addresses come in strictly increasing row-major order, each is
// still unwritten and is written as `update` from the default cell, reading nothing, and those
// writes are gathered (CellWrites) until `finish`; from the first address out of that order on
// (or when the map was not empty), every write is `set`'s, after the gathered ones.
//
//   sheet::FreshCells fresh = QUOM_TRY(sheet::FreshCells::open(s));
//   QUOM_TRY(fresh.set(0, 0, cell));
//   QUOM_TRY(fresh.finish());
class FreshCells {
 public:
  static quom::Result<FreshCells, quom::QuomError> open(const quom::api::QuomMap& sheet);
  quom::Result<void, quom::QuomError> set(uint32_t row, uint32_t column, const Cell& cell);
  // Makes the writes still gathered. REQUIRES: called before the document is read, committed or
  // written otherwise; writes gathered and never finished are dropped.
  quom::Result<void, quom::QuomError> finish() { return writes_.write(); }
  // Room for `writes` gathered writes (a field of a cell each).
  void reserve(size_t writes) { writes_.reserve(writes); }

 private:
  FreshCells(quom::api::QuomMap sheet, quom::api::QuomMap cells, bool empty)
      : sheet_(std::move(sheet)), writes_(std::move(cells)), in_order_(empty) {}

  quom::api::QuomMap sheet_;
  CellWrites writes_;
  bool in_order_;
  std::optional<Address> last_;
};

// Sets one column's width, clamped to 32 to 1000. A width that is not finite, or a column
// outside the grid, changes nothing and succeeds. A missing "widths" child (or one that is not a
// map) is created first.
quom::Result<void, quom::QuomError> resize(const quom::api::QuomMap& sheet, uint32_t column,
                                           float width);
// The width `resize` stores for `width` at `column`, as a reading gives it back; none where it
// changes nothing.
std::optional<float> stored_width(uint32_t column, float width);

// The child map stored under `key`; none when the key is absent or holds anything else.
std::optional<quom::api::QuomMap> child(const quom::api::QuomMap& map, std::string_view key);

}  // namespace tessavant::engine::sheet
