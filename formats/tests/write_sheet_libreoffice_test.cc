// The XLSX and ODS exports as LibreOffice reads them: its CSV conversion of each equals our CSV
// export of the same workbook, line ends aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/tests/libreoffice.h"
#include "formats/tests/sheet_book.h"
#include "formats/write_sheet.h"

namespace tessavant::formats {
namespace {
namespace write_sheet_libreoffice_test_local {

namespace fs = std::filesystem;
namespace sheet = engine::sheet;
using sheet_book::Book;
using sheet_book::typed;

using libreoffice::kCsvFilter;

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Budget-like workbooks of texts and numbers, with formulas whose values are stored.
std::vector<Book> workbooks() {
  std::vector<Book> books(3);
  Book& budget = books[0];
  const std::vector<std::vector<std::string>> rows = {
      {"Item", "Planned", "Spent", "Note"},
      {"Rent", "1200", "1200", "paid, on time"},
      {"Food", "450.5", "389.25", "the \"big\" shop"},
      {"Caf\xc3\xa9", "60", "72.8", "over"},
      {"Travel", "-15", "0", ""},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (rows[r][c].empty()) continue;
      const bool text = r == 0 || c == 0 || c == 3;
      budget.set(sheet::to_string({static_cast<uint32_t>(r), static_cast<uint32_t>(c)}),
                 typed(rows[r][c], text));
    }
  }
  budget.set("B7", typed("=sum(B2:B5)"));  // a Python formula: its value and a note
  budget.value("B7", 1695.5);
  budget.set("C7", typed("=SUM(C2:C5)", false, true));  // an Office formula with its value
  budget.value("C7", 1662.05);
  budget.set("D7", typed("two\nlines", true));
  budget.width(0, 140);
  budget.width(3, 0.7);

  Book& sparse = books[1];
  sparse.set("C2", typed("x", true));
  sparse.set("A4", typed("42", true));
  sparse.set("E4", typed("3"));

  Book& formulas = books[2];
  formulas.set("A1", typed("2"));
  formulas.set("B1", typed("=A1*3", false, true));
  formulas.value("B1", 6);
  formulas.set("C1", typed("=IF(A1>1,\"a,b\",\"no\")", false, true));
  formulas.value("C1", "a,b");
  formulas.add_sheet("Second");
  formulas.set("A1", typed("not in the CSV", true), 1);
  return books;
}

TEST(WriteSheetLibreOffice, CsvConversionsOfXlsxAndOdsEqualOurCsv) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path out = scratch.path() / "out";
  fs::create_directories(out);
  const std::vector<Book> books = workbooks();
  std::vector<fs::path> inputs;
  std::vector<std::string> expected;
  for (size_t i = 0; i < books.size(); ++i) {
    const Book& book = books[i];
    auto csv = write::csv(book.doc(), book.values);
    auto xlsx = write::xlsx(book.doc(), book.values);
    auto ods = write::ods(book.doc(), book.values);
    ASSERT_TRUE(csv.ok() && xlsx.ok() && ods.ok()) << i;
    const std::string ours(csv.value().begin(), csv.value().end());
    for (const auto& [name, bytes] :
         {std::pair{"x", &xlsx.value()}, std::pair{"o", &ods.value()}}) {
      const fs::path path = scratch.path() / (std::string("book") + std::to_string(i) + name +
                                              (std::string_view(name) == "x" ? ".xlsx" : ".ods"));
      libreoffice::write_bytes(path, *bytes);
      inputs.push_back(path);
      expected.push_back(without_carriage_returns(ours));
    }
  }
  const std::vector<fs::path> converted = libreoffice::convert(scratch, inputs, kCsvFilter, out);
  ASSERT_EQ(converted.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_FALSE(converted[i].empty()) << inputs[i];
    EXPECT_EQ(libreoffice::read_bytes(converted[i]), expected[i]) << inputs[i];
  }
}

}  // namespace write_sheet_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
