// What a workbook cell shows: its computed value as the formula program returned it, written by
// the cell's number format, or its source while it has no value.
//
//   sheet::Cell cell;
//   cell.style.number_format = "0%";
//   sheet::Value v{nlohmann::json(0.125), std::nullopt};
//   sheet::display(cell, &v);      // "12%": 12.5 goes to the even digit
//   sheet::display(cell, nullptr); // no value yet: the source
//
// Kept apart from sheet.h so that only the callers that hold computed values pull in the JSON
// library.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/sheet.h"

namespace tessavant::engine::sheet {

// The computed value of one cell.
struct Value {
  nlohmann::json value;              // any JSON value
  std::optional<std::string> error;  // an error code such as "#REF!" when the formula failed
  friend bool operator==(const Value&, const Value&) = default;
};

// The text `cell` shows given its computed `value` (null: none): without a value its source;
// with an error the error text; else null "", a string itself, true or false as "true" or
// "false", an array or object as its compact JSON text, and a number by the number format:
//   "0%"     x * 100 with no decimals, then "%"      "0.00%"  x * 100 with 2 decimals, then "%"
//   "$0.00"  "$", then x with 2 decimals             "0.00"   x with 2 decimals
// in fixed notation, correctly rounded from the binary value with exact ties to the even digit
// and "-" before any negative value ("$-1.50", "-0.00"). Any other code, "" included, gives the
// number's JSON text: "3" for an integer, "3.0" for a whole float, "0.1234".
std::string display(const Cell& cell, const Value* value);

}  // namespace tessavant::engine::sheet
