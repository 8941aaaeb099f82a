#include "quom-internal/diff_calc/tree_diff_calculator.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/tree_diff_test_util.h"
#include "quom-internal/history_cache/tests/history_test_util.h"
#include "quom-internal/oplog/change_store/block_key.h"

namespace quom {
namespace {
namespace tree_diff_calculator_test_local {

using testing::IsOk;
using tree_diff_test::forms;
using tree_diff_test::pos;
using tree_diff_test::TreeHistory;
using D = TreeInternalDiff;

const TreeParentId kRoot = TreeParentId::Root{};
const TreeParentId kDeleted = TreeParentId::Deleted{};

TreeDeltaItem item(TreeID target, TreeInternalDiff action, IdFull id) {
  return TreeDeltaItem{target, std::move(action), id};
}

std::vector<std::string> diff_forms(const TreeHistory& h, const VersionVector& from,
                                    const VersionVector& to) {
  Result<std::vector<TreeDeltaItem>, QuomError> r = h.tree_diff(from, to);
  EXPECT_THAT(r, IsOk());
  return r.ok() ? forms(r.value()) : std::vector<std::string>{"failed"};
}

TEST(TreeDiffCalculator, ConcurrentCrossedMovesReplayInLamportOrder) {
  TreeHistory h;
  const TreeID a = h.create(1, std::nullopt, pos(0x80));
  const TreeID b = h.create(1, std::nullopt, pos(0x81));
  const VersionVector base = h.vv();
  const Frontiers base_f = h.frontiers_of(base);
  // Both at Lamport 2: peer 1's move sorts first and takes effect, peer 2's would close a cycle.
  h.move(1, a, b, pos(0x82), base_f);
  h.move(2, b, a, pos(0x83), base_f);

  EXPECT_EQ(diff_forms(h, base, h.vv()), forms({item(a, D::Move{b, pos(0x82)}, IdFull{1, 2, 2})}));
  h.with_cache([&](const TreeCacheForDiff& cache) {
    ASSERT_EQ(cache.moves_of(b).size(), 2u);
    EXPECT_FALSE(cache.moves_of(b).rbegin()->effective);
    EXPECT_TRUE(cache.moves_of(a).rbegin()->effective);
    EXPECT_EQ(cache.vv(), h.vv());
  });
  // Back again: the ineffective move is taken out without an item.
  EXPECT_EQ(diff_forms(h, h.vv(), base),
            forms({item(a, D::Move{kRoot, pos(0x80)}, IdFull{1, 0, 0})}));
}

TEST(TreeDiffCalculator, EqualVersionsGiveNothingAndLeaveTheCacheThere) {
  TreeHistory h;
  const TreeID a = h.create(1, std::nullopt, pos(0x80));
  const VersionVector first = h.vv();
  h.move(1, a, std::nullopt, pos(0x81));
  const VersionVector second = h.vv();
  EXPECT_EQ(diff_forms(h, VersionVector(), second).size(), 2u);
  // The cache stands at `second`; a diff between equal versions elsewhere moves it there.
  EXPECT_TRUE(diff_forms(h, first, first).empty());
  h.with_cache([&](const TreeCacheForDiff& cache) {
    EXPECT_EQ(cache.vv(), first);
    ASSERT_EQ(cache.moves_of(a).size(), 1u);
  });
}

TEST(TreeDiffCalculator, CheckingOutToBeforeACreationUncreatesTheNode) {
  TreeHistory h;
  const TreeID a = h.create(1, std::nullopt, pos(0x80));
  const TreeID b = h.create(2, a, pos(0x80));
  const VersionVector all = h.vv();
  EXPECT_EQ(diff_forms(h, VersionVector(), all),
            forms({item(a, D::Create{kRoot, pos(0x80)}, IdFull{1, 0, 0}),
                   item(b, D::Create{a, pos(0x80)}, IdFull{2, 1, 0})}));
  // Newest first; the id is the empty one.
  EXPECT_EQ(diff_forms(h, all, VersionVector()),
            forms({item(b, D::UnCreate{}, kNoEffectiveMoveId),
                   item(a, D::UnCreate{}, kNoEffectiveMoveId)}));
  EXPECT_EQ(kNoEffectiveMoveId, (IdFull{std::numeric_limits<PeerID>::max(), 0, 0}));
}

// P under the root with children C1..C4 (C2 and C4 at one position, C4 placed later) and a
// grandchild G under C3.
struct DeletedSubtree : ::testing::Test {
  void SetUp() override {
    p = h.create(1, std::nullopt, pos(0x80));
    c1 = h.create(1, p, pos(0x82));
    c2 = h.create(1, p, pos(0x80));
    c3 = h.create(1, p, pos(0x81));
    c4 = h.create(2, p, pos(0x80));
    g = h.create(1, c3, pos(0x80));
    alive = h.vv();
    h.del(1, p);
    deleted = h.vv();
  }
  // The Create items of P's subtree after P's own: the children sorted, then the subtree of the
  // last-sorted child first (C1 has none, then C3 with G; C4 and C2 have none).
  std::vector<TreeDeltaItem> subtree_of_p() const {
    return {item(c2, D::Create{p, pos(0x80)}, IdFull{1, 2, 2}),
            item(c4, D::Create{p, pos(0x80)}, IdFull{2, 4, 0}),
            item(c3, D::Create{p, pos(0x81)}, IdFull{1, 3, 3}),
            item(c1, D::Create{p, pos(0x82)}, IdFull{1, 1, 1}),
            item(g, D::Create{c3, pos(0x80)}, IdFull{1, 5, 4})};
  }

