// The check of the elements that imported movable-list moves and sets name: each must lie in its
// op's causal history, in the stored changes or, on a shallow history, in the shallow root state.
#include "quom-internal/oplog/oplog.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/history_cache/tests/history_test_util.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_encode.h"
#include "quom-internal/oplog/change_store/block_key.h"

namespace quom {
namespace {
namespace elem_refs_test_local {

using ::quom::history_test::FakeShallowRoot;
using ::quom::history_test::list_insert;
using ::quom::history_test::list_move;
using ::quom::history_test::list_set;
using ::quom::history_test::map_set;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;
constexpr PeerID kC = 3;
constexpr PeerID kD = 4;
constexpr PeerID kE = 5;

Change change(PeerID peer, Counter counter, Lamport lamport, std::vector<ID> deps,
              std::vector<Op> ops) {
  Change c = history_test::make_change(peer, counter, lamport, std::move(ops));
  c.deps = Frontiers(std::move(deps));
  return c;
}

std::vector<QuomValue> values(size_t n) {
  return std::vector<QuomValue>(n, QuomValue(1));
}

QuomError not_in_history(const std::string& op, const std::string& elem) {
  return QuomError::DecodeError{"Movable list op " + op + " targets element " + elem +
                                ", which is not in the list's causal history"};
}

// A document's op log with two movable lists and a map.
struct History {
  void import(Change c) { oplog.insert_new_change(std::move(c), false); }
  void open_checkpoint() {
    oplog.import_rollback().emplace(std::make_shared<const VersionVector>(oplog.dag().vv()),
                                    ArenaCheckpoint{});
  }
  Result<void, QuomError> check() {
    return oplog.validate_movable_list_elem_refs_in_import_scope();
  }

