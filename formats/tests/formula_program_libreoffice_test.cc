// The formula program over real workbooks: the household budget the engine's tests type in,
// and the Office functions against LibreOffice's own computation of the same cells.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document.h"
#include "engine/sheet_input.h"
#include "engine/text_escape.h"
#include "formats/tests/formula_runner.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace formula_program_libreoffice_test_local {

std::string escape(std::string_view text) {
  return engine::escape::xml(text, engine::escape::kXmlAttribute);
}

using engine::Document;
using nlohmann::json;

// The program's "values" for the formula input of `doc`, checked to be what the host accepts.
json values_of(const Document& doc) {
  const formula_runner::Run run =
      formula_runner::run("/usr/bin/python3", engine::sheet::input(doc.doc()));
  EXPECT_EQ(run.status, 0) << run.errors;
  const std::optional<nlohmann::ordered_json> values = formula_runner::values(run);
  if (!values) {
    ADD_FAILURE() << "no OUTPUT_JSON with values: " << run.errors;
    return json::object();
  }
  const auto accepted = engine::sheet::values_from_json(*values);
  EXPECT_TRUE(accepted.ok()) << accepted.error();
  return json(*values);
}

bool near(double a, double b) {
  return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b));
}

// The budget workbook typed in as its native source gives the formula input of the engine's
// fixture, and the program's answer is the fixture's, with the cell =1/0 failing.
TEST(FormulaProgramLibreOffice, TheBudgetWorkbookGetsTheFixturesValues) {
  const std::filesystem::path corpus =
      formula_runner::source_file().parent_path().parent_path() / "engine/tests/corpus";
  const json input = json::parse(formula_runner::read_file(corpus / "budget-input.json"));
  const json fixture = json::parse(formula_runner::read_file(corpus / "budget-values.json"));
  std::string source = "<workbook>\n";
  for (const json& sheet : input["sheets"]) {
    source += fmt::format("<sheet id=\"{}\" name=\"{}\">\n", escape(sheet["id"].get<std::string>()),
                          escape(sheet["name"].get<std::string>()));
    for (const auto& [address, cell] : sheet["cells"].items()) {
      source += fmt::format(
          "<cell address=\"{}\" text=\"{}\" officeFormula=\"{}\" style=\"{}\">{}</cell>\n", address,
          cell["text"].dump(), cell["officeFormula"].dump(), escape(cell["style"].dump()),
          escape(cell["source"].get<std::string>()));
    }
    source += "</sheet>\n";
  }
  source += "</workbook>\n";
  const auto doc = Document::load(source);
  ASSERT_TRUE(doc.ok()) << doc.error();
  ASSERT_EQ(engine::sheet::input(doc->doc()), input);

  const json values = values_of(*doc);
  ASSERT_TRUE(values.contains("e1-0")) << values.dump();
  const json& got = values["e1-0"];
  EXPECT_EQ(got.size(), input["sheets"][0]["cells"].size());
  for (const auto& [address, want] : fixture["e1-0"].items()) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(got.contains(address));
    const json& value = got[address]["value"];
    EXPECT_FALSE(got[address].contains("error")) << got[address].dump();
    if (want["value"].is_number()) {
      ASSERT_TRUE(value.is_number()) << value.dump();
      EXPECT_TRUE(near(value.get<double>(), want["value"].get<double>()))
          << value.dump() << " against " << want["value"].dump();
    } else {
      EXPECT_EQ(value, want["value"]);
    }
  }
  EXPECT_EQ(got["C10"].dump(), R"({"error":"#DIV/0!","value":null})");
}

// One Office formula of the comparison: in the stored form the import gives it, and, where the
// OpenDocument name of a function differs, that name.
struct Formula {
  std::string_view stored;
  std::string_view ods_function = {};
};

// The OpenDocument form of a stored formula: "of:=", references in brackets, ";" between
// arguments. The formulas here hold no text with an address or a comma.
std::string ods_formula(const Formula& f) {
  static const std::regex kReference(R"(\b([A-Z]{1,3}[0-9]+)(:([A-Z]{1,3}[0-9]+))?\b)");
  std::string text = std::regex_replace(std::string(f.stored.substr(1)), kReference, "[.$1$2]");
  text = std::regex_replace(text, std::regex(R"(:([A-Z]{1,3}[0-9]+)\])"), ":.$1]");
  text = std::regex_replace(text, std::regex(","), ";");
  if (!f.ods_function.empty()) {
    const std::string name(f.stored.substr(1, f.stored.find('(') - 1));
    text = std::string(f.ods_function) + text.substr(name.size());
  }
  return "of:=" + text;
}

