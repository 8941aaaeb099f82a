#include "quom-internal/quom/materialize_roots.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-common/mergeable.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom {
namespace {
namespace materialize_roots_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::doc_test;
using namespace ::quom::checkout_test;

constexpr PeerID kPeer = 7;
constexpr PeerID kOld = 5;  // wrote the history the receiver holds
constexpr PeerID kFresh = 20;
constexpr PeerID kFresh2 = 21;

ContainerID root_map(std::string_view name) {
  return ContainerID::new_root(name, ContainerType::Map);
}

// Received changes as the decoder hands them over: ops on containers of the receiver's arena.
class ReceivedBatch {
 public:
  explicit ReceivedBatch(const QuomDoc& doc) : arena_(doc.inner()->arena) {}

  ReceivedBatch& change(PeerID peer, Counter counter, std::vector<ID> deps = {}) {
    Change c;
    c.id = ID{peer, counter};
    c.lamport = static_cast<Lamport>(counter);
    c.deps = Frontiers(std::move(deps));
    changes_.push_back(std::move(c));
    return *this;
  }
  ReceivedBatch& set(const ContainerID& map, std::string_view key, std::optional<QuomValue> value) {
    return op(map, MapSet{InternalString(key), std::move(value)});
  }
  ReceivedBatch& op(const ContainerID& target, InnerContent content) {
    Change& c = changes_.back();
    const auto counter = static_cast<Counter>(c.ctr_end());
    c.ops.push(Op{counter, arena_.register_container(target), std::move(content)});
    return *this;
  }
  const std::vector<Change>& changes() const { return changes_; }

 private:
  SharedArena arena_;
  std::vector<Change> changes_;
};

// A receiver whose history holds one change of kOld setting "old".k.
class MaterializeRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReceivedBatch history(doc_);
    history.change(kOld, 0).set(root_map("old"), "k", QuomValue(1));
    receive(doc_, history.changes()[0]);
  }

  std::optional<IsolatedBatch> isolated(const ReceivedBatch& batch) const {
    return isolated_scalar_root_batch(*doc_.inner()->oplog->lock(), batch.changes());
  }
  Result<std::vector<ContainerID>, QuomError> pending(const ReceivedBatch& batch) const {
    return pending_root_containers_to_materialize(*doc_.inner()->oplog->lock(), batch.changes());
  }
  ReceivedBatch batch() const { return ReceivedBatch(doc_); }

  FixedPeerIds peers_{{kPeer}};
  QuomDoc doc_;
};

TEST_F(MaterializeRootsTest, FreshPeersWritingPlainValuesIntoRootMapsAreIsolated) {
  ReceivedBatch b = batch();
  b.change(kFresh, 0)
      .set(root_map("a"), "k", QuomValue(1))
      .set(root_map("b"), "gone", std::nullopt);
  b.change(kFresh, 2, {ID{kFresh, 1}}).set(root_map("a"), "j", QuomValue("s"));
  b.change(kFresh2, 0, {ID{kFresh, 2}}).set(root_map("b"), "z", QuomValue(true));
  const std::optional<IsolatedBatch> got = isolated(b);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->vv, (VersionVector{{kFresh, 3}, {kFresh2, 1}}));
  EXPECT_EQ(got->roots, (std::set<InternalString>{InternalString("a"), InternalString("b")}));
}

