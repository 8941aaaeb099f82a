// Event recording of the document state: batches by origin and trigger kind, their conversion
// into DocDiffs (composed diffs, paths, order), and the records of containers that diffs bring
// back into view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "quom-common/mergeable.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/tests/doc_state_test_util.h"
#include "quom-internal/state/tests/state_test_util.h"

namespace quom {
namespace {
namespace doc_state_events_test_local {

using doc_state_test::map_set;
using doc_state_test::record;
using doc_state_test::StateDoc;
using ::quom::testing::IsOk;
using state_test::raw_chunk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr PeerID kPeerBig = 5;

Frontiers version(Counter c) {
  return Frontiers(ID{99, c});
}

TextDiff text_insert_diff(size_t at, std::string_view text) {
  TextDiff d;
  if (at > 0) d.push_retain(at);
  d.push_insert(TextDeltaValue(StringSlice::owned(std::string(text))));
  return d;
}

MapDiff map_diff(std::string_view key, int64_t value) {
  MapDiff d;
  d.updated.emplace(key, ResolvedMapValue<ValueOrHandler>{QuomValue(value), IdLp{99, 1}});
  return d;
}

// The texts a text diff inserts, joined; empty when it retains or deletes anything.
std::string only_inserts(const TextDiff& d) {
  std::string out;
  for (const auto& item : d) {
    const auto* replace = item.as_replace();
    if (replace == nullptr || replace->del != 0) return "";
    out += replace->value.text().bytes();
  }
  return out;
}

InternalContainerDiff external(ContainerIdx idx, Diff diff) {
  InternalContainerDiff r{idx, false, DiffVariant(), DiffMode::kCheckout, std::nullopt};
  r.diff.variant.emplace<Diff>(std::move(diff));
  return r;
}

// A change as the transaction's commit or an import records it, after its pre_txn.
void change(DocState& state, std::string_view origin, EventTriggerKind by,
            std::vector<InternalContainerDiff> parts, Frontiers to) {
  state.pre_txn(InternalString(origin), by);
  state.record_diff(InternalDocDiff{InternalString(origin), by, std::move(parts), std::move(to)});
}

InternalDocDiff import(std::vector<InternalContainerDiff> records, Frontiers to,
                       std::string_view origin = "") {
  return InternalDocDiff{InternalString(origin), EventTriggerKind::kImport, std::move(records),
                         std::move(to)};
}

std::vector<ContainerIdx> order_of(const DocDiff& event) {
  std::vector<ContainerIdx> out;
  for (const ContainerDiff& c : event.diff) out.push_back(c.idx);
  return out;
}

const std::vector<InternalContainerDiff>& recorded(const DocState& state) {
  return state.recorder.pending.back().diff.get();
}

TEST(EventBatch, ChangesOfOneOriginAndTriggerShareABatch) {
  StateDoc d;
  const ContainerIdx text = d.root("t", ContainerType::Text);
  d.state.start_recording();
  change(d.state, "a", EventTriggerKind::kLocal, {external(text, text_insert_diff(0, "ab"))},
         version(1));
  change(d.state, "a", EventTriggerKind::kLocal, {external(text, text_insert_diff(2, "c"))},
         version(2));
  EXPECT_THAT(d.state.recorder.events, IsEmpty());
  EXPECT_EQ(d.state.recorder.pending.size(), 2u);

  d.state.pre_txn(InternalString("b"), EventTriggerKind::kLocal);
  ASSERT_EQ(d.state.recorder.events.size(), 1u) << "closed as soon as the third change begins";
  const DocDiff& first = d.state.recorder.events[0];
  EXPECT_EQ(first.origin.str(), "a");
  EXPECT_EQ(first.by, EventTriggerKind::kLocal);
  EXPECT_EQ(first.from, Frontiers());
  EXPECT_EQ(first.to, version(2));
  ASSERT_EQ(first.diff.size(), 1u);
  EXPECT_EQ(first.diff[0].id, ContainerID::new_root("t", ContainerType::Text));
  EXPECT_EQ(only_inserts(*first.diff[0].diff.as_text()), "abc");
  EXPECT_FALSE(first.diff[0].is_unknown);
  EXPECT_EQ(d.state.recorder.batch_start, version(2));

  // A local commit followed by an import of the same origin: the trigger kind closes the batch.
  change(d.state, "b", EventTriggerKind::kLocal, {external(text, text_insert_diff(3, "d"))},
         version(3));
  change(d.state, "b", EventTriggerKind::kImport, {external(text, text_insert_diff(4, "e"))},
         version(4));
  d.state.convert_current_batch_diff_into_event();
  ASSERT_EQ(d.state.recorder.events.size(), 3u);
  const auto& events = d.state.recorder.events;
  EXPECT_EQ(events[1].by, EventTriggerKind::kLocal);
  EXPECT_EQ(events[2].by, EventTriggerKind::kImport);
  EXPECT_EQ(events[2].origin.str(), "b");
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].from, events[i - 1].to);
  EXPECT_EQ(events[2].to, version(4));
}

TEST(EventBatch, EmptyBatchesAndBatchesWithoutPaths) {
  StateDoc d;
  d.state.frontiers = version(0);
  d.state.convert_current_batch_diff_into_event();
  EXPECT_EQ(d.state.recorder.batch_start, std::nullopt) << "recording is off";

  d.state.start_recording();
  d.state.convert_current_batch_diff_into_event();
  EXPECT_THAT(d.state.recorder.events, IsEmpty());
  EXPECT_EQ(d.state.recorder.batch_start, version(0)) << "an empty batch changes nothing";

  // Recording again while on keeps the open batch where it started.
  d.state.frontiers = version(5);
  d.state.start_recording();
  EXPECT_EQ(d.state.recorder.batch_start, version(0));

  // A record without container diffs is not kept.
  change(d.state, "", EventTriggerKind::kImport, {}, version(1));
  EXPECT_THAT(d.state.recorder.pending, IsEmpty());

  // The only container has no parent: it was deleted.
  const ContainerID lost_id = ContainerID::new_normal(ID{5, 3}, ContainerType::Map);
  const ContainerIdx lost = d.arena.register_container(lost_id);
  d.arena.set_parent(lost, std::nullopt);
  change(d.state, "", EventTriggerKind::kImport, {external(lost, map_diff("k", 1))}, version(1));
  change(d.state, "", EventTriggerKind::kImport, {external(lost, map_diff("k", 2))}, version(2));
  diag::CapturedWarnings warnings;
  d.state.convert_current_batch_diff_into_event();
  EXPECT_THAT(warnings.texts(), ElementsAre("Missing parent - container is deleted: cid:3@5:Map"))
      << "the way up is walked once per batch";
  ASSERT_EQ(d.state.recorder.events.size(), 1u);
  EXPECT_THAT(d.state.recorder.events[0].diff, IsEmpty());
  EXPECT_EQ(d.state.recorder.events[0].from, version(0));
  EXPECT_EQ(d.state.recorder.events[0].to, version(2));
  EXPECT_EQ(d.state.recorder.batch_start, version(2));
}

TEST(EventBatch, TextDiffsAppliedInOneBatchComposeIntoOne) {
  StateDoc d;
  const ContainerIdx text = d.root("t", ContainerType::Text);
  d.state.start_recording();
  RichtextRawDelta ab;
  ab.push_insert(raw_chunk(d.chunk("ab", 0)));
  RichtextRawDelta c;
  c.push_retain(2).push_insert(raw_chunk(d.chunk("c", 2)));
  ASSERT_THAT(d.state.apply_diff(import({record(text, ab)}, version(1), "peer"), DiffMode::kImport),
              IsOk());
  ASSERT_THAT(d.state.apply_diff(import({record(text, c)}, version(2), "peer"), DiffMode::kImport),
              IsOk());
  d.state.convert_current_batch_diff_into_event();
  ASSERT_EQ(d.state.recorder.events.size(), 1u);
  const DocDiff& event = d.state.recorder.events[0];
  EXPECT_EQ(event.origin.str(), "peer");
  ASSERT_EQ(event.diff.size(), 1u);
  EXPECT_EQ(only_inserts(*event.diff[0].diff.as_text()), "abc");
  EXPECT_EQ(event.diff[0].diff.as_text()->delta_len(), 3u);
  EXPECT_EQ(event.diff[0].kept_change, std::nullopt);
}

TEST(EventBatch, ADeletedContainerIsLeftOutAndItsSiblingsArrive) {
  StateDoc d;
  const ContainerIdx map = d.root("m", ContainerType::Map);
  const ContainerID a_id = d.next_child(ContainerType::Text);
  d.set_key(map, "a", QuomValue(a_id));
  const ContainerID b_id = d.next_child(ContainerType::Text);
  d.set_key(map, "b", QuomValue(b_id));
  const ContainerIdx a = *d.arena.id_to_idx(a_id), b = *d.arena.id_to_idx(b_id);
  d.state.start_recording();
  change(d.state, "", EventTriggerKind::kImport,
         {external(a, text_insert_diff(0, "x")), external(b, text_insert_diff(0, "y"))},
         version(1));
  d.set_key(map, "a", QuomValue());  // after the change, before the conversion

  diag::CapturedWarnings warnings;
  d.state.convert_current_batch_diff_into_event();
  EXPECT_THAT(warnings.texts(), ElementsAre("Missing in parent's children"));
  const DocDiff& event = d.state.recorder.events.at(0);
  ASSERT_EQ(event.diff.size(), 1u);
  EXPECT_EQ(event.diff[0].idx, b);
  EXPECT_EQ(event.diff[0].id, b_id);
  const ContainerID map_id = ContainerID::new_root("m", ContainerType::Map);
  EXPECT_EQ(event.diff[0].path, (ContainerPath{{map_id, Index(InternalString("m"))},
                                               {b_id, Index(InternalString("b"))}}));
}

// A mergeable child cut off from its map, and two maps that each hold the other (received
// history can link them so), have no way up to a plain root: each is left out with its warning.
TEST(EventBatch, ContainersWithoutAWayToAPlainRootAreLeftOut) {
  StateDoc d;
  const ContainerID root_id = ContainerID::new_root("m", ContainerType::Map);
  const ContainerIdx root = d.arena.register_container(root_id);
  const ContainerIdx merged =
      d.arena.register_container(ContainerID::new_mergeable(root_id, "k", ContainerType::Map));
  d.arena.set_parent(merged, std::nullopt);
  const ContainerID a_id = d.next_child(ContainerType::Map);
  d.set_key(root, "a", QuomValue(a_id));
  const ContainerIdx a = *d.arena.id_to_idx(a_id);
  const ContainerID b_id = d.next_child(ContainerType::Map);
  d.set_key(a, "b", QuomValue(b_id));
  d.set_key(*d.arena.id_to_idx(b_id), "a", QuomValue(a_id));

  d.state.start_recording();
  change(d.state, "", EventTriggerKind::kImport,
         {external(merged, map_diff("x", 1)), external(a, map_diff("x", 2)),
          external(root, map_diff("x", 3))},
         version(1));
  diag::CapturedWarnings warnings;
  d.state.convert_current_batch_diff_into_event();
  EXPECT_THAT(warnings.texts(), ElementsAre("Missing parent - mergeable container is inactive",
                                            "Missing parent - the parent links above " +
                                                to_string(a_id) + " form a cycle"));
  EXPECT_THAT(order_of(d.state.recorder.events.at(0)), ElementsAre(root));
}

TEST(EventBatch, ContainersComeRootsFirstThenByCounter) {
  StateDoc d;
  const ContainerID doc_id = ContainerID::new_root("doc", ContainerType::Map);
  const ContainerIdx root = d.arena.register_container(doc_id);
  const ContainerID list_id = d.next_child(ContainerType::List);
  d.set_key(root, "list", QuomValue(list_id));
  const ContainerID text_id = d.next_child(ContainerType::Text);
  const ContainerIdx list = *d.arena.id_to_idx(list_id);
  d.insert_values(list, 0, {QuomValue(text_id)});
  const ContainerID later_id = d.next_child(ContainerType::Map);
  d.set_key(root, "later", QuomValue(later_id));
  // A received counter can be the largest one; its key wraps around below every other.
  const ContainerID big_id = ContainerID::new_normal(
      ID{kPeerBig, std::numeric_limits<Counter>::max()}, ContainerType::Map);
  d.set_key(root, "big", QuomValue(big_id));
  const ContainerID merged_id = ContainerID::new_mergeable(doc_id, "merged", ContainerType::Map);
  const ContainerIdx merged = d.arena.register_container(merged_id);
  d.set_key(root, "merged", mergeable_marker(doc_id, "merged", ContainerType::Map));
  const ContainerIdx text = *d.arena.id_to_idx(text_id), later = *d.arena.id_to_idx(later_id),
                     big = *d.arena.id_to_idx(big_id);

  d.state.start_recording();
  std::vector<InternalContainerDiff> parts;
  for (ContainerIdx idx : {text, later, merged, list, big, root}) {
    if (idx == text) {
      parts.push_back(external(idx, text_insert_diff(0, "t")));
    } else if (idx == list) {
      parts.push_back(external(idx, ListDiff().push_retain(1)));
    } else {
      parts.push_back(external(idx, map_diff("k", 1)));
    }
  }
  change(d.state, "", EventTriggerKind::kImport, std::move(parts), version(1));
  d.state.convert_current_batch_diff_into_event();
  const DocDiff& event = d.state.recorder.events.at(0);
  EXPECT_THAT(order_of(event), ElementsAre(root, big, merged, list, later, text));

  const Index at_root(InternalString("doc"));
  EXPECT_EQ(event.diff[0].path, (ContainerPath{{doc_id, at_root}}));
  EXPECT_EQ(event.diff[2].path,
            (ContainerPath{{doc_id, at_root}, {merged_id, Index(InternalString("merged"))}}))
      << "a mergeable child through its parent map, by its key";
  EXPECT_EQ(event.diff[5].path, (ContainerPath{{doc_id, at_root},
                                               {list_id, Index(InternalString("list"))},
                                               {text_id, Index(size_t{0})}}));
}

TEST(EventBatchDeathTest, RecordingWithoutPreTxnOrUnknownParentStops) {
  {
    StateDoc d;
    const ContainerIdx text = d.root("t", ContainerType::Text);
    d.state.start_recording();
    change(d.state, "", EventTriggerKind::kLocal, {external(text, text_insert_diff(0, "a"))},
           version(1));
    EXPECT_DEATH(d.state.record_diff(InternalDocDiff{
                     InternalString(""), EventTriggerKind::kImport,
                     std::vector<InternalContainerDiff>{external(text, text_insert_diff(0, "b"))},
                     version(2)}),
                 "should call pre_txn before record_diff");
  }
  {
    // No parent link and no history to ask for one.
    StateDoc d;
    const ContainerIdx orphan =
        d.arena.register_container(ContainerID::new_normal(ID{5, 1}, ContainerType::Map));
    d.state.start_recording();
    change(d.state, "", EventTriggerKind::kImport, {external(orphan, map_diff("k", 1))},
           version(1));
    EXPECT_DEATH(d.state.convert_current_batch_diff_into_event(),
                 "InternalError: Parent is not registered");
  }
}

TEST(EventRevival, TheChildrenAUserFacingDiffShows) {
  StateDoc d;
  const ContainerID a = ContainerID::new_normal(ID{9, 1}, ContainerType::Text);
  const ContainerID b = ContainerID::new_normal(ID{9, 2}, ContainerType::Map);
  const QuomDoc doc(d.doc);
  const ValueOrHandler ha = Handler::new_attached(a, doc), hb = Handler::new_attached(b, doc);
  const ContainerIdx ia = *d.arena.id_to_idx(a), ib = *d.arena.id_to_idx(b);
  const ContainerIdx list_idx = d.root("l", ContainerType::List);
  const ContainerIdx map_idx = d.root("m", ContainerType::Map);
  const ContainerIdx tree_idx = d.root("tree", ContainerType::Tree);
  const ContainerIdx text_idx = d.root("t", ContainerType::Text);

  ListDiff list;
  list.push_retain(1).push_insert(delta::ListDeltaValue<ValueOrHandler>(
      std::vector<ValueOrHandler>{QuomValue(int64_t{1}), ha, hb}));
  EXPECT_THAT(child_containers_of(list, list_idx, d.arena), ElementsAre(ia, ib));

  MapDiff map = map_diff("plain", 1);
  map.updated.emplace("child", ResolvedMapValue<ValueOrHandler>{hb, IdLp{9, 3}});
  map.updated.emplace("gone", ResolvedMapValue<ValueOrHandler>{std::nullopt, IdLp{9, 4}});
  EXPECT_THAT(child_containers_of(map, map_idx, d.arena), ElementsAre(ib));

  // Only creations show a node's metadata map, which is registered for it and hangs below the
  // tree unless a link was learned before.
  const TreeID made{9, 7}, moved{9, 8}, linked{9, 9};
  const ContainerIdx linked_meta = d.arena.register_container(tree_meta_map_id(linked));
  const ContainerIdx other_tree = d.root("other", ContainerType::Tree);
  d.arena.set_parent(linked_meta, other_tree);
  TreeDiff tree;
  tree.diff.push_back({moved, TreeExternalDiff::Move{TreeParentId::Root{}, 0, FractionalIndex(),
                                                     TreeParentId::Root{}, 1}});
  tree.diff.push_back({made, TreeExternalDiff::Create{TreeParentId::Root{}, 0, FractionalIndex()}});
  tree.diff.push_back(
      {linked, TreeExternalDiff::Create{TreeParentId::Root{}, 1, FractionalIndex()}});
  const auto tree_children = child_containers_of(tree, tree_idx, d.arena);
  const ContainerIdx made_meta = *d.arena.id_to_idx(tree_meta_map_id(made));
  EXPECT_THAT(tree_children, ElementsAre(made_meta, linked_meta));
  EXPECT_FALSE(d.arena.id_to_idx(tree_meta_map_id(moved)).has_value());
  EXPECT_EQ(d.arena.get_parent(made_meta), tree_idx);
  EXPECT_EQ(d.arena.get_parent(linked_meta), other_tree);

  EXPECT_THAT(child_containers_of(text_insert_diff(0, "x"), text_idx, d.arena), IsEmpty());
  EXPECT_THAT(child_containers_of(UnknownDiff(), map_idx, d.arena), IsEmpty());
}

TEST(EventRevival, AChildShownAgainByItsParentComesWithItsWholeState) {
  StateDoc d;
  const ContainerIdx root = d.root("r", ContainerType::Map);
  const ContainerID full_id = d.next_child(ContainerType::Map);
  d.set_key(root, "full", QuomValue(full_id));
  const ContainerIdx full = *d.arena.id_to_idx(full_id);
  d.set_key(full, "x", QuomValue(int64_t{1}));
  const ContainerID empty_id = d.next_child(ContainerType::Map);
  d.set_key(root, "empty", QuomValue(empty_id));
  const ContainerID list_id = d.next_child(ContainerType::List);
  d.set_key(root, "list", QuomValue(list_id));
  const ContainerIdx list = *d.arena.id_to_idx(list_id);
  d.insert_values(list, 0, {QuomValue(int64_t{7})});
  d.set_key(root, "full", QuomValue());
  d.set_key(root, "empty", QuomValue());

  d.state.start_recording();
  MapDelta back = map_set("full", QuomValue(full_id));
  back.updated.emplace(InternalString("empty"), MapValue{QuomValue(empty_id), 100, 99});
  // The list's record is marked revived: it reports its whole state, not its own change.
  ListRawDelta append;
  append.push(ListRawDelta::Item::Retain{1});
  append.push(ListRawDelta::Item::Insert{
      SliceWithId{ValueSlice(QuomValue(int64_t{8})), std::nullopt, IdFull{99, 101, 0}}});
  InternalContainerDiff list_record = record(list, append);
  list_record.revived = true;
  ASSERT_THAT(
      d.state.apply_diff(import({list_record, record(root, back)}, version(1)), DiffMode::kImport),
      IsOk());

  const std::vector<InternalContainerDiff>& out = recorded(d.state);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].idx, root);
  EXPECT_EQ(out[0].diff.as_external()->as_map()->updated.size(), 2u);
  EXPECT_EQ(out[1].idx, list);
  EXPECT_EQ(state_test::apply_list_diff({}, *out[1].diff.as_external()->as_list()),
            (QuomList{QuomValue(int64_t{7}), QuomValue(int64_t{8})}));
  EXPECT_EQ(out[2].idx, full) << "after its parent; the empty child gives none";
  EXPECT_TRUE(out[2].revived);
  EXPECT_EQ(out[2].mode, DiffMode::kCheckout);
  EXPECT_EQ(out[2].kept_change, std::nullopt);
  const MapDiff& whole = *out[2].diff.as_external()->as_map();
  ASSERT_EQ(whole.updated.size(), 1u);
  EXPECT_EQ(*whole.updated.at(InternalString("x")).value, ValueOrHandler(QuomValue(int64_t{1})));
}

