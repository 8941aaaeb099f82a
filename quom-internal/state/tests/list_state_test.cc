#include "quom-internal/state/list_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-common/error.h"
#include "quom-internal/state/list_diff_chunks.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace list_state_test_local {

using ::quom::testing::IsOk;
using state_test::apply_list_diff;
using state_test::child;
using state_test::TestDoc;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Item = ListRawDelta::Item;

IdFull id_at(Counter c) {
  return IdFull{1, static_cast<Lamport>(c), c};
}

// An insert item of `values` whose first element has id `first`.
Item insert_item(QuomList values, IdFull first) {
  return Item::Insert{SliceWithId{ValueSlice::from_values(std::move(values)), std::nullopt, first}};
}

ListRawDelta delta_of(std::vector<Item> items) {
  ListRawDelta d;
  for (Item& item : items) d.push(std::move(item));
  return d;
}

// The values with element i holding child(i) where `is_child(i)`, else i.
QuomList values_with_children(int n, bool (*is_child)(int)) {
  QuomList out;
  for (int i = 0; i < n; ++i) out.push_back(is_child(i) ? QuomValue(child(i)) : QuomValue(i));
  return out;
}

// Every container element is found at its position; nothing else is.
void expect_child_index_matches(const ListState& list) {
  const QuomList values = list.to_vec();
  for (size_t i = 0; i < values.size(); ++i) {
    if (const ContainerID* c = values[i].get_if<ContainerID>()) {
      EXPECT_TRUE(list.contains_child(*c)) << i;
      EXPECT_EQ(list.get_child_container_index(*c), i);
    }
  }
}

std::vector<size_t> insert_chunk_sizes(const Diff& d) {
  std::vector<size_t> out;
  for (const auto& item : *d.as_list()) {
    if (const auto* r = item.as_replace()) out.push_back(r->value.size());
  }
  return out;
}

struct ListStateTest : ::testing::Test {
  TestDoc t;
  ContainerIdx idx = t.root("l", ContainerType::List);
};

TEST_F(ListStateTest, TheFifthElementBuildsTheTreeAndAnyDeleteReturnsToTiny) {
  const QuomList values = values_with_children(5, [](int i) { return i % 2 == 0; });
  for (size_t gone = 0; gone < 5; ++gone) {
    SCOPED_TRACE(gone);
    ListState list(idx);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_FALSE(list.entries().is_tree_form());
      list.insert(i, values[i], id_at(static_cast<Counter>(i)));
    }
    EXPECT_TRUE(list.entries().is_tree_form());
    expect_child_index_matches(list);
    const Elem removed = list.delete_at(gone);
    EXPECT_EQ(removed.v, values[gone]);
    EXPECT_FALSE(list.entries().is_tree_form());
    QuomList rest = values;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(gone));
    EXPECT_EQ(list.to_vec(), rest);
    expect_child_index_matches(list);
    if (const ContainerID* c = values[gone].get_if<ContainerID>()) {
      EXPECT_FALSE(list.contains_child(*c));
    }
  }
}

TEST_F(ListStateTest, RangeDeletesDropTheirChildrenAndDowngrade) {
  ListState list(idx);
  const QuomList values = values_with_children(14, [](int i) { return i == 3 || i == 9; });
  list.insert_batch(0, values, id_at(0));
  ASSERT_TRUE(list.entries().is_tree_form());
  list.delete_range(2, 12);
  EXPECT_FALSE(list.entries().is_tree_form());
  EXPECT_EQ(list.to_vec(), (QuomList{0, 1, 12, 13}));
  EXPECT_FALSE(list.contains_child(child(3)));
  EXPECT_FALSE(list.contains_child(child(9)));
  EXPECT_EQ(list.get(2)->id, id_at(12));
}

