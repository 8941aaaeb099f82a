#include "engine/sheet_reconcile.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "base/testing/result_matchers.h"
#include "engine/sheet_source.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_reconcile_test_local {

using quom::QuomValue;
using quom::api::QuomMap;
using quom::api::QuomMovableList;
using quom::testing::IsOk;

constexpr quom::PeerID kPeer = 1;

// A workbook document of peer 1 with auto-commit on, and the operations each reconcile records.
struct Book {
  quom::QuomDoc doc;
  QuomMovableList sheets;

  Book() : sheets(*doc.try_get_movable_list("sheets")) {
    doc.inner()->peer->store(kPeer);
    doc.start_auto_commit();
  }

  QuomMap add(std::string_view name, std::optional<std::string_view> id = std::nullopt) const {
    QuomMap map = insert(sheets, sheets.len(), name).value();
    if (id) {
      EXPECT_THAT(map.insert("id", QuomValue(*id)), IsOk());
    }
    return map;
  }

  quom::Counter committed() const {
    quom::CommitOptions renew;
    renew.immediate_renew = true;
    doc.commit_internal(renew, false);
    return doc.oplog_vv().get(kPeer);
  }

  std::string text() const { return source(doc, std::nullopt); }

  // Reconciles `text` and commits; the number of operations it recorded.
  quom::Result<quom::Counter, source::Error> reconcile_text(std::string_view text) const {
    const quom::Counter before = committed();
    auto root = xml::parse(text);
    if (!root.ok()) return quom::err(root.error());
    xml::IdSet seen;
    QUOM_TRY(xml::validate_ids(*root, seen));
    QUOM_TRY(reconcile(doc, *root));
    return committed() - before;
  }

  std::vector<quom::ContainerID> containers() const {
    std::vector<quom::ContainerID> out;
    for (const Sheet& s : read(doc)) out.push_back(s.map.id());
    return out;
  }

  static std::vector<std::string> keys(const QuomMap& map) {
    std::vector<std::string> out;
    map.handler().for_each(
        [&](const std::string& key, const quom::ValueOrHandler&) { out.push_back(key); });
    return out;
  }
};

