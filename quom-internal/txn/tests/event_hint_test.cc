#include "quom-internal/txn/event_hint.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace event_hint_test_local {

StyleMeta styles(std::string_view key, Lamport lamport, PeerID peer, QuomValue value) {
  StyleMeta meta;
  meta.map.emplace(InternalString(key), StyleMetaItem{lamport, peer, std::move(value)});
  return meta;
}

EventHint text(uint32_t pos, uint32_t len, StyleMeta meta = {}) {
  return EventHint::InsertText{pos, len, len, std::move(meta)};
}
EventHint del_text(int64_t pos, int64_t signed_len) {
  return EventHint::DeleteText{DeleteSpan{pos, signed_len}, DeleteSpan{pos, signed_len}.len()};
}
EventHint list(uint32_t len, uint64_t pos) {
  return EventHint::InsertList{len, pos};
}
EventHint del_list(int64_t pos, int64_t signed_len) {
  return EventHint::DeleteList{DeleteSpan{pos, signed_len}};
}

TEST(EventHint, KindsFollowTheTagTable) {
  const std::vector<std::pair<EventHint, uint8_t>> cases = {
      {EventHint::Mark{0, 1, Style{InternalString("bold"), QuomValue(true)}}, 0},
      {text(0, 1), 1},
      {del_text(0, 1), 2},
      {list(1, 0), 3},
      {EventHint::SetList{0, QuomValue(1)}, 4},
      {EventHint::Move{QuomValue(1), 0, 1}, 5},
      {del_list(0, 1), 6},
      {EventHint::Map{InternalString("k"), std::nullopt}, 7},
      {EventHint::Tree{}, 8},
      {EventHint::MarkEnd{}, 9},
  };
  for (const auto& [hint, tag] : cases) {
    EXPECT_EQ(static_cast<uint8_t>(hint.kind()), tag);
  }
}

TEST(EventHint, AtomLengthsPairHintsWithOps) {
  EXPECT_EQ(text(3, 4).atom_len(), 4u);
  EXPECT_EQ(EventHint(EventHint::InsertText{0, 2, 5, {}}).atom_len(), 5u);  // unicode, not event
  EXPECT_EQ(del_text(4, -3).atom_len(), 3u);
  EXPECT_EQ(list(6, 0).atom_len(), 6u);
  EXPECT_EQ(del_list(9, -4).atom_len(), 4u);
  EXPECT_EQ(EventHint(EventHint::Map{InternalString("k"), QuomValue(1)}).atom_len(), 1u);
  EXPECT_EQ(EventHint(EventHint::MarkEnd{}).atom_len(), 1u);
}

TEST(EventHint, MergesOnlyContinuingEditsOfOneKind) {
  const StyleMeta bold = styles("bold", 1, 2, QuomValue(true));
  struct Case {
    std::string_view name;
    EventHint a;
    EventHint b;
    bool merges;
  };
  const std::vector<Case> cases = {
      {"typing on", text(0, 3), text(3, 1), true},
      {"typing elsewhere", text(0, 3), text(2, 1), false},
      {"typing with the same styles", text(0, 1, bold), text(1, 1, bold), true},
      {"typing with another style", text(0, 1), text(1, 1, bold), false},
      {"a style of another lamport", text(0, 1, bold),
       text(1, 1, styles("bold", 2, 2, QuomValue(true))), false},
      {"a style of another value", text(0, 1, bold),
       text(1, 1, styles("bold", 1, 2, QuomValue(false))), false},
      {"a position sum that wraps", EventHint::InsertText{4294967295u, 2, 2, {}}, text(1, 1), true},
      {"list inserts on", list(2, 5), list(1, 7), true},
      {"list inserts elsewhere", list(2, 5), list(1, 6), false},
      {"backspace", del_text(4, 1), del_text(3, 1), true},
      {"delete", del_text(5, 1), del_text(5, 1), true},
      {"backspace on a run", del_text(4, -2), del_text(2, 1), true},
      {"delete elsewhere", del_text(4, -2), del_text(4, 1), false},
      {"list deletes", del_list(5, 2), del_list(5, 3), true},
      {"list deletes of two directions", del_list(5, 2), del_list(5, -3), false},
      {"text delete after a list delete", del_list(5, 1), del_text(5, 1), false},
      {"insert after delete", del_text(5, 1), text(5, 1), false},
      {"map sets", EventHint::Map{InternalString("k"), QuomValue(1)},
       EventHint::Map{InternalString("k"), QuomValue(2)}, false},
      {"marks", EventHint::MarkEnd{}, EventHint::MarkEnd{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.can_merge(c.b), c.merges);
  }
}

TEST(EventHint, MergeRightGrowsTheEarlierHint) {
  EventHint typed = text(2, 1, styles("bold", 1, 2, QuomValue(true)));
  typed.merge_right(EventHint::InsertText{3, 2, 4, styles("bold", 1, 2, QuomValue(true))});
  const auto* t = typed.get_if<EventHint::InsertText>();
  EXPECT_EQ(t->pos, 2u);
  EXPECT_EQ(t->event_len, 3u);
  EXPECT_EQ(t->unicode_len, 5u);
  EXPECT_EQ(t->styles.map.size(), 1u);

  EventHint items = list(2, 5);
  items.merge_right(list(3, 7));
  EXPECT_EQ(items.get_if<EventHint::InsertList>()->len, 5u);
  EXPECT_EQ(items.get_if<EventHint::InsertList>()->pos, 5u);

  EventHint back = del_text(4, 1);
  back.merge_right(del_text(3, 1));
  back.merge_right(del_text(2, 1));
  EXPECT_EQ(back.get_if<EventHint::DeleteText>()->span, (DeleteSpan{4, -3}));
  EXPECT_EQ(back.get_if<EventHint::DeleteText>()->unicode_len, 3u);

  EventHint fwd = del_list(5, 1);
  fwd.merge_right(del_list(5, 1));
  fwd.merge_right(del_list(5, 4));
  EXPECT_EQ(fwd.get_if<EventHint::DeleteList>()->span, (DeleteSpan{5, 6}));
}

void merge_two_map_hints() {
  EventHint map = EventHint::Map{InternalString("k"), QuomValue(1)};
  map.merge_right(EventHint::Map{InternalString("k"), QuomValue(2)});
}

TEST(EventHintDeathTest, MergingKindsThatNeverMergeStops) {
  EXPECT_DEATH(merge_two_map_hints(), "internal error: entered unreachable code");
}

}  // namespace event_hint_test_local
}  // namespace
}  // namespace quom
