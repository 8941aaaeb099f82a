// The embedded formula program run as the worker runs it, over the formula input of real
// workbooks: each workbook is a native source loaded by the engine, and its input is what
// sheet::input gives for it.
#include "formats/formula_program.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/document.h"
#include "engine/sheet_input.h"
#include "engine/text_escape.h"
#include "formats/tests/formula_runner.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats {
namespace {
namespace formula_program_test_local {

std::string escape(std::string_view text) {
  return engine::escape::xml(text, engine::escape::kXmlAttribute);
}

using engine::Document;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr unsigned kText = 1;
constexpr unsigned kOffice = 2;

struct Cell {
  std::string_view address;
  std::string_view source;
  unsigned flags = 0;
};

struct Sheet {
  std::string_view id;
  std::string_view name;
  std::vector<Cell> cells;
};

// The native source of a workbook of `sheets`, loaded by the engine.
Document workbook(const std::vector<Sheet>& sheets) {
  std::string source = "<workbook>\n";
  for (const Sheet& s : sheets) {
    source += fmt::format("<sheet id=\"{}\" name=\"{}\">\n", escape(s.id), escape(s.name));
    for (const Cell& c : s.cells) {
      source += fmt::format("<cell address=\"{}\" text=\"{}\" officeFormula=\"{}\">{}</cell>\n",
                            c.address, c.flags & kText ? "true" : "false",
                            c.flags & kOffice ? "true" : "false", escape(c.source));
    }
    source += "</sheet>\n";
  }
  source += "</workbook>\n";
  auto doc = Document::load(source);
  EXPECT_TRUE(doc.ok()) << doc.error() << "\n" << source;
  return std::move(doc).value();
}

// The program's results for the input of `doc`, by sheet id and address, as compact JSON with
// sorted members ({"error":"#DIV/0!","value":null}); every run is checked to leave JSON that the
// host's reader of computed values accepts.
std::map<std::string, std::map<std::string, std::string>> results(const std::string& python,
                                                                  const Document& doc) {
  const formula_runner::Run run = formula_runner::run(python, engine::sheet::input(doc.doc()));
  EXPECT_EQ(run.status, 0) << run.errors;
  std::map<std::string, std::map<std::string, std::string>> out;
  const std::optional<ordered_json> values = formula_runner::values(run);
  if (!values) {
    ADD_FAILURE() << "no OUTPUT_JSON with values: " << run.errors;
    return out;
  }
  const auto read = engine::sheet::values_from_json(*values);
  EXPECT_TRUE(read.ok()) << read.error();
  for (const auto& [sheet, cells] : values->items()) {
    auto& mine = out[sheet];
    for (const auto& [address, result] : cells.items()) mine[address] = json(result).dump();
  }
  return out;
}

struct Expect {
  std::string_view sheet;
  std::string_view address;
  std::string_view result;
};

TEST(FormulaProgram, ValuesErrorsReferencesAndFunctions) {
  const Document book = workbook({
      {"d",
       "Data",
       {
           {"A1", "=1/0"},
           {"A2", "=A1+1"},
           {"B1", "=B2"},
           {"B2", "=A1 if False else B1"},
           {"C1", "=Other.A1"},
           {"D1", "=1+1", kText},
           {"E1", "007"},
           {"E2", "1.50"},
           {"E3", "TRUE"},
           {"E4", "inf"},
           {"E5", "'12"},
           {"E6", "   "},
           {"E7", "1_000"},
           {"F1", "1"},
           {"F2", "1.5"},
           {"F4", "=F1&\"x\"", kOffice},
           {"F5", "=F2&\"x\"", kOffice},
           {"F6", "=50%", kOffice},
           {"F7", "=2^3", kOffice},
           {"F8", "=F1<>1", kOffice},
           {"F9", "=F2<>1", kOffice},
           {"G1", "1"},
           {"G2", "2"},
           {"G3", "3"},
           {"G4", "=SUM(G1:G3)"},
           {"G5", "=SUM([.G1:.G3])", kOffice},
           {"G6", "=IF(G1>0;\"yes\";\"no\")", kOffice},
           {"G7", "=_xlfn.CONCAT(G1,\"a\")", kOffice},
           {"G8", "=CONCAT(\"G1\",G1)", kOffice},
           {"G9", "=round(2.5)", kOffice},
           {"G10", "=round(2.5)"},
           {"G11", "=IF(G1=1,TRUE,FALSE)", kOffice},
           {"H1", "=ROUND(2.5)"},
           {"H2", "=ROUND(-2.5)"},
           {"H3", "=ROUND(1234, -2)"},
           {"H4", "=ROUND(0.125, 2)"},
           {"H5", "=ROUND(\"x\")"},
           {"H6", "=ROUND(1e30, 2)"},
           {"I1", "1"},
           {"I2", "3"},
           {"I3", "Apple", kText},
           {"I4", "apricot", kText},
           {"I6", "=COUNTIF(I1:I5, \">2\")"},
           {"I7", "=COUNTIF(I1:I5, \"ap*\")"},
           {"I8", "=COUNTIF(I1:I5, \"<2\")"},
           {"I9", "=COUNTIF(I1:I5, 0)"},
           {"I10", "=COUNTIF(I1:I5, \"<>ap*\")"},
           {"I11", "=COUNTIF([I1, I2], \"a\\nb\")"},
           {"J1", "=DATE(1900, 1, 1)"},
           {"J2", "=DATE(1900, 3, 1)"},
           {"J3", "=DATE(2024, 1, 1)"},
           {"J4", "=DATE(1900, 2, 29)"},
           {"J5", "=DATE(2024, 13, 1) == DATE(2025, 1, 1)"},
           {"J6", "=DATE(2024, 0, 1)"},
           {"J7", "=DATE(10000, 1, 1)"},
           {"J8", "=DATE(24, 1, 1)"},
           {"J9", "=(lambda d: TODAY() - DATE(d.year, d.month, d.day))(datetime.date.today())"},
           {"K1", "={1, 2}"},
           {"K2", "=datetime.date(2024, 1, 15)"},
           {"K3", "=datetime.datetime(2024, 1, 15, 8, 30)"},
           {"K4", "=(1, 2)"},
           {"K5", "=float('nan')"},
           {"L1", "=SUM(A1:XFD1048576)"},
           {"L2", "=A0"},
           {"L3", "=XFE1"},
           {"L4", "=cell(\"A1\", \"nowhere\")"},
           {"L5", "=SUM(G1:G3"},
           {"L6", "=VLOOKUP(G1)", kOffice},
           {"L7", "=IF(1, 2, 3, 4)"},
           {"L8", "=IF(0, 1/0, 7)"},
           {"L9", "=IF(0, 1)"},
           {"L10", "=SQRT(-1)"},
           {"L11", "=2.0 ** 10000"},
           {"L12", "=AVERAGE()"},
           {"L13", "=MIN(\"a\")"},
           {"L14", "=1e308 * 10"},
           {"L15", "=MOD(-7, 3)"},
           {"L16", "=MOD(1, 0)"},
           {"L17", "=LEN(1.0)"},
           {"L18", "=CONCAT(1.0, True, [\"a\", [2]])"},
           {"L19", "=COUNTA(F1:F3)"},
           {"L20", "=COUNT(E1:E7)"},
           {"L21", "=\"a\" + 1"},
           {"L22", "=[].missing"},
           {"M1", "5"},
           {"N1", "=statistics.sys"},
           {"N2", "=datetime.sys"},
           {"N3", "=().__class__"},
           {"N4", "=(x for x in []).gi_frame"},
           {"N5", "=math.pi"},
           {"N6", "=datetime.date(2024, 1, 1).isoformat()"},
           {"N7", "=statistics.mean([1, 2])"},
           {"N8", "=statistics.sys.modules[\"os\"]"},
           {"N9", "=(lambda: 0).__code__"},
           {"N10", "=(x for x in []).gi_code"},
           {"N11", "=[0 for math.pi in [1]]"},
           {"N12", "=__import__(\"os\")"},
           {"N13", "=open(\"/etc/passwd\")"},
           {"N14", "=[x.gi_frame for x in [(y for y in [])]]"},
           {"N15", "=(SUM := 1)"},
           {"N16", "=SUM(G1:G3)"},
           {"N17", "=__builtins__"},
           {"N18", "=[b for b in [1]][0].__class__"},
           {"N19", "=datetime.datetime(2024, 1, 2).strftime(\"%d.%m.%Y\")"},
       }},
      {"o",
       "Other",
       {
           {"A1", "=Data.C1"},
           {"B1", "=Data!M1*2", kOffice},
           {"B2", "='Data'!M1*2", kOffice},
           {"B3", "=Data.M1*2"},
           {"B4", "=cell(\"M1\", \"data\")*2"},
           {"B5", "=DATA!M1:M2", kOffice},
           {"B6", "=cells(\"m1:M2\", \"Data\")"},
           {"B7", "=cell(\"M1\")"},
           {"B8", "=cell(\"$M$1\", \"d\")"},
           {"B9", "=cell(\"A1\", \"STRASSE\")"},
       }},
      {"e", "Empty", {}},
      // An id that is another sheet's name: its cells get results, and a reference from them
      // resolves that text as any other, by name first.
      {"empty", "Fifth", {{"A1", "4"}, {"B1", "=A1*2"}}},
      // A sheet named like a Python constant: True.A1 is an attribute of True, not its cell.
      {"t", "True", {{"A1", "1"}, {"B1", "=True.A1+1"}, {"C1", "=Other.B7+1"}}},
      {"x", "Stra\u00dfe", {{"A1", "7"}}},
  });
  constexpr std::string_view kDiv = R"({"error":"#DIV/0!","value":null})";
  constexpr std::string_view kCycle = R"({"error":"#CYCLE!","value":null})";
  constexpr std::string_view kName = R"({"error":"#NAME?","value":null})";
  constexpr std::string_view kValue = R"({"error":"#VALUE!","value":null})";
  constexpr std::string_view kError = R"({"error":"#ERROR!","value":null})";
  constexpr std::string_view kRef = R"({"error":"#REF!","value":null})";
  const Expect kExpected[] = {
      {"d", "A1", kDiv},
      {"d", "A2", kDiv},
      {"d", "B1", kCycle},
      {"d", "B2", kCycle},
      {"d", "C1", kCycle},
      {"o", "A1", kCycle},
      {"d", "D1", R"({"value":"=1+1"})"},
      {"d", "E1", R"({"value":7})"},
      {"d", "E2", R"({"value":1.5})"},
      {"d", "E3", R"({"value":true})"},
      {"d", "E4", R"({"value":"inf"})"},
      {"d", "E5", R"({"value":"12"})"},
      {"d", "E6", R"({"value":""})"},
      {"d", "E7", R"({"value":1000})"},
      {"d", "F4", R"({"value":"1x"})"},
      {"d", "F5", R"({"value":"1.5x"})"},
      {"d", "F6", R"({"value":0.5})"},
      {"d", "F7", R"({"value":8})"},
      {"d", "F8", R"({"value":false})"},
      {"d", "F9", R"({"value":true})"},
      {"d", "G4", R"({"value":6})"},
      {"d", "G5", R"({"value":6})"},
      {"d", "G6", R"({"value":"yes"})"},
      {"d", "G7", R"({"value":"1a"})"},
      {"d", "G8", R"({"value":"G11"})"},
      {"d", "G9", R"({"value":3.0})"},
      {"d", "G10", R"({"value":2})"},
      {"d", "G11", R"({"value":true})"},
      {"d", "H1", R"({"value":3.0})"},
      {"d", "H2", R"({"value":-3.0})"},
      {"d", "H3", R"({"value":1200.0})"},
      {"d", "H4", R"({"value":0.13})"},
      {"d", "H5", kError},
      {"d", "H6", R"({"value":1e+30})"},
      {"d", "I6", R"({"value":1})"},
      {"d", "I7", R"({"value":2})"},
      {"d", "I8", R"({"value":2})"},
      {"d", "I9", R"({"value":1})"},
      {"d", "I10", R"({"value":3})"},
      {"d", "I11", kValue},
      {"d", "J1", R"({"value":1})"},
      {"d", "J2", R"({"value":61})"},
      {"d", "J3", R"({"value":45292})"},
      {"d", "J4", R"({"value":60})"},
      {"d", "J5", R"({"value":true})"},
      {"d", "J6", R"({"value":45261})"},
      {"d", "J7", kValue},
      {"d", "J8", R"({"value":8767})"},
      {"d", "J9", R"({"value":0})"},
      {"d", "K1", kValue},
      {"d", "K2", R"({"value":"2024-01-15"})"},
      {"d", "K3", R"({"value":"2024-01-15T08:30:00"})"},
      {"d", "K4", R"({"value":[1,2]})"},
      {"d", "K5", kValue},
      {"d", "L1", R"({"error":"#RANGE!","value":null})"},
      {"d", "L2", kName},
      {"d", "L3", kRef},
      {"d", "L4", kRef},
      {"d", "L5", R"({"error":"#SYNTAX!","value":null})"},
      {"d", "L6", kName},
      {"d", "L7", kName},
      {"d", "L8", R"({"value":7})"},
      {"d", "L9", R"({"value":false})"},
      {"d", "L10", kValue},
      {"d", "L11", R"({"error":"#NUM!","value":null})"},
      {"d", "L12", kError},
      {"d", "L13", kValue},
      {"d", "L14", kValue},
      {"d", "L15", R"({"value":2})"},
      {"d", "L16", kDiv},
      {"d", "L17", R"({"value":3})"},
      {"d", "L18", R"({"value":"1.0Truea2"})"},
      {"d", "L19", R"({"value":3})"},
      {"d", "L20", R"({"value":3})"},
      {"d", "L21", kValue},
      {"d", "L22", kError},
      {"d", "N1", kName},
      {"d", "N2", kName},
      {"d", "N3", kName},
      {"d", "N4", kName},
      {"d", "N5", R"({"value":3.141592653589793})"},
      {"d", "N6", R"({"value":"2024-01-01"})"},
      {"d", "N7", R"({"value":1.5})"},
      {"d", "N8", kName},
      {"d", "N9", kName},
      {"d", "N10", kName},
      {"d", "N11", kName},
      {"d", "N12", kName},
      {"d", "N13", kName},
      {"d", "N14", kName},
      {"d", "N15", R"({"value":1})"},
      {"d", "N16", R"({"value":6})"},
      {"d", "N17", kName},
      {"d", "N18", kName},
      {"d", "N19", R"({"value":"02.01.2024"})"},
      {"o", "B1", R"({"value":10})"},
      {"o", "B2", R"({"value":10})"},
      {"o", "B3", R"({"value":10})"},
      {"o", "B4", R"({"value":10})"},
      {"o", "B5", R"({"value":[5,0]})"},
      {"o", "B6", R"({"value":[5,0]})"},
      {"o", "B7", R"({"value":0})"},
      {"o", "B8", R"({"value":5})"},
      {"o", "B9", R"({"value":7})"},
      {"empty", "A1", R"({"value":4})"},
      {"empty", "B1", R"({"value":0})"},
      {"t", "B1", kError},
      {"t", "C1", R"({"value":1})"},
  };
  for (const std::string& python : formula_runner::interpreters()) {
    SCOPED_TRACE(python);
    const auto got = results(python, book);
    EXPECT_EQ(got.count("e"), 1u) << "every input sheet has an entry";
    EXPECT_TRUE(got.count("e") && got.at("e").empty());
    size_t cells = 0;
    for (const auto& [sheet, values] : got) cells += values.size();
    size_t input_cells = 0;
    for (const auto& sheet : engine::sheet::read(book.doc())) input_cells += sheet.cells.size();
    EXPECT_EQ(cells, input_cells) << "exactly the input's cells have results";
    for (const Expect& e : kExpected) {
      SCOPED_TRACE(fmt::format("{} {}", e.sheet, e.address));
      const auto sheet = got.find(std::string(e.sheet));
      ASSERT_NE(sheet, got.end());
      const auto cell = sheet->second.find(std::string(e.address));
      ASSERT_NE(cell, sheet->second.end());
      EXPECT_EQ(cell->second, e.result);
    }
  }
}

// Names reachable from a formula: the Office functions and the Python built-ins the program
// lists are there (a function is no JSON value, so naming one fails with "#VALUE!"), and
// nothing else of the interpreter is.
TEST(FormulaProgram, OnlyItsOwnNamesAreDefined) {
  // The Office functions, the same 22 names the import judges supported.
  constexpr std::string_view kOfficeNames[] = {
      "ABS",   "AND",   "AVERAGE", "CONCAT", "COUNT", "COUNTA", "COUNTIF", "DATE",
      "FALSE", "IF",    "LEN",     "MAX",    "MIN",   "MOD",    "NOT",     "OR",
      "POWER", "ROUND", "SQRT",    "SUM",    "TODAY", "TRUE"};
  constexpr std::string_view kDefined[] = {
      "abs",   "all",  "any",    "bool", "dict",       "enumerate", "filter", "float",
      "int",   "len",  "list",   "map",  "max",        "min",       "pow",    "range",
      "round", "set",  "sorted", "str",  "sum",        "tuple",     "zip",    "cell",
      "cells", "_REF", "_RANGE", "math", "statistics", "datetime"};
  constexpr std::string_view kUndefined[] = {
      "VLOOKUP",  "eval",     "exec",    "open",       "getattr", "setattr", "type",
      "vars",     "globals",  "compile", "__import__", "print",   "input",   "breakpoint",
      "object",   "sys",      "json",    "re",         "ast",     "fnmatch", "decimal",
      "builtins", "Workbook", "literal", "INPUT_JSON", "_OWN",    "_0"};
  std::vector<std::string> sources;
  for (std::string_view name : kOfficeNames) {
    // IF is rewritten before evaluation, so alone it is no name; as a call it chooses.
    sources.push_back(name == "IF" ? "=IF(1, 2, 3)" : fmt::format("={}", name));
  }
  for (std::string_view name : kDefined) sources.push_back(fmt::format("={}", name));
  for (std::string_view name : kUndefined) sources.push_back(fmt::format("={}", name));
  std::vector<std::string> addresses;
  std::vector<Cell> cells;
  for (size_t i = 0; i < sources.size(); ++i) addresses.push_back(fmt::format("A{}", i + 1));
  for (size_t i = 0; i < sources.size(); ++i) cells.push_back({addresses[i], sources[i]});
  const auto got = results("/usr/bin/python3", workbook({{"s", "S", cells}}));
  ASSERT_EQ(got.count("s"), 1u);
  const auto& values = got.at("s");
  size_t row = 0;
  const std::string kValue = R"({"error":"#VALUE!","value":null})";
  const std::string kName = R"({"error":"#NAME?","value":null})";
  for (std::string_view name : kOfficeNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(values.at(addresses[row++]), name == "IF" ? R"({"value":2})" : kValue);
  }
  for (std::string_view name : kDefined) {
    SCOPED_TRACE(name);
    EXPECT_EQ(values.at(addresses[row++]), kValue);
  }
  for (std::string_view name : kUndefined) {
    SCOPED_TRACE(name);
    EXPECT_EQ(values.at(addresses[row++]), kName);
  }
}

// One sheet of a formula input: its cells by address, each a source and flags (kText, kOffice).
struct InputSheet {
  std::string id;
  std::string name;
  std::map<std::string, std::pair<std::string, unsigned>> cells;
};

// The JSON text of a formula input as the host writes it, without the style the program does not
// read: members in byte order, so that a column's cells come as B1, B10, B100, ... and a chain
// is met from its far end.
std::string input_text(const std::vector<InputSheet>& sheets) {
  std::string out = R"({"sheets":[)";
  for (const InputSheet& sheet : sheets) {
    out += fmt::format(R"({}{{"cells":{{)", &sheet == sheets.data() ? "" : ",");
    for (const auto& [address, cell] : sheet.cells) {
      out += fmt::format(R"({}"{}":{{"officeFormula":{},"source":{},"text":{}}})",
                         address == sheet.cells.begin()->first ? "" : ",", address,
                         (cell.second & kOffice) != 0, json(cell.first).dump(),
                         (cell.second & kText) != 0);
    }
    out += fmt::format(R"(}},"id":{},"name":{}}})", json(sheet.id).dump(), json(sheet.name).dump());
  }
  return out + "]}";
}

// Chains far longer than the interpreter's recursion limit, each met from its far end: a
// running total down 100,000 rows, a chain of 100,000 references across two sheets in both
// syntaxes, a chain of 10,000 addresses computed while the formulas run, a cycle through 10,000
// cells, which stays a cycle, and a chain to a formula that cannot be compiled.
TEST(FormulaProgram, LongChainsGiveTheirValues) {
  constexpr int kRows = 100000;
  constexpr int kShort = 10000;
  InputSheet total{"s", "S", {}}, p{"p", "P", {}}, q{"q", "Q", {}}, cycle{"c", "C", {}},
      computed{"d", "D", {}};
  for (int r = 1; r <= kRows; ++r) {
    total.cells[fmt::format("A{}", r)] = {std::to_string(r), 0};
    total.cells[fmt::format("B{}", r)] = {r == 1 ? "=A1" : fmt::format("=B{}+A{}", r - 1, r), 0};
  }
  p.cells["A1"] = {"1", 0};
  for (int r = 1; r <= kRows / 2; ++r) {
    q.cells[fmt::format("A{}", r)] = {fmt::format("=P!A{}+1", r), kOffice};
    if (r < kRows / 2) p.cells[fmt::format("A{}", r + 1)] = {fmt::format("=Q.A{}+1", r), 0};
  }
  for (int r = 1; r <= kShort; ++r) {
    cycle.cells[fmt::format("A{}", r)] = {r < kShort ? fmt::format("=A{}+1", r + 1) : "=A1*2", 0};
    computed.cells[fmt::format("A{}", r)] = {
        r < kShort ? fmt::format("=cell(\"A\" + str({}))+1", r + 1) : "1", 0};
  }
  // A chain that ends in a formula nested too deeply for the interpreter to compile: an error
  // at every cell, not the run's end.
  InputSheet deep{"e", "E", {{"Z1", {"=" + std::string(5000, '-') + "A1", 0}}}};
  for (int r = 1; r <= 30; ++r) {
    deep.cells[fmt::format("B{}", r)] = {r < 30 ? fmt::format("=B{}+1", r + 1) : "=Z1", 0};
  }
  const formula_runner::Run run = formula_runner::run_text(
      "/usr/bin/python3", input_text({total, p, q, cycle, computed, deep}));
  ASSERT_EQ(run.status, 0) << run.errors;
  ASSERT_TRUE(run.output.has_value()) << run.errors;
  // Read into sorted maps: ordered ones find a member by walking them.
  const json values = json::parse(*run.output)["values"];
  const auto expect = [&](std::string_view sheet, int rows, std::string_view column,
                          const auto& want) {
    const json& got = values[std::string(sheet)];
    for (int r = 1; r <= rows; ++r) {
      const std::string address = fmt::format("{}{}", column, r);
      ASSERT_EQ(got[address], want(r)) << sheet << " " << address;
    }
  };
  const auto value = [](int64_t v) { return json{{"value", v}}; };
  expect("s", kRows, "B", [&](int64_t r) { return value(r * (r + 1) / 2); });
  expect("p", kRows / 2, "A", [&](int64_t r) { return value(2 * r - 1); });
  expect("q", kRows / 2, "A", [&](int64_t r) { return value(2 * r); });
  expect("c", kShort, "A", [](int) { return json::parse(R"({"error":"#CYCLE!","value":null})"); });
  expect("d", kShort, "A", [&](int64_t r) { return value(kShort + 1 - r); });
  expect("e", 30, "B", [](int) { return json::parse(R"({"error":"#ERROR!","value":null})"); });
}

// Random workbooks of references on three sheets, cycles and errors included, each run with
// evaluations nested without bound (the plain recursion) and with the program's stack taking
// over after one, two and five nested readings: the results are the same to the byte.
TEST(FormulaProgram, TheNestingBoundChangesNoResult) {
  constexpr std::string_view kNativeShapes[] = {
      "={0}+1",
      "={0}*{1}",
      "=IF({0}>2, {1}, {2})",
      "={0} if {1} else {2}",
      "=SUM({0}:{1})",
      "=Two.{0}+{1}",
      "=Three.{0} - One.{1}",
      "=cell(\"{0}\", \"three\")+1",
      "=MAX(cells(\"{0}:{1}\"))",
      "=(x := {0}) + x",
      "=[{0}, {1}][0]",
      "=1/0 + {0}",
      "=sum(cell(a) for a in [\"{0}\", \"{1}\"])",
      "=len(str({0}))",
      "=COUNT({0}, {1}, {2})",
      "=dict(A1=3)[\"A1\"] + {0}",
      "={0}.real",
  };
  constexpr std::string_view kOfficeShapes[] = {
      "={0}+{1}",
      "=SUM({0}:{1})",
      "=IF({0}>2;{1};{2})",
      "=Two!{0}*2",
      "='Three'!{0}&\"x\"",
      "=COUNTIF({0}:{1};\">2\")",
      "=MIN({0};{1})",
      "=[.{0}]+[Two.{1}:.{2}]",
      "=AVERAGE(One!{0}:{1})",
      "={0}+__builtins__",
      "={0}+*{1}",
      "=SUM(_0;{0})",
  };
  std::mt19937 random(7);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto address = [&] { return fmt::format("{}{}", char('A' + pick(4)), 1 + pick(6)); };
  std::vector<std::string> books;
  for (int b = 0; b < 150; ++b) {
    std::vector<InputSheet> sheets = {{"a", "One", {}}, {"b", "Two", {}}, {"c", "Three", {}}};
    for (InputSheet& sheet : sheets) {
      for (int n = 0; n < 16; ++n) {
        const int kind = pick(20);
        std::pair<std::string, unsigned> cell;
        if (kind < 6) {
          cell = {std::to_string(pick(5)), 0};
        } else if (kind == 6) {
          cell = {"=A1", kText};
        } else {
          const bool office = kind >= 13;
          const std::string_view shape = office ? kOfficeShapes[pick(std::size(kOfficeShapes))]
                                                : kNativeShapes[pick(std::size(kNativeShapes))];
          cell = {fmt::format(fmt::runtime(shape), address(), address(), address()),
                  office ? kOffice : 0u};
        }
        sheet.cells[address()] = std::move(cell);
      }
    }
    books.push_back(input_text(sheets));
  }
  constexpr std::string_view kHarness = R"(import json, sys
program, given, taken = sys.argv[1:4]
text = open(program, encoding="utf-8").read()
bound = "\nMAX_NESTING = 20\n"
assert bound in text
sys.setrecursionlimit(20000)
variants = [compile(text.replace(bound, "\nMAX_NESTING = %d\n" % n), "formula_program.py", "exec")
            for n in (10 ** 9, 1, 2, 5)]
out = []
for book in json.load(open(given, encoding="utf-8")):
    runs = []
    for code in variants:
        names = {"INPUT_JSON": json.dumps(book)}
        exec(code, names)
        runs.append(names["OUTPUT_JSON"])
    out.append(runs)
json.dump(out, open(taken, "w", encoding="utf-8"))
)";
  const libreoffice::Scratch scratch;
  const std::filesystem::path program = scratch.path() / "formula_program.py";
  const std::filesystem::path given = scratch.path() / "books.json";
  const std::filesystem::path taken = scratch.path() / "runs.json";
  std::ofstream(program, std::ios::binary) << formula_program();
  std::ofstream(given, std::ios::binary) << "[" << fmt::format("{}", fmt::join(books, ",")) << "]";
  ASSERT_EQ(libreoffice::run({"/usr/bin/python3", "-c", std::string(kHarness), program.string(),
                              given.string(), taken.string()},
                             scratch.path() / "log.txt"),
            0)
      << formula_runner::read_file(scratch.path() / "log.txt");
  const json runs = json::parse(formula_runner::read_file(taken));
  ASSERT_EQ(runs.size(), books.size());
  std::map<std::string, int> seen;  // what the books computed, so that they test something
  for (size_t b = 0; b < runs.size(); ++b) {
    SCOPED_TRACE(fmt::format("workbook {}: {}", b, books[b]));
    const json plain = json::parse(runs[b][0].get<std::string>());
    for (size_t k = 1; k < runs[b].size(); ++k) {
      EXPECT_EQ(json::parse(runs[b][k].get<std::string>()), plain) << "variant " << k;
    }
    for (const auto& [sheet, cells] : plain["values"].items()) {
      for (const auto& [at, result] : cells.items()) {
        ++seen[result.contains("error") ? result["error"].get<std::string>() : "value"];
      }
    }
  }
  for (std::string_view kind : {"value", "#CYCLE!", "#DIV/0!", "#VALUE!"}) {
    EXPECT_GT(seen[std::string(kind)], 20) << kind;
  }
}

// Input that is not the JSON of the contract ends the run with an exception and leaves no
// OUTPUT_JSON for the worker to take.
TEST(FormulaProgram, MalformedInputLeavesNoOutput) {
  const std::pair<std::string_view, json> kCases[] = {
      {"no sheets", json::object({{"cells", json::object()}})},
      {"a sheet without an id", json::parse(R"({"sheets":[{"name":"S","cells":{}}]})")},
      {"a sheet without cells", json::parse(R"({"sheets":[{"id":"s","name":"S"}]})")},
      {"not an object", json::array({1, 2})},
  };
  for (const auto& [name, input] : kCases) {
    SCOPED_TRACE(name);
    const formula_runner::Run run = formula_runner::run("/usr/bin/python3", input);
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(run.output.has_value()) << *run.output;
  }
  const formula_runner::Run empty =
      formula_runner::run("/usr/bin/python3", json::parse(R"({"sheets":[]})"));
  ASSERT_TRUE(empty.output.has_value()) << empty.errors;
  EXPECT_EQ(json::parse(*empty.output), json::parse(R"({"values":{}})"));
}

// What the host carries is the program file byte for byte, and the program imports only the
// modules it may rely on in the worker.
TEST(FormulaProgram, EmbedsItsSourceAndImportsOnlyTheStandardModules) {
  const std::string file = formula_runner::read_file(formula_runner::source_file());
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(formula_program() == file);
  EXPECT_EQ(formula_program().size(), file.size());

  const libreoffice::Scratch scratch;
  const std::filesystem::path listing = scratch.path() / "imports.txt";
  constexpr std::string_view kImports = R"(import ast, sys
tree = ast.parse(open(sys.argv[1], encoding="utf-8").read())
names = set()
for node in ast.walk(tree):
    if isinstance(node, ast.Import):
        names.update(alias.name for alias in node.names)
    elif isinstance(node, ast.ImportFrom):
        names.add("from " + (node.module or ""))
    elif isinstance(node, ast.Name) and node.id in ("__import__", "importlib"):
        names.add(node.id)
print(" ".join(sorted(names)))
)";
  std::ofstream(scratch.path() / "program.py", std::ios::binary) << formula_program();
  ASSERT_EQ(libreoffice::run({"/usr/bin/python3", "-c", std::string(kImports),
                              (scratch.path() / "program.py").string()},
                             listing),
            0)
      << formula_runner::read_file(listing);
  EXPECT_EQ(formula_runner::read_file(listing),
            "ast builtins datetime decimal fnmatch json math re statistics\n");
}

}  // namespace formula_program_test_local
}  // namespace
}  // namespace tessavant::formats
