#include "quom-internal/event/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {

using Chunk = delta::ListDeltaValue<ValueOrHandler>;

ListDiff list_diff(size_t retain, std::vector<int> inserted, size_t deleted) {
  std::vector<ValueOrHandler> values;
  for (int v : inserted) values.emplace_back(QuomValue(v));
  ListDiff d;
  d.push_retain(retain);
  if (!values.empty()) d.push_insert(Chunk(values));
  d.push_delete(deleted);
  return d;
}

MapDiff map_diff(std::string_view key, int value, Lamport lamport) {
  MapDiff d;
  d.updated.emplace(key, ResolvedMapValue<ValueOrHandler>{QuomValue(value), IdLp{1, lamport}});
  return d;
}

TEST(Diff, IsEmptyByKind) {
  struct Case {
    std::string_view name;
    Diff diff;
    bool empty;
  };
  TreeDiff tree;
  tree.diff.push_back({TreeID{1, 0}, TreeExternalDiff::Delete{TreeParentId::Root{}, 0}});
  TextDiff text_delete;
  text_delete.push_delete(2);
  const Case kCases[] = {
      {"empty list", ListDiff(), true},
      {"list that only deletes", list_diff(0, {}, 2), false},
      {"list that retains", list_diff(3, {}, 0), false},
      {"empty text", TextDiff(), true},
      {"text that only deletes", text_delete, false},
      {"empty map", MapDiff(), true},
      {"map", map_diff("k", 1, 1), false},
      {"empty tree", TreeDiff(), true},
      {"tree", tree, false},
      {"unknown", UnknownDiff(), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.diff.is_empty(), c.empty);
  }
}

TEST(Diff, ComposeKeepsTheKindAndRefusesAnother) {
  TextDiff typed;
  typed.push_insert(TextDeltaValue(StringSlice::owned("abc")));
  TextDiff erased;
  erased.push_retain(1).push_delete(1);
  Diff text = typed;
  ASSERT_TRUE(text.compose(erased));
  std::string inserted;
  for (const auto& item : *text.as_text()) inserted += item.as_replace()->value.text().bytes();
  EXPECT_EQ(inserted, "ac");
  EXPECT_EQ(text.as_text()->delta_len(), 2u);
  Diff list = list_diff(1, {5}, 0);
  ASSERT_TRUE(list.compose(list_diff(0, {4}, 1)));  // [4] replaces the retained first element
  EXPECT_EQ(state_test::apply_list_diff(QuomList{10, 11}, *list.as_list()), (QuomList{4, 5, 11}));

  Diff map = map_diff("k", 1, 2);
  ASSERT_TRUE(map.compose(map_diff("k", 2, 3)));
  ASSERT_TRUE(map.compose(map_diff("j", 3, 1)));
  EXPECT_EQ(*map.as_map()->updated.at("k").value, ValueOrHandler(QuomValue(2)));
  EXPECT_EQ(map.as_map()->updated.size(), 2u);

  EXPECT_FALSE(map.compose(list_diff(0, {1}, 0)));
  EXPECT_EQ(map.as_map()->updated.size(), 2u);
}

TEST(KeptChange, AnEmptyDiffIsTheNoChangeMark) {
  EXPECT_TRUE(KeptChange::from_diff(ListDiff()).is_no_change());
  KeptChange kept = KeptChange::from_diff(map_diff("k", 1, 1));
  ASSERT_FALSE(kept.is_no_change());
  EXPECT_NE(kept.diff->as_map(), nullptr);
}

TEST(InternalDocDiff, IntoOwnedCopiesTheBorrowedParts) {
  std::vector<InternalContainerDiff> records;
  records.push_back(InternalContainerDiff{ContainerIdx::from_u32(3), true,
                                          DiffVariant(InternalDiff(MapDelta())), DiffMode::kImport,
                                          KeptChange::no_change()});
  const Frontiers version(ID{1, 4});
  InternalDocDiff borrowed{InternalString("o"), EventTriggerKind::kImport,
                           MaybeOwned<std::vector<InternalContainerDiff>>::borrowed(records),
                           MaybeOwned<Frontiers>::borrowed(version)};
  EXPECT_FALSE(borrowed.diff.is_owned());
  InternalDocDiff owned = borrowed.into_owned();
  records.clear();
  ASSERT_TRUE(owned.diff.is_owned());
  ASSERT_TRUE(owned.new_version.is_owned());
  ASSERT_EQ(owned.diff.get().size(), 1u);
  const InternalContainerDiff& r = owned.diff.get()[0];
  EXPECT_EQ(r.idx, ContainerIdx::from_u32(3));
  EXPECT_NE(r.diff.as_internal(), nullptr);
  EXPECT_EQ(r.diff.as_external(), nullptr);
  EXPECT_TRUE(r.kept_change->is_no_change());
  EXPECT_EQ(owned.new_version.get(), version);
  EXPECT_EQ(owned.origin, InternalString("o"));
}

}  // namespace
}  // namespace quom
