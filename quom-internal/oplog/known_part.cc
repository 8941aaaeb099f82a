#include "quom-internal/oplog/known_part.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "quom-internal/utils/overloaded.h"

namespace quom {

OpCursor::OpCursor(const RleVec<Op>& ops, Counter counter)
    : ops_(&ops), len_(ops.size()), index_(0) {
  seek(counter);
}

void OpCursor::seek(Counter counter) {
  auto begin = ops_->begin() + static_cast<std::ptrdiff_t>(index_);
  auto it = std::upper_bound(begin, ops_->end(), int64_t{counter},
                             [](int64_t c, const Op& op) { return c < op.ctr_end(); });
  index_ = static_cast<size_t>(it - ops_->begin());
}

namespace known_history {
namespace {

bool same_container(const SharedArena& arena_a, const SharedArena& arena_b, ContainerIdx a,
                    ContainerIdx b) {
  if (&arena_a == &arena_b) return a == b;
  std::optional<ContainerID> id_a = arena_a.idx_to_id(a);
  std::optional<ContainerID> id_b = arena_b.idx_to_id(b);
  // ContainerID equality compares names, peers, counters and the full type (an Unknown kind's
  // code included).
  return id_a && id_b && *id_a == *id_b;
}

bool values_eq(const ValueSlice& a, const ValueSlice& b) {
  if (a.len() != b.len()) return false;
  std::span<const QuomValue> va = a.values();
  std::span<const QuomValue> vb = b.values();
  return std::equal(va.begin(), va.end(), vb.begin());
}

bool list_eq(const InnerListOp& a, const InnerListOp& b) {
  if (a.variant.index() != b.variant.index()) return false;
  using L = InnerListOp;
  return std::visit(Overloaded{
                        [&](const L::Insert& x) {
                          const auto& y = *b.get_if<L::Insert>();
                          return x.pos == y.pos && values_eq(x.slice, y.slice);
                        },
                        [&](const L::InsertText& x) {
                          const auto& y = *b.get_if<L::InsertText>();
                          return x.unicode_len == y.unicode_len && x.pos == y.pos &&
                                 x.slice.bytes() == y.slice.bytes();
                        },
                        [&](const DeleteSpanWithId& x) {
                          const auto& y = *b.get_if<DeleteSpanWithId>();
                          if (x.id_start != y.id_start || x.span.pos != y.span.pos) return false;
                          // One deleted atom has no direction.
                          return x.span.signed_len == y.span.signed_len ||
                                 (x.span.is_single() && y.span.is_single());
                        },
                        [&](const L::Move& x) {
                          const auto& y = *b.get_if<L::Move>();
                          return x.from == y.from && x.to == y.to && x.elem_id == y.elem_id;
                        },
                        [&](const L::Set& x) {
                          const auto& y = *b.get_if<L::Set>();
                          return x.elem_id == y.elem_id && x.value == y.value;
                        },
                        [&](const L::StyleStart& x) {
                          const auto& y = *b.get_if<L::StyleStart>();
                          return x.start == y.start && x.end == y.end && x.key == y.key &&
                                 x.value == y.value && x.info.to_byte() == y.info.to_byte();
                        },
                        [](const L::StyleEnd&) { return true; },
                    },
                    a.variant);
}

bool tree_eq(const TreeOp& a, const TreeOp& b) {
  if (a.variant.index() != b.variant.index() || a.target() != b.target()) return false;
  auto placed_eq = [](const auto& x, const auto& y) {
    return x.parent == y.parent && std::ranges::equal(x.position.bytes(), y.position.bytes());
  };
  if (const auto* x = std::get_if<TreeOp::Create>(&a.variant)) {
    return placed_eq(*x, std::get<TreeOp::Create>(b.variant));
  }
  if (const auto* x = std::get_if<TreeOp::Move>(&a.variant)) {
    return placed_eq(*x, std::get<TreeOp::Move>(b.variant));
  }
  return true;
}

bool content_eq(const InnerContent& a, const InnerContent& b) {
  if (const InnerListOp* x = a.as_list()) {
    const InnerListOp* y = b.as_list();
    return y != nullptr && list_eq(*x, *y);
  }
  if (const MapSet* x = a.as_map()) {
    const MapSet* y = b.as_map();
    return y != nullptr && x->key == y->key && x->value == y->value;
  }
  if (const TreeOp* x = a.as_tree()) {
    const TreeOp* y = b.as_tree();
    return y != nullptr && tree_eq(*x, *y);
  }
  const FutureInnerContent* x = a.as_future();
  const FutureInnerContent* y = b.as_future();
  return x != nullptr && y != nullptr && x->unknown.prop == y->unknown.prop &&
         x->unknown.len == y->unknown.len && *x->unknown.value == *y->unknown.value;
}

QuomError used_op_id(PeerID peer, int64_t counter) {
  return QuomError::UsedOpID{ID{peer, static_cast<Counter>(counter)}};
}

// The deps of `change` as seen from its atom at `counter`: its own deps at its first atom, else
// the atom before.
Frontiers deps_at(const Change& change, int64_t counter) {
  if (counter == change.id.counter) return change.deps;
  return Frontiers(ID{change.id.peer, static_cast<Counter>(counter - 1)});
}

// Atoms [from, to) of `op`, given as counters; the op itself when the range covers it.
Op cut(const Op& op, int64_t from, int64_t to) {
  if (from == op.counter && to == op.ctr_end()) return op;
  return op.slice(static_cast<size_t>(from - op.counter), static_cast<size_t>(to - op.counter));
}

// Compares the ops of `incoming` and `stored` over the counters [start, end), which both hold.
Result<void, QuomError> compare_ops(const SharedArena& incoming_arena,
                                    const SharedArena& oplog_arena, const Change& incoming,
                                    const Change& stored, int64_t start, int64_t end) {
  const PeerID peer = incoming.id.peer;
  OpCursor a(incoming.ops, static_cast<Counter>(start));
  OpCursor b(stored.ops, static_cast<Counter>(start));
  int64_t cur = start;
  while (cur < end) {
    a.seek(static_cast<Counter>(cur));
    b.seek(static_cast<Counter>(cur));
    const Op* op_a = a.get();
    const Op* op_b = b.get();
    if (op_a == nullptr || op_b == nullptr || op_a->counter > cur || op_b->counter > cur) {
      return err(used_op_id(peer, cur));
    }
    const int64_t part_end = std::min({op_a->ctr_end(), op_b->ctr_end(), end});
    if (!op_eq(incoming_arena, oplog_arena, cut(*op_a, cur, part_end), cut(*op_b, cur, part_end))) {
      for (int64_t k = cur; k < part_end; ++k) {
        if (!op_eq(incoming_arena, oplog_arena, cut(*op_a, k, k + 1), cut(*op_b, k, k + 1))) {
          return err(used_op_id(peer, k));
        }
      }
      return err(used_op_id(peer, cur));
    }
    cur = part_end;
  }
  return {};
}

// Compares the part of `c` below the known counter of its peer with the stored history.
Result<void, QuomError> compare_known_part(
    const AppDag& dag, const std::function<std::optional<BlockChangeRef>(const ID&)>& get_change,
    const SharedArena& oplog_arena, const Change& c, const SharedArena& incoming_arena) {
  const PeerID peer = c.id.peer;
  const int64_t known = dag.vv().get(peer);
  const int64_t trimmed = dag.shallow_root_vv().get(peer).value_or(0);
  int64_t cur = std::max<int64_t>(c.id.counter, trimmed);
  const int64_t end = std::min<int64_t>(known, c.ctr_end());
  while (cur < end) {
    std::optional<BlockChangeRef> stored = get_change(ID{peer, static_cast<Counter>(cur)});
    if (!stored) return {};
    const Change& s = **stored;
    const int64_t segment_end = std::min(s.ctr_end(), end);
    if (deps_at(c, cur) != deps_at(s, cur)) return err(used_op_id(peer, cur));
    QUOM_TRY(compare_ops(incoming_arena, oplog_arena, c, s, cur, segment_end));
    cur = segment_end;
  }
  return {};
}

}  // namespace

bool op_eq(const SharedArena& arena_a, const SharedArena& arena_b, const Op& a, const Op& b) {
  return same_container(arena_a, arena_b, a.container, b.container) &&
         content_eq(a.content, b.content);
}

Result<std::vector<Change>, QuomError> check_and_trim_known_part(
    const AppDag& dag, const std::function<std::optional<BlockChangeRef>(const ID&)>& get_change,
    const SharedArena& oplog_arena, std::vector<Change> changes,
    const SharedArena& incoming_arena) {
  const VersionVector& vv = dag.vv();
  auto known = [&](PeerID peer) -> int64_t { return vv.get(peer); };

  // A batch that only repeats known history compares nothing; the trim drops all of it.
  const bool brings_new = std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
    return c.ctr_end() > known(c.id.peer);
  });
  if (brings_new) {
    for (const Change& c : changes) {
      if (c.id.counter >= known(c.id.peer)) continue;
      QUOM_TRY(compare_known_part(dag, get_change, oplog_arena, c, incoming_arena));
    }
  }

