// Helpers of the revert pre-check tests: a document holding children of a kind this engine does
// not know (written by raw ops, as a newer engine's data would hold them), diff and batch
// builders, and a runner that checks that the pre-check changes neither its inputs nor the
// document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-common/container_id.h"
#include "quom-common/mergeable.h"
#include "quom-internal/handler/attach.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/tests/handler_test_util.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/precheck.h"

namespace quom::testing {

inline const ContainerType kU7 = ContainerType::Unknown(7);

inline ValueOrHandler child(const ContainerID& id) {
  return ValueOrHandler(QuomValue(id));
}

// Retains `retain`, inserts `values` (marked from-move when asked), then deletes `del`.
inline Diff list_diff(size_t retain, std::vector<ValueOrHandler> values, size_t del = 0,
                      bool from_move = false) {
  ListDiff d;
  d.push_retain(retain);
  if (!values.empty()) {
    d.push_insert(delta::ListDeltaValue<ValueOrHandler>(std::span<const ValueOrHandler>(values)),
                  delta::ListDeltaMeta{from_move});
  }
  d.push_delete(del);
  return Diff(std::move(d));
}

// One key set to `value`, or deleted without one.
inline Diff map_diff(const char* key, std::optional<ValueOrHandler> value) {
  MapDiff d;
  d.updated.emplace(InternalString(key), ResolvedMapValue<ValueOrHandler>{std::move(value), {}});
  return Diff(std::move(d));
}

inline Diff tree_diff(TreeID target, TreeExternalDiff action) {
  TreeDiff d;
  d.diff.push_back(TreeDiffItem{target, std::move(action)});
  return Diff(std::move(d));
}

inline ContainerID meta_of(TreeID node) {
  return ContainerID::new_normal(node.id(), ContainerType::Map);
}

inline DiffBatch batch_of(std::vector<std::pair<ContainerID, Diff>> entries) {
  DiffBatch b;
  for (auto& [id, diff] : entries) {
    b.order.push_back(id);
    b.diffs.emplace(id, std::move(diff));
  }
  return b;
}

inline undo::movable_list::Plan native_plan(std::unordered_set<ContainerID> created,
                                            std::unordered_set<ContainerID> removed = {}) {
  return undo::movable_list::Plan(undo::movable_list::Plan::Native{
      {}, undo::movable_list::NativePreflight{std::move(created), std::move(removed)}});
}

// A new child of `kind` (a normal id of the open transaction) inserted by a raw op at visible
// position `pos`, op position `op_pos`, of the list or movable list; or, when `existing` is
// given, that container value once more.
inline ContainerID insert_raw_child(const QuomDoc& doc, const BasicHandler& list, size_t pos,
                                    size_t op_pos, ContainerType kind,
                                    std::optional<ContainerID> existing = std::nullopt) {
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const ContainerID id = existing ? *existing : handler::new_child_id(txn, kind);
  EXPECT_THAT(
      txn.apply_local_op(list.idx, RawListOp(RawListOp::Insert{QuomList{QuomValue(id)}, op_pos}),
                         EventHint::InsertList{1, pos}, doc),
      IsOk());
  return id;
}

inline ContainerID set_raw_child(const QuomDoc& doc, const BasicHandler& map, const char* key,
                                 ContainerType kind) {
  auto slot = open_txn(doc);
  Transaction& txn = **slot;
  const ContainerID id = handler::new_child_id(txn, kind);
  const InternalString k(key);
  EXPECT_THAT(
      txn.apply_local_op(map.idx, MapSet{k, QuomValue(id)}, EventHint::Map{k, QuomValue(id)}, doc),
      IsOk());
  return id;
}

// A document with children of every situation the check tells apart:
//   map "m":  "kid" -> C (map) with "d" -> D (map); "u" -> an Unknown(7) child;
//             "cl" -> CL (movable list) holding an Unknown(7) child U2;
//             G, once under "g", and the mergeable map M, once under "mm", with E under it:
//             both keys deleted, so that G, M and E are unreachable;
//             "mml" -> the mergeable movable list MML holding an Unknown(7) child U3
//   movable list "ml": [A (map) with "ac" -> AC (map), U (Unknown(7)), 1]
//   movable list "dup": [V, V], one Unknown(7) child standing twice
//   list "l": [1, W (Unknown(7))]
//   tree "tr": a live node, whose meta map holds "x" -> LX (map), and a deleted node
struct PrecheckDoc {
  QuomDoc doc;
  MapHandler m = *doc.try_get_map("m");
  MovableListHandler ml = *doc.try_get_movable_list("ml");
  MovableListHandler dup = *doc.try_get_movable_list("dup");
  ListHandler l = *Handler::new_attached(ContainerID::new_root("l", ContainerType::List), doc)
                       .get_if<ListHandler>();
  TreeHandler tr = *doc.try_get_tree("tr");
  ContainerID c = unset();
  ContainerID d = unset();
  ContainerID g = unset();
  ContainerID mm = unset();
  ContainerID e = unset();
  ContainerID cl = unset();
  ContainerID u2 = unset();
  ContainerID mu = unset();
  ContainerID mml = unset();
  ContainerID u3 = unset();
  ContainerID a = unset();
  ContainerID ac = unset();
  ContainerID u = unset();
  ContainerID v = unset();
  ContainerID w = unset();
  ContainerID lx = unset();
  TreeID live, dead;

