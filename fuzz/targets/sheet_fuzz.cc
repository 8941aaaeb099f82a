// What a remote editor may store in a workbook, read by the workbook model. The first byte picks
// the reader: 0 sheet::Address::parse of the rest; 1 the rest imported as a blob into a new
// document, whose sheets sheet::read then reads; 2 the rest as a computed JSON value that
// sheet::display shows under each number format. Whatever the input: a parsed address lies in
// the grid and its text parses back to it; a reading holds only addresses in the grid, widths
// from 32 to 1000 and unique good names; its cells and widths, written into a new workbook, read
// back equal,
// and writing them once more records nothing; the writers also succeed on the imported sheets.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/sheet.h"
#include "engine/sheet_display.h"
#include "engine/sheet_names.h"
#include "fuzz/round_trip.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {
namespace {
namespace sheet_fuzz_local {

namespace sheet = tessavant::engine::sheet;

std::string_view text_of(BytesView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void check_address(std::string_view text) {
  const std::optional<sheet::Address> address = sheet::Address::parse(text);
  if (!address) return;
  require(address->row < sheet::Address::kRows && address->column < sheet::Address::kColumns,
          "an address outside the grid");
  require(sheet::Address::parse(sheet::to_string(*address)) == address,
          "an address whose text reads otherwise");
}

void commit(const QuomDoc& doc) {
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

// The cells that a writer stores: a default cell leaves no key, so it cannot come back.
sheet::CellMap stored_cells(const sheet::Sheet& s) {
  sheet::CellMap out;
  for (const auto& [address, cell] : s.cells) {
    if (!(cell == sheet::Cell{})) out.emplace(address, cell);
  }
  return out;
}

void write_sheet(const api::QuomMap& map, const sheet::Sheet& s) {
  for (const auto& [address, cell] : s.cells) {
    require(sheet::set(map, address.row, address.column, cell).ok(), "a cell write refused");
  }
  for (const auto& [column, width] : s.widths) {
    require(sheet::resize(map, column, width).ok(), "a width write refused");
  }
}

void check_workbook(BytesView blob) {
  QuomDoc doc;
  if (!doc.import_with_history_mode(blob, InternalString(), false).ok()) return;
  const std::vector<sheet::Sheet> book = sheet::read(doc);
  std::set<std::u16string> names;
  for (const sheet::Sheet& s : book) {
    const std::string name = sheet::trimmed(s.name);
    require(sheet::is_good_name(name), "a sheet name the source cannot hold");
    require(names.insert(sheet::lower_case(name)).second, "a sheet name read twice");
    for (const auto& [address, cell] : s.cells) {
      require(address.row < sheet::Address::kRows && address.column < sheet::Address::kColumns,
              "a cell outside the grid");
    }
    for (const auto& [column, width] : s.widths) {
      require(column < sheet::Address::kColumns, "a width outside the grid");
      require(width >= 32 && width <= 1000, "a width out of range");
    }
  }

  QuomDoc copy;
  copy.start_auto_commit();
  const api::QuomMovableList sheets(*copy.try_get_movable_list("sheets"));
  for (size_t i = 0; i < book.size(); ++i) {
    auto map = sheet::insert(sheets, i, book[i].name);
    require(map.ok(), "a sheet insert refused");
    write_sheet(*map, book[i]);
  }
  commit(copy);
  const std::vector<sheet::Sheet> again = sheet::read(copy);
  require(again.size() == book.size(), "a copied workbook with other sheets");
  for (size_t i = 0; i < book.size(); ++i) {
    require(again[i].name == book[i].name, "a copied sheet with another name");
    require(again[i].cells == stored_cells(book[i]), "copied cells that read otherwise");
    require(again[i].widths == book[i].widths, "copied widths that read otherwise");
  }
  const VersionVector before = copy.oplog_vv();
  for (const sheet::Sheet& s : again) write_sheet(s.map, s);
  commit(copy);
  require(copy.oplog_vv() == before, "rewriting unchanged cells recorded operations");

  // The imported sheets may lack their children or hold others in their place.
  doc.start_auto_commit();
  for (const sheet::Sheet& s : book) {
    require(sheet::set(s.map, 0, 0, sheet::Cell{}).ok(), "a write on an imported sheet refused");
    require(sheet::resize(s.map, 0, 64).ok(), "a resize on an imported sheet refused");
  }
}

void check_display(BytesView body) {
  if (body.empty()) return;
  const char* formats[] = {"", "0%", "0.00%", "$0.00", "0.00", "0.0"};
  const std::string_view format = formats[body[0] % 6];
  nlohmann::json value = nlohmann::json::parse(text_of(body.subspan(1)), nullptr, false);
  sheet::Cell cell;
  cell.style.number_format = std::string(format);
  const sheet::Value computed{std::move(value), std::nullopt};
  const std::string shown = sheet::display(cell, &computed);
  if (computed.value.is_string()) require(shown == computed.value.get<std::string>(), "a string");
}

void run(BytesView input) {
  auto [reader, body] = pick(input, 3);
  if (reader == 0) {
    check_address(text_of(body));
  } else if (reader == 1) {
    check_workbook(body);
  } else {
    check_display(body);
  }
}

void ok(const Result<void, QuomError>& r) {
  require(r.ok(), "a seed edit");
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A workbook with the entries only a remote editor writes, from a fixed peer.
std::vector<Bytes> workbook_blobs() {
  QuomDoc doc;
  doc.inner()->peer->store(7);
  doc.start_auto_commit();
  const api::QuomMovableList sheets(*doc.try_get_movable_list("sheets"));
  const api::QuomMap first = sheet::insert(sheets, 0, "Budget").value();
  sheet::Cell cell;
  cell.source = "=SUM(B1:B3)";
  cell.office_formula = true;
  cell.style.color = "";
  cell.style.number_format = "$0.00";
  ok(sheet::set(first, 11, 1, cell));
  ok(sheet::resize(first, 1, 120));
  const api::QuomMap cells = *sheet::child(first, "cells");
  ok(cells.insert("a1:bold", true));
  ok(cells.insert("$A$1:source", "x"));
  ok(cells.insert("A1:underline", true));
  ok(cells.insert("B1:bold", 1));
  ok(cells.insert("XFE1:source", "outside"));
  const api::QuomMap widths = *sheet::child(first, "widths");
  ok(widths.insert("2", 20.0));
  ok(widths.insert("3", int64_t{100}));
  // Names that two editors apart, or one of them, may store.
  require(sheet::insert(sheets, 1, "BUDGET").ok(), "a seed edit");
  require(sheet::insert(sheets, 2, std::string(40, 'n') + "/").ok(), "a seed edit");
  const api::QuomMap bare = sheets.insert_container(1, api::QuomMap()).value();
  ok(bare.insert("id", "remote"));
  ok(bare.insert("cells", "not a map"));
  ok(sheets.insert(2, "not a sheet"));
  commit(doc);
  return {doc.export_(ExportMode::Snapshot{}).value(), doc.export_(ExportMode::Updates{}).value()};
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (std::string_view text : {"A1", "$b$7", "XFD1048576", "A+1", "AAAAAAAA4294967295"}) {
    out.push_back(with_selector(0, text_bytes(text)));
  }
  for (const Bytes& blob : workbook_blobs()) out.push_back(with_selector(1, blob));
  // A number format's selector byte, then the value's JSON text.
  const std::pair<uint8_t, std::string_view> values[] = {{1, "0.125"},
                                                         {3, "-1.5"},
                                                         {0, "[1,\"x\",{\"a\":null}]"},
                                                         {2, "1e308"},
                                                         {4, "18446744073709551615"}};
  for (const auto& [format, json] : values) {
    Bytes body{format};
    const Bytes text = text_bytes(json);
    body.insert(body.end(), text.begin(), text.end());
    out.push_back(with_selector(2, body));
  }
  return out;
}

}  // namespace sheet_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(sheet, sheet_fuzz_local::run, sheet_fuzz_local::seeds);

}  // namespace quom::fuzz
