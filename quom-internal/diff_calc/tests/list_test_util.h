// Helpers of the list and movable-list diff calculator tests: an op log that takes list ops by
// container, each change's Lamport time computed from its deps; list and movable-list states
// that apply a calculation's records; and readers of what those states hold.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/diff_calc/tests/calc_test_util.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/list_state.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom::list_test {

inline const ContainerID& root_list() {
  static const ContainerID id = ContainerID::new_root("l", ContainerType::List);
  return id;
}
inline const ContainerID& root_movable() {
  static const ContainerID id = ContainerID::new_root("ml", ContainerType::MovableList);
  return id;
}

inline InnerContent insert(QuomList values, size_t pos) {
  return InnerListOp::Insert{ValueSlice::from_values(std::move(values)), pos};
}
inline InnerContent del(ID first, int64_t pos, int64_t signed_len) {
  return DeleteSpanWithId{first, DeleteSpan{pos, signed_len}};
}
inline InnerContent move(uint32_t from, IdLp elem, uint32_t to) {
  return InnerListOp::Move{from, elem, to};
}
inline InnerContent set(IdLp elem, QuomValue value) {
  return InnerListOp::Set{elem, std::move(value)};
}
inline QuomList ints(std::initializer_list<int64_t> vs) {
  QuomList out;
  for (int64_t v : vs) out.emplace_back(v);
  return out;
}

// One op of a change: its container and content.
struct ListOp {
  ContainerID container;
  InnerContent content;
};

// The change `peer` makes next on `deps` (ids `oplog` holds) with `ops` in order.
inline Change make_change(const OpLog& oplog, PeerID peer, const Frontiers& deps,
                          std::vector<ListOp> ops) {
  Change c = calc_test::next_change(oplog, peer, deps);
  Counter counter = c.id.counter;
  for (ListOp& op : ops) {
    Op o{counter, oplog.arena().register_container(op.container), std::move(op.content)};
    counter += static_cast<Counter>(o.atom_len());
    c.ops.push(std::move(o));
  }
  return c;
}

struct ListHistory : calc_test::CalcHistory {
  std::vector<Change> changes;  // in the order added

  // Adds the change of `peer` on `deps` (the current heads when none) and returns its first id
  // with its Lamport time.
  IdFull add(PeerID peer, std::vector<ListOp> ops, std::optional<Frontiers> deps = std::nullopt) {
    Change c = make_change(oplog, peer, deps ? *deps : oplog.dag().frontiers(), std::move(ops));
    const IdFull id{c.id.peer, c.lamport, c.id.counter};
    changes.push_back(c);
    oplog.insert_new_change(std::move(c), false);
    return id;
  }
};

// The whole stored op holding `id` as a rich op, with the version just before it; its change is
// kept alive in `keep` (the store may have folded it into the peer's previous change).
struct StoredRichOp {
  RichOp op;
  VersionVector before;
};
inline StoredRichOp stored_op(const OpLog& oplog, const ID& id,
                              std::vector<std::unique_ptr<Change>>& keep) {
  keep.push_back(std::make_unique<Change>(**oplog.change_store().get_change(id)));
  const Change& c = *keep.back();
  for (const Op& op : c.ops) {
    if (op.counter <= id.counter && id.counter < op.ctr_end()) {
      VersionVector before = oplog.dag().try_frontiers_to_vv(c.deps).value().value();
      before.set(id.peer, op.counter);
      return {RichOp::borrowed(c, op, 0, op.atom_len()), std::move(before)};
    }
  }
  QUOM_PANIC("the change should hold the op");
}

// Values with ids, for comparing list states.
struct Element {
  QuomValue value;
  IdFull id;
  friend bool operator==(const Element&, const Element&) = default;
};
inline void PrintTo(const Element& e, std::ostream* os) {
  *os << debug_string(e.value) << "@" << e.id.counter << "/" << e.id.peer;
}

