// Real documents opened, edited and saved through the registry, then read back from disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "files/fingerprint.h"
#include "formats/import.h"
#include "host/documents/documents.h"
#include "host/tests/error_text.h"
#include "host/tests/scratch_folder.h"

namespace tessavant::host {
namespace {
namespace corpus_round_trip_test_local {

namespace fs = std::filesystem;
using office::Document;
using office::Kind;
using testing::read_file;
using testing::write_file;

const fs::path kCorpus = TESSAVANT_ENGINE_CORPUS;

// The household budget of the formula fixture, typed cell by cell into a new workbook.
Document budget() {
  Document book = Document::new_(Kind::Sheet);
  const quom::api::QuomMap sheet = office::sheet::read(book.doc()).at(0).map;
  const nlohmann::json input = nlohmann::json::parse(read_file(kCorpus / "budget-input.json"));
  for (const auto& [address, cell] : input["sheets"][0]["cells"].items()) {
    const auto at = office::Address::parse(address);
    EXPECT_TRUE(at.has_value()) << address;
    office::sheet::Cell typed;
    typed.source = cell["source"];
    typed.text = cell["text"];
    typed.style.bold = cell["style"]["bold"];
    typed.style.number_format = cell["style"]["numberFormat"];
    EXPECT_TRUE(office::sheet::set(sheet, at->row, at->column, typed).ok());
  }
  formats::commit(book);
  return book;
}

// A text between two tags of `source` that occurs once, as an agent's find text.
std::string unique_text(const std::string& source) {
  for (size_t at = source.find('>'); at != std::string::npos; at = source.find('>', at + 1)) {
    size_t end = at + 1;
    while (end < source.size() && end - at < 16 && source[end] != '<' && source[end] != '&' &&
           static_cast<unsigned char>(source[end]) < 0x80 && source[end] != '\n') {
      ++end;
    }
    if (end - at < 5) continue;
    const std::string candidate = source.substr(at, end - at);
    if (source.find(candidate) == at && source.find(candidate, at + 1) == std::string::npos) {
      return candidate;
    }
  }
  return "";
}

class CorpusRoundTrip : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(CorpusRoundTrip, OpenEditSaveReload) {
  Documents documents;
  std::vector<std::string> ids;
  // The native files, opened as the open request opens one: fingerprint, read, load.
  for (const char* name : {"fuzzing.vdoc", "pride-chapter-1.vdoc", "readme.vdoc",
                           "office-export.vslides", "report.vslides", "talk.vslides"}) {
    const fs::path path = dir_ / name;
    fs::copy_file(kCorpus / name, path);
    auto fingerprint = files::Fingerprint::read(path);
    ASSERT_TRUE(fingerprint.ok()) << name;
    auto bytes = documents::read_bounded(path);
    ASSERT_TRUE(bytes.ok()) << name;
    ASSERT_TRUE(bytes->has_value()) << name;
    auto loaded = Document::load(**bytes);
    ASSERT_TRUE(loaded.ok()) << name << ": " << office::document::to_string(loaded.error());
    ids.push_back(documents.add(documents.make(path, *std::move(loaded), *fingerprint)).id);
  }
  // New documents, saved at once as the open request saves them: an import and a typed workbook.
  auto imported = formats::import((kCorpus / "randhie-10000.csv").string());
  ASSERT_TRUE(imported.ok());
  ASSERT_TRUE(imported->warnings.empty());
  const std::pair<std::string_view, Document> kNew[] = {
      {"randhie-10000.vsheet", imported->document}, {"budget.vsheet", budget()}};
  for (const auto& [name, document] : kNew) {
    Open open = documents.make(dir_ / name, document, std::nullopt);
    ASSERT_EQ(error_text(open.save()), "(ok)");
    ids.push_back(documents.add(std::move(open)).id);
  }

  for (const std::string& id : ids) {
    Open& open = **documents.find(id);
    SCOPED_TRACE(open.path.string());
    const std::string before = office::source::of(open.document);
    const std::string find = unique_text(before);
    ASSERT_FALSE(find.empty());
    const office::source::Replace edits[] = {
        {.find = find, .replace = find + " edited", .element = std::nullopt}};
    ASSERT_TRUE(office::source::write(open.document, edits).ok());
    formats::commit(open.document);
    ASSERT_TRUE(open.info().dirty);
    ASSERT_EQ(error_text(documents.save(id)), "(ok)");
    EXPECT_FALSE(open.info().dirty);

    const std::string on_disk = read_file(open.path);
    const auto expected = open.document.save();
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(on_disk, *expected);
    EXPECT_THAT(on_disk, ::testing::HasSubstr(find + " edited"));
    auto reloaded = Document::load(on_disk);
    ASSERT_TRUE(reloaded.ok());
    EXPECT_EQ(reloaded->kind(), open.document.kind());
    EXPECT_EQ(*reloaded->save(), on_disk);
  }
}

}  // namespace corpus_round_trip_test_local
}  // namespace
}  // namespace tessavant::host
