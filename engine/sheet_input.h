// What the formula program reads of a workbook, and the values it computes for its cells.
//
//   nlohmann::json in = sheet::input(doc);
//   // {"sheets":[{"cells":{"A1":{"officeFormula":false,"source":"=1+2","style":{"bold":false,
//   //   "color":null,"fill":null,"italic":false,"numberFormat":""},"text":false}},
//   //   "id":"e1a2b-0","name":"Sheet1"}]}
//   sheet::ComputedValues values = QUOM_TRY(sheet::values_from_json(answer));
//   const sheet::Value* v = sheet::computed_value(values, book[0].id, Address{0, 0});
//   sheet::display(book[0].cells.at(Address{0, 0}), v);   // "3"
//
// Objects are plain nlohmann::json: written as text, their members come in byte order of their
// names ("cells", "id", "name"; "A1", "A10", "A2").
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/address.h"
#include "engine/sheet_display.h"
#include "quom-internal/quom/quom_doc.h"

namespace tessavant::engine::sheet {

// The computed values of a workbook: sheet id, then address text ("B12"), to the cell's value.
using SheetValues = std::map<std::string, Value, std::less<>>;
using ComputedValues = std::map<std::string, SheetValues, std::less<>>;

// A refusal of values_from_json, worded as the host's request decoding words its own:
// "invalid type: sequence, expected a map", "missing field `value`".
struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const JsonError& e) {
  return os << e.message;
}

// {"sheets": [...]}: one object per sheet of sheet::read, in list order, with "id", "name" and
// "cells", an object from address text to {"source", "text", "officeFormula", "style": {"bold",
// "italic", "color" (null when none), "fill" (null when none), "numberFormat"}}. Every member is
// always present. Column widths are left out. Never fails.
nlohmann::json input(const quom::QuomDoc& doc);

// {sheet id: {address: {"value": ..., "error": text or null}}}. Never fails.
nlohmann::json values_to_json(const ComputedValues& values);

// Reads values_to_json's form, as the formula program answers. A value is an object with
// "value" (required, any JSON, null included), "error" (optional; a string, or null for none) and
// any other members, which are ignored; or an array [value] or [value, error]. Sheet ids and
// addresses are taken as given; of a sheet id or an address given twice the last one holds. Any
// other shape, and a number that is not finite, is refused as a whole.
// REQUIRES: the nesting of `json` is bounded, as the host's JSON reader bounds it.
quom::Result<ComputedValues, JsonError> values_from_json(const nlohmann::ordered_json& json);

// The value computed for the cell at `address` of the sheet whose id (as sheet::read gives it) is
// `sheet_id`; null when there is none. The address text is matched exactly: a value stored under
// "a1" or "$A$1" is never found for A1.
const Value* computed_value(const ComputedValues& values, std::string_view sheet_id,
                            const Address& address);

}  // namespace tessavant::engine::sheet
