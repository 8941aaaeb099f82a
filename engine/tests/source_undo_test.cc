// Undo and redo of agent writes, made as the host makes them: they give back the source exactly,
// the ids of the paragraphs, slides, elements and sheets the write took away or made included.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/internal/commit_renewing.h"
#include "engine/roots.h"
#include "engine/source_edit.h"
#include "fuzz/agent_writes.h"

namespace tessavant::engine::source {
namespace {
namespace source_undo_test_local {

using agent_writes::Open;

// The lines of `text` from the one holding `first` to the one holding `last`, line feeds
// included.
std::string lines_between(std::string_view text, std::string_view first, std::string_view last) {
  size_t start = text.find(first);
  EXPECT_NE(start, std::string_view::npos) << first;
  start = text.rfind('\n', start) + 1;
  const size_t end = text.find('\n', text.find(last, start)) + 1;
  return std::string(text.substr(start, end - start));
}

// From `first` through the next ">" after `then`.
std::string through_tag(std::string_view text, std::string_view first, std::string_view then) {
  const size_t start = text.find(first);
  EXPECT_NE(start, std::string_view::npos) << first;
  const size_t end = text.find('>', text.find(then, start)) + 1;
  return std::string(text.substr(start, end - start));
}

struct Case {
  std::string_view name;
  Kind kind;
  // The edit, given the source of the first document of its kind.
  Replace (*edit)(std::string_view source);
};

const Case kCases[] = {
    {"two paragraphs joined", Kind::Doc,
     [](std::string_view s) {
       return Replace{through_tag(s, "here</p>", "<p"), " ", {}};
     }},
    {"paragraphs deleted", Kind::Doc,
     [](std::string_view s) {
       return Replace{lines_between(s, "first words", "more words"), "", {}};
     }},
    {"a paragraph added", Kind::Doc,
     [](std::string_view s) {
       const std::string line = lines_between(s, "more words", "more words");
       return Replace{line, line + "<p>added</p>\n", {}};
     }},
    {"an element deleted", Kind::Slides,
     [](std::string_view s) {
       return Replace{lines_between(s, "a box", "a box"), "", {}};
     }},
    {"a slide deleted", Kind::Slides,
     [](std::string_view s) {
       return Replace{lines_between(s, "<section", "</section>"), "", {}};
     }},
    {"an element and a slide added", Kind::Slides,
     [](std::string_view s) {
       const std::string line = lines_between(s, "a box", "a box");
       return Replace{
           line, line + "<p>added</p>\n</section>\n<section>\n<div>new slide</div>\n", {}};
     }},
    {"two slides swapped", Kind::Slides,
     [](std::string_view s) {
       const std::string first = lines_between(s, "<section", "</section>");
       const size_t second_at = s.find("<section", s.find("</section>"));
       const std::string second = lines_between(s.substr(second_at), "<section", "</section>");
       return Replace{first + second, second + first, {}};
     }},
    {"a sheet deleted", Kind::Sheet,
     [](std::string_view s) {
       return Replace{lines_between(s, "name=\"Sheet1\"", "</sheet>"), "", {}};
     }},
    {"a sheet added", Kind::Sheet,
     [](std::string_view) {
       return Replace{"</workbook>", "<sheet name=\"Added\">\n</sheet>\n</workbook>", {}};
     }},
};

TEST(SourceUndo, UndoAndRedoGiveBackTheSourceIdsIncluded) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Open open(agent_writes::first_document(c.kind));
    const std::string before = of(open.document);
    const Replace edit = c.edit(before);
    std::string fault;
    ASSERT_EQ(agent_writes::write(open, std::span(&edit, 1), fault), agent_writes::Written::kStep)
        << fault;
    const std::string after = of(open.document);
    ASSERT_NE(after, before);
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(*open.undo.undo());
      EXPECT_EQ(of(open.document), before);
      ASSERT_TRUE(*open.undo.redo());
      EXPECT_EQ(of(open.document), after);
    }
  }
}

TEST(SourceUndo, StoringIdsChangesNoSourceAndKeepsThePlan) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Document document = agent_writes::first_document(c.kind);
    const std::string before = of(document);
    const Replace edit = c.edit(before);
    auto planned = plan(document, std::span(&edit, 1));
    ASSERT_TRUE(planned.ok());
    const quom::VersionVector version = document.doc().oplog_vv();
    ASSERT_TRUE(pin_ids(document, *planned).ok());
    // Nothing of a deck or workbook is stored; of a text document only what the write deletes.
    if (c.kind != Kind::Doc) {
      EXPECT_NE(document.doc().oplog_vv(), version);
    }
    EXPECT_EQ(of(document), before);
    // A text document's plan still reads the body as it is (its read is not made again).
    if (c.kind == Kind::Doc) {
      EXPECT_EQ(planned->version, document.doc().oplog_vv());
    }
    ASSERT_TRUE(apply(document, *planned).ok());
    internal::commit_renewing(document.doc());
    const std::string after = of(document);
    EXPECT_NE(after, before);
    ASSERT_TRUE(pin_ids(document).ok());
    EXPECT_EQ(of(document), after);
    const quom::VersionVector pinned = document.doc().oplog_vv();
    ASSERT_TRUE(pin_ids(document).ok());
    EXPECT_EQ(document.doc().oplog_vv(), pinned);  // all stored: no change
  }
}

