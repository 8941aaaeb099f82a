// The first save of an import: written beside the native file while the import finishes, and
// committed by the open only when it holds the bytes that save writes.
#include "host/documents/first_save.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files/fingerprint.h"
#include "files/names.h"
#include "formats/import.h"
#include "formats/testing/zip_fixture.h"
#include "host/documents/absolute.h"
#include "host/documents/documents.h"
#include "host/host.h"
#include "host/request.h"
#include "host/tests/error_text.h"
#include "host/tests/scratch_folder.h"
#include "quom-internal/quom/peer_id.h"

namespace tessavant::host {
namespace {
namespace first_save_test_local {

namespace fs = std::filesystem;
using formats::zip_fixture::Entry;
using ::testing::ElementsAre;
using testing::read_file;
using ::testing::UnorderedElementsAre;
using testing::write_file;

// An XLSX of one sheet of a few hundred cells, with `extra` entries.
void write_xlsx(const fs::path& path, std::vector<Entry> extra = {}) {
  std::string rows;
  for (int r = 1; r <= 100; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (const char column : std::string_view("ABC")) {
      rows += std::string("<c r=\"") + column + std::to_string(r) + "\"><v>" +
              std::to_string(r * 7 + column) + "</v></c>";
    }
    rows += "</row>";
  }
  extra.push_back({.name = "xl/workbook.xml",
                   .data = "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"Data\" "
                           "sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"});
  extra.push_back({.name = "xl/_rels/workbook.xml.rels",
                   .data = "<Relationships><Relationship Id=\"rId1\" "
                           "Target=\"worksheets/sheet1.xml\"/></Relationships>"});
  extra.push_back({.name = "xl/worksheets/sheet1.xml",
                   .data = "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"});
  const quom::Bytes zip = formats::zip_fixture::archive(extra);
  write_file(path, std::string(zip.begin(), zip.end()));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

ino_t inode_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Every document of a test draws the same peer, so that two imports of a file save the same bytes.
class SamePeer : public ::testing::Test {
 protected:
  SamePeer() {
    quom::set_peer_id_source_for_test([] { return quom::PeerID(0x5eed); });
  }
  ~SamePeer() override { quom::set_peer_id_source_for_test(nullptr); }
};

// Whether the file holds `bytes`, without printing either when it does not.
bool holds(const fs::path& path, std::string_view bytes) {
  const std::string held = read_file(path);
  if (held == bytes) return true;
  ADD_FAILURE() << path << " holds " << held.size() << " bytes, not the " << bytes.size()
                << " expected";
  return false;
}

// The import as the open makes it: named after the file.
office::Document imported(const fs::path& office, formats::FirstSave* first_save = nullptr) {
  auto made = formats::import(office.native(), first_save);
  EXPECT_TRUE(made.ok());
  EXPECT_TRUE(made->warnings.empty());
  EXPECT_TRUE(made->document.set_original(documents::name_of(office)).ok());
  return std::move(made->document);
}

void edit_cell(const office::Document& document) {
  office::sheet::Cell cell;
  cell.source = "edited";
  ASSERT_TRUE(office::sheet::set(office::sheet::read(document.doc()).at(0).map, 0, 0, cell).ok());
  formats::commit(document);
}

// The open's first save commits the prepared file exactly when it holds the bytes the save
// writes; whichever way it goes, the native file is what a save without it writes, and nothing
// is left beside it.
using PreparedFirstSaveTest = SamePeer;

TEST_F(PreparedFirstSaveTest, IsCommittedOnlyWhenItHoldsTheSavesBytes) {
  using Change = std::function<void(const office::Document&)>;
  struct Case {
    std::string_view name;
    Change change;                // made to the imported document before its first save
    std::string_view prepare_as;  // the native name the first save prepared for
    std::optional<std::string_view> other_bytes;  // prepared in place of the import's bytes
    bool used;
  };
  const Change nothing = [](const office::Document&) {};
  const Case kCases[] = {
      {"untouched", nothing, "Book.vsheet", std::nullopt, true},
      {"a cell edited", edit_cell, "Book.vsheet", std::nullopt, false},
      {"named otherwise",
       [](const office::Document& d) { ASSERT_TRUE(d.set_original("Other.xlsx").ok()); },
       "Book.vsheet", std::nullopt, false},
      {"prepared for another file", nothing, "Other.vsheet", std::nullopt, false},
      {"other bytes prepared", nothing, "Book.vsheet", "other bytes\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const fs::path dir = scratch.path();
    write_xlsx(dir / "Book.xlsx");
    const fs::path target = dir / "Book.vsheet";

    PreparedFirstSave first_save(dir / c.prepare_as);
    office::Document document = imported(dir / "Book.xlsx", &first_save);
    std::optional<files::Prepared> prepared = first_save.take();
    ASSERT_TRUE(prepared.has_value());
    if (c.other_bytes) {
      auto other = files::prepare_beside(target, quom::as_bytes(*c.other_bytes), false);
      ASSERT_TRUE(other.ok());
      prepared = *std::move(other);
    }
    // A second name keeps the prepared file's inode from being reused once it is removed.
    fs::create_directory(dir / "aside");
    const fs::path witness = dir / "aside/prepared";
    fs::create_hard_link(prepared->path(), witness);
    c.change(document);
    // The same import and change, saved as it was before anything was prepared.
    office::Document twin = imported(dir / "Book.xlsx");
    c.change(twin);
    auto expected = twin.save();
    ASSERT_TRUE(expected.ok());

    Documents documents;
    Open open = documents.make(target, document, std::nullopt);
    ASSERT_EQ(error_text(open.save(files::system_file_ops(), std::move(prepared))), "(ok)");
    EXPECT_TRUE(holds(target, *expected));
    EXPECT_EQ(inode_of(target) == inode_of(witness), c.used);
    EXPECT_THAT(names_in(dir), UnorderedElementsAre("Book.xlsx", "Book.vsheet", "aside"));
    ASSERT_TRUE(open.fingerprint.has_value());
    EXPECT_EQ(open.fingerprint->size, expected->size());
    auto digest = files::hash(files::UniqueFd(::open(target.c_str(), O_RDONLY)));
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(open.fingerprint->digest->wait(), *digest);
    EXPECT_FALSE(open.info().dirty);
  }
}

// A save that fails before the prepared file is committed reports what it reported before and
// leaves nothing beside the target.
TEST_F(PreparedFirstSaveTest, AFailedFirstSaveReportsAsBeforeAndRemovesThePreparedFile) {
  testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  write_xlsx(dir / "Book.xlsx");
  const fs::path target = dir / "Book.vsheet";
  Documents documents;

  // Something appeared at the native path meanwhile: the check refuses it unchanged.
  {
    PreparedFirstSave first_save(target);
    Open open = documents.make(target, imported(dir / "Book.xlsx", &first_save), std::nullopt);
    write_file(target, "someone else's\n");
    const std::string refusal = error_text(open.save(files::system_file_ops(), first_save.take()));
    EXPECT_EQ(refusal, files::FileError::already_exists(target).message);
    EXPECT_EQ(open.error, refusal);
    EXPECT_EQ(read_file(target), "someone else's\n");
    EXPECT_THAT(names_in(dir), UnorderedElementsAre("Book.xlsx", "Book.vsheet"));
    fs::remove(target);
  }
  // The commit fails: the context of every later failure.
  {
    PreparedFirstSave first_save(target);
    Open open = documents.make(target, imported(dir / "Book.xlsx", &first_save), std::nullopt);
    files::FileOps failing = files::system_file_ops();
    failing.rename = [](const fs::path&, const fs::path&,
                        files::RenameFlag) -> quom::Result<bool, files::FileError> {
      return quom::err(files::FileError::system(EIO));
    };
    EXPECT_EQ(error_text(open.save(failing, first_save.take())),
              "could not save " + documents::display(target) + ": " +
                  files::FileError::system(EIO).message);
    EXPECT_FALSE(open.fingerprint.has_value());
    EXPECT_THAT(names_in(dir), ElementsAre("Book.xlsx"));
    // The next save writes the bytes itself.
    ASSERT_EQ(error_text(open.save()), "(ok)");
    EXPECT_TRUE(holds(target, *imported(dir / "Book.xlsx").save()));
  }
}

class FirstSaveOpenTest : public SamePeer {
 protected:
  quom::Result<nlohmann::json, HostError> open(const fs::path& path) {
    std::optional<quom::Result<nlohmann::json, HostError>> handled =
        host_.handle(Request{Request::Open{path.string(), std::nullopt, std::nullopt}});
    EXPECT_TRUE(handled.has_value());
    if (!handled) return quom::err(HostError("dropped"));
    return *std::move(handled);
  }

  testing::ScratchFolder scratch_;
  const fs::path dir_ = scratch_.path();
  Host host_;
};

TEST_F(FirstSaveOpenTest, AnXlsxOpenWritesTheNativeFileOfItsImport) {
  write_xlsx(dir_ / "Book.xlsx");
  const auto info = open(dir_ / "Book.xlsx");
  ASSERT_EQ(error_text(info), "(ok)");
  EXPECT_EQ((*info)["path"], (dir_ / "Book.vsheet").string());
  EXPECT_FALSE((*info)["dirty"].get<bool>());
  EXPECT_TRUE(holds(dir_ / "Book.vsheet", *imported(dir_ / "Book.xlsx").save()));
  EXPECT_THAT(names_in(dir_), UnorderedElementsAre("Book.xlsx", "Book.vsheet"));
}

// Metadata the native model cannot keep is refused once the reader has told the native file's
// bytes: what was written beside the native path by then is removed.
TEST_F(FirstSaveOpenTest, AnImportRefusedAfterItsBytesWereToldLeavesNoTemporaryFile) {
  write_xlsx(dir_ / "Book.xlsx",
             {{.name = "docProps/core.xml",
               .data = "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\">"
                       "<dc:title>Budget</dc:title></cp:coreProperties>"}});
  {
    // The bytes are told before the refusal.
    PreparedFirstSave probe(dir_ / "Book.vsheet");
    auto refused = formats::import((dir_ / "Book.xlsx").native(), &probe);
    ASSERT_TRUE(refused.ok());
    EXPECT_THAT(refused->warnings, ElementsAre(formats::kMetadataWarning));
    EXPECT_TRUE(probe.take().has_value());
  }
  const std::string refusal = error_text(open(dir_ / "Book.xlsx"));
  EXPECT_THAT(refusal, ::testing::HasSubstr(formats::kMetadataWarning));
  EXPECT_THAT(names_in(dir_), ElementsAre("Book.xlsx"));
  EXPECT_TRUE(host_.documents()->ids().empty());
}

}  // namespace first_save_test_local
}  // namespace
}  // namespace tessavant::host