TEST_F(ListStateTest, ValidateDiffWalksTheLengthsItChanges) {
  struct Case {
    std::string_view name;
    std::vector<Item> items;
    std::string message;  // empty: fits
  };
  std::vector<Case> cases;
  cases.push_back(
      {"retain past the end", {Item::Retain{4}}, "list diff retains 4 items but state only has 3"});
  cases.push_back({"retain to the end", {Item::Retain{3}}, ""});
  cases.push_back({"delete past the end",
                   {Item::Retain{2}, Item::Delete{2}},
                   "list diff deletes 2 at 2 but state only has 3"});
  cases.push_back({"inserts extend the length",
                   {Item::Retain{2}, insert_item({7, 8}, id_at(9)), Item::Retain{1}},
                   ""});
  cases.push_back({"but only by what they insert",
                   {Item::Retain{2}, insert_item({7, 8}, id_at(9)), Item::Retain{2}},
                   "list diff retains 6 items but state only has 5"});
  cases.push_back({"deletes shrink it",
                   {Item::Delete{2}, Item::Retain{2}},
                   "list diff retains 2 items but state only has 1"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListState list(idx);
    list.insert_batch(0, QuomList{1, 2, 3}, id_at(0));
    auto r = list.validate_diff(delta_of(std::move(c.items)));
    if (c.message.empty()) {
      EXPECT_THAT(r, IsOk());
    } else {
      ASSERT_FALSE(r.ok());
      const auto* unknown = r.error().get_if<QuomError::Unknown>();
      ASSERT_NE(unknown, nullptr);
      EXPECT_THAT(unknown->message,
                  AllOf(StartsWith(c.message + " at "), HasSubstr("list_state_contract.cc")));
    }
    EXPECT_EQ(list.to_vec(), (QuomList{1, 2, 3}));
  }
}

TEST_F(ListStateTest, LocalDeletesTakeBothDirections) {
  struct Case {
    std::string_view name;
    int64_t pos, signed_len;
    QuomList left;
  };
  const Case kCases[] = {
      {"forward", 1, 2, {0, 3, 4, 5, 6, 7}},
      {"backward", 3, -2, {0, 1, 4, 5, 6, 7}},
      {"single", 7, 1, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ListState list(idx);
    list.insert_batch(0, QuomList{0, 1, 2, 3, 4, 5, 6, 7}, id_at(0));
    RawOp del = state_test::raw_op(
        idx, ID{1, 8}, 8, RawListOp(DeleteSpanWithId{ID{1, 0}, DeleteSpan{c.pos, c.signed_len}}));
    ASSERT_THAT(list.apply_local_op(del, state_test::unused_op()), IsOk());
    EXPECT_EQ(list.to_vec(), c.left);
  }
}

TEST_F(ListStateTest, ChildPositionsFollowDeletesInTheTree) {
  ListState list(idx);
  list.insert_batch(0, values_with_children(9, [](int i) { return i == 6; }), id_at(0));
  EXPECT_EQ(list.get_child_index(child(6)), std::optional<Index>(size_t{6}));
  list.delete_at(0);
  EXPECT_EQ(list.get_child_index(child(6)), std::optional<Index>(size_t{5}));
  EXPECT_EQ(list.get_child_containers(), std::vector<ContainerID>{child(6)});
  EXPECT_EQ(list.get_child_index(child(1)), std::nullopt);
}

TEST_F(ListStateTest, ConvertedInsertsComeInRunsOfEight) {
  ListState list(idx);
  QuomList values;
  for (int i = 0; i < 20; ++i) values.push_back(i == 17 ? QuomValue(child(1)) : QuomValue(i));
  Diff d = list.apply_diff_and_convert(delta_of({insert_item(values, id_at(0))}),
                                       t.ctx(DiffMode::kLinear));
  EXPECT_EQ(insert_chunk_sizes(d), (std::vector<size_t>{8, 8, 4}));
  EXPECT_EQ(insert_chunk_sizes(list.to_diff(t.doc)), (std::vector<size_t>{8, 8, 4}));
  const ListDiffChunk* last = nullptr;
  for (const auto& item : *d.as_list()) last = &item.as_replace()->value;
  ASSERT_TRUE((*last)[1].is_handler());
  EXPECT_EQ(t.doc->arena.id_to_idx(child(1)), (*last)[1].as_handler()->idx());
  EXPECT_EQ(list.get(19)->id, id_at(19));
}

// The model: a vector of Elem. Local ops, diffs and converted diffs all change it alike.
TEST_F(ListStateTest, RandomEditsMatchAVectorModel) {
  std::mt19937 rng(103);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ListState list(idx);
    ListState copy(idx);  // takes apply_diff where `list` takes apply_diff_and_convert
    std::vector<Elem> model;
    Counter next = 0;
    const size_t cap = round % 2 == 0 ? 8 : 200;  // lists that cross the tiny size often
    for (int step = 0; step < 300; ++step) {
      const QuomList before = list.to_vec();
      const size_t n = model.size();
      const bool insert = n == 0 || (n < cap && pick(2) == 0);
      const size_t pos = pick(n + (insert ? 1 : 0));
      ListRawDelta delta;
      if (pos > 0) delta.push(Item::Retain{pos});
      if (insert) {
        QuomList values;
        const size_t k = 1 + pick(pick(4) == 0 ? 12 : 2);
        for (size_t i = 0; i < k; ++i) {
          values.push_back(pick(5) == 0 ? QuomValue(child(next + static_cast<Counter>(i)))
                                        : QuomValue(static_cast<int64_t>(next) + i));
        }
        for (size_t i = 0; i < k; ++i) {
          model.insert(model.begin() + pos + i,
                       Elem{values[i], id_at(next + static_cast<Counter>(i))});
        }
        delta.push(insert_item(values, id_at(next)));
        next += static_cast<Counter>(k);
      } else {
        const size_t len = 1 + pick(std::min<size_t>(n - pos, 6));
        model.erase(model.begin() + pos, model.begin() + pos + len);
        delta.push(Item::Delete{len});
      }
      ASSERT_THAT(list.validate_diff(delta), IsOk());
      if (pick(3) == 0 && insert) {  // the same insert as a local op
        const auto* values = &std::get<ValueSlice>(delta.vec().back().as_insert()->insert.values);
        RawListOp op(
            RawListOp::Insert{QuomList(values->values().begin(), values->values().end()), pos});
        RawOp raw = state_test::raw_op(idx, delta.vec().back().as_insert()->insert.id.id(),
                                       delta.vec().back().as_insert()->insert.id.lamport, op);
        ASSERT_THAT(list.apply_local_op(raw, state_test::unused_op()), IsOk());
      } else {
        Diff d = list.apply_diff_and_convert(delta, t.ctx(DiffMode::kLinear));
        EXPECT_EQ(apply_list_diff(before, *d.as_list()), list.to_vec());
      }
      ASSERT_THAT(copy.apply_diff(delta, t.ctx(DiffMode::kLinear)), IsOk());
      ASSERT_EQ(list.len(), model.size());
    }
    EXPECT_EQ(std::vector<Elem>(list.entries().begin(), list.entries().end()), model);
    EXPECT_EQ(std::vector<Elem>(copy.entries().begin(), copy.entries().end()), model);
    EXPECT_EQ(list.entries().is_tree_form(), model.size() > 4);
    expect_child_index_matches(list);
    std::vector<ContainerID> children;
    for (const Elem& e : model) {
      if (const ContainerID* c = e.v.get_if<ContainerID>()) children.push_back(*c);
    }
    EXPECT_EQ(list.get_child_containers(), children);
  }
}

}  // namespace list_state_test_local
}  // namespace
}  // namespace quom