// A root map whose two mergeable children (one holding "x", one "z") come back when the map
// writes their markers again; the first also has a change of its own in the same diff.
struct MergeableFixture {
  StateDoc d;
  ContainerID root_id = ContainerID::new_root("r", ContainerType::Map);
  ContainerIdx root = d.arena.register_container(root_id);
  ContainerID own_id = ContainerID::new_mergeable(root_id, "own", ContainerType::Map);
  ContainerIdx own = d.arena.register_container(own_id);
  ContainerID quiet_id = ContainerID::new_mergeable(root_id, "quiet", ContainerType::Map);
  ContainerIdx quiet = d.arena.register_container(quiet_id);

  MergeableFixture() {
    d.set_key(own, "x", QuomValue(int64_t{1}));
    d.set_key(quiet, "z", QuomValue(int64_t{3}));
    d.state.start_recording();
  }

  Result<void, QuomError> markers_back() {
    MapDelta markers = map_set("own", mergeable_marker(root_id, "own", ContainerType::Map));
    markers.updated.emplace(
        InternalString("quiet"),
        MapValue{mergeable_marker(root_id, "quiet", ContainerType::Map), 100, 99});
    return d.state.apply_diff(
        import({record(own, map_set("y", QuomValue(int64_t{2}))), record(root, markers)},
               version(1)),
        DiffMode::kImport);
  }
};

