// Random workbooks of what the native model holds (values, texts, Office and Python formulas,
// styles, column widths, several sheets) exported and imported again, five times through each of
// XLSX and ODS, and read back after LibreOffice has saved our export.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/document.h"
#include "engine/sheet.h"
#include "engine/sheet_input.h"
#include "formats/import.h"
#include "formats/tests/libreoffice.h"
#include "formats/write_sheet.h"

namespace tessavant::formats {
namespace {
namespace workbook_round_trip_test_local {

namespace fs = std::filesystem;
namespace sheet = engine::sheet;
using engine::Document;
using engine::Kind;

constexpr int kBooks = 12;
constexpr int kLibreOfficeBooks = 6;  // each one's five exports in both formats
constexpr int kTrips = 5;
// The width LibreOffice gives an ODS column of no width of its own: 0.889 inches, in points.
constexpr float kDefaultOdsWidth = 64.008f;

// A workbook and the values the formula program would hand back for it: each literal's own, an
// arbitrary one for each formula (the writers only copy them).
struct Book {
  Document document;
  sheet::ComputedValues values;
};

// What a round trip is to keep of a sheet: everything the model holds but the sheet's id.
struct Kept {
  std::string name;
  sheet::CellMap cells;
  std::map<uint32_t, float> widths;
  friend bool operator==(const Kept&, const Kept&) = default;
};

void PrintTo(const Kept& kept, std::ostream* out) {
  *out << kept.name << ":";
  for (const auto& [at, c] : kept.cells) {
    *out << fmt::format(" {}={:?}{}{}{}{}{}{}{}", sheet::to_string(at), c.source,
                        c.text ? " text" : "", c.office_formula ? " office" : "",
                        c.style.bold ? " bold" : "", c.style.italic ? " italic" : "",
                        c.style.color ? " color " + *c.style.color : "",
                        c.style.fill ? " fill " + *c.style.fill : "",
                        c.style.number_format.empty() ? "" : " format " + c.style.number_format);
  }
  for (const auto& [column, width] : kept.widths) *out << fmt::format(" {}:{}", column, width);
}

std::vector<Kept> kept_of(const Document& document) {
  std::vector<Kept> out;
  for (sheet::Sheet& s : sheet::read(document.doc())) {
    out.push_back({std::move(s.name), std::move(s.cells), std::move(s.widths)});
  }
  return out;
}

// A colour's identity is its value: XLSX writes hexadecimal digits in capitals, ODS in small
// letters.
void lower(std::optional<std::string>& text) {
  if (text) std::transform(text->begin(), text->end(), text->begin(), ::tolower);
}

std::vector<Kept> colours_lowered(std::vector<Kept> sheets) {
  for (Kept& s : sheets) {
    for (auto& [at, c] : s.cells) {
      lower(c.style.color);
      lower(c.style.fill);
    }
  }
  return sheets;
}

std::string number_text(double value) {
  return fmt::format("{}", value);
}

Book random_book(std::mt19937& random) {
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  constexpr std::string_view kNames[] = {
      "Sheet1", "Data", "Q1 2024", "Caf\xc3\xa9", "Thirty-one characters, exactly", "It's", "x+y"};
  constexpr std::string_view kTexts[] = {
      "Rent", "paid, on time", "the \"big\" shop",         "two\nlines",
      "42",   "=1+1",          "caf\xc3\xa9 \xe2\x82\xac", " spaced "};
  constexpr std::string_view kNumbers[] = {"0",   "7",    "-3",    "12.5",
                                           "0.1", "1200", "-0.25", "1234567.875"};
  constexpr std::string_view kOffice[] = {"=SUM(A1:A3)",  "=A1*2",          "=IF(A1>1,\"x\",\"y\")",
                                          "=ROUND(B2,2)", "=MAX(A1:C4)-1",  "=CONCAT(A1,\"-\")",
                                          "=A1&\" \"&B1", "=AVERAGE(B1:B9)"};
  constexpr std::string_view kPython[] = {"=A1*2", "=sum(cells(\"A1:A4\"))", "=str(B2) + \"!\""};
  constexpr std::string_view kColours[] = {"#1F4E79", "#FF0000", "#00B050", "#7030A0"};
  constexpr std::string_view kFormats[] = {"0.00", "0%", "0.00%", "$0.00"};

  Book book{Document::new_(Kind::Sheet), {}};
  auto list = book.document.doc().try_get_movable_list("sheets");
  quom::api::QuomMovableList sheets(*list);
  EXPECT_TRUE(sheets.delete_(0, sheets.len()).ok());
  std::vector<std::string_view> names(std::begin(kNames), std::end(kNames));
  std::shuffle(names.begin(), names.end(), random);
  const size_t count = 1 + pick(3);
  for (size_t n = 0; n < count; ++n) {
    auto made = sheet::insert(sheets, sheets.len(), names[n]);
    EXPECT_TRUE(made.ok());
  }
  for (const sheet::Sheet& s : sheet::read(book.document.doc())) {
    for (int k = 0; k < 14; ++k) {
      const sheet::Address at{static_cast<uint32_t>(pick(12)), static_cast<uint32_t>(pick(6))};
      sheet::Cell cell;
      nlohmann::json value;
      switch (pick(5)) {
        case 0:
          cell.source = kNumbers[pick(std::size(kNumbers))];
          value = std::stod(cell.source);
          break;
        case 1:
          cell.source = kTexts[pick(std::size(kTexts))];
          cell.text = true;
          value = cell.source;
          break;
        case 2:
          cell.source = pick(2) ? "true" : "false";
          value = cell.source == "true";
          break;
        case 3:
          cell.source = kOffice[pick(std::size(kOffice))];
          cell.office_formula = true;
          value = static_cast<double>(pick(100)) / 4;
          break;
        default:
          // A Python formula: the files get its value and keep its source in a note.
          cell.source = kPython[pick(std::size(kPython))];
          value = pick(2) ? nlohmann::json(static_cast<double>(pick(1000)) / 8)
                          : nlohmann::json(fmt::format("v{}", pick(10)));
          break;
      }
      if (pick(3) == 0) {
        cell.style.bold = pick(2);
        cell.style.italic = pick(2);
        if (pick(2)) cell.style.color = kColours[pick(std::size(kColours))];
        if (pick(2)) cell.style.fill = kColours[pick(std::size(kColours))];
        if (pick(2)) cell.style.number_format = kFormats[pick(std::size(kFormats))];
      }
      EXPECT_TRUE(sheet::set(s.map, at.row, at.column, cell).ok());
      book.values[s.id][sheet::to_string(at)] = sheet::Value{std::move(value), std::nullopt};
    }
    for (int k = 0; k < 4; ++k) {
      // Whole pixels, and widths between them, which XLSX keeps as whole pixels; none near
      // LibreOffice's default widths (60 pixels, 64 points), which it may leave unwritten.
      float width = static_cast<float>(32 + pick(961)) + (pick(2) ? 0.0f : 0.375f);
      if (width >= 56) width += 14;
      EXPECT_TRUE(sheet::resize(s.map, static_cast<uint32_t>(pick(8)), width).ok());
    }
  }
  return book;
}

// What the first trip through `extension` makes of a book, as the Parts have it: a Python
// formula becomes the value it was written as; XLSX keeps whole pixels, gives a styled cell
// without a number format the format "General" (format 0) and writes CONCAT with the prefix of
// newer functions, which it keeps; ODS writes a boolean as a text.
std::vector<Kept> after_one_trip(const Book& book, std::string_view extension) {
  const bool xlsx = extension == "xlsx";
  std::vector<Kept> out;
  for (sheet::Sheet& s : sheet::read(book.document.doc())) {
    for (auto& [at, c] : s.cells) {
      if (c.source.starts_with('=') && !c.office_formula) {
        const sheet::Value& value = book.values.at(s.id).at(sheet::to_string(at));
        c.text = value.value.is_string();
        c.source = c.text ? value.value.get<std::string>() : number_text(value.value.get<double>());
      }
      const sheet::Style& style = c.style;
      if (xlsx && style.number_format.empty() &&
          (style.bold || style.italic || style.color || style.fill)) {
        c.style.number_format = "General";
      }
      if (xlsx && c.office_formula && c.source.starts_with("=CONCAT(")) {
        c.source.insert(1, "_xlfn.");
      }
      if (!xlsx && !c.text && (c.source == "true" || c.source == "false")) c.text = true;
    }
    if (xlsx) {
      for (auto& [column, width] : s.widths) width = std::trunc(width);
    }
    out.push_back({std::move(s.name), std::move(s.cells), std::move(s.widths)});
  }
  return out;
}

// The warnings of importing an export of `document`: an XLSX export holds a Python formula's
// note as a drawing, and a formula with a prefixed name is one the import does not judge
// supported; the host refuses either file.
std::vector<std::string> warnings_of(const Document& document, std::string_view extension) {
  bool python = false, prefixed = false;
  for (const sheet::Sheet& s : sheet::read(document.doc())) {
    for (const auto& [at, c] : s.cells) {
      python = python || (c.source.starts_with('=') && !c.office_formula && !c.text);
      prefixed = prefixed || (c.office_formula && c.source.find("CONCAT(") != std::string::npos);
    }
  }
  std::vector<std::string> out;
  if (extension != "xlsx") return out;
  if (prefixed) out.emplace_back("Office formulas outside the native Python adapter");
  if (python) {
    out.emplace_back("Charts and drawings were not imported; the original file is unchanged.");
  }
  return out;
}

quom::Result<quom::Bytes, Error> exported(const Document& document,
                                          const sheet::ComputedValues& values,
                                          std::string_view extension) {
  return extension == "xlsx" ? write::xlsx(document.doc(), values)
                             : write::ods(document.doc(), values);
}

Imported imported(const fs::path& path) {
  auto got = import(path.string());
  EXPECT_TRUE(got.ok()) << path << ": " << got.error();
  return std::move(got).value();
}

// The values the formula program gives a workbook without Python formulas, as far as the writers
// read them: each literal's own.
sheet::ComputedValues literal_values(const Document& document) {
  sheet::ComputedValues out;
  for (const sheet::Sheet& s : sheet::read(document.doc())) {
    for (const auto& [at, c] : s.cells) {
      nlohmann::json value = c.source;
      if (c.text || c.office_formula) {
        value = c.office_formula ? nlohmann::json(0) : value;
      } else if (c.source == "true" || c.source == "false") {
        value = c.source == "true";
      } else if (double number = 0;
                 std::from_chars(c.source.data(), c.source.data() + c.source.size(), number).ptr ==
                 c.source.data() + c.source.size()) {
        value = number;
      }
      out[s.id][sheet::to_string(at)] = sheet::Value{std::move(value), std::nullopt};
    }
  }
  return out;
}

// Five trips of `book` through `extension`, each export written into `folder` and imported
// again: the first trip changes only what after_one_trip names, the later ones nothing at all.
// The files in turn.
std::vector<fs::path> five_trips(const Book& book, std::string_view extension,
                                 const fs::path& folder) {
  std::vector<fs::path> files;
  std::vector<Document> trips;  // each import in turn
  for (int t = 1; t <= kTrips; ++t) {
    SCOPED_TRACE(fmt::format("trip {}", t));
    const Document& from = t == 1 ? book.document : trips.back();
    auto bytes = exported(from, t == 1 ? book.values : literal_values(from), extension);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    if (!bytes.ok()) break;
    files.push_back(folder / fmt::format("t{}.{}", t, extension));
    libreoffice::write_bytes(files.back(), bytes.value());
    Imported got = imported(files.back());
    EXPECT_EQ(got.warnings, warnings_of(from, extension));
    if (t == 1) {
      EXPECT_EQ(colours_lowered(kept_of(got.document)),
                colours_lowered(after_one_trip(book, extension)));
    } else {
      EXPECT_EQ(kept_of(got.document), kept_of(trips.back()));
    }
    trips.push_back(std::move(got.document));
  }
  return files;
}

TEST(WorkbookRoundTrip, FiveTripsThroughXlsxAndOdsKeepTheWorkbook) {
  const libreoffice::Scratch scratch;
  std::mt19937 random(20);
  for (int b = 0; b < kBooks; ++b) {
    const Book book = random_book(random);
    for (std::string_view extension : {"xlsx", "ods"}) {
      SCOPED_TRACE(fmt::format("book {} through {}", b, extension));
      const fs::path folder = scratch.path() / fmt::format("b{}{}", b, extension);
      fs::create_directories(folder);
      five_trips(book, extension, folder);
    }
  }
}

// A workbook with what LibreOffice writes its own way made alike: a boolean as a call of TRUE or
// FALSE, black text and format 0 on every cell, a "$" escaped in a format code, the case of a
// function's name, which Office syntax ignores.
std::vector<Kept> as_libreoffice_writes(std::vector<Kept> sheets) {
  sheets = colours_lowered(std::move(sheets));
  for (Kept& s : sheets) {
    for (auto& [at, c] : s.cells) {
      if (c.office_formula && (c.source == "=TRUE()" || c.source == "=FALSE()")) {
        c = {c.source == "=TRUE()" ? "true" : "false", false, false, c.style};
      }
      if (c.office_formula) {  // it writes CONCAT in small letters to ODS
        std::transform(c.source.begin(), c.source.end(), c.source.begin(), ::toupper);
      }
      if (c.style.color == "#000000") c.style.color.reset();
      if (c.style.number_format == "General") c.style.number_format.clear();
      std::erase(c.style.number_format, '\\');
    }
  }
  return sheets;
}

// LibreOffice opens each of our exports and saves it again in its own format: importing what it
// wrote gives the widths and cells of our own first trip.
TEST(WorkbookRoundTrip, LibreOfficeSavesEachTripsWorkbookAlike) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  const libreoffice::Scratch scratch;
  std::mt19937 random(20);
  for (std::string_view extension : {"xlsx", "ods"}) {
    SCOPED_TRACE(extension);
    std::vector<fs::path> ours;
    std::vector<std::vector<Kept>> expected;  // for each file
    std::mt19937 books(random());
    for (int b = 0; b < kLibreOfficeBooks; ++b) {
      const Book book = random_book(books);
      const fs::path folder = scratch.path() / fmt::format("b{}{}", b, extension);
      fs::create_directories(folder);
      for (fs::path& file : five_trips(book, extension, folder)) {
        // Distinct stems, as one run of LibreOffice saves them all into one folder.
        ours.push_back(folder.parent_path() /
                       fmt::format("b{}{}.{}", b, file.stem().string(), extension));
        fs::rename(file, ours.back());
        expected.push_back(as_libreoffice_writes(after_one_trip(book, extension)));
      }
    }
    const fs::path out = scratch.path() / fmt::format("saved-{}", extension);
    fs::create_directories(out);
    const std::vector<fs::path> saved = libreoffice::convert(scratch, ours, extension, out);
    ASSERT_EQ(saved.size(), ours.size());
    for (size_t f = 0; f < saved.size(); ++f) {
      SCOPED_TRACE(ours[f].filename().string());
      ASSERT_FALSE(saved[f].empty());
      std::vector<Kept> got = as_libreoffice_writes(kept_of(imported(saved[f]).document));
      std::vector<Kept> want = expected[f];
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(want[k].name);
        // LibreOffice keeps a width in hundredths of a millimetre, and writes every column of
        // an ODS table up to the last, at its default width when it had none.
        for (const auto& [column, width] : got[k].widths) {
          const auto kept = want[k].widths.find(column);
          if (kept == want[k].widths.end()) {
            EXPECT_EQ(extension, "ods") << column;
            EXPECT_NEAR(width, kDefaultOdsWidth, 0.01) << column;
          } else {
            EXPECT_NEAR(width, kept->second, extension == "ods" ? 0.06 : 0) << column;
          }
        }
        for (const auto& [column, width] : want[k].widths) {
          EXPECT_TRUE(got[k].widths.contains(column)) << column;
        }
        got[k].widths.clear();
        want[k].widths.clear();
      }
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace workbook_round_trip_test_local
}  // namespace
}  // namespace tessavant::formats
