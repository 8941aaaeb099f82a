#include "formats/tests/formula_runner.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "formats/formula_program.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats::formula_runner {
namespace {
namespace formula_runner_local {

// The worker's side of the contract, and nothing more.
constexpr std::string_view kHarness = R"(import sys
program, given, taken = sys.argv[1:4]
names = {"INPUT_JSON": open(given, encoding="utf-8").read()}
exec(compile(open(program, encoding="utf-8").read(), "formula_program.py", "exec"), names)
if "OUTPUT_JSON" in names:
    with open(taken, "w", encoding="utf-8") as out:
        out.write(names["OUTPUT_JSON"])
)";

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace formula_runner_local
}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Run run(const std::string& python, const nlohmann::json& input) {
  return run_text(python, input.dump());
}

Run run_text(const std::string& python, std::string_view input) {
  using namespace formula_runner_local;
  const libreoffice::Scratch scratch;
  const std::filesystem::path program = scratch.path() / "formula_program.py";
  const std::filesystem::path given = scratch.path() / "input.json";
  const std::filesystem::path taken = scratch.path() / "output.json";
  const std::filesystem::path log = scratch.path() / "log.txt";
  write_file(program, formula_program());
  write_file(given, input);
  Run out;
  out.status = libreoffice::run(
      {python, "-c", std::string(kHarness), program.string(), given.string(), taken.string()}, log);
  out.errors = read_file(log);
  if (std::filesystem::exists(taken)) {
    out.output = read_file(taken);
  }
  return out;
}

std::optional<nlohmann::ordered_json> values(const Run& run) {
  if (!run.output) return std::nullopt;
  nlohmann::ordered_json output = nlohmann::ordered_json::parse(*run.output, nullptr, false);
  if (!output.is_object() || !output.contains("values")) return std::nullopt;
  return std::move(output["values"]);
}

std::vector<std::string> interpreters() {
  std::vector<std::string> found = {"/usr/bin/python3"};
  const std::regex newer(R"(python3\.(\d+))");
  for (const char* folder : {"/usr/bin", "/usr/local/bin"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      std::smatch m;
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, m, newer) && std::stoi(m[1]) > 11) {
        found.push_back(entry.path().string());
      }
    }
  }
  return found;
}

std::filesystem::path source_file() {
  return TESSAVANT_FORMULA_PROGRAM;
}

}  // namespace tessavant::formats::formula_runner