TEST(EventRevival, RevivedMergeableChildrenCarryTheirKeptChange) {
  MergeableFixture f;
  ASSERT_THAT(f.markers_back(), IsOk());
  const std::vector<InternalContainerDiff>& out = recorded(f.d.state);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].idx, f.root);

  EXPECT_EQ(out[1].idx, f.own);
  const MapDiff& whole = *out[1].diff.as_external()->as_map();
  EXPECT_EQ(whole.updated.size(), 2u) << "x and y: the whole state";
  ASSERT_TRUE(out[1].kept_change.has_value());
  ASSERT_FALSE(out[1].kept_change->is_no_change());
  const MapDiff& kept = *out[1].kept_change->diff->as_map();
  ASSERT_EQ(kept.updated.size(), 1u);
  EXPECT_EQ(*kept.updated.at(InternalString("y")).value, ValueOrHandler(QuomValue(int64_t{2})));

  EXPECT_EQ(out[2].idx, f.quiet);
  EXPECT_TRUE(out[2].revived);
  EXPECT_EQ(out[2].diff.as_external()->as_map()->updated.size(), 1u);
  ASSERT_TRUE(out[2].kept_change.has_value());
  EXPECT_TRUE(out[2].kept_change->is_no_change());

  // Over a batch: a later plain change joins both the diff and the kept change.
  ASSERT_THAT(f.d.state.apply_diff(
                  import({record(f.own, map_set("w", QuomValue(int64_t{4}), 101))}, version(2)),
                  DiffMode::kImport),
              IsOk());
  f.d.state.convert_current_batch_diff_into_event();
  const DocDiff& event = f.d.state.recorder.events.at(0);
  EXPECT_THAT(order_of(event), ElementsAre(f.root, f.own, f.quiet));
  EXPECT_EQ(event.diff[1].diff.as_map()->updated.size(), 3u) << "x, y and w";
  ASSERT_TRUE(event.diff[1].kept_change.has_value() && !event.diff[1].kept_change->is_no_change());
  EXPECT_EQ(event.diff[1].kept_change->diff->as_map()->updated.size(), 2u) << "y and w";
  EXPECT_TRUE(event.diff[2].kept_change->is_no_change());
}

