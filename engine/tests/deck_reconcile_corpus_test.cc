// The reconcile on real decks: each written into a fresh deck writes back as the same bytes, and an
// agent-style edit on one replica merges with another replica's concurrent typing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "engine/deck.h"
#include "engine/deck_reconcile.h"
#include "engine/tests/corpus.h"
#include "engine/tests/deck_reconcile_support.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"

namespace tessavant::engine::html {
namespace {
namespace deck_reconcile_corpus_test_local {

using namespace deck_reconcile_support;

constexpr std::string_view kDecks[] = {"talk.vslides", "report.vslides", "office-export.vslides"};

// The corpus file without the line feed the file adds after the source.
std::string corpus_source(std::string_view name) {
  std::string text = corpus::file(name);
  EXPECT_TRUE(text.ends_with("\n")) << name;
  if (!text.empty()) text.pop_back();
  return text;
}

void exchange(const quom::QuomDoc& a, const quom::QuomDoc& b) {
  commit(a);
  commit(b);
  auto to_b = a.export_(quom::ExportMode::Updates{b.oplog_vv()});
  auto to_a = b.export_(quom::ExportMode::Updates{a.oplog_vv()});
  ASSERT_TRUE(to_b.ok() && to_a.ok());
  ASSERT_TRUE(b.import_with_history_mode(*to_b, quom::InternalString(), false).ok());
  ASSERT_TRUE(a.import_with_history_mode(*to_a, quom::InternalString(), false).ok());
}

TEST(DeckReconcileCorpus, FreshDecksWriteTheSameBytes) {
  for (std::string_view name : kDecks) {
    SCOPED_TRACE(name);
    const std::string text = corpus_source(name);
    const Source source = parsed(text);
    quom::QuomDoc doc;
    doc.start_auto_commit();
    reconciled(doc, source);
    EXPECT_EQ(of(doc, source.original), text);

    quom::QuomDoc replica;
    ASSERT_TRUE(replica
                    .import_with_history_mode(doc.export_(quom::ExportMode::Snapshot{}).value(),
                                              quom::InternalString(), false)
                    .ok());
    EXPECT_EQ(of(replica, source.original), text);
  }
}

// The first word of letters in `html` after `after` (or anywhere): its byte place and length.
std::pair<size_t, size_t> word_in(std::string_view html, std::string_view after) {
  size_t at = html.find(after);
  at = at == std::string_view::npos ? 0 : at + after.size();
  while (at < html.size() && !std::isalpha(static_cast<unsigned char>(html[at]))) ++at;
  size_t end = at;
  while (end < html.size() && std::isalpha(static_cast<unsigned char>(html[end]))) ++end;
  return {at, end - at};
}

TEST(DeckReconcileCorpus, AgentEditMergesWithConcurrentTyping) {
  for (std::string_view name : kDecks) {
    SCOPED_TRACE(name);
    quom::QuomDoc a;
    a.start_auto_commit();
    reconciled(a, parsed(corpus_source(name)));
    quom::QuomDoc b = a.fork().value();

    // The agent's edit: the first three slides reversed (two when there are only two), one word
    // of a bullet in capitals, one element moved right.
    Source source = parsed(of(a, std::nullopt));
    ASSERT_GE(source.slides.size(), 2u);
    const size_t reversed = std::min<size_t>(3, source.slides.size());
    std::reverse(source.slides.begin(), source.slides.begin() + reversed);
    SourceElement* bullet = nullptr;
    SourceElement* moved = nullptr;
    for (SourceSlide& slide : source.slides) {
      for (SourceElement& element : slide.elements) {
        const bool has_word = word_in(element.html, "").second > 0;
        if (bullet == nullptr && has_word && element.html.find("<li>") != std::string::npos) {
          bullet = &element;
        } else if (moved == nullptr && element.frame && element.id) {
          moved = &element;
        }
      }
    }
    ASSERT_NE(bullet, nullptr);
    ASSERT_NE(moved, nullptr);
    const auto [at, length] = word_in(bullet->html, "<li>");
    ASSERT_GT(length, 0u);
    const std::string word = bullet->html.substr(at, length);
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, word) << "a word already in capitals";
    bullet->html.replace(at, length, upper);
    moved->frame->left += 12;
    moved->frame->right += 12;

    // Replica B types into an element the agent leaves alone.
    const std::vector<deck::Slide> deck_b = deck::read(slides_of(b));
    const deck::Element* typed = nullptr;
    for (const deck::Slide& slide : deck_b) {
      for (const deck::Element& element : slide.elements) {
        if (typed == nullptr && element.id != *bullet->id && element.id != *moved->id &&
            !element.text.to_string().empty()) {
          typed = &element;
        }
      }
    }
    ASSERT_NE(typed, nullptr);
    const std::string typed_before = typed->text.to_string();
    ASSERT_TRUE(
        typed->text.handler().insert(0, "NOTE ", quom::TextHandler::PosType::kUnicode).ok());

    Recorder events(a);
    reconciled(a, source);
    const Changes& c = events.changes();
    EXPECT_EQ(c.moves, reversed - 1);
    EXPECT_EQ(c.inserts, 0u);
    EXPECT_EQ(c.deletes, 0u);
    EXPECT_EQ(c.texts.size(), 1u);
    EXPECT_GT(c.text_inserted, 0u);
    EXPECT_LE(c.text_inserted, length);
    EXPECT_EQ(c.text_deleted, c.text_inserted);
    EXPECT_EQ(c.maps.size(), 1u);
    for (const std::string& key : c.map_keys) {
      EXPECT_TRUE(key == "x" || key == "y" || key == "w" || key == "h") << key;
    }
    const Source wanted = parsed(of(a, std::nullopt));

    exchange(a, b);
    const std::string merged = of(a, std::nullopt);
    EXPECT_EQ(of(b, std::nullopt), merged);
    const Source both = parsed(merged);
    ASSERT_EQ(both.slides.size(), wanted.slides.size());
    for (size_t i = 0; i < both.slides.size(); ++i)
      EXPECT_EQ(both.slides[i].id, wanted.slides[i].id);
    EXPECT_NE(merged.find(bullet->html), std::string::npos);
    EXPECT_NE(merged.find("NOTE " + typed_before), std::string::npos);
  }
}

}  // namespace deck_reconcile_corpus_test_local
}  // namespace
}  // namespace tessavant::engine::html