  TreeHistory h;
  TreeID p, c1, c2, c3, c4, g;
  VersionVector alive, deleted;
};

TEST_F(DeletedSubtree, ADeleteGivesDeleteUnderDeleted) {
  EXPECT_EQ(diff_forms(h, alive, deleted),
            forms({item(p, D::Delete{kDeleted, std::nullopt}, IdFull{1, 6, 5})}));
}

TEST_F(DeletedSubtree, MovingANodeOutRecreatesItAndItsDescendants) {
  const ID back = h.move(1, p, std::nullopt, pos(0x90));
  std::vector<TreeDeltaItem> want = {
      item(p, D::Create{kRoot, pos(0x90)}, IdFull{1, 7, back.counter})};
  for (TreeDeltaItem& i : subtree_of_p()) want.push_back(std::move(i));
  EXPECT_EQ(diff_forms(h, deleted, h.vv()), forms(want));

  // Undoing the delete by checkout comes through the retreat, with the same items.
  want[0] = item(p, D::Create{kRoot, pos(0x80)}, IdFull{1, 0, 0});
  EXPECT_EQ(diff_forms(h, deleted, alive), forms(want));
}

TEST_F(DeletedSubtree, AMoveOfADescendantToALiveParentRecreatesItsSubtree) {
  const TreeID other = h.create(1, std::nullopt, pos(0x70));
  const VersionVector before = h.vv();
  h.move(1, c3, other, pos(0x80));
  EXPECT_EQ(diff_forms(h, before, h.vv()),
            forms({item(c3, D::Create{other, pos(0x80)}, IdFull{1, 8, 7}),
                   item(g, D::Create{c3, pos(0x80)}, IdFull{1, 5, 4})}));
}

TEST_F(DeletedSubtree, AMoveWithinDeletedSubtreesIsMoveInDelete) {
  h.move(1, c1, c2, pos(0x80));
  EXPECT_EQ(diff_forms(h, deleted, h.vv()),
            forms({item(c1, D::MoveInDelete{c2, pos(0x80)}, IdFull{1, 7, 6})}));
  // And back.
  EXPECT_EQ(diff_forms(h, h.vv(), deleted),
            forms({item(c1, D::MoveInDelete{p, pos(0x82)}, IdFull{1, 1, 1})}));
}

TEST(TreeDiffCalculator, MaxLamportByFrontiers) {
  TreeHistory h;
  const TreeID a = h.create(1, std::nullopt, pos(0x80));
  h.create(2, std::nullopt, pos(0x80), Frontiers());
  // One change of three ops at Lamport 1..3: its last op starts at 3.
  h.add(1, {TreeOp{TreeOp::Move{a, std::nullopt, pos(0x81)}},
            TreeOp{TreeOp::Move{a, std::nullopt, pos(0x82)}},
            TreeOp{TreeOp::Move{a, std::nullopt, pos(0x83)}}});
  constexpr Lamport kAny = 4294967295;
  struct Case {
    std::string_view name;
    Frontiers frontiers;
    Lamport want;
  };
  const Case kCases[] = {
      {"empty frontiers", Frontiers(), kAny},
      {"an id inside a change: its last op", Frontiers(ID{1, 1}), 3},
      {"a change of one op", Frontiers(ID{2, 0}), 0},
      {"an id no change holds", Frontiers(ID{7, 0}), kAny},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TreeDiffCalculator::get_max_lamport_by_frontiers(c.frontiers, h.oplog), c.want);
  }
}

TEST(TreeDiffCalculator, MinLamportOfVersionDiff) {
  TreeHistory h;
  const TreeID a = h.create(1, std::nullopt, pos(0x80));
  h.move(1, a, std::nullopt, pos(0x81));
  h.create(2, std::nullopt, pos(0x80), Frontiers());
  const AppDag& dag = h.oplog.dag();
  EXPECT_THAT(min_lamport_of_version_diff(h.vv(), h.vv(), dag),
              testing::IsOkAndHolds(std::optional<Lamport>()));
  // Peer 1's op 1 (Lamport 1) against peer 2's op 0 (Lamport 0), either way round.
  EXPECT_THAT(
      min_lamport_of_version_diff(VersionVector{{1, 1}}, VersionVector{{1, 2}, {2, 1}}, dag),
      testing::IsOkAndHolds(std::optional<Lamport>(0)));
  EXPECT_THAT(min_lamport_of_version_diff(VersionVector{{1, 2}}, VersionVector{{1, 1}}, dag),
              testing::IsOkAndHolds(std::optional<Lamport>(1)));
}

// Rich ops of the history's changes, kept alive for the borrowing.
struct RichOps {
  RichOps() { kept.reserve(16); }
  RichOp op(const TreeHistory& h, const ID& id) {
    std::optional<BlockChangeRef> c = h.oplog.change_store().get_change(id);
    QUOM_CHECK(c.has_value());
    kept.push_back(**c);
    const Change& change = kept.back();
    return RichOp::borrowed(change, change.ops[static_cast<size_t>(id.counter - change.id.counter)],
                            0, 1);
  }
  std::vector<Change> kept;
};

TEST(TreeDiffCalculator, RecordedModesListTheAppliedOps) {
  TreeHistory h;
  const TreeID a = h.create(1, std::nullopt, pos(0x80));
  const TreeID b = h.create(2, std::nullopt, pos(0x81), Frontiers());
  const ID del = h.del(1, a);
  const ID mov = h.move(2, b, std::nullopt, pos(0x82), h.frontiers_of(VersionVector{{2, 1}}));
  RichOps rich;
  // Applied out of Lamport order: a (L0@1), delete (L1@1), b's move (L1@2), b (L0@2).
  const std::vector<RichOp> ops = {rich.op(h, a.id()), rich.op(h, del), rich.op(h, mov),
                                   rich.op(h, b.id())};
  const std::vector<TreeDeltaItem> in_order = {
      item(a, D::Create{kRoot, pos(0x80)}, IdFull{1, 0, 0}),
      item(a, D::Delete{kDeleted, std::nullopt}, IdFull{1, 1, 1}),
      item(b, D::Move{kRoot, pos(0x82)}, IdFull{2, 1, 1}),
      item(b, D::Create{kRoot, pos(0x81)}, IdFull{2, 0, 0})};
  const std::vector<TreeDeltaItem> sorted = {in_order[0], in_order[3], in_order[1], in_order[2]};
  struct Case {
    DiffMode mode;
    const std::vector<TreeDeltaItem>& want;
  };
  for (const Case& c :
       {Case{DiffMode::kLinear, in_order}, Case{DiffMode::kImportGreaterUpdates, sorted}}) {
    SCOPED_TRACE(diff_mode_name(c.mode));
    TreeDiffCalculator calc(h.tree);
    calc.start_tracking(h.oplog, VersionVector(), c.mode);
    for (const RichOp& op : ops) ASSERT_THAT(calc.apply_change(h.oplog, op, nullptr), IsOk());
    const VersionVector none;
    const Frontiers no_frontiers;
    const DiffCalcVersionInfo info{none, h.vv(), no_frontiers, no_frontiers, none, false};
    int children = 0;
    Result<CalcDiffOutput, QuomError> out =
        calc.calculate_diff(h.tree, h.oplog, info, [&](const ContainerID& id) {
          ++children;
          return h.arena.register_container(id);
        });
    ASSERT_THAT(out, IsOk());
    EXPECT_EQ(out.value().mode, c.mode);
    EXPECT_EQ(forms(std::get<TreeDelta>(out.value().diff.variant).diff), forms(c.want));
    EXPECT_EQ(children, 0);
    calc.finish_this_round();
    EXPECT_TRUE(std::holds_alternative<TreeDiffCalculatorMode::Crdt>(calc.mode()));
  }
}

TEST(TreeDiffCalculator, CrdtModeReportsTheMetaMapOfEveryCreatedNode) {
  TreeHistory h;
  const TreeID a = h.create(1, std::nullopt, pos(0x80));
  const TreeID b = h.create(1, a, pos(0x80));
  h.move(1, b, std::nullopt, pos(0x81));
  for (DiffMode mode : {DiffMode::kCheckout, DiffMode::kImport}) {
    SCOPED_TRACE(diff_mode_name(mode));
    TreeDiffCalculator calc(h.tree);
    calc.start_tracking(h.oplog, VersionVector(), mode);
    EXPECT_TRUE(std::holds_alternative<TreeDiffCalculatorMode::Crdt>(calc.mode()));
    // Applied ops are ignored in this mode.
    RichOps rich;
    ASSERT_THAT(calc.apply_change(h.oplog, rich.op(h, a.id()), nullptr), IsOk());
    const VersionVector none;
    const VersionVector to = h.vv();
    const Frontiers none_f, to_f = h.frontiers_of(to);
    const DiffCalcVersionInfo info{none, to, none_f, to_f, none, false};
    std::vector<ContainerID> children;
    Result<CalcDiffOutput, QuomError> out =
        calc.calculate_diff(h.tree, h.oplog, info, [&](const ContainerID& id) {
          children.push_back(id);
          return h.arena.register_container(id);
        });
    ASSERT_THAT(out, IsOk());
    EXPECT_EQ(out.value().mode, DiffMode::kCheckout);
    EXPECT_EQ(std::get<TreeDelta>(out.value().diff.variant).diff.size(), 3u);
    EXPECT_EQ(children,
              (std::vector<ContainerID>{ContainerID::new_normal(a.id(), ContainerType::Map),
                                        ContainerID::new_normal(b.id(), ContainerType::Map)}));
    // Back to the empty version for the next round.
    ASSERT_THAT(h.tree_diff(to, none), IsOk());
  }
}

TEST(TreeDiffCalculatorDeathTest, AnOpThatIsNoTreeOpStops) {
  TreeHistory h;
  Change c;
  c.ops.push(Op{0, h.tree, MapSet{InternalString("k"), std::nullopt}});
  TreeDiffCalculator calc(h.tree);
  calc.start_tracking(h.oplog, VersionVector(), DiffMode::kLinear);
  EXPECT_DEATH((void)calc.apply_change(h.oplog, RichOp::borrowed(c, c.ops[0], 0, 1), nullptr),
               "a tree diff calculator takes only tree ops");
}

// An op log whose history starts at a shallow root: A under the root with B under it, and C
// (the root change, by peer 2) at the root; after it B moves to the root, C under A, and A is
// deleted. The history cache knows the root's tree from the stored state.
struct ShallowTreeHistory : ::testing::Test {
  void SetUp() override {
    const TreeID a = source.create(1, std::nullopt, pos(0x80));
    source.create(1, a, pos(0x80));
    source.create(2, std::nullopt, pos(0x81));
    root_frontiers = Frontiers(ID{2, 0});
    root_vv = source.vv();
    source.move(1, kB, std::nullopt, pos(0x82));
    source.move(1, kC, kA, pos(0x80));
    source.del(1, kA);
    ASSERT_THAT(
        oplog.decode_change_store(source.oplog.change_store().export_from(
            VersionVector{{1, 2}}, root_frontiers, source.vv(), source.frontiers_of(source.vv()))),
        IsOk());
    ASSERT_TRUE(oplog.dag().is_shallow());
    tree = arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
    history_test::FakeShallowRoot root(arena);
    root.put(ContainerID::new_root("t", ContainerType::Tree),
             ShallowTreeState{.under_root = {{kA, TreeParentId::Root{}, pos(0x80), {1, 0, 0}},
                                             {kB, kA, pos(0x80), {1, 1, 1}},
                                             {kC, TreeParentId::Root{}, pos(0x81), {2, 2, 0}}},
                              .under_deleted = {}});
    oplog.history_cache().lock()->set_shallow_root_state(root.store());
  }
  Result<std::vector<TreeDeltaItem>, QuomError> diff(const VersionVector& from,
                                                     const VersionVector& to) const {
    const Frontiers from_f = oplog.dag().try_vv_to_frontiers(from).value();
    const Frontiers to_f = oplog.dag().try_vv_to_frontiers(to).value();
    return TreeDiffCalculator(tree).diff(oplog, {from, to, from_f, to_f, from, false});
  }

