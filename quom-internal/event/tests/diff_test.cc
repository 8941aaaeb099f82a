#include "quom-internal/event/diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quom-internal/event/doc_diff.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/state/tests/richtext_test_model.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace diff_test_local {

using Chunk = delta::ListDeltaValue<ValueOrHandler>;
using delta::ListDeltaMeta;

ListDiff list_diff(size_t retain, std::vector<int> inserted, size_t deleted) {
  std::vector<ValueOrHandler> values;
  for (int v : inserted) values.emplace_back(QuomValue(v));
  ListDiff d;
  d.push_retain(retain);
  if (!values.empty()) d.push_insert(Chunk(values));
  d.push_delete(deleted);
  return d;
}

using Item = TextDiff::Item;

Item ins(std::string_view text) {
  return Item::replace(TextDeltaValue(StringSlice::owned(std::string(text))));
}
Item ret(size_t n, delta::TextMeta attr = {}) {
  return Item::retain(n, std::move(attr));
}
Item del(size_t n) {
  return Item::deletion(n);
}
// A text diff of these items, pushed with the normalising pushes.
TextDiff text_diff(std::vector<Item> items) {
  TextDiff d;
  for (Item& item : items) {
    if (const auto* r = item.as_retain()) {
      d.push_retain(r->len, r->attr);
    } else {
      const auto* p = item.as_replace();
      d.push_insert(p->value, p->attr);
      d.push_delete(p->del);
    }
  }
  return d;
}
const delta::TextMeta kBold{QuomMap{{"bold", QuomValue(true)}}};

std::string text_of(const TextDiff& d) {
  std::string out;
  for (const auto& item : d) {
    if (const auto* r = item.as_replace()) out += r->value.text().bytes();
  }
  return out;
}

// `base` changed by a text diff of plain characters.
std::string applied(const std::string& base, const TextDiff& d) {
  state_test::StyledText styled;
  for (char ch : base) styled.push_back({std::string(1, ch), {}});
  std::string out;
  for (const state_test::StyledChar& c : state_test::apply_text_diff(styled, d)) out += c.ch;
  return out;
}

constexpr TreeID A{1, 1};
constexpr TreeID B{1, 2};
constexpr TreeID C{1, 3};
const TreeExternalDiff kCreate =
    TreeExternalDiff::Create{TreeParentId::Root{}, 0, FractionalIndex()};
const TreeExternalDiff kMove1 =
    TreeExternalDiff::Move{TreeParentId::Root{}, 1, FractionalIndex(), TreeParentId::Root{}, 0};
const TreeExternalDiff kMove2 =
    TreeExternalDiff::Move{TreeParentId::Root{}, 2, FractionalIndex(), TreeParentId::Root{}, 1};
const TreeExternalDiff kDelete = TreeExternalDiff::Delete{TreeParentId::Root{}, 0};

TreeDiff tree_diff(std::vector<std::pair<TreeID, TreeExternalDiff>> items) {
  TreeDiff d;
  for (auto& [target, action] : items) d.diff.push_back({target, std::move(action)});
  return d;
}
std::vector<TreeID> targets(const TreeDiff& d) {
  std::vector<TreeID> out;
  for (const TreeDiffItem& item : d.diff) out.push_back(item.target);
  return out;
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

TEST(Diff, KindsHaveFixedNumbers) {
  EXPECT_EQ(static_cast<int>(Diff(ListDiff()).kind()), 0);
  EXPECT_EQ(static_cast<int>(Diff(TextDiff()).kind()), 1);
  EXPECT_EQ(static_cast<int>(Diff(MapDiff()).kind()), 2);
  EXPECT_EQ(static_cast<int>(Diff(TreeDiff()).kind()), 3);
  EXPECT_EQ(static_cast<int>(Diff(UnknownDiff()).kind()), 4);
}

TEST(Diff, ComposeKeepsTheKind) {
  Result<Diff, Diff> text = Diff(text_diff({ins("abc")})).compose(text_diff({ret(1), del(1)}));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text_of(*text->as_text()), "ac");
  EXPECT_EQ(text->as_text()->delta_len(), 2u);

  Diff list = list_diff(1, {5}, 0);
  list.compose_ref(list_diff(0, {4}, 1));  // [4] replaces the retained first element
  EXPECT_EQ(state_test::apply_list_diff(QuomList{10, 11}, *list.as_list()), (QuomList{4, 5, 11}));

  Diff map = map_diff("k", 1, 2);
  map.compose_ref(map_diff("k", 2, 3));
  map.compose_ref(map_diff("j", 3, 1));
  EXPECT_EQ(*map.as_map()->updated.at("k").value, ValueOrHandler(QuomValue(2)));
  EXPECT_EQ(map.as_map()->updated.size(), 2u);

  Diff tree = tree_diff({{A, kCreate}});
  tree.compose_ref(tree_diff({{A, kDelete}}));
  ASSERT_EQ(tree.as_tree()->diff.size(), 2u);
}