Cell sourced(std::string text) {
  Cell cell;
  cell.source = std::move(text);
  return cell;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The lines of `text` from the one that starts with `first` up to and including the next line
// that is `last`.
std::string block(const std::string& text, std::string_view first, std::string_view last) {
  const size_t start = text.find(first);
  const size_t end = text.find(last, start) + last.size() + 1;
  return text.substr(start, end - start);
}

std::string message(const quom::Result<quom::Counter, source::Error>& r) {
  if (r.ok()) return "";
  const auto* invalid = r.error().get_if<source::Error::Invalid>();
  return invalid ? invalid->message : to_string(r.error());
}

// Two sheets "a" and "b" with cells, widths and the entries only a remote editor writes.
struct TwoSheets : Book {
  QuomMap a = add("Alpha", "a");
  QuomMap b = add("Beta", "b");

  TwoSheets() {
    Cell bold = sourced("x");
    bold.style.bold = true;
    EXPECT_THAT(set(a, 0, 0, bold), IsOk());
    EXPECT_THAT(set(a, 1, 2, sourced("=A1*2")), IsOk());
    EXPECT_THAT(resize(a, 5, 80), IsOk());
    EXPECT_THAT(set(b, 3, 3, sourced("b")), IsOk());
    EXPECT_THAT(resize(b, 0, 100), IsOk());
    const QuomMap cells = *child(a, "cells");
    EXPECT_THAT(cells.insert("A1:underline", QuomValue(true)), IsOk());
    EXPECT_THAT(cells.insert("a1:bold", QuomValue(true)), IsOk());
    EXPECT_THAT(child(a, "widths")->insert("+5", QuomValue(80.0)), IsOk());
    committed();
  }
};

TEST(SheetReconcile, TheWrittenSourceRecordsNothing) {
  TwoSheets book;
  const std::vector<std::string> cell_keys = Book::keys(*child(book.a, "cells"));
  EXPECT_EQ(book.reconcile_text(book.text()).value(), 0u);
  // What a kept cell holds beyond its fields stays, spelled as it is.
  EXPECT_EQ(Book::keys(*child(book.a, "cells")), cell_keys);
  EXPECT_EQ(Book::keys(*child(book.a, "widths")), (std::vector<std::string>{"+5", "5"}));
}

TEST(SheetReconcile, EditsBecomeTheirOwnOperations) {
  TwoSheets book;
  const std::vector<quom::ContainerID> before = book.containers();
  const std::string text = book.text();
  const std::string alpha = block(text, "<sheet id=\"a\"", "</sheet>");
  const std::string beta = block(text, "<sheet id=\"b\"", "</sheet>");

  // Swapping the two sheets is one move; both keep their containers.
  EXPECT_EQ(book.reconcile_text(replaced(replaced(text, alpha, ""), beta, beta + alpha)).value(),
            1u);
  EXPECT_EQ(book.containers(), (std::vector<quom::ContainerID>{before[1], before[0]}));
  EXPECT_EQ(book.reconcile_text(text).value(), 1u);
  EXPECT_EQ(book.containers(), before);

  // A rename writes the name only.
  EXPECT_EQ(book.reconcile_text(replaced(text, "name=\"Beta\"", "name=\" Gamma \"")).value(), 1u);
  EXPECT_EQ(read(book.doc)[1].name, "Gamma");
  EXPECT_EQ(book.containers(), before);
  EXPECT_EQ(book.reconcile_text(text).value(), 1u);

  // Deleting a sheet's element deletes that sheet.
  EXPECT_EQ(book.reconcile_text(replaced(text, beta, "")).value(), 1u);
  EXPECT_EQ(book.containers(), (std::vector<quom::ContainerID>{before[0]}));
  // A new "b": its map, name, children and id, then its one cell and one width.
  EXPECT_EQ(book.reconcile_text(text).value(), 7u);
  EXPECT_EQ(book.reconcile_text(replaced(text, alpha, "")).value(), 2u);  // a move, one delete
  EXPECT_EQ(read(book.doc).at(0).id, "b");
}

TEST(SheetReconcile, IdsDecideWhichSheetIsKept) {
  TwoSheets book;
  const std::vector<quom::ContainerID> before = book.containers();
  const std::string text = book.text();

  // A sheet of a new id is a new sheet holding that id.
  const std::string added =
      replaced(text, "</workbook>", "<sheet id=\"c\" name=\"New\">\n</sheet>\n</workbook>");
  EXPECT_THAT(book.reconcile_text(added), IsOk());
  EXPECT_EQ(book.text(), added);
  const std::vector<Sheet> three = read(book.doc);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2].id, "c");

  // Without its id, a sheet is replaced by a new container with the same cells.
  const std::vector<Sheet> old = read(book.doc);
  EXPECT_THAT(book.reconcile_text(replaced(text, "<sheet id=\"a\" ", "<sheet ")), IsOk());
  const std::vector<Sheet> now = read(book.doc);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(now[0].map.id(), before[0]);
  EXPECT_EQ(now[1].map.id(), before[1]);
  EXPECT_EQ(now[0].cells, old[0].cells);
  EXPECT_EQ(now[0].widths, old[0].widths);
}

TEST(SheetReconcile, LoadingIntoAFreshDocumentKeepsTheWrittenIds) {
  TwoSheets from;
  const std::string text = from.text();
  Book fresh;
  const QuomMap sheet1 = fresh.add("Sheet1");
  fresh.committed();
  EXPECT_THAT(fresh.reconcile_text(text), IsOk());
  EXPECT_EQ(fresh.text(), text);
  for (const Sheet& s : read(fresh.doc)) EXPECT_NE(s.map.id(), sheet1.id());
}