// The operations of the document's history since `since`.
size_t operations_since(const Document& document, const quom::VersionVector& since) {
  size_t n = 0;
  for (const quom::IdSpan& span : document.doc().oplog_vv().sub_vec(since)) {
    n += static_cast<size_t>(span.counter.end - span.counter.start);
  }
  return n;
}

// Every stored id is an operation that the history keeps, and that undo replays: a write on a
// long text document stores the ids of the paragraphs it deletes and makes, not of all.
TEST(SourceUndo, AWriteStoresTheIdsOfWhatItDeletesAndMakesOnly) {
  Open open(Document::new_(Kind::Doc));
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(root_text(open.document.doc(), "body")
                  .insert(0, lines, quom::richtext::PosType::kUnicode)
                  .ok());
  internal::commit_renewing(open.document.doc());
  const struct {
    std::string_view name;
    Replace (*edit)(std::string_view source);
    size_t most;  // operations stored and made, the write's text included
  } cases[] = {
      {"a paragraph added",
       [](std::string_view) {
         return Replace{"line 299</p>", "line 299</p>\n<p>added</p>", {}};
       },
       8},
      {"two paragraphs joined",
       [](std::string_view s) {
         return Replace{through_tag(s, "line 7</p>", "<p"), "line 7 ", {}};
       },
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = of(open.document);
    const quom::VersionVector version = open.document.doc().oplog_vv();
    const Replace edit = c.edit(before);
    std::string fault;
    ASSERT_EQ(agent_writes::write(open, std::span(&edit, 1), fault), agent_writes::Written::kStep)
        << fault;
    EXPECT_LE(operations_since(open.document, version), c.most);
    const std::string after = of(open.document);
    ASSERT_TRUE(*open.undo.undo());
    EXPECT_EQ(of(open.document), before);
    ASSERT_TRUE(*open.undo.redo());
    EXPECT_EQ(of(open.document), after);
  }
}

// A heading split in two moves its style to the new line end; the second half is then deleted
// (its id stored first, outside the undo steps) and both writes undone in turn: the heading comes
// back whole under the id it had, which the second undo must not clear while restoring the style.
TEST(SourceUndo, UndoingASplitAfterUndoingADeletionKeepsTheStoredId) {
  Open open(agent_writes::first_document(Kind::Doc));
  const std::string first = of(open.document);
  std::string fault;
  auto write = [&](std::string find, std::string replace) {
    const Replace edit{std::move(find), std::move(replace), {}};
    EXPECT_EQ(agent_writes::write(open, std::span(&edit, 1), fault), agent_writes::Written::kStep)
        << fault;
  };
  write("of </span>", "</span></p>\n<p>");  // "Title of it" becomes "Title " and "it"
  const std::string split = of(open.document);
  write(lines_between(split, ">it</p>", ">it</p>"), "");
  ASSERT_TRUE(*open.undo.undo());
  EXPECT_EQ(of(open.document), split);
  ASSERT_TRUE(*open.undo.undo());
  EXPECT_EQ(of(open.document), first);
  ASSERT_TRUE(*open.undo.redo());
  EXPECT_EQ(of(open.document), split);
}

// A write that leaves a paragraph's line end in place but gives the paragraph another id, or
// gives the line end to another paragraph, and then one that deletes that line end: undoing both
// brings back the id the paragraph had before the first, though that id derived from the line end
// the second deleted (the undo makes it anew).
TEST(SourceUndo, UndoingAnIdChangedAndThenItsLineEndDeletedGivesBackTheFirstId) {
  const struct {
    std::string_view name;
    // The two writes, each given the source as it is then.
    Replace (*first)(std::string_view source);
    Replace (*second)(std::string_view source);
  } cases[] = {
      {"an id changed",
       [](std::string_view) {
         return Replace{"id=\"p1a2b-e\"", "id=\"renamed\"", {}};
       },
       [](std::string_view s) {
         return Replace{lines_between(s, "renamed", "renamed"), "", {}};
       }},
      {"a paragraph written over with an id",
       [](std::string_view s) {
         return Replace{
             lines_between(s, "more words", "more words"), "<p id=\"fresh\">x</p>\n", {}};
       },
       [](std::string_view s) {
         return Replace{lines_between(s, "fresh", "fresh"), "", {}};
       }},
      {"a line end kept for another paragraph",
       // The heading and "and more words" deleted: "The first words here" then ends on the line
       // end "and more words" had, as the text's equal end runs from there.
       [](std::string_view s) {
         return Replace{lines_between(s, "Titl", "more words"),
                        lines_between(s, "first words", "first words"),
                        {}};
       },
       [](std::string_view s) {
         return Replace{lines_between(s, "first words", "first words"), "", {}};
       }},
      {"a heading made as the paragraph after it goes",
       // Undoing the first takes the heading's style and the last paragraph's id off together,
       // which must not clear the id the second stored on "and more words".
       [](std::string_view s) {
         return Replace{lines_between(s, "more words", "end</p>"),
                        "<p id=\"p1a2b-32\" style=\"h2\">headingand more words</p>\n"
                        "<p id=\"p1a2b-33\"></p>\n",
                        {}};
       },
       [](std::string_view s) {
         return Replace{lines_between(s, "heading", "heading"), "", {}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open open(agent_writes::first_document(Kind::Doc));
    std::vector<std::string> sources{of(open.document)};
    for (auto edit_of : {c.first, c.second}) {
      const Replace edit = edit_of(sources.back());
      std::string fault;
      ASSERT_EQ(agent_writes::write(open, std::span(&edit, 1), fault), agent_writes::Written::kStep)
          << fault;
      sources.push_back(of(open.document));
    }
    for (size_t back = 2; back-- > 0;) {
      ASSERT_TRUE(*open.undo.undo());
      EXPECT_EQ(of(open.document), sources[back]);
    }
    for (size_t on = 1; on <= 2; ++on) {
      ASSERT_TRUE(*open.undo.redo());
      EXPECT_EQ(of(open.document), sources[on]);
    }
  }
}

// A write that gives a paragraph the derived id of another, here one it writes without an id: a
// read gives no paragraph another's derived id, so the paragraph shows its own, and the write
// makes an undo step only when that is not the id it showed already.
TEST(SourceUndo, AWrittenIdThatIsAnothersDerivedIdLeavesTheParagraphItsOwn) {
  const struct {
    std::string_view name;
    std::string_view stored;  // an id "end" is given first, in a write of its own; or none
    agent_writes::Written written;
  } cases[] = {
      {"its derived id shown", "", agent_writes::Written::kNothing},
      {"a stored id shown", "renamed", agent_writes::Written::kStep},
  };
  for (const auto& c : cases) {
    for (const bool keeps : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keeps ? ", from what was kept" : ""));
      Open open(agent_writes::first_document(Kind::Doc));
      open.keeps = keeps;
      const std::string first = of(open.document);
      std::string fault;
      std::string id = "p1a2b-2";
      if (!c.stored.empty()) {
        const Replace edit{"id=\"" + id + "\"", "id=\"" + std::string(c.stored) + "\"", {}};
        ASSERT_EQ(agent_writes::write(open, std::span(&edit, 1), fault),
                  agent_writes::Written::kStep)
            << fault;
        id = c.stored;
      }
      const std::string before = of(open.document);
      const Replace edit{"<p id=\"p1a2b-33\"></p>\n<p id=\"" + id + "\">end</p>",
                         "<p/>\n<p id=\"p1a2b-33\">end</p>",
                         {}};
      EXPECT_EQ(agent_writes::write(open, std::span(&edit, 1), fault), c.written) << fault;
      EXPECT_EQ(fault, "");
      EXPECT_EQ(of(open.document), first);
      if (c.written == agent_writes::Written::kStep) {
        ASSERT_TRUE(*open.undo.undo());
        EXPECT_EQ(of(open.document), before);
        ASSERT_TRUE(*open.undo.undo());
        EXPECT_EQ(of(open.document), first);
      }
      EXPECT_FALSE(*open.undo.undo());
    }
  }
}

// Random scripts of writes, undos and redos on each kind: every undo gives back the exact source
// before its write, every redo the exact source after it, and every state saves and loads back.
TEST(SourceUndo, RandomScriptsGiveBackTheirSources) {
  std::mt19937 rng(140);
  for (Kind kind : {Kind::Doc, Kind::Slides, Kind::Sheet}) {
    SCOPED_TRACE(kind.name());
    for (int round = 0; round < 20; ++round) {
      std::string bytes(600, '\0');
      for (char& b : bytes) b = static_cast<char>(rng());
      Open open(agent_writes::first_document(kind));
      agent_writes::Script script(bytes);
      EXPECT_EQ(agent_writes::run(open, script, 40), "") << "round " << round;
    }
  }
}

}  // namespace source_undo_test_local
}  // namespace
}  // namespace tessavant::engine::source