TEST_F(MaterializeRootsTest, BatchesThatAreNotIsolatedScalarRootWritesGiveNone) {
  const ContainerID a = root_map("a");
  const ContainerID text = ContainerID::new_root("t", ContainerType::Text);
  const ContainerID list = ContainerID::new_root("l", ContainerType::List);
  const ContainerID normal_map = ContainerID::new_normal(ID{kOld, 0}, ContainerType::Map);
  const ContainerID mergeable_map = ContainerID::new_mergeable(a, "x", ContainerType::Map);
  const InnerContent deletion = DeleteSpanWithId{ID{kFresh, 0}, DeleteSpan{0, 1}};
  struct Case {
    const char* what;
    ReceivedBatch batch;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what) -> ReceivedBatch& {
    cases.push_back({what, batch()});
    return cases.back().batch;
  };
  add("an empty batch");
  add("a peer that has ops").change(kOld, 1).set(a, "k", QuomValue(1));
  add("a peer that has ops, from 0").change(kOld, 0).set(a, "k", QuomValue(1));
  add("a first change not at 0").change(kFresh, 1).set(a, "k", QuomValue(1));
  add("a gap between a peer's changes")
      .change(kFresh, 0)
      .set(a, "k", QuomValue(1))
      .change(kFresh, 2, {ID{kFresh, 0}})
      .set(a, "k", QuomValue(2));
  add("a dependency on the history").change(kFresh, 0, {ID{kOld, 0}}).set(a, "k", QuomValue(1));
  add("a dependency past the batch's end")
      .change(kFresh, 0, {ID{kFresh, 1}})
      .set(a, "k", QuomValue(1));
  add("a container value")
      .change(kFresh, 0)
      .set(a, "k", QuomValue(ContainerID::new_normal(ID{kFresh, 0}, ContainerType::Text)));
  add("a mergeable child marker")
      .change(kFresh, 0)
      .set(a, "k", mergeable_marker(a, "k", ContainerType::Text));
  add("a list").change(kFresh, 0).op(list, deletion);
  add("a text").change(kFresh, 0).op(text, deletion);
  add("a normal map").change(kFresh, 0).set(normal_map, "k", QuomValue(1));
  add("a mergeable child map").change(kFresh, 0).set(mergeable_map, "k", QuomValue(1));
  add("a plain write after a list op")
      .change(kFresh, 0)
      .set(a, "k", QuomValue(1))
      .op(list, deletion);
  add("a root the older history wrote").change(kFresh, 0).set(root_map("old"), "k", QuomValue(2));
  add("a root name the arena should never hold")
      .change(kFresh, 0)
      .set(root_map("x/y"), "k", QuomValue(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isolated(c.batch), std::nullopt);
  }
  // The same writes on a root the history never touched are isolated.
  ReceivedBatch fine = batch();
  fine.change(kFresh, 0).set(root_map("new"), "k", QuomValue(2));
  EXPECT_NE(isolated(fine), std::nullopt);
}

TEST_F(MaterializeRootsTest, PendingRootsAreThoseOfChangesThatMustWait) {
  const ContainerID a = root_map("a");
  const ContainerID list = ContainerID::new_root("l", ContainerType::List);
  const InnerContent deletion = DeleteSpanWithId{ID{kFresh, 0}, DeleteSpan{0, 1}};
  const ID missing{99, 3};

  // Every change can be applied at once: nothing.
  ReceivedBatch now = batch();
  now.change(kFresh, 0).set(a, "k", QuomValue(1)).op(list, deletion);
  now.change(kFresh2, 0, {ID{kOld, 0}}).set(a, "j", QuomValue(1));
  EXPECT_THAT(pending(now), IsOk());
  EXPECT_TRUE(pending(now).value().empty());

  ReceivedBatch waiting = batch();
  waiting.change(kFresh, 0, {missing})
      .set(a, "k", QuomValue(1))
      .op(list, deletion)
      .set(a, "j", QuomValue(2))
      .set(ContainerID::new_normal(ID{kOld, 0}, ContainerType::Map), "k", QuomValue(1))
      .set(ContainerID::new_mergeable(a, "x", ContainerType::Map), "k", QuomValue(1));
  waiting.change(kOld, 0, {missing}).set(root_map("held"), "k", QuomValue(1));  // already held
  waiting.change(kFresh2, 0, {missing});                                        // no ops
  const Result<std::vector<ContainerID>, QuomError> roots = pending(waiting);
  ASSERT_THAT(roots, IsOk());
  std::vector<std::string> names;
  for (const ContainerID& id : roots.value()) names.push_back(to_string(id));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{to_string(a), to_string(list)}));
}

