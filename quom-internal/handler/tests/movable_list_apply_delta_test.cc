// Movable-list delta application: deleted children inserted again become moves, other child
// inserts new containers in the remap, and the bounds are checked before anything changes.
#include "quom-internal/handler/movable_list_apply_delta.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace movable_list_apply_delta_test_local {

using ::quom::testing::atoms;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::misuse;
using Entries = delta::ListDeltaValue<ValueOrHandler>;

// A list whose elements are strings, or, for names starting with an upper-case letter, child maps
// holding {"name": the name}. Returns the children's ids by name.
struct Fixture {
  QuomDoc doc;
  MovableListHandler list = *doc.try_get_movable_list("l");
  std::vector<std::pair<std::string, ContainerID>> children;

  explicit Fixture(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      if (n[0] >= 'A' && n[0] <= 'Z') {
        const Handler child =
            list.insert_container(list.len(), Handler(MapHandler::new_detached())).value();
        EXPECT_THAT(child.get_if<MapHandler>()->insert("name", QuomValue(n)), IsOk());
        children.emplace_back(n, child.id());
      } else {
        EXPECT_THAT(list.insert(list.len(), QuomValue(n)), IsOk());
      }
    }
    doc.commit_internal(testing_commit(), false);
  }

  static CommitOptions testing_commit() {
    CommitOptions o;
    o.immediate_renew = true;
    return o;
  }

  ContainerID id(const std::string& name) const {
    for (const auto& [n, id] : children) {
      if (n == name) return id;
    }
    ADD_FAILURE() << name;
    return ContainerID::new_root("?", ContainerType::Map);
  }

  // The list as names: strings as they are, child maps by their "name" entry, "new" for an empty
  // child map.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.len(); ++i) {
      const ValueOrHandler e = *list.get_(i);
      if (const Handler* h = e.as_handler()) {
        const std::optional<QuomValue> name = h->get_if<MapHandler>()->get("name");
        out.push_back(name ? name->get_if<QuomStringValue>()->get() : std::string("new"));
      } else {
        out.push_back(e.as_value()->get_if<QuomStringValue>()->get());
      }
    }
    return out;
  }

  // The ops of the open transaction as "delete <slot>", "move <from>-><to>", "insert <pos>".
  std::vector<std::string> ops() const {
    auto slot = doc.inner()->txn->lock();
    std::vector<std::string> out;
    if (!slot->has_value()) return out;
    for (const Op& op : atoms(**slot)) {
      if (op.container != list.attached()->idx) {
        out.push_back("other");
        continue;
      }
      const InnerListOp& l = *op.content.as_list();
      if (const auto* d = l.get_if<DeleteSpanWithId>()) {
        out.push_back("delete " + to_string(d->id_start));
      } else if (const auto* m = l.get_if<InnerListOp::Move>()) {
        out.push_back("move " + std::to_string(m->from) + "->" + std::to_string(m->to));
      } else if (const auto* i = l.get_if<InnerListOp::Insert>()) {
        out.push_back("insert " + std::to_string(i->pos));
      }
    }
    return out;
  }

  // The slot id of the element at `pos`, as a delete op names it.
  std::string slot(size_t pos) const { return to_string(*list.get_cursor(pos, Side::kLeft)->id); }
};

Entries child(const ContainerID& id) {
  return Entries{ValueOrHandler(QuomValue(id))};
}

TEST(MovableListApplyDelta, ADeletedChildInsertedAgainIsMoved) {
  Fixture f({"x0", "A", "x2", "x3"});
  const ContainerID a = f.id("A");
  ListDiff delta;
  delta.push_retain(1).push_delete(1).push_retain(2).push_insert(child(a));
  ContainerRemap remap;
  EXPECT_EQ(f.list.plan_moves(delta, remap).value(),
            (MovePlan{{{1, 2}}, {1}, {std::pair{size_t{1}, a}}}));
  ASSERT_THAT(f.list.apply_delta(delta, remap), IsOk());
  EXPECT_EQ(f.names(), (std::vector<std::string>{"x0", "x2", "x3", "A"}));
  EXPECT_EQ(f.ops(), (std::vector<std::string>{"move 1->3"}));
  EXPECT_EQ(f.list.get(3), QuomValue(a));
  EXPECT_TRUE(remap.empty());
}