  PrecheckDoc() {
    c = handle_id(m.insert_container("kid", Handler::new_unattached(ContainerType::Map).value()));
    const MapHandler cm = *Handler::new_attached(c, doc).get_if<MapHandler>();
    d = handle_id(cm.insert_container("d", Handler::new_unattached(ContainerType::Map).value()));
    mu = set_raw_child(doc, *m.attached(), "u", kU7);
    cl = handle_id(
        m.insert_container("cl", Handler::new_unattached(ContainerType::MovableList).value()));
    u2 = insert_raw_child(doc, *Handler::new_attached(cl, doc).attached(), 0, 0, kU7);
    g = handle_id(m.insert_container("g", Handler::new_unattached(ContainerType::Map).value()));
    EXPECT_THAT(m.delete_("g"), IsOk());
    mm = ContainerID::new_mergeable(m.id(), "mm", ContainerType::Map);
    EXPECT_THAT(m.insert_without_skipping("mm", mergeable_marker(m.id(), "mm", ContainerType::Map)),
                IsOk());
    const MapHandler mmap = *Handler::new_attached(mm, doc).get_if<MapHandler>();
    e = handle_id(mmap.insert_container("e", Handler::new_unattached(ContainerType::Map).value()));
    EXPECT_THAT(m.delete_("mm"), IsOk());
    mml = ContainerID::new_mergeable(m.id(), "mml", ContainerType::MovableList);
    EXPECT_THAT(m.insert_without_skipping(
                    "mml", mergeable_marker(m.id(), "mml", ContainerType::MovableList)),
                IsOk());
    u3 = insert_raw_child(doc, *Handler::new_attached(mml, doc).attached(), 0, 0, kU7);

    a = handle_id(ml.insert_container(0, Handler::new_unattached(ContainerType::Map).value()));
    const MapHandler am = *Handler::new_attached(a, doc).get_if<MapHandler>();
    ac = handle_id(am.insert_container("ac", Handler::new_unattached(ContainerType::Map).value()));
    u = insert_raw_child(doc, *ml.attached(), 1, 1, kU7);
    EXPECT_THAT(ml.insert(2, QuomValue(1)), IsOk());
    v = insert_raw_child(doc, *dup.attached(), 0, 0, kU7);
    insert_raw_child(doc, *dup.attached(), 1, 1, kU7, v);

    EXPECT_THAT(l.insert(0, QuomValue(1)), IsOk());
    w = insert_raw_child(doc, *l.attached(), 1, 1, kU7);

    {
      auto slot = open_txn(doc);
      live = tr.create_with_txn(**slot, TreeParentId::Root{}, 0).value();
      dead = tr.create_with_txn(**slot, TreeParentId::Root{}, 1).value();
    }
    EXPECT_THAT(tr.delete_(dead), IsOk());
    const MapHandler meta = tr.get_meta(live).value();
    lx = handle_id(meta.insert_container("x", Handler::new_unattached(ContainerType::Map).value()));
    doc.commit_internal(CommitOptions{}, false);
  }

  static ContainerID unset() { return ContainerID::new_root("?", ContainerType::Map); }
  static ContainerID handle_id(const Result<Handler, QuomError>& h) {
    EXPECT_THAT(h, IsOk());
    return h.ok() ? h.value().id() : unset();
  }

  // What an operation would change: the open transaction, the history and the values.
  std::string mark() const {
    std::string out;
    {
      auto slot = doc.inner()->txn->lock();
      if (*slot) {
        out += "ops " + std::to_string((*slot)->local_ops().size()) + " next " +
               std::to_string((*slot)->next_counter) + "\n";
      }
    }
    out += ::testing::PrintToString(doc.oplog_vv()) + "\n";
    for (const ContainerID& id : {m.id(), ml.id(), dup.id(), l.id(), tr.id(), c, d, cl}) {
      out += ::testing::PrintToString(Handler::new_attached(id, doc).get_value()) + "\n";
    }
    return out;
  }
};

inline std::string describe(const DiffBatch& batch) {
  std::string out;
  for (const ContainerID& id : batch.order) out += to_string(id) + " ";
  std::vector<std::string> diffs;
  for (const auto& [id, diff] : batch.diffs) diffs.push_back(to_string(id) + debug_string(diff));
  std::sort(diffs.begin(), diffs.end());
  for (const std::string& s : diffs) out += "\n" + s;
  return out;
}

inline bool same_plans(const undo::movable_list::PlanMap& a, const undo::movable_list::PlanMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, plan] : a) {
    const auto it = b.find(id);
    if (it == b.end() || plan.kind.index() != it->second.kind.index()) return false;
    if (const auto* n = plan.native()) {
      const auto* o = it->second.native();
      if (n->edits != o->edits || n->preflight != o->preflight) return false;
    } else if (plan.diff()->elements != it->second.diff()->elements) {
      return false;
    }
  }
  return true;
}

// The pre-check, with the checks that hold for every call: the batch, the table and the plans
// are as they were, and the document made no operation and shows the same values.
inline Result<undo::ContainerIdSet, QuomError> run_check(
    const PrecheckDoc& f, const DiffBatch& batch, const ContainerRemap& remap = {},
    const undo::movable_list::PlanMap& plans = {}) {
  const std::string batch_before = describe(batch);
  const ContainerRemap remap_before = remap;
  const undo::movable_list::PlanMap plans_before = plans;
  const std::string doc_before = f.mark();
  Result<undo::ContainerIdSet, QuomError> r =
      undo::check_apply_diff_creates_no_unknown_container(f.doc, batch, remap, plans);
  EXPECT_EQ(describe(batch), batch_before);
  EXPECT_EQ(remap, remap_before);
  EXPECT_TRUE(same_plans(plans, plans_before));
  EXPECT_EQ(f.mark(), doc_before);
  return r;
}

}  // namespace quom::testing