TEST_F(MaterializeRootsTest, APendingOpOnAContainerTheArenaLacksStops) {
  ReceivedBatch b = batch();
  b.change(kFresh, 0, {ID{99, 3}});
  std::vector<Change> changes = b.changes();
  changes[0].ops.push(Op{0, ContainerIdx::from_index_and_type(1000, ContainerType::Map),
                         MapSet{InternalString("k"), QuomValue(1)}});
  EXPECT_DEATH((void)pending_root_containers_to_materialize(*doc_.inner()->oplog->lock(), changes),
               "decoded op container should be registered");
}

// A root text whose imported edits cancel out gives no diff to apply, yet the receiver holds
// it afterwards, as the sender does; a second import finds it resident.
TEST(MaterializeTouchedRoots, ARootTextWhoseImportedEditsCancelOutIsHeld) {
  FixedPeerIds peers({kPeer, kFresh});
  const ContainerID text = ContainerID::new_root("t", ContainerType::Text);
  QuomDoc sender;
  QuomDoc receiver;
  std::optional<TextHandler> t = sender.try_get_text("t");
  ASSERT_TRUE(t.has_value());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const VersionVector before = sender.oplog_vv();
    ASSERT_THAT(t->insert(0, "ab", richtext::PosType::kUnicode), IsOk());
    ASSERT_THAT(t->delete_(0, 2, richtext::PosType::kUnicode), IsOk());
    commit_and_renew(sender);
    Result<Bytes, QuomEncodeError> blob = sender.export_(ExportMode::Updates{before});
    ASSERT_TRUE(blob.ok());
    ASSERT_THAT(receiver.import_with_history_mode(*blob, InternalString(), false), IsOk());
    EXPECT_TRUE(receiver.inner()->state->lock()->store.contains_id(text));
    EXPECT_EQ(receiver.oplog_vv(), sender.oplog_vv());
  }
}

// A movable list "v" holding [1, 2] from one commit of kPeer (elements at Lamport 0 and 1).
class RecalcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_.start_auto_commit();
    edit_in_slot(doc_, list_, RawListOp(RawListOp::Insert{QuomList{QuomValue(1), QuomValue(2)}, 0}),
                 EventHint::InsertList{2, 0});
    commit_and_renew(doc_);
  }

  static InternalContainerDiff element_diff(ContainerIdx idx, CompactIdLp elem,
                                            ElementDelta change) {
    MovableListInnerDelta delta;
    delta.elements.emplace(elem, std::move(change));
    return InternalContainerDiff{idx, false, DiffVariant(InternalDiff(std::move(delta))),
                                 DiffMode::kImport, std::nullopt};
  }
  Result<std::vector<InternalContainerDiff>, QuomError> recalc(
      std::vector<InternalContainerDiff> diffs, const VersionVector& from_vv,
      const Frontiers& from) {
    auto oplog = doc_.inner()->oplog->lock();
    auto state = doc_.inner()->state->lock();
    return recalc_in_checkout_mode_if_needed(*state, *oplog, from_vv, from, std::move(diffs));
  }

  FixedPeerIds peers_{{kPeer}};
  QuomDoc doc_;
  ContainerIdx list_ = root(doc_, "v", ContainerType::MovableList);
  const CompactIdLp known_{kPeer, 0};
  const CompactIdLp unknown_{kPeer, 50};
};