TEST(EventRevival, InAnUndoCheckoutMergeableChildrenOfAnUnrevivedParentStayOut) {
  MergeableFixture f;
  f.d.state.in_undo_checkout = true;
  ASSERT_THAT(f.markers_back(), IsOk());
  const std::vector<InternalContainerDiff>& out = recorded(f.d.state);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].idx, f.root);
  EXPECT_EQ(out[1].idx, f.own);
  EXPECT_FALSE(out[1].revived);
  EXPECT_EQ(out[1].diff.as_external()->as_map()->updated.size(), 1u) << "its own change only";
  EXPECT_EQ(out[1].kept_change, std::nullopt);
}

// A tree read from stored bytes that hold none of its nodes' metadata maps, with no history
// that could tell where they hang: brought back, the tree shows each node's map, which then hangs
// below the tree as the map of a node that a diff creates does.
TEST(EventRevival, UnstoredMetadataMapsOfAStoredTreeComeBackBelowIt) {
  StateDoc from;
  const ContainerIdx stored_tree = from.root("tree", ContainerType::Tree);
  const TreeID node{3, 0};
  ASSERT_THAT(from.state.store.get_or_create_mut(stored_tree)
                  .as<TreeState>()
                  ->mov(node, TreeParentId::Root{}, IdFull{3, 0, 0},
                        FractionalIndex::from_bytes(Bytes{0x80}), true),
              IsOk());
  ASSERT_THAT(from.state.store.inner().flush(), IsOk());

  StateDoc d;
  d.arena.set_creator_resolver([](const SharedArena&, ID) -> uint8_t { return 1; });
  ASSERT_THAT(d.state.store.inner().decode(from.state.store.inner().kv().export_all()), IsOk());
  const ContainerIdx tree = d.root("tree", ContainerType::Tree);
  d.state.start_recording();
  InternalContainerDiff whole{tree, true, DiffVariant(), DiffMode::kCheckout, std::nullopt};
  ASSERT_THAT(d.state.apply_diff(import({whole}, version(1)), DiffMode::kCheckout), IsOk());
  const std::vector<InternalContainerDiff>& out = recorded(d.state);
  ASSERT_EQ(out.size(), 1u) << "the node's map is empty: no record of its own";
  EXPECT_EQ(out[0].idx, tree);
  const ContainerIdx meta = *d.arena.id_to_idx(tree_meta_map_id(node));
  EXPECT_EQ(d.arena.get_parent(meta), tree);
  EXPECT_EQ(d.arena.get_depth(meta), 2);
}