  SharedArena arena;
  OpLog oplog{arena, Configure{}};
  ContainerID lists = ContainerID::new_root("l", ContainerType::MovableList);
  ContainerID others = ContainerID::new_root("o", ContainerType::MovableList);
  ContainerIdx list = arena.register_container(lists);
  ContainerIdx other = arena.register_container(others);
  ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
};

// A and B insert into the list concurrently; A moves, then inserts again having seen B. C sets a
// map key and inserts into the other list.
void build_full_history(History& h) {
  h.import(change(kA, 0, 0, {}, {list_insert(0, h.list, values(3))}));  // L0@1..L2@1
  h.import(change(kA, 3, 3, {{kA, 2}}, {list_move(3, h.list, {kA, 0})}));
  h.import(change(kB, 0, 0, {}, {list_insert(0, h.list, values(2))}));  // L0@2, L1@2
  h.import(change(kC, 0, 0, {},
                  {map_set(0, h.map, "k", QuomValue(1)),
                   list_insert(1, h.other, values(1))}));  // L0@3 a map set, L1@3 elsewhere
  h.import(change(kA, 4, 4, {{kA, 3}, {kB, 1}}, {list_insert(4, h.list, values(1))}));
}

TEST(ElemRefsTest, AnElementMustLieInTheOpsCausalHistory) {
  struct Case {
    std::string name;
    // Built against the history's containers, imported in order under the checkpoint.
    std::vector<Change> (*imports)(const History&);
    std::optional<QuomError> want;
  };
  const std::vector<Case> cases = {
      {"same peer, earlier counter",
       [](const History& h) {
         return std::vector{change(kA, 5, 5, {{kA, 4}}, {list_move(5, h.list, {kA, 1})})};
       },
       std::nullopt},
      {"same peer, inserted earlier in the same change",
       [](const History& h) {
         return std::vector{change(
             kA, 5, 5, {{kA, 4}},
             {list_insert(5, h.list, values(1)), list_set(6, h.list, {kA, 5}, QuomValue(2))})};
       },
       std::nullopt},
      {"another peer's element in a dep",
       [](const History& h) {
         return std::vector{
             change(kD, 0, 3, {{kA, 2}}, {list_set(0, h.list, {kA, 2}, QuomValue(2))})};
       },
       std::nullopt},
      {"another peer's element reached through the deps' own deps",
       [](const History& h) {
         return std::vector{change(kD, 0, 5, {{kA, 4}}, {list_move(0, h.list, {kB, 1})})};
       },
       std::nullopt},
      {"an element of a concurrent change",
       [](const History& h) {
         return std::vector{change(kD, 0, 3, {{kA, 2}}, {list_move(0, h.list, {kB, 0})})};
       },
       not_in_history("0@4", "L0@2")},
      {"the second op of a change names a concurrent element",
       [](const History& h) {
         return std::vector{
             change(kD, 0, 3, {{kA, 2}},
                    {list_set(0, h.list, {kA, 0}, QuomValue(2)), list_move(1, h.list, {kB, 1})})};
       },
       not_in_history("1@4", "L1@2")},
      {"an element accepted for one op is concurrent to the next",
       [](const History& h) {
         return std::vector{
             change(kD, 0, 3, {{kA, 2}}, {list_set(0, h.list, {kA, 0}, QuomValue(2))}),
             change(kE, 0, 2, {{kB, 1}}, {list_set(0, h.list, {kA, 0}, QuomValue(3))})};
       },
       not_in_history("0@5", "L0@1")},
      {"element lamport not below the op's",
       [](const History& h) {
         return std::vector{
             change(kD, 0, 2, {{kA, 2}}, {list_set(0, h.list, {kA, 2}, QuomValue(2))})};
       },
       not_in_history("0@4", "L2@1")},
      {"created by a move",
       [](const History& h) {
         return std::vector{
             change(kD, 0, 4, {{kA, 3}}, {list_set(0, h.list, {kA, 3}, QuomValue(2))})};
       },
       not_in_history("0@4", "L3@1")},
      {"created by a map set",
       [](const History& h) {
         return std::vector{change(kD, 0, 1, {{kC, 0}}, {list_move(0, h.list, {kC, 0})})};
       },
       not_in_history("0@4", "L0@3")},
      {"inserted into another list",
       [](const History& h) {
         return std::vector{change(kD, 0, 2, {{kC, 1}}, {list_move(0, h.list, {kC, 1})})};
       },
       not_in_history("0@4", "L1@3")},
      {"past the peer's stored changes",
       [](const History& h) {
         return std::vector{change(kD, 0, 5, {{kA, 4}}, {list_move(0, h.list, {kA, 9})})};
       },
       not_in_history("0@4", "L9@1")},
      {"a peer the history lacks",
       [](const History& h) {
         return std::vector{change(kD, 0, 5, {{kA, 4}}, {list_move(0, h.list, {99, 0})})};
       },
       not_in_history("0@4", "L0@99")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    build_full_history(h);
    h.open_checkpoint();
    for (Change& imported : c.imports(h)) h.import(std::move(imported));
    ASSERT_FALSE(h.oplog.import_rollback()->movable_list_refs.empty());
    if (c.want) {
      EXPECT_THAT(h.check(), IsErr(*c.want));
    } else {
      EXPECT_THAT(h.check(), IsOk());
    }
    // Checked references are gone, whatever the outcome.
    EXPECT_TRUE(h.oplog.import_rollback()->movable_list_refs.empty());
    EXPECT_THAT(h.check(), IsOk());
  }
}

TEST(ElemRefsTest, WithoutACheckpointNothingIsChecked) {
  History h;
  h.import(change(kA, 0, 0, {}, {list_move(0, h.list, {kB, 0})}));
  EXPECT_FALSE(h.oplog.import_rollback().has_value());
  EXPECT_THAT(h.check(), IsOk());
}

TEST(ElemRefsTest, AnUnreadableStoredBlockFailsWithTheStoresError) {
  History h;
  // C's block is in the key-value store, but its ops section is gone: it cannot be parsed.
  Change stored = change(kC, 0, 0, {}, {list_insert(0, h.list, values(2))});
  const Bytes bytes = encode_block(std::span(&stored, 1), h.arena);
  EncodedBlock block = EncodedBlock::decode(bytes).value();  // views into `bytes`
  block.ops = {};
  ASSERT_THAT((*h.oplog.change_store().external_kv().lock())
                  ->set(block_key(stored.id), kv::SharedBytes(block.encode())),
              IsOk());
  h.open_checkpoint();
  h.import(change(kD, 0, 1, {}, {list_move(0, h.list, {kC, 0})}));

  Result<void, QuomError> checked = h.check();
  std::optional<QuomError> corrupt = h.oplog.change_store().corrupt_block_error();
  ASSERT_TRUE(corrupt.has_value());
  EXPECT_THAT(checked, IsErr(*corrupt));
}

// A history trimmed before A's counter 4: the shallow root state holds the list's elements
// L1@1 and L9@3; the stored change (A, 4) inserts L4@1 and L5@1.
struct ShallowHistory : History {
  explicit ShallowHistory(bool shallow) : root(arena) {
    ChangeStore store = oplog.change_store();
    store.insert_change_inner(change(kA, 4, 4, {}, {list_insert(4, list, values(2))}), true, false);
    std::optional<ShallowRoot> trimmed;
    if (shallow) trimmed = ShallowRoot{VersionVector{{kA, 4}}, Frontiers(ID{kA, 4})};
    EXPECT_THAT(oplog.dag().set_snapshot_version(VersionVector{{kA, 6}}, Frontiers(ID{kA, 5}),
                                                 std::move(trimmed)),
                IsOk());
    root.put(lists, ShallowMovableListState{{{IdLp{kA, 1}, QuomValue(1), std::nullopt},
                                             {IdLp{kC, 9}, QuomValue(2), std::nullopt}},
                                            {}});
    root.put(others, ShallowMapState{});
  }
  void install_root() { oplog.history_cache().lock()->set_shallow_root_state(root.store()); }

  FakeShallowRoot root;
};

TEST(ElemRefsTest, OnAShallowHistoryTheShallowRootStateHoldsTheOlderElements) {
  struct Case {
    std::string name;
    bool shallow;
    bool on_other_list;
    IdLp elem;
    std::optional<QuomError> want;
  };
  const std::vector<Case> cases = {
      {"held only by the shallow root state", true, false, {kA, 1}, std::nullopt},
      {"stored after the shallow root", true, false, {kA, 4}, std::nullopt},
      {"held, but its lamport is not below the op's",
       true,
       false,
       {kC, 9},
       not_in_history("0@2", "L9@3")},
      {"not held", true, false, {kA, 2}, not_in_history("0@2", "L2@1")},
      {"held only by a list whose state is of another kind",
       true,
       true,
       {kA, 1},
       not_in_history("0@2", "L1@1")},
      {"a full history does not consult a shallow root state",
       false,
       false,
       {kA, 1},
       not_in_history("0@2", "L1@1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShallowHistory h(c.shallow);
    h.install_root();
    h.open_checkpoint();
    h.import(
        change(kB, 0, 6, {{kA, 5}}, {list_move(0, c.on_other_list ? h.other : h.list, c.elem)}));
    if (c.want) {
      EXPECT_THAT(h.check(), IsErr(*c.want));
    } else {
      EXPECT_THAT(h.check(), IsOk());
    }
  }
}

TEST(ElemRefsTest, AListWithoutAShallowRootStateHoldsNoOlderElement) {
  struct Case {
    std::string name;
    bool install_root;
  };
  const std::vector<Case> cases = {{"no shallow root state at all", false},
                                   {"no stored state for the list", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShallowHistory h(true);
    const ContainerIdx unstored =
        h.arena.register_container(ContainerID::new_root("u", ContainerType::MovableList));
    if (c.install_root) h.install_root();
    h.open_checkpoint();
    h.import(change(kB, 0, 6, {{kA, 5}}, {list_move(0, unstored, {kA, 1})}));
    EXPECT_THAT(h.check(), IsErr(not_in_history("0@2", "L1@1")));
  }
}

TEST(ElemRefsTest, TheShallowRootStateIsDecodedOncePerCheck) {
  ShallowHistory h(true);
  h.install_root();
  h.open_checkpoint();
  h.import(change(kB, 0, 6, {{kA, 5}},
                  {list_move(0, h.list, {kA, 1}), list_set(1, h.list, {kA, 1}, QuomValue(3)),
                   list_set(2, h.list, {kA, 1}, QuomValue(4))}));
  EXPECT_THAT(h.check(), IsOk());
  EXPECT_EQ(h.root.decodes(), 1);
}

TEST(ElemRefsTest, AShallowRootStateThatDoesNotDecodeIsNotUsed) {
  ShallowHistory h(true);
  h.root.put_undecodable(h.lists);
  h.install_root();
  h.open_checkpoint();
  h.import(change(kB, 0, 6, {{kA, 5}}, {list_move(0, h.list, {kA, 1})}));
  EXPECT_THAT(h.check(), IsErr(QuomError::DecodeError{
                             "Movable list op 0@2 cannot be checked: the shallow root state of "
                             "cid:root-l:MovableList does not decode: Decode error: (bad state)"}));
}

}  // namespace elem_refs_test_local
}  // namespace
}  // namespace quom