TEST(MovableListApplyDelta, ChildInsertsWithoutADeletedMatch) {
  const ContainerID stranger = ContainerID::new_normal(ID{77, 5}, ContainerType::Map);
  {
    SCOPED_TRACE("a child deleted nowhere is created empty and entered in the remap");
    Fixture f({"x0"});
    ListDiff delta;
    delta.push_retain(1).push_insert(child(stranger));
    ContainerRemap remap;
    ASSERT_THAT(f.list.apply_delta(delta, remap), IsOk());
    EXPECT_EQ(f.names(), (std::vector<std::string>{"x0", "new"}));
    ASSERT_EQ(remap.size(), 1u);
    EXPECT_EQ(f.list.get(1), QuomValue(remap.at(stranger)));
    EXPECT_NE(remap.at(stranger), stranger);
    EXPECT_EQ(f.list.get_(1)->as_handler()->get_value(), QuomValue(QuomMap{}));
  }
  {
    SCOPED_TRACE("a from_move insert of a child the list holds and keeps inserts nothing");
    Fixture f({"A", "x1"});
    ListDiff delta;
    delta.push_retain(2).push_insert(child(f.id("A")), delta::ListDeltaMeta{true});
    ContainerRemap remap;
    ASSERT_THAT(f.list.apply_delta(delta, remap), IsOk());
    EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "x1"}));
    EXPECT_TRUE(f.ops().empty());
    EXPECT_TRUE(remap.empty());
  }
  {
    SCOPED_TRACE("of two inserts of one deleted child the first is the move");
    Fixture f({"A", "x1"});
    const ContainerID a = f.id("A");
    ListDiff delta;
    delta.push_delete(1).push_retain(1).push_insert(Entries{QuomValue(a), QuomValue(a)});
    ContainerRemap remap;
    EXPECT_EQ(f.list.plan_moves(delta, remap).value(),
              (MovePlan{{{0, 1}}, {0}, {std::pair{size_t{0}, a}, std::nullopt}}));
    ASSERT_THAT(f.list.apply_delta(delta, remap), IsOk());
    EXPECT_EQ(f.names(), (std::vector<std::string>{"x1", "A", "new"}));
    EXPECT_EQ(f.list.get(1), QuomValue(a));
    ASSERT_EQ(remap.size(), 1u);
    EXPECT_EQ(f.list.get(2), QuomValue(remap.at(a)));
  }
  {
    SCOPED_TRACE("an id that the remap leads to a deleted child moves that child");
    Fixture f({"A", "x1"});
    const ContainerID a = f.id("A");
    const ContainerID old = ContainerID::new_normal(ID{77, 1}, ContainerType::Map);
    const ContainerID mid = ContainerID::new_normal(ID{77, 2}, ContainerType::Map);
    ContainerRemap remap{{old, mid}, {mid, a}};
    ListDiff delta;
    delta.push_delete(1).push_retain(1).push_insert(child(old));
    ASSERT_THAT(f.list.apply_delta(delta, remap), IsOk());
    EXPECT_EQ(f.names(), (std::vector<std::string>{"x1", "A"}));
    EXPECT_EQ(f.ops(), (std::vector<std::string>{"move 0->1"}));
    EXPECT_EQ(remap.size(), 2u);
  }
}

TEST(MovableListApplyDelta, DeletesRunFromTheEndAroundKeptChildren) {
  Fixture f({"x0", "A", "x2", "B", "x4", "y"});
  const std::vector<std::string> slots{f.slot(4), f.slot(2), f.slot(0)};
  ListDiff delta;
  delta.push_delete(5).push_retain(1).push_insert(
      Entries{QuomValue(f.id("B")), QuomValue(f.id("A"))});
  ContainerRemap remap;
  ASSERT_THAT(f.list.apply_delta(delta, remap), IsOk());
  EXPECT_EQ(f.names(), (std::vector<std::string>{"y", "B", "A"}));
  const std::vector<std::string> ops = f.ops();
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(ops.begin(), ops.begin() + 3),
      (std::vector<std::string>{"delete " + slots[0], "delete " + slots[1], "delete " + slots[2]}));
  EXPECT_EQ(ops[3].rfind("move ", 0), 0u);
  EXPECT_EQ(ops[4].rfind("move ", 0), 0u);
  EXPECT_TRUE(remap.empty());
}

TEST(MovableListApplyDelta, RefusalsChangeNothing) {
  Fixture f({"a", "b", "c"});
  ListDiff delta;
  delta.push_retain(2).push_delete(2);
  ContainerRemap remap;
  EXPECT_THAT(f.list.apply_delta(delta, remap),
              IsErr(QuomError(QuomError::OutOfBound{4, 3, "apply_delta"})));
  EXPECT_TRUE(f.ops().empty());
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a", "b", "c"}));

  const MovableListHandler local = MovableListHandler::new_detached();
  EXPECT_THAT(local.plan_moves(ListDiff{}, remap), IsErr(misuse("with_state")));
  EXPECT_THAT(local.apply_delta(ListDiff{}, remap), IsErr(misuse("with_state")));
}

// A random delta over a list of values and children, against the same delta applied to a vector:
// the contents agree, and children that come back keep their ids.
TEST(MovableListApplyDelta, RandomDeltasMatchAModel) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> start;
    for (int i = 0; i < 12; ++i) {
      start.push_back(rng() % 2 ? std::string(1, static_cast<char>('A' + i))
                                : std::string(1, static_cast<char>('a' + i)));
    }
    Fixture f(start);
    std::vector<std::string> deleted_children;
    std::vector<std::string> expected;
    ListDiff delta;
    size_t i = 0;
    while (i < start.size()) {
      const size_t n = 1 + rng() % 3;
      const size_t take = std::min(n, start.size() - i);
      if (rng() % 2) {
        delta.push_retain(take);
        for (size_t k = 0; k < take; ++k) expected.push_back(start[i + k]);
      } else {
        delta.push_delete(take);
        for (size_t k = 0; k < take; ++k) {
          if (std::isupper(static_cast<unsigned char>(start[i + k][0]))) {
            deleted_children.push_back(start[i + k]);
          }
        }
      }
      i += take;
      if (rng() % 3 == 0 && !deleted_children.empty()) {
        const std::string name = deleted_children.front();
        deleted_children.erase(deleted_children.begin());
        delta.push_insert(child(f.id(name)));
        expected.push_back(name);
      } else if (rng() % 3 == 0) {
        delta.push_insert(Entries{QuomValue("v" + std::to_string(i))});
        expected.push_back("v" + std::to_string(i));
      }
    }
    ContainerRemap remap;
    ASSERT_THAT(f.list.apply_delta(delta, remap), IsOk());
    EXPECT_EQ(f.names(), expected);
    for (size_t k = 0; k < f.list.len(); ++k) {
      const std::string name = f.names()[k];
      if (std::isupper(static_cast<unsigned char>(name[0]))) {
        EXPECT_EQ(f.list.get(k), QuomValue(f.id(name)));
      }
    }
    EXPECT_TRUE(remap.empty());
  }
}

}  // namespace movable_list_apply_delta_test_local
}  // namespace
}  // namespace quom
