// The formula program: the Python program that computes a workbook's formula values. The host
// never runs it; it hands the text, unchanged, to the desktop application's isolated Python
// worker together with the workbook's formula input (engine/sheet_input.h).
//
//   std::string_view program = formats::formula_program();
//   // The worker sets the global INPUT_JSON to sheet::input(doc) as JSON text, runs the program
//   // and reads the global OUTPUT_JSON: {"values": {sheet id: {address: {"value": ...}}}}, which
//   // sheet::values_from_json reads.
#pragma once

#include <string_view>

namespace tessavant::formats {

// The bytes of formats/formula_program.py as they stood at build time. The text lives as long
// as the process. Never fails.
std::string_view formula_program();

}  // namespace tessavant::formats
