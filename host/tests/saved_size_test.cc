#include "host/documents/saved_size.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "formats/import.h"
#include "host/documents/documents.h"

namespace tessavant::host {
namespace {
namespace saved_size_test_local {

constexpr uint64_t kLimit = documents::kMaxFileBytes;

TEST(SavedSize, ABoundThatGrowsByTheAllowanceUntilMeasured) {
  SavedSize size(kLimit - 10);
  EXPECT_TRUE(size.exact());
  EXPECT_TRUE(size.surely_fits(10));
  EXPECT_FALSE(size.surely_fits(11));
  size.grew(4);
  EXPECT_FALSE(size.exact());
  EXPECT_EQ(size.bound(), kLimit - 6);
  EXPECT_TRUE(size.surely_fits(6));
  EXPECT_FALSE(size.surely_fits(7));
  size.grew(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(size.bound(), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(size.surely_fits(0));
  size.measured(100);
  EXPECT_TRUE(size.exact());
  EXPECT_EQ(size.bound(), 100u);
}

TEST(SavedSize, AllowancesByKind) {
  using office::Kind;
  EXPECT_EQ(allowance_for(Kind::Doc, "ab\ncd"), 5u * 6 + 40);
  EXPECT_EQ(allowance_for(Kind::Slides, "\n\n"), 2u * 6 + 2 * 40);
  EXPECT_EQ(allowance_for(Kind::Sheet, "ab\ncd"), 5u * 24);
  EXPECT_EQ(allowance_for(Kind::Doc, ""), 0u);
}

// Past the bound a change is refused only when it grows the file: a document that is too large
// may still shrink.
TEST(SavedSize, RefusesWhatWouldBePastTheBoundAndLarger) {
  struct Case {
    std::string_view name;
    uint64_t before;
    uint64_t after;
    bool refused;
  };
  const Case kCases[] = {
      {"within", 100, kLimit, false},
      {"past it", 100, kLimit + 1, true},
      {"past it already, shrinking", kLimit + 100, kLimit + 99, false},
      {"past it already, the same", kLimit + 100, kLimit + 100, false},
      {"past it already, growing", kLimit + 100, kLimit + 101, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SavedSize(c.before).refuses(c.after), c.refused);
  }
}

// What inserted content adds to the saved form stays within the allowance of its updates blob,
// for the content that costs the most source per byte in each kind: if a writer starts writing
// more per byte, the allowance must grow with it.
TEST(SavedSize, TheAllowanceCoversWhatInsertedContentWrites) {
  using office::Document;
  using office::Kind;
  const auto text = [](std::string inserted) {
    return [inserted](const Document& d) {
      ASSERT_TRUE(d.body().handler().insert(0, inserted, quom::richtext::PosType::kUnicode).ok());
    };
  };
  const auto repeated = [](std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  struct Case {
    std::string_view name;
    Kind kind;
    std::function<void(const Document&)> edit;
  };
  const Case kCases[] = {
      {"empty paragraphs", Kind::Doc, text(std::string(20000, '\n'))},
      {"one-letter paragraphs", Kind::Doc, text(repeated("x\n", 20000))},
      {"a paragraph", Kind::Doc, text("\n")},
      {"ampersands", Kind::Doc, text(std::string(20000, '&'))},
      {"markup characters", Kind::Doc, text(repeated("<>\"'&", 4000))},
      {"one character", Kind::Doc, text("&")},
      {"cells", Kind::Sheet,
       [](const Document& d) {
         const auto sheet = office::sheet::read(d.doc()).front().map;
         office::sheet::Cell cell;
         cell.source = "1";
         for (uint32_t row = 0; row < 100; ++row) {
           for (uint32_t column = 0; column < 50; ++column) {
             ASSERT_TRUE(office::sheet::set(sheet, row, column, cell).ok());
           }
         }
       }},
      {"one cell", Kind::Sheet,
       [](const Document& d) {
         office::sheet::Cell cell;
         cell.source = "'";
         cell.style.bold = true;
         ASSERT_TRUE(
             office::sheet::set(office::sheet::read(d.doc()).front().map, 1048575, 16383, cell)
                 .ok());
       }},
      {"quotes in a cell", Kind::Sheet,
       [](const Document& d) {
         office::sheet::Cell cell;
         cell.source = std::string(5000, '"');
         cell.text = true;
         ASSERT_TRUE(office::sheet::set(office::sheet::read(d.doc()).front().map, 0, 0, cell).ok());
       }},
      {"quotes in an attribute", Kind::Slides,
       [](const Document& d) {
         const auto slide = office::deck::read(d.slides()).front().map;
         ASSERT_TRUE(office::deck::set_attribute(slide, "title", std::string(5000, '"')).ok());
       }},
      {"slides", Kind::Slides,
       [](const Document& d) {
         for (int i = 0; i < 100; ++i) {
           ASSERT_TRUE(
               office::deck::insert_slide(d.slides(), 0, office::deck::SlideLayout::Title).ok());
         }
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Document d = Document::new_(c.kind);
    const uint64_t before = saved_size_of(d);
    const office::VersionVector version = d.doc().oplog_vv();
    c.edit(d);
    formats::commit(d);
    auto blob = d.doc().export_(office::ExportMode::Updates{version});
    ASSERT_TRUE(blob.ok());
    const uint64_t after = saved_size_of(d);
    ASSERT_GT(after, before);
    const std::string_view bytes(reinterpret_cast<const char*>(blob->data()), blob->size());
    EXPECT_LE(after - before, allowance_for(c.kind, bytes)) << "a blob of " << bytes.size();
  }
}

}  // namespace saved_size_test_local
}  // namespace
}  // namespace tessavant::host