  // Trimmed in place: what is kept moves to the front of the list.
  size_t kept = 0;
  for (Change& c : changes) {
    const int64_t k = known(c.id.peer);
    if (c.id.counter >= k) {
      if (&changes[kept] != &c) changes[kept] = std::move(c);
      ++kept;
    } else if (!c.ops.empty() && k < c.ctr_end()) {
      changes[kept++] = c.slice(static_cast<size_t>(k - c.id.counter), c.atom_len());
    }
  }
  changes.erase(changes.begin() + static_cast<std::ptrdiff_t>(kept), changes.end());

  std::map<PeerID, int64_t> batch;
  auto reached = [&](PeerID peer) -> int64_t {
    auto it = batch.find(peer);
    return it != batch.end() ? it->second : known(peer);
  };
  for (const Change& c : changes) {
    const PeerID peer = c.id.peer;
    if (c.ctr_end() <= reached(peer)) continue;
    const bool before_root = QUOM_TRY(dag.try_import_deps_before_shallow_root(c.deps));
    if (before_root) continue;  // the preflight reports it
    const bool deps_missing = std::any_of(c.deps.begin(), c.deps.end(), [&](const ID& dep) {
      return dep.counter >= reached(dep.peer);
    });
    if (deps_missing) continue;  // parked later
    if (c.id.counter > reached(peer)) {
      return err(QuomError::DecodeError{fmt::format(
          "Invalid change {}: its deps are present but {} is not, so it skips counters of its peer",
          to_string(c.id), to_string(ID{peer, c.id.counter - 1}))});
    }
    // The last change has no later one to check against it.
    if (&c != &changes.back()) batch[peer] = c.ctr_end();
  }
  return changes;
}

}  // namespace known_history
}  // namespace quom