TEST_F(RecalcTest, DiffsThatTheStateCanApplyComeBackUnchanged) {
  const ContainerIdx map = root(doc_, "m", ContainerType::Map);
  const ElementDelta no_value{IdLp{kPeer, 0}, QuomValue(), false, std::nullopt};
  const ElementDelta no_pos{std::nullopt, QuomValue(), false, IdLp{kPeer, 0}};
  const ElementDelta whole{IdLp{kPeer, 60}, QuomValue(9), true, IdLp{kPeer, 60}};
  struct Case {
    const char* what;
    ContainerIdx idx;
    CompactIdLp elem;
    ElementDelta change;
  };
  const Case cases[] = {
      {"a known element without its value", list_, known_, no_value},
      {"a known element without its position", list_, known_, no_pos},
      {"an unknown element with value and position", list_, unknown_, whole},
      {"an element with both in a list the state lacks",
       doc_.inner()->arena.register_container(
           ContainerID::new_root("w", ContainerType::MovableList)),
       unknown_, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<InternalContainerDiff> diffs;
    diffs.push_back(InternalContainerDiff{map, false, DiffVariant(InternalDiff(MapDelta{})),
                                          DiffMode::kImport, std::nullopt});
    diffs.push_back(element_diff(c.idx, c.elem, c.change));
    diffs.push_back(
        InternalContainerDiff{list_, true, DiffVariant(), DiffMode::kImport, std::nullopt});
    // From the empty version a recalculation would bring the list's two inserts.
    const Result<std::vector<InternalContainerDiff>, QuomError> got =
        recalc(std::move(diffs), VersionVector(), Frontiers());
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(got.value().size(), 3u);
    EXPECT_EQ(got.value()[0].idx, map);
    EXPECT_NE(got.value()[0].diff.as_internal()->get_if<MapDelta>(), nullptr);
    const MovableListInnerDelta* kept =
        got.value()[1].diff.as_internal()->get_if<MovableListInnerDelta>();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(got.value()[1].idx, c.idx);
    EXPECT_EQ(kept->elements.at(c.elem), c.change);
    EXPECT_TRUE(got.value()[2].diff.is_none());
  }
}

TEST_F(RecalcTest, AnElementTheStateCannotSupplyRecomputesInCheckoutMode) {
  const ElementDelta no_pos{std::nullopt, QuomValue(), false, IdLp{kPeer, 0}};
  const ContainerIdx absent = doc_.inner()->arena.register_container(
      ContainerID::new_root("w", ContainerType::MovableList));
  const Frontiers at = latest(doc_);
  struct Case {
    const char* what;
    ContainerIdx idx;
    CompactIdLp elem;
  };
  const Case cases[] = {
      {"an element the list lacks", list_, unknown_},
      {"an element of a list the state lacks", absent, known_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // From the empty version: the recomputed diff inserts both elements with their values.
    std::vector<InternalContainerDiff> diffs;
    diffs.push_back(element_diff(c.idx, c.elem, no_pos));
    const Result<std::vector<InternalContainerDiff>, QuomError> got =
        recalc(std::move(diffs), VersionVector(), Frontiers());
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(got.value().size(), 1u);
    EXPECT_EQ(got.value()[0].idx, list_);
    EXPECT_EQ(got.value()[0].mode, DiffMode::kCheckout);
    const MovableListInnerDelta* fresh =
        got.value()[0].diff.as_internal()->get_if<MovableListInnerDelta>();
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->elements.size(), 2u);
    for (const auto& [elem, change] : fresh->elements) {
      EXPECT_TRUE(change.value_id.has_value());
      EXPECT_TRUE(change.pos.has_value());
    }

    // From the latest version there is nothing to compute: the given diffs are dropped all the
    // same.
    diffs.clear();
    diffs.push_back(element_diff(c.idx, c.elem, no_pos));
    const Result<std::vector<InternalContainerDiff>, QuomError> none =
        recalc(std::move(diffs), doc_.oplog_vv(), at);
    ASSERT_THAT(none, IsOk());
    EXPECT_TRUE(none.value().empty());
  }
}

TEST_F(RecalcTest, AMovableListDiffForAnotherKindOfStateStops) {
  const ContainerIdx map = root(doc_, "m", ContainerType::Map);
  std::vector<InternalContainerDiff> diffs;
  diffs.push_back(element_diff(map, known_, ElementDelta{}));
  EXPECT_DEATH((void)recalc(std::move(diffs), VersionVector(), Frontiers()),
               "internal error: entered unreachable code: movable list diff for a non movable "
               "list container");
}

// A history of kPeer's three map commits, and its copy from the second commit on, decoded into a
// fresh op log as a shallow snapshot's history section is.
class ShallowHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    full_.start_auto_commit();
    const ContainerIdx m = root(full_, "m", ContainerType::Map);
    for (int i = 0; i < 3; ++i) {
      set_in_slot(full_, m, "k", QuomValue(i));
      // A message of its own per commit: three changes, not one folded.
      auto committed = full_.commit_internal(
          immediate_renew().with_commit_msg("commit " + std::to_string(i)), false);
      versions_.push_back(latest(full_));
    }
    auto oplog = full_.inner()->oplog->lock();
    const Frontiers& root_version = versions_[1];
    VersionVector start = *oplog->dag().try_frontiers_to_vv(root_version).value();
    for (const ID& id : root_version) start.set(id.peer, id.counter);
    const Bytes history = oplog->change_store().export_from(start, root_version, oplog->dag().vv(),
                                                            oplog->dag().frontiers());
    ASSERT_THAT(shallow_.inner()->oplog->lock()->decode_change_store(history), IsOk());
    ASSERT_TRUE(shallow_.inner()->oplog->lock()->dag().is_shallow());
  }

  FixedPeerIds peers_{{kPeer, 8}};
  QuomDoc full_;
  QuomDoc shallow_;
  std::vector<Frontiers> versions_;
};