TEST(SheetReconcile, CellsAndWidthsChangeKeyByKey) {
  TwoSheets book;
  const std::string text = book.text();
  const QuomMap cells = *child(book.a, "cells");

  // Deleting one <cell> removes every key of that cell, however spelled.
  const std::string a1 = block(text, "<cell address=\"A1\"", "</cell>");
  EXPECT_EQ(book.reconcile_text(replaced(text, a1, "")).value(), 4u);
  EXPECT_EQ(Book::keys(cells), (std::vector<std::string>{"C2:source"}));

  // A style change rewrites the fields that differ and nothing else: bold off, italic on.
  EXPECT_EQ(book.reconcile_text(text).value(), 2u);  // A1's source and bold
  const std::string italic = replaced(text, "&quot;bold&quot;:true,&quot;italic&quot;:false",
                                      "&quot;bold&quot;:false,&quot;italic&quot;:true");
  EXPECT_EQ(book.reconcile_text(italic).value(), 2u);
  EXPECT_EQ(Book::keys(cells), (std::vector<std::string>{"A1:italic", "A1:source", "C2:source"}));

  // A width the source drops goes with every spelling of its key; a changed one is rewritten.
  const std::string no_width = replaced(italic, "<column index=\"5\" width=\"80\"/>\n", "");
  EXPECT_EQ(book.reconcile_text(no_width).value(), 2u);
  EXPECT_TRUE(Book::keys(*child(book.a, "widths")).empty());
  EXPECT_EQ(book.reconcile_text(replaced(no_width, "width=\"100\"", "width=\"120.5\"")).value(),
            1u);
  EXPECT_EQ(read(book.doc)[1].widths, (std::map<uint32_t, float>{{0, 120.5f}}));
}

TEST(SheetReconcile, RepairsWhatNoReaderSees) {
  // Two live sheets of one id: the first is kept, the other deleted.
  Book twins;
  const QuomMap first = twins.add("One", "same");
  twins.add("Two", "same");
  twins.committed();
  EXPECT_EQ(twins.reconcile_text("<workbook><sheet id=\"same\" name=\"One\"/></workbook>").value(),
            1u);
  EXPECT_EQ(twins.containers(), (std::vector<quom::ContainerID>{first.id()}));

  // An element of "sheets" that is not a map is deleted, and nothing else.
  Book mixed;
  mixed.add("A", "a");
  ASSERT_THAT(mixed.sheets.insert(1, QuomValue(int64_t{5})), IsOk());
  mixed.add("B", "b");
  mixed.committed();
  const std::string text = mixed.text();
  EXPECT_EQ(mixed.reconcile_text(text).value(), 1u);
  EXPECT_EQ(mixed.sheets.len(), 2u);
  EXPECT_EQ(mixed.text(), text);

  // A sheet map without its children gets them; a cell written into it lands.
  Book bare;
  const QuomMap map = bare.sheets.insert_container(0, QuomMap()).value();
  ASSERT_THAT(map.insert("name", QuomValue("S")), IsOk());
  ASSERT_THAT(map.insert("widths", QuomValue("not a map")), IsOk());
  bare.committed();
  const std::string wanted =
      replaced(bare.text(), "</sheet>", "<column index=\"1\" width=\"40\"/>\n</sheet>");
  EXPECT_THAT(bare.reconcile_text(wanted), IsOk());
  EXPECT_EQ(bare.text(), wanted);
  EXPECT_TRUE(child(map, "cells").has_value());
  EXPECT_EQ(bare.reconcile_text(wanted).value(), 0u);

  // A character no source can hold is written as U+FFFD, which the next reconcile stores.
  Book control;
  ASSERT_THAT(set(control.add("S"), 0, 0, sourced("a\x01")), IsOk());
  control.committed();
  EXPECT_EQ(control.reconcile_text(control.text()).value(), 1u);
  EXPECT_EQ(read(control.doc)[0].cells.at({0, 0}).source, "a\uFFFD");
  EXPECT_EQ(control.reconcile_text(control.text()).value(), 0u);
}