  static constexpr TreeID kA{1, 0}, kB{1, 1}, kC{2, 0};
  TreeHistory source;
  Frontiers root_frontiers;
  VersionVector root_vv;
  SharedArena arena;
  OpLog oplog{arena, Configure()};
  ContainerIdx tree = ContainerIdx::from_u32(0);
};

TEST_F(ShallowTreeHistory, TheFirstDiffStartsAtTheShallowRootWithItsNodes) {
  const VersionVector all = oplog.dag().vv();
  Result<std::vector<TreeDeltaItem>, QuomError> r = diff(root_vv, all);
  ASSERT_THAT(r, IsOk());
  // The root's nodes are there already: B and C move, A is deleted.
  EXPECT_EQ(forms(r.value()),
            forms({item(kB, D::Move{kRoot, pos(0x82)}, IdFull{1, 3, 2}),
                   item(kC, D::Move{kA, pos(0x80)}, IdFull{1, 4, 3}),
                   item(kA, D::Delete{kDeleted, std::nullopt}, IdFull{1, 5, 4})}));
  auto history = oplog.history_cache().lock();
  auto cache = history->import()->at(tree).tree_diff_cache.lock();
  EXPECT_TRUE(cache->seeded());
  EXPECT_EQ(cache->vv(), all);
  // Each root node once, as its synthetic move, then the moves after the root.
  EXPECT_EQ(cache->moves_of(kA).size(), 2u);
  EXPECT_EQ(cache->moves_of(kB).size(), 2u);
  EXPECT_EQ(cache->moves_of(kC).size(), 2u);
}

TEST_F(ShallowTreeHistory, BackToTheShallowRoot) {
  const VersionVector all = oplog.dag().vv();
  ASSERT_THAT(diff(root_vv, all), IsOk());
  Result<std::vector<TreeDeltaItem>, QuomError> r = diff(all, root_vv);
  ASSERT_THAT(r, IsOk());
  // A comes back with B, which the root placed under it (C is moved back after).
  EXPECT_EQ(forms(r.value()), forms({item(kA, D::Create{kRoot, pos(0x80)}, IdFull{1, 0, 0}),
                                     item(kC, D::Create{kA, pos(0x80)}, IdFull{1, 4, 3}),
                                     item(kC, D::Move{kRoot, pos(0x81)}, IdFull{2, 2, 0}),
                                     item(kB, D::Move{kA, pos(0x80)}, IdFull{1, 1, 1})}));
}

TEST(TreeDiffCalculator, AGraphThatCannotLoadItsNodesLeavesTheCacheAsItWas) {
  TreeHistory source;
  const TreeID a = source.create(1, std::nullopt, pos(0x80));
  source.move(1, a, std::nullopt, pos(0x81));
  const VersionVector peer1 = source.vv();
  source.create(2, a, pos(0x80), Frontiers());
  SharedArena arena;
  OpLog oplog(arena, Configure());
  ASSERT_THAT(oplog.decode_change_store(source.oplog.change_store().encode_all(
                  source.vv(), source.frontiers_of(source.vv()))),
              IsOk());
  // Peer 2's stored block becomes bytes no reader takes.
  ASSERT_THAT((*oplog.change_store().external_kv().lock())
                  ->set(block_key(ID{2, 0}), kv::SharedBytes(Bytes{1, 2, 3})),
              IsOk());
  const ContainerIdx tree =
      arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  const TreeDiffCalculator calc(tree);
  const Frontiers none, peer1_f(ID{1, 1});
  ASSERT_THAT(calc.diff(oplog, {VersionVector(), peer1, none, peer1_f, VersionVector(), false}),
              IsOk());

  const VersionVector all = oplog.dag().vv();
  const Frontiers all_f = oplog.dag().frontiers();
  Result<std::vector<TreeDeltaItem>, QuomError> r =
      calc.diff(oplog, {peer1, all, peer1_f, all_f, peer1, false});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().get_if<QuomError::DecodeError>(), nullptr) << r.error();
  auto history = oplog.history_cache().lock();
  auto cache = history->import()->at(tree).tree_diff_cache.lock();
  EXPECT_EQ(cache->vv(), peer1);
  EXPECT_EQ(cache->moves_of(a).size(), 2u);
}

}  // namespace tree_diff_calculator_test_local
}  // namespace
}  // namespace quom