TEST(Diff, ComposeOfAnotherKindOrOfUnknownsFailsWithTheEarlierDiff) {
  Result<Diff, Diff> mixed = Diff(text_diff({ret(2), ins("x")})).compose(map_diff("k", 1, 1));
  ASSERT_FALSE(mixed.ok());
  ASSERT_NE(mixed.error().as_text(), nullptr);
  EXPECT_EQ(*mixed.error().as_text(), text_diff({ret(2), ins("x")}));

  Result<Diff, Diff> unknowns = Diff(UnknownDiff()).compose(UnknownDiff());
  ASSERT_FALSE(unknowns.ok());
  EXPECT_TRUE(unknowns.error().is_unknown());

  Diff unknown = UnknownDiff();
  unknown.compose_ref(UnknownDiff());
  EXPECT_TRUE(unknown.is_unknown());
}

TEST(DiffDeathTest, ComposeRefOfAnotherKindStops) {
  EXPECT_DEATH(
      {
        Diff text = text_diff({ins("a")});
        text.compose_ref(map_diff("k", 1, 1));
      },
      "internal error: entered unreachable code");
}

TEST(Diff, TransformText) {
  struct Case {
    std::string_view name;
    TextDiff self;
    TextDiff other;
    bool left_prior;
    TextDiff want;
  };
  const Case kCases[] = {
      {"inserts at one place, self first", text_diff({ins("a")}), text_diff({ins("b")}), true,
       text_diff({ins("a")})},
      {"inserts at one place, other first", text_diff({ins("a")}), text_diff({ins("b")}), false,
       text_diff({ret(1), ins("a")})},
      {"a deletion inside other's deletion", text_diff({ret(2), del(3)}), text_diff({del(5)}),
       false, TextDiff()},
      {"a style after other's insert", text_diff({ret(1, kBold)}), text_diff({ins("xy")}), true,
       text_diff({ret(2), ret(1, kBold)})},
      {"an insert inside other's deletion stays", text_diff({ret(2), ins("z")}),
       text_diff({ret(1), del(3)}), true, text_diff({ret(1), ins("z")})},
      {"a replace over a retain", text_diff({ret(1), ins("q"), del(1)}), text_diff({ret(3)}), false,
       text_diff({ret(1), ins("q"), del(1)})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Diff d = c.self;
    d.transform(c.other, c.left_prior);
    ASSERT_NE(d.as_text(), nullptr);
    EXPECT_EQ(*d.as_text(), c.want) << *d.as_text();
  }
}

TEST(Diff, TransformListRetainsOthersInsertsWithoutTheMoveMark) {
  const ListDeltaMeta moved{true};
  ListDiff mine;
  mine.push_insert(Chunk({ValueOrHandler(QuomValue(1))}), moved);
  Diff d = mine;
  d.transform(list_diff(0, {7, 8}, 0), false);
  ListDiff want;
  want.push_retain(2, ListDeltaMeta{false});
  want.push_insert(Chunk({ValueOrHandler(QuomValue(1))}), moved);
  EXPECT_EQ(*d.as_list(), want);
}

TEST(Diff, TransformMapDropsTheKeysOfOtherUnlessLeftPrior) {
  MapDiff mine = map_diff("k", 1, 1);
  mine.updated.emplace("m", ResolvedMapValue<ValueOrHandler>{QuomValue(2), IdLp{1, 2}});
  MapDiff theirs;
  theirs.updated.emplace("k", ResolvedMapValue<ValueOrHandler>{std::nullopt, IdLp{2, 1}});

  Diff after = mine;
  after.transform(theirs, false);
  ASSERT_EQ(after.as_map()->updated.size(), 1u);
  EXPECT_TRUE(after.as_map()->updated.contains("m"));

  Diff before = mine;
  before.transform(theirs, true);
  EXPECT_EQ(before.as_map()->updated.size(), 2u);
}

TEST(Diff, TransformTreeKeepsEachNodesLastItemAndDropsNodesOtherTouches) {
  const TreeDiff mine = tree_diff({{A, kMove1}, {A, kMove2}, {B, kCreate}});
  Diff d = mine;
  d.transform(tree_diff({{A, kDelete}}), false);
  EXPECT_EQ(targets(*d.as_tree()), (std::vector<TreeID>{B}));

  Diff unrelated = tree_diff({{A, kMove1}, {B, kCreate}, {A, kMove2}});
  unrelated.transform(tree_diff({{C, kDelete}}), false);
  EXPECT_EQ(targets(*unrelated.as_tree()), (std::vector<TreeID>{B, A}));
  const auto* last =
      std::get_if<TreeExternalDiff::Move>(&unrelated.as_tree()->diff[1].action.variant);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->index, 2u);

  Diff prior = mine;
  prior.transform(tree_diff({{A, kDelete}}), true);
  EXPECT_EQ(targets(*prior.as_tree()), (std::vector<TreeID>{A, A, B}));
}