TEST(SheetReconcile, RefusalsWriteNothing) {
  TwoSheets book;
  const quom::Counter before = book.committed();
  const std::string text = book.text();
  EXPECT_EQ(message(book.reconcile_text("<document><p/></document>")), "expected <workbook>");
  EXPECT_EQ(message(book.reconcile_text(replaced(text, "name=\"Beta\"", "name=\"alpha\""))),
            "sheets need unique names of 1 to 31 characters, without []:*?/\\");
  EXPECT_EQ(book.committed(), before);
}

// A random sheet's content, written through the model.
void fill(std::mt19937& rng, const QuomMap& map) {
  static const char* sources[] = {"1", "=A1+1", "text & <more>", "", " x ", "a\nb", "Größe"};
  const int cells = static_cast<int>(rng() % 12);
  for (int k = 0; k < cells; ++k) {
    Cell cell = sourced(sources[rng() % std::size(sources)]);
    cell.text = rng() % 3 == 0;
    cell.office_formula = rng() % 4 == 0;
    cell.style.bold = rng() % 2;
    if (rng() % 3 == 0) cell.style.color = rng() % 2 ? "#ff0000" : "";
    if (rng() % 3 == 0) cell.style.number_format = "0%";
    EXPECT_THAT(set(map, rng() % 6, rng() % 4, cell), IsOk());
  }
  for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
    EXPECT_THAT(resize(map, rng() % 5, 32 + static_cast<float>(rng() % 400) / 4), IsOk());
  }
}

TEST(SheetReconcile, RandomEditsOfTheSourceComeOutAsWritten) {
  std::mt19937 rng(94);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Book book;
    const size_t count = 1 + rng() % 4;
    for (size_t i = 0; i < count; ++i) {
      const QuomMap map = book.add(fmt::format("S{}", i));
      if (rng() % 3) {
        ASSERT_THAT(map.insert("id", QuomValue(fmt::format("s{}", i))), IsOk());
      }
      fill(rng, map);
    }
    book.committed();

    // The edit, made on plain records and written as the writer writes them: sheets reordered,
    // dropped, renamed, added with an id; cells and widths changed, dropped and added.
    std::vector<Sheet> edited = read(book.doc);
    std::shuffle(edited.begin(), edited.end(), rng);
    if (edited.size() > 1 && rng() % 3 == 0) edited.erase(edited.begin() + rng() % edited.size());
    Book scratch;
    for (Sheet& s : edited) {
      if (rng() % 4 == 0) s.name += "x";
      for (auto it = s.cells.begin(); it != s.cells.end();) {
        it = rng() % 4 == 0 ? s.cells.erase(it) : std::next(it);
      }
      const Address at{static_cast<uint32_t>(rng() % 8), static_cast<uint32_t>(rng() % 8)};
      if (rng() % 2) s.cells[at] = sourced(fmt::format("new {}", rng() % 9));
      if (!s.cells.empty() && rng() % 2) s.cells.begin()->second.style.italic = true;
      if (!s.widths.empty() && rng() % 2) s.widths.erase(s.widths.begin());
      if (rng() % 3 == 0) s.widths[rng() % 6] = 333.25f;
    }
    if (rng() % 2) {
      const QuomMap extra = scratch.add("Added");
      fill(rng, extra);
      Sheet added = read(scratch.doc).at(0);
      added.id = fmt::format("added-{}", round);
      edited.insert(edited.begin() + rng() % (edited.size() + 1), added);
    }
    const std::string text = source(edited, std::nullopt);
    ASSERT_THAT(book.reconcile_text(text), IsOk());
    EXPECT_EQ(book.text(), text);
    EXPECT_EQ(book.reconcile_text(text).value(), 0u);
  }
}

}  // namespace sheet_reconcile_test_local
}  // namespace
}  // namespace tessavant::engine::sheet