TEST_F(ShallowHistoryTest, ACheckoutBeforeTheShallowRootFailsBeforeAnyDiff) {
  const HistoryMark before(shallow_);
  {
    auto slot = shallow_.inner()->txn->lock();
    EXPECT_THAT(shallow_._checkout_without_emitting(versions_[0], false),
                IsErr(QuomError::SwitchToVersionBeforeShallowRoot{}));
    EXPECT_THAT(shallow_._checkout_without_emitting(versions_[0], true),
                IsErr(QuomError::SwitchToVersionBeforeShallowRoot{}));
  }
  EXPECT_EQ(shallow_.inner()->diff_calculator->lock()->container_count(), 0u);
  EXPECT_FALSE(shallow_.is_detached());
  EXPECT_TRUE(state_version(shallow_).empty());
  EXPECT_EQ(HistoryMark(shallow_), before);
}

TEST_F(ShallowHistoryTest, AShallowHistoryHasNoIsolatedBatchAndSkipsTrimmedDeps) {
  ReceivedBatch b(shallow_);
  b.change(kFresh, 0).set(root_map("a"), "k", QuomValue(1));
  EXPECT_EQ(isolated_scalar_root_batch(*shallow_.inner()->oplog->lock(), b.changes()),
            std::nullopt);
  // The same batch on the full history is isolated.
  ReceivedBatch on_full(full_);
  on_full.change(kFresh, 0).set(root_map("a"), "k", QuomValue(1));
  EXPECT_NE(isolated_scalar_root_batch(*full_.inner()->oplog->lock(), on_full.changes()),
            std::nullopt);

  // A change whose deps lie before the shallow root never waits for them.
  ReceivedBatch trimmed(shallow_);
  trimmed.change(kFresh, 0, {*versions_[0].as_single()}).set(root_map("a"), "k", QuomValue(1));
  const Result<std::vector<ContainerID>, QuomError> roots =
      pending_root_containers_to_materialize(*shallow_.inner()->oplog->lock(), trimmed.changes());
  ASSERT_THAT(roots, IsOk());
  EXPECT_TRUE(roots.value().empty());
}

}  // namespace materialize_roots_test_local
}  // namespace
}  // namespace quom