TEST(Diff, TransformOfAnotherKindOrUnknownChangesNothing) {
  Diff text = text_diff({ins("a")});
  text.transform(map_diff("k", 1, 1), false);
  EXPECT_EQ(*text.as_text(), text_diff({ins("a")}));
  Diff unknown = UnknownDiff();
  unknown.transform(UnknownDiff(), false);
  EXPECT_TRUE(unknown.is_unknown());
}

// Random inserts and deletes over a text of `len` characters.
TextDiff random_edit(std::mt19937& rng, size_t len) {
  TextDiff d;
  size_t at = 0;
  while (at < len || rng() % 3 == 0) {
    const size_t left = len - at;
    switch (rng() % 3) {
      case 0: {
        std::string text(1 + rng() % 3, 'a');
        for (char& ch : text) ch = static_cast<char>('a' + rng() % 26);
        d.push_insert(TextDeltaValue(StringSlice::owned(text)));
        if (left == 0) return d;
        break;
      }
      case 1:
        if (left > 0) {
          const size_t n = 1 + rng() % left;
          d.push_delete(n);
          at += n;
        }
        break;
      default:
        if (left > 0) {
          const size_t n = 1 + rng() % left;
          d.push_retain(n);
          at += n;
        }
        break;
    }
  }
  return d;
}

TEST(Diff, RandomTextEditsComposeAndTransformConsistently) {
  std::mt19937 rng(45);
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    std::string base(rng() % 12, 'x');
    for (char& ch : base) ch = static_cast<char>('A' + rng() % 26);

    const TextDiff a = random_edit(rng, base.size());
    const std::string after_a = applied(base, a);
    const TextDiff then = random_edit(rng, after_a.size());
    Result<Diff, Diff> composed = Diff(a).compose(then);
    ASSERT_TRUE(composed.ok());
    EXPECT_EQ(applied(base, *composed->as_text()), applied(after_a, then));

    const TextDiff b = random_edit(rng, base.size());
    Diff a_after_b = a;
    a_after_b.transform(b, true);
    Diff b_after_a = b;
    b_after_a.transform(a, false);
    EXPECT_EQ(applied(applied(base, b), *a_after_b.as_text()),
              applied(after_a, *b_after_a.as_text()))
        << "a " << a << "\nb " << b;
  }
}

TEST(KeptChange, AnEmptyDiffIsTheNoChangeMark) {
  EXPECT_TRUE(KeptChange::from_diff(ListDiff()).is_no_change());
  KeptChange kept = KeptChange::from_diff(map_diff("k", 1, 1));
  ASSERT_FALSE(kept.is_no_change());
  EXPECT_NE(kept.diff->as_map(), nullptr);
}

TEST(KeptChange, AContainerDiffChangedWhatItsKeptChangeSays) {
  ContainerDiff c{ContainerID::new_root("m", ContainerType::Map),
                  {},
                  map_diff("whole", 1, 1),
                  std::nullopt,
                  ContainerIdx::from_u32(0)};
  ASSERT_NE(c.change(), nullptr);
  EXPECT_TRUE(c.change()->as_map()->updated.contains("whole"));
  c.kept_change = KeptChange::no_change();
  EXPECT_EQ(c.change(), nullptr);
  c.kept_change = KeptChange::from_diff(map_diff("kept", 1, 1));
  ASSERT_NE(c.change(), nullptr);
  EXPECT_TRUE(c.change()->as_map()->updated.contains("kept"));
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

}  // namespace diff_test_local
}  // namespace
}  // namespace quom