inline std::vector<Element> elements_of(const ListState& list) {
  std::vector<Element> out;
  for (const Elem& e : list.entries()) out.push_back({e.v, e.id});
  return out;
}

// A movable list's visible elements in order: value, element id, and the id of the item it
// stands on.
struct MovableElement {
  QuomValue value;
  IdLp elem;
  IdLp pos;
  IdLp value_id;
  friend bool operator==(const MovableElement&, const MovableElement&) = default;
};
inline void PrintTo(const MovableElement& e, std::ostream* os) {
  *os << debug_string(e.value) << " L" << e.elem.lamport << "@" << e.elem.peer << " on L"
      << e.pos.lamport << "@" << e.pos.peer << " set by L" << e.value_id.lamport << "@"
      << e.value_id.peer;
}

inline std::vector<MovableElement> elements_of(const MovableListState& list) {
  std::vector<MovableElement> out;
  const movable_list::InnerState& inner = list.inner();
  for (auto it = inner.items().begin(); it != inner.items().end(); ++it) {
    std::optional<CompactIdLp> by = it->pointed_by.get();
    if (!by) continue;
    const movable_list::Element* e = inner.element(*by);
    if (e == nullptr) QUOM_PANIC("an alive item without its element");
    out.push_back({e->value, by->to_idlp(), e->pos, e->value_id});
  }
  return out;
}

// The list and movable-list states of one document, fed the records of calculations.
class States {
 public:
  explicit States(SharedArena arena) : doc_(std::make_shared<QuomDocInner>(std::move(arena))) {}

  // Validates and applies the records of the list and movable-list containers.
  void apply(const DiffCalcResult& result) {
    for (const InternalContainerDiff& d : result.diffs) {
      const InternalDiff* internal = d.diff.as_internal();
      if (internal == nullptr) continue;
      const ApplyContext ctx{doc_, d.mode};
      if (d.idx.get_type() == ContainerType::List) {
        ListState& s = lists_.try_emplace(d.idx, d.idx).first->second;
        ASSERT_THAT(s.validate_diff(*internal), testing::IsOk());
        ASSERT_THAT(s.apply_diff(*internal, ctx), testing::IsOk());
      } else if (d.idx.get_type() == ContainerType::MovableList) {
        MovableListState& s = movables_.try_emplace(d.idx, d.idx).first->second;
        ASSERT_THAT(s.validate_diff(*internal), testing::IsOk());
        ASSERT_THAT(s.apply_diff(*internal, ctx), testing::IsOk());
        s.inner().check_invariants();
      }
    }
  }

  std::vector<Element> list(ContainerIdx idx) const {
    auto it = lists_.find(idx);
    return it == lists_.end() ? std::vector<Element>{} : elements_of(it->second);
  }
  std::vector<MovableElement> movable(ContainerIdx idx) const {
    auto it = movables_.find(idx);
    return it == movables_.end() ? std::vector<MovableElement>{} : elements_of(it->second);
  }
  ListState& list_state(ContainerIdx idx) { return lists_.try_emplace(idx, idx).first->second; }
  MovableListState& movable_state_mut(ContainerIdx idx) {
    return movables_.try_emplace(idx, idx).first->second;
  }
  const MovableListState* movable_state(ContainerIdx idx) const {
    auto it = movables_.find(idx);
    return it == movables_.end() ? nullptr : &it->second;
  }
  const std::shared_ptr<QuomDocInner>& doc() const { return doc_; }

 private:
  std::shared_ptr<QuomDocInner> doc_;
  std::map<ContainerIdx, ListState> lists_;
  std::map<ContainerIdx, MovableListState> movables_;
};

// The states at `vv`, from one calculation starting at the empty version.
inline States states_at(const ListHistory& h, const VersionVector& vv) {
  States states(h.arena);
  Result<DiffCalcResult, QuomError> r = h.diff_once(VersionVector(), vv);
  EXPECT_THAT(r, testing::IsOk());
  if (r.ok()) states.apply(r.value());
  return states;
}

}  // namespace quom::list_test