TEST(EventRevival, AFailedValidationLeavesTheEventBatchAsItWas) {
  StateDoc d;
  const ContainerIdx map = d.root("m", ContainerType::Map);
  const ContainerIdx text = d.root("t", ContainerType::Text);
  d.state.start_recording();
  ASSERT_THAT(d.state.apply_diff(
                  import({record(map, map_set("k", QuomValue(int64_t{1})))}, version(1), "a"),
                  DiffMode::kImport),
              IsOk());
  RichtextRawDelta past_end;
  past_end.push_retain(5).push_insert(raw_chunk(d.chunk("x", 2)));
  EXPECT_FALSE(d.state
                   .apply_diff(import({record(map, map_set("k", QuomValue(int64_t{2}))),
                                       record(text, past_end)},
                                      version(2), "b"),
                               DiffMode::kImport)
                   .ok());
  ASSERT_EQ(d.state.recorder.pending.size(), 1u);
  EXPECT_EQ(d.state.recorder.pending[0].origin.str(), "a");
  EXPECT_THAT(d.state.recorder.events, IsEmpty());
  EXPECT_EQ(d.state.recorder.batch_start, Frontiers());
  EXPECT_EQ(d.state.frontiers, version(1));
}

}  // namespace doc_state_events_test_local
}  // namespace
}  // namespace quom
