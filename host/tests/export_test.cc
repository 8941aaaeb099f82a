// Documents::export_: what is written for each kind and extension, and every refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "formats/import.h"
#include "host/documents/documents.h"
#include "host/documents/info_json.h"
#include "host/tests/error_text.h"
#include "host/tests/scratch_folder.h"

namespace tessavant::host {
namespace {
namespace export_test_local {

namespace fs = std::filesystem;
using office::Document;
using office::Kind;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kText =
    "<document>\n<p style=\"title\">Quarterly notes</p>\n<p>Second line</p>\n</document>\n";
constexpr std::string_view kDeck =
    "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n<section id=\"a\">\n"
    "<p id=\"x\">one</p>\n</section>\n</body>\n</html>";

Document loaded(std::string_view source) {
  auto document = Document::load(source);
  EXPECT_TRUE(document.ok()) << (document.ok() ? ""
                                               : office::document::to_string(document.error()));
  return *std::move(document);
}

// A workbook with the cells A1 "name", B1 "1200" in its one sheet, committed.
Document workbook() {
  Document book = Document::new_(Kind::Sheet);
  const auto sheets = office::sheet::read(book.doc());
  office::sheet::Cell name;
  name.source = "name";
  name.text = true;
  office::sheet::Cell amount;
  amount.source = "1200";
  EXPECT_TRUE(office::sheet::set(sheets[0].map, 0, 0, name).ok());
  EXPECT_TRUE(office::sheet::set(sheets[0].map, 0, 1, amount).ok());
  formats::commit(book);
  return book;
}

class ExportTest : public ::testing::Test {
 protected:
  Open& open_new(std::string_view name, Document document) {
    Open open = documents_.make(dir_ / name, std::move(document), std::nullopt);
    EXPECT_EQ(error_text(open.save()), "(ok)");
    return documents_.add(std::move(open));
  }
  // A workbook whose values were calculated for its current revision.
  Open& calculated_book(std::string_view name) {
    Open& book = open_new(name, workbook());
    book.calculated.revision = book.revision;
    return book;
  }
  std::string exported(std::string_view id, const fs::path& target,
                       const std::optional<std::string>& pdf = std::nullopt) {
    auto result = documents_.export_(id, target.string(), pdf);
    if (!result) return "error: " + result.error().chain();
    return to_json(*result).dump();
  }

