#include "engine/write_root.h"

#include <gtest/gtest.h>

#include "engine/document.h"
#include "engine/flow_xml.h"
#include "engine/sheet.h"
#include "engine/sheet_source.h"
#include "engine/xml.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::xml {
namespace {
namespace write_root_test_local {

// `source` parsed strictly and written into `d`, then committed.
quom::Result<void, source::Error> write(const Document& d, std::string_view source) {
  auto root = parse(source);
  if (!root.ok()) return quom::err(root.error());
  auto written = write_root(d, *root);
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  d.doc().commit_internal(renew, false);
  return written;
}

TEST(WriteRoot, EachKindTakesItsOwnSource) {
  const Document text = Document::new_(Kind::Doc);
  ASSERT_TRUE(
      write(text, "<document>\n<p>Hello <span bold=\"true\">world</span></p>\n</document>").ok());
  EXPECT_EQ(text.body().to_string(), "Hello world\n");
  EXPECT_NE(document(text.doc(), std::nullopt).find("<span bold=\"true\">world</span>"),
            std::string::npos);

  const Document book = Document::new_(Kind::Sheet);
  std::string source = sheet::source(book.doc(), std::nullopt);
  const std::string empty_sheet = "name=\"Sheet1\"";
  ASSERT_NE(source.find(empty_sheet), std::string::npos) << source;
  source.replace(source.find(empty_sheet), empty_sheet.size(), "name=\"Budget\"");
  ASSERT_TRUE(write(book, source).ok());
  EXPECT_EQ(sheet::source(book.doc(), std::nullopt), source);
  ASSERT_EQ(sheet::read(book.doc()).size(), 1u);
  EXPECT_EQ(sheet::read(book.doc())[0].name, "Budget");
}

TEST(WriteRoot, AForeignRootIsRefusedByTheKindsOwnReader) {
  const Document text = Document::new_(Kind::Doc);
  const Document book = Document::new_(Kind::Sheet);
  const std::string workbook = sheet::source(book.doc(), std::nullopt);
  auto into_text = write(text, workbook);
  ASSERT_FALSE(into_text.ok());
  EXPECT_EQ(to_string(into_text.error()), "a document's XML is one <document> of <p> paragraphs");
  EXPECT_EQ(text.body().to_string(), "\n");

  auto into_book = write(book, document(text.doc(), std::nullopt));
  ASSERT_FALSE(into_book.ok());
  EXPECT_NE(to_string(into_book.error()).find("expected <workbook>"), std::string::npos)
      << to_string(into_book.error());
}

}  // namespace write_root_test_local
}  // namespace
}  // namespace tessavant::engine::xml
