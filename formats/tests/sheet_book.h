// Workbooks for the writers' tests, built through the office engine as the host builds them.
//
//   sheet_book::Book book;
//   book.set("B2", sheet_book::number("42"));
//   book.value("B2", 6);                      // a calculated value of the first sheet
//   auto csv = write::csv(book.doc(), book.values);
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/panic.h"
#include "engine/document.h"
#include "engine/sheet.h"
#include "engine/sheet_input.h"

namespace tessavant::formats::sheet_book {

namespace sheet = engine::sheet;

inline sheet::Cell typed(std::string_view source, bool text = false, bool office = false) {
  sheet::Cell c;
  c.source = source;
  c.text = text;
  c.office_formula = office;
  return c;
}

struct Book {
  Book() : document(engine::Document::new_(engine::Kind::Sheet)) {}

  const quom::QuomDoc& doc() const { return document.doc(); }
  sheet::Sheet first() const { return sheet::read(doc()).front(); }

  // A new sheet named `name` after the others.
  void add_sheet(std::string_view name) {
    const auto sheets = document.doc().try_get_movable_list("sheets");
    if (!sheet::insert(quom::api::QuomMovableList(*sheets), sheets->len(), name).ok()) {
      QUOM_PANIC("adding a sheet failed");
    }
  }

  void set(std::string_view address, const sheet::Cell& cell, size_t sheet_index = 0) {
    const sheet::Address a = *sheet::Address::parse(address);
    if (!sheet::set(sheet::read(doc()).at(sheet_index).map, a.row, a.column, cell).ok()) {
      QUOM_PANIC("setting a cell failed");
    }
  }

  // A width stored as it stands, as an editor may store it.
  void width(uint32_t column, double width) {
    const auto widths = sheet::child(first().map, "widths");
    if (!widths || !widths->insert(std::to_string(column), quom::QuomValue(width)).ok()) {
      QUOM_PANIC("storing a width failed");
    }
  }

  void value(std::string_view address, nlohmann::json v,
             std::optional<std::string> error = std::nullopt) {
    values[first().id][std::string(address)] = sheet::Value{std::move(v), std::move(error)};
  }

  engine::Document document;
  sheet::ComputedValues values;
};

}  // namespace tessavant::formats::sheet_book