  testing::ScratchFolder scratch_;
  const fs::path dir_ = scratch_.path();
  Documents documents_;
};

TEST_F(ExportTest, EveryKindAndExtensionWritesItsFile) {
  Open& text = open_new("notes.vdoc", loaded(kText));
  Open& book = calculated_book("book.vsheet");
  Open& deck = open_new("talk.vslides", loaded(kDeck));
  text.revision = 4;
  book.revision = 2;
  book.calculated.revision = 2;
  struct Case {
    const Open& open;
    std::string_view name;
    std::string_view format;
    std::string_view starts;  // the first bytes of the file
  };
  const Case cases[] = {
      {text, "notes.txt", "txt", "Quarterly notes\nSecond line"},
      {text, "notes.rtf", "rtf", "{\\rtf1"},
      {text, "notes.docx", "docx", "PK"},
      {text, "notes.odt", "odt", "PK"},
      {text, "notes.PDF", "pdf", "%PDF-1.7\n%\x80\x80\x80\x80\n1 0 obj\n"},
      {book, "book.csv", "csv", "name,1200"},
      {book, "book.xlsx", "xlsx", "PK"},
      {book, "book.ods", "ods", "PK"},
      {book, "book.pdf", "pdf", "%PDF-1.7"},
      {deck, "talk.Pdf", "pdf", std::string_view("\0\0\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / c.name;
    ASSERT_FALSE(fs::exists(target));
    const std::string result = exported(c.open.id, target, std::string("\0\0\0", 3));
    const std::string bytes = read_file(target);
    EXPECT_EQ(result, nlohmann::json({{"bytes", bytes.size()},
                                      {"format", c.format},
                                      {"path", target.string()},
                                      {"revision", c.open.revision}})
                          .dump());
    EXPECT_EQ(bytes.substr(0, c.starts.size()), c.starts);
  }
  // The deck's file is exactly the bytes the app drew.
  EXPECT_EQ(read_file(dir_ / "talk.Pdf"), std::string("\0\0\0", 3));
  // A text document's PDF draws its own pages, whatever bytes came along.
  EXPECT_NE(read_file(dir_ / "notes.PDF").find("/MediaBox [0 0 612 792]"), std::string::npos);
  EXPECT_NE(read_file(dir_ / "book.pdf").find("/MediaBox [0 0 792 612]"), std::string::npos);
}

TEST_F(ExportTest, RefusalsWriteNothing) {
  Open& text = open_new("notes.vdoc", loaded(kText));
  Open& imported = open_new("data.vsheet", workbook());
  imported.office_path = dir_ / "data.csv";
  imported.calculated.revision = imported.revision;
  Open& stale = open_new("stale.vsheet", workbook());
  Open& deck = open_new("talk.vslides", loaded(kDeck));
  write_file(dir_ / "taken.pdf", "someone's");
  ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling.txt").c_str()), 0);
  const std::string already =
      " already exists, and Tessavant never overwrites a file with a new one. Choose a new name.";
  const std::string preserve =
      "export to a different file to preserve the editable source and imported original";
  struct Case {
    std::string id;
    std::string path;
    std::optional<std::string> pdf;
    std::string error;
  };
  const Case cases[] = {
      {text.id, (dir_ / "notes.vdoc").string(), {}, preserve},
      {text.id, (dir_ / "." / "notes.vdoc").string(), {}, preserve},
      {imported.id, (dir_ / "data.csv").string(), {}, preserve},
      {stale.id,
       (dir_ / "stale.csv").string(),
       {},
       "spreadsheet formulas are still calculating; "
       "try exporting again"},
      {deck.id, (dir_ / "x.docx").string(), "%PDF", "presentations export to PDF"},
      {deck.id, (dir_ / "x.pdf").string(), {}, "the app draws a presentation's PDF"},
      {deck.id, (dir_ / "x").string(), "%PDF", "presentations export to PDF"},
      {text.id, (dir_ / "x.xlsx").string(), {}, "this document cannot be exported as .xlsx"},
      {text.id, (dir_ / "x.vdoc").string(), {}, "this document cannot be exported as .vdoc"},
      {imported.id, (dir_ / "x.txt").string(), {}, "this document cannot be exported as .txt"},
      {text.id, (dir_ / "taken.pdf").string(), {}, (dir_ / "taken.pdf").string() + already},
      {text.id, (dir_ / "dangling.txt").string(), {}, (dir_ / "dangling.txt").string() + already},
      {"v9", (dir_ / "x.txt").string(), {}, "document v9 is not open"},
      {text.id,
       (dir_ / "no-folder" / "x.txt").string(),
       {},
       "the folder " + (dir_ / "no-folder").string() +
           " does not exist: No such file or directory"},
      {text.id, "", {}, " names no file"},
  };
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(exported(c.id, c.path, c.pdf), "error: " + c.error);
  }
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(read_file(dir_ / "taken.pdf"), "someone's");
  EXPECT_EQ(fs::read_symlink(dir_ / "dangling.txt"), dir_ / "nowhere");
}

TEST_F(ExportTest, LeavesTheOpenDocumentAsItWas) {
  Open& book = calculated_book("book.vsheet");
  book.office_path = dir_ / "book.xlsx";
  book.revision = 7;
  book.calculated.revision = 7;
  const fs::path path = book.path;
  const auto fingerprint = book.fingerprint;
  const office::VersionVector saved = book.saved;
  const office::VersionVector version = book.document.doc().oplog_vv();
  const Info info = book.info();
  const std::string result = exported(book.id, dir_ / "copy.xlsx");
  EXPECT_EQ(result, nlohmann::json({{"bytes", read_file(dir_ / "copy.xlsx").size()},
                                    {"format", "xlsx"},
                                    {"path", (dir_ / "copy.xlsx").string()},
                                    {"revision", 7}})
                        .dump());
  // A second export to the same file is refused and leaves the first one alone.
  const std::string first = read_file(dir_ / "copy.xlsx");
  EXPECT_EQ(exported(book.id, dir_ / "copy.xlsx"),
            "error: " + (dir_ / "copy.xlsx").string() +
                " already exists, and Tessavant never overwrites a file with a new one. Choose a "
                "new name.");
  EXPECT_EQ(read_file(dir_ / "copy.xlsx"), first);
  EXPECT_EQ(book.path, path);
  // The very fingerprint the save took, not a new one.
  ASSERT_TRUE(book.fingerprint && fingerprint);
  EXPECT_EQ(book.fingerprint->digest, fingerprint->digest);
  EXPECT_EQ(book.saved, saved);
  EXPECT_EQ(book.document.doc().oplog_vv(), version);
  EXPECT_EQ(book.info(), info);
  EXPECT_FALSE(book.changes);
  // An edit makes the values stale again until they are calculated for the new revision.
  book.revision = 8;
  EXPECT_EQ(exported(book.id, dir_ / "later.csv"),
            "error: spreadsheet formulas are still calculating; try exporting again");
  book.calculated.revision = 8;
  EXPECT_EQ(exported(book.id, dir_ / "later.csv").substr(0, 9), "{\"bytes\":");
}

}  // namespace export_test_local
}  // namespace
}  // namespace tessavant::host