// The CSV fields of one line LibreOffice wrote: quoted fields lose their quotes.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The Office functions among the formula program's names (TODAY aside, which depends on the
// clock) over one row of numbers and texts: LibreOffice computes each formula of an ODS that
// stores no values, and its CSV shows what the program computes for the same cells.
TEST(FormulaProgramLibreOffice, OfficeFunctionsAgreeWithLibreOffice) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  const std::pair<std::string_view, std::string_view> kData[] = {
      {"A1", "2"}, {"B1", "3.5"}, {"C1", "-4"}, {"D1", "apple"}, {"E1", "Apricot"}};
  // The first formula's answer is known: the test is skipped unless LibreOffice computed it.
  const Formula kFormulas[] = {
      {"=SUM(A1:C1)"},
      {"=SUM(A1:E1)*2"},
      {"=AVERAGE(A1:C1)"},
      {"=MIN(A1:E1)"},
      {"=MAX(A1:C1)"},
      {"=COUNT(A1:E1)"},
      {"=COUNTA(A1:E1)"},
      {"=ROUND(B1/3,2)"},
      {"=ROUND(-2.5,0)"},
      {"=ROUND(1234.5678,-2)"},
      {"=COUNTIF(A1:C1,\">2\")"},
      {"=COUNTIF(A1:E1,\"ap*\")"},
      {"=COUNTIF(A1:C1,\"<>2\")"},
      {"=ABS(C1)"},
      {"=SQRT(B1)"},
      {"=POWER(A1,10)"},
      {"=AND(A1>0,B1>0)"},
      {"=OR(A1>5,C1>0)"},
      {"=NOT(C1>0)"},
      {"=MOD(C1,3)"},
      {"=MOD(B1,-2)"},
      {"=LEN(B1)"},
      {"=LEN(D1)"},
      {"=CONCAT(B1,\"x\",D1)", "COM.MICROSOFT.CONCAT"},
      {"=TRUE()"},
      {"=FALSE()"},
      {"=IF(A1>B1,1,2)"},
      {"=IF(A1<B1,D1)"},
      {"=DATE(2024,1,1)*1"},
      {"=DATE(2024,13,1)*1"},
      {"=DATE(1900,3,1)*1"},
      {"=DATE(2024,3,0)*1"},
      {"=(A1+B1)^2-C1/4"},
      {"=A1&B1"},
      {"=A1<>B1"},
  };
  const libreoffice::Scratch scratch;
  std::string fods = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:calculation-settings table:case-sensitive="false" table:use-regular-expressions="false" table:use-wildcards="true"/>
<table:table table:name="Sheet1">
<table:table-row>)";
  std::string vsheet = "<workbook>\n<sheet id=\"s\" name=\"Sheet1\">\n";
  for (const auto& [address, text] : kData) {
    const bool number = text.find_first_not_of("0123456789.-") == std::string_view::npos;
    fods +=
        number
            ? fmt::format(R"(<table:table-cell office:value-type="float" office:value="{}"/>)",
                          text)
            : fmt::format(
                  R"(<table:table-cell office:value-type="string"><text:p>{}</text:p></table:table-cell>)",
                  text);
    vsheet += fmt::format("<cell address=\"{}\" text=\"{}\">{}</cell>\n", address,
                          number ? "false" : "true", text);
  }
  fods += "</table:table-row>\n";
  for (size_t i = 0; i < std::size(kFormulas); ++i) {
    fods +=
        fmt::format("<table:table-row><table:table-cell table:formula=\"{}\"/></table:table-row>\n",
                    escape(ods_formula(kFormulas[i])));
    vsheet += fmt::format("<cell address=\"A{}\" officeFormula=\"true\">{}</cell>\n", i + 2,
                          escape(kFormulas[i].stored));
  }
  fods += "</table:table></office:spreadsheet></office:body></office:document>\n";
  vsheet += "</sheet>\n</workbook>\n";
  const std::filesystem::path ods = scratch.path() / "functions.fods";
  std::ofstream(ods, std::ios::binary) << fods;
  const std::filesystem::path csv = libreoffice::convert(scratch, ods, "csv", scratch.path());
  ASSERT_FALSE(csv.empty()) << "soffice wrote no CSV";
  std::vector<std::string> lines;
  std::istringstream text(formula_runner::read_file(csv));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), std::size(kFormulas) + 1) << formula_runner::read_file(csv);
  if (csv_fields(lines[1])[0] != "1.5") {
    GTEST_SKIP() << "LibreOffice did not compute =SUM(A1:C1) (it shows \"" << lines[1]
                 << "\"), so its values cannot be compared";
  }

  const auto doc = Document::load(vsheet);
  ASSERT_TRUE(doc.ok()) << doc.error();
  const json values = values_of(*doc);
  for (size_t i = 0; i < std::size(kFormulas); ++i) {
    SCOPED_TRACE(kFormulas[i].stored);
    const std::string office = csv_fields(lines[i + 1])[0];
    const json& result = values["s"][fmt::format("A{}", i + 2)];
    ASSERT_FALSE(result.contains("error")) << result.dump();
    const json& value = result["value"];
    if (value.is_boolean()) {
      EXPECT_EQ(office, value.get<bool>() ? "TRUE" : "FALSE");
    } else if (value.is_number()) {
      // LibreOffice shows fifteen significant digits.
      const double shown = std::stod(office);
      EXPECT_LE(std::fabs(shown - value.get<double>()), 1e-13 * std::max(1.0, std::fabs(shown)))
          << office << " against " << value.dump();
    } else {
      EXPECT_EQ(office, value.get<std::string>());
    }
  }
}

}  // namespace formula_program_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
