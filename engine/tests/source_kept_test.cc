// Agent writes of a text document that start from what the last write kept (source::Kept), as the
// host makes them, against writes that read the body afresh: random scripts of writes, undos,
// redos, refused writes and editors' changes run on both in step give the same source, history and
// undo state after every step, as writes that compare every paragraph do, and what is kept is
// what a fresh read gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/flow.h"
#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "engine/source_edit.h"
#include "fuzz/agent_writes.h"
#include "quom-internal/encoding/export_mode.h"

namespace tessavant::engine::source {
namespace {
namespace source_kept_test_local {

using agent_writes::Open;
using agent_writes::Script;
using quom::richtext::PosType;

// The small first document and forty paragraphs more, some bold, linked or headings, so that
// writes touch a few paragraphs among many.
Document many_paragraphs() {
  Document document = agent_writes::first_document(Kind::Doc);
  const quom::TextHandler body = root_text(document.doc(), "body");
  auto made = [](const auto& r) { ASSERT_TRUE(r.ok()); };
  for (uint64_t i = 0; i < 40; ++i) {
    const uint64_t at = body.len_unicode();
    const std::string line = "\nline " + std::to_string(i) + " of words";
    made(body.insert(at, line, PosType::kUnicode));
    if (i % 3 == 0) made(body.mark(at + 1, at + 5, "bold", true));
    if (i % 7 == 0) made(body.mark(at + 6, at + 8, "link", "https://example.org/?a=1&b=2"));
    if (i % 5 == 0) made(body.mark(at, at + 1, "style", "h2"));
  }
  internal::commit_renewing(document.doc());
  return document;
}

// One step of a script: a write (its edits from the script), an undo, a redo, or an editor's
// change of the body committed outside the undo steps (after which nothing kept may be used).
void step(Open& open, Script& script) {
  const uint8_t op = script.byte() % 16;
  if (op == 10 || op == 11) {
    ASSERT_TRUE(open.undo.undo().ok());
    return;
  }
  if (op == 12) {
    ASSERT_TRUE(open.undo.redo().ok());
    return;
  }
  if (op == 13) {
    const quom::TextHandler body = root_text(open.document.doc(), "body");
    const uint64_t at = script.below(body.len_unicode() + 1);
    ASSERT_TRUE(body.insert(at, "typed", PosType::kUnicode).ok());
    internal::commit_renewing(open.document.doc());
    return;
  }
  std::string edited;
  const std::vector<Replace> edits =
      agent_writes::edits_from(Kind::Doc, of(open.document), script, op >= 14, &edited);
  std::string fault;
  const agent_writes::Written written = agent_writes::write(open, edits, fault);
  ASSERT_EQ(fault, "");
  if (written == agent_writes::Written::kRefused) return;
  // The body holds the paragraphs of the edited text: their runs, marks and blocks.
  auto root = xml::parse(edited);
  ASSERT_TRUE(root.ok()) << edited;
  auto wanted = xml::document_of(*root);
  ASSERT_TRUE(wanted.ok()) << edited;
  const flow::Body body = flow::read(root_text(open.document.doc(), "body"));
  ASSERT_EQ(body.paragraphs.size(), wanted->size()) << edited;
  for (size_t i = 0; i < wanted->size(); ++i) {
    const xml::Written got = xml::written_of(body.paragraphs[i]);
    const xml::Written& w = (*wanted)[i];
    ASSERT_TRUE(got.runs == w.runs && got.marks == w.marks && got.block == w.block)
        << "paragraph " << i << " of\n"
        << edited;
  }
}

std::vector<uint8_t> history(const Document& document) {
  auto bytes = document.doc().export_(quom::ExportMode::Updates{quom::VersionVector{}});
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::vector<uint8_t>{};
}

TEST(SourceKept, WritesFromWhatWasKeptMatchWritesFromAFreshRead) {
  std::mt19937 rng(144);
  size_t used = 0;       // steps whose write could start from what was kept
  size_t unchanged = 0;  // steps that changed nothing: mostly refused writes
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::string bytes(1500, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    Open fresh(many_paragraphs());
    Open keeping(many_paragraphs());
    keeping.keeps = true;
    Open whole(many_paragraphs());
    whole.whole = true;
    Script a(bytes);
    Script b(bytes);
    Script c(bytes);
    for (int n = 0; n < 40 && !a.done(); ++n) {
      SCOPED_TRACE(n);
      used += !keeping.kept.version.empty() &&
              keeping.kept.version == keeping.document.doc().oplog_vv();
      const quom::VersionVector version = whole.document.doc().oplog_vv();
      step(fresh, a);
      step(keeping, b);
      step(whole, c);
      if (HasFatalFailure()) return;
      unchanged += whole.document.doc().oplog_vv() == version;
      const std::string source = of(fresh.document);
      ASSERT_EQ(of(keeping.document), source);
      ASSERT_EQ(keeping.document.doc().oplog_vv(), fresh.document.doc().oplog_vv());
      ASSERT_EQ(history(keeping.document), history(fresh.document));
      // The paragraphs a write did not change are left out of its work, and no operation differs.
      ASSERT_EQ(history(whole.document), history(fresh.document));
      ASSERT_EQ(keeping.undo.can_undo(), fresh.undo.can_undo());
      ASSERT_EQ(keeping.undo.can_redo(), fresh.undo.can_redo());
      const Kept& kept = keeping.kept;
      if (kept.version.empty() || kept.version != keeping.document.doc().oplog_vv()) continue;
      const flow::Body body = flow::read(root_text(keeping.document.doc(), "body"));
      ASSERT_EQ(kept.body, body);
      const xml::Lines lines = xml::Lines::of(body.paragraphs, keeping.document.original());
      ASSERT_EQ(kept.lines.text, source);
      ASSERT_EQ(kept.lines.elements.size(), lines.elements.size());
      for (size_t i = 0; i < lines.elements.size(); ++i) {
        ASSERT_EQ(kept.lines.elements[i].start, lines.elements[i].start) << i;
        ASSERT_EQ(kept.lines.elements[i].end, lines.elements[i].end) << i;
        ASSERT_EQ(kept.lines.elements[i].with_id, lines.elements[i].with_id) << i;
      }
    }
  }
  // The scripts exercise the kept road, not only the fresh one.
  EXPECT_GT(used, 100u);
  EXPECT_GT(unchanged, 100u);
}

}  // namespace source_kept_test_local
}  // namespace
}  // namespace tessavant::engine::source
