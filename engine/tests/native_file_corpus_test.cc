// Every real document of the engine's tests as a native file through agent edits: loaded and
// saved to its own bytes, edited, saved and reloaded to the same bytes, and saved alike by a
// replica (agent_round_trip.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/document.h"
#include "engine/sheet.h"
#include "engine/tests/agent_round_trip.h"
#include "engine/tests/corpus.h"
#include "engine/tests/sheet_fixtures.h"

namespace tessavant::engine {
namespace {
namespace native_file_corpus_test_local {

namespace fixtures = sheet::sheet_fixtures;

std::string workbook_file(const std::vector<fixtures::FixtureCell>& cells) {
  const Document workbook = Document::new_(Kind::Sheet);
  fixtures::write_fixture(sheet::read(workbook.doc())[0].map, cells);
  EXPECT_TRUE(workbook.set_original("fixture.xlsx").ok());
  auto bytes = workbook.save();
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : "";
}

TEST(NativeFileCorpus, AgentEditsRoundTrip) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus::dir())) {
    const auto extension = entry.path().extension();
    if (extension == ".vdoc" || extension == ".vslides") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 6u);
  uint64_t seed = 1;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_EQ(agent_round_trip::check(corpus::file(path.filename().string()), seed++), "");
  }
  for (const auto& cells : {fixtures::budget(), fixtures::sales()}) {
    EXPECT_EQ(agent_round_trip::check(workbook_file(cells), seed++), "");
  }
}

}  // namespace native_file_corpus_test_local
}  // namespace
}  // namespace tessavant::engine
