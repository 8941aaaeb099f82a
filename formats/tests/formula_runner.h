// Runs the embedded formula program as the desktop application's worker does: the program text
// executed with its global INPUT_JSON set, its global OUTPUT_JSON read afterwards.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tessavant::formats::formula_runner {

struct Run {
  int status = -1;  // the interpreter's exit status
  // The text of OUTPUT_JSON; none when the run left none.
  std::optional<std::string> output;
  std::string errors;  // the interpreter's standard output and error
};

// Runs formats::formula_program() with `python` over `input` (written as JSON text).
Run run(const std::string& python, const nlohmann::json& input);

// The same over the JSON text of an input.
Run run_text(const std::string& python, std::string_view input);

// The "values" member of the run's OUTPUT_JSON, in its own member order; none when the run left
// no output, or one that is not a JSON object with "values".
std::optional<nlohmann::ordered_json> values(const Run& run);

// The interpreters to test with: Debian's /usr/bin/python3, then any newer Python 3 found as
// python3.N in /usr/bin or /usr/local/bin.
std::vector<std::string> interpreters();

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The program's source file in the checkout.
std::filesystem::path source_file();

}  // namespace tessavant::formats::formula_runner
