// Two replicas of one deck editing at once, and a remote editor's odd entries.
#include <gtest/gtest.h>

#include "engine/deck.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::deck {
namespace {
namespace deck_sync_test_local {

using quom::api::QuomMap;
using quom::api::QuomMovableList;

// What a reading shows, without the handles (which name one replica each).
struct PlainElement {
  std::string id, tag;
  Attributes attributes;
  std::optional<Frame> frame;
  std::string html;
  friend bool operator==(const PlainElement&, const PlainElement&) = default;
};
struct PlainSlide {
  std::string id;
  Attributes attributes;
  std::vector<PlainElement> elements;
  friend bool operator==(const PlainSlide&, const PlainSlide&) = default;
};

QuomMovableList slides_of(const quom::QuomDoc& doc) {
  return QuomMovableList(*doc.try_get_movable_list("slides"));
}

std::vector<PlainSlide> plain_read(const quom::QuomDoc& doc) {
  std::vector<PlainSlide> out;
  for (const Slide& s : read(slides_of(doc))) {
    PlainSlide& p = out.emplace_back(PlainSlide{s.id, s.attributes, {}});
    for (const Element& e : s.elements) {
      p.elements.push_back({e.id, e.tag, e.attributes, e.frame, e.text.to_string()});
    }
  }
  return out;
}

void commit(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

// Each replica takes the changes the other lacks.
void exchange(const quom::QuomDoc& a, const quom::QuomDoc& b) {
  commit(a);
  commit(b);
  auto to_b = a.export_(quom::ExportMode::Updates{b.oplog_vv()});
  auto to_a = b.export_(quom::ExportMode::Updates{a.oplog_vv()});
  ASSERT_TRUE(to_b.ok() && to_a.ok());
  ASSERT_TRUE(b.import_with_history_mode(*to_b, quom::InternalString(), false).ok());
  ASSERT_TRUE(a.import_with_history_mode(*to_a, quom::InternalString(), false).ok());
}

quom::MapHandler attributes_map(const QuomMap& map) {
  return *map.handler().get_("attributes")->as_handler()->get_if<quom::MapHandler>();
}

TEST(DeckSync, ConcurrentEditsMergeAndOddEntriesReadAlike) {
  quom::QuomDoc a;
  a.start_auto_commit();
  ASSERT_TRUE(insert_slide(slides_of(a), 0, SlideLayout::Title).ok());
  commit(a);
  quom::QuomDoc b = a.fork().value();
  ASSERT_EQ(plain_read(a), plain_read(b));

  // One replica inserts a slide and moves the title; the other styles the same title.
  const Frame moved{100, 100, 500, 200.25f};
  ASSERT_TRUE(insert_slide(slides_of(a), 1, SlideLayout::Blank).ok());
  ASSERT_TRUE(store_frame(read(slides_of(a))[0].elements[0].map, moved).ok());
  ASSERT_TRUE(set_attribute(read(slides_of(b))[0].elements[0].map, "class", "hero").ok());
  exchange(a, b);

  std::vector<PlainSlide> merged = plain_read(a);
  EXPECT_EQ(plain_read(b), merged);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_TRUE(merged[1].elements.empty());
  const PlainElement& title = merged[0].elements[0];
  EXPECT_EQ(title.frame, (Frame{100, 100, 500, 200.25f}));
  EXPECT_EQ(title.attributes,
            (Attributes{{"class", "hero"}, {"data-anchor", "bottom"}, {"data-role", "title"}}));

  // A remote editor writes entries no operation here makes, straight into the maps.
  std::vector<Slide> deck = read(slides_of(b));
  const QuomMap& title_map = deck[0].elements[0].map;
  const QuomMap& subtitle_map = deck[0].elements[1].map;
  ASSERT_TRUE(title_map.insert("tag", "DIV onclick=x").ok());
  ASSERT_TRUE(subtitle_map.insert("id", "1x").ok());
  ASSERT_TRUE(subtitle_map.insert("w", 1e300).ok());
  ASSERT_TRUE(attributes_map(title_map).insert("a b", "c").ok());
  ASSERT_TRUE(deck[1].map.insert("id", "s2").ok());
  exchange(a, b);

  for (const quom::QuomDoc* doc : {&a, &b}) {
    std::vector<PlainSlide> odd = plain_read(*doc);
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[1].id, "s2");
    const PlainElement& t = odd[0].elements[0];
    EXPECT_EQ(t.tag, "div");
    EXPECT_EQ(t.attributes, title.attributes);
    const PlainElement& s = odd[0].elements[1];
    EXPECT_EQ(s.id, creation_id(subtitle_map.id()));
    EXPECT_EQ(s.frame, std::nullopt);
  }
  EXPECT_EQ(plain_read(a), plain_read(b));
}

}  // namespace deck_sync_test_local
}  // namespace
}  // namespace tessavant::engine::deck
