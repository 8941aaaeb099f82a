// One random nested history seen three ways: as the local ops of the document that made it, as
// one-op diffs replayed causally from the op log, and as the stored containers of the second
// document loaded into a third. All three must hold the same values and liveness answers. Then
// the events recorded while the diffs are replayed must rebuild the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/diagnostics.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/tests/history_maker.h"
#include "quom-internal/state/tests/richtext_test_model.h"
#include "quom-internal/state/tests/state_test_util.h"
#include "quom-internal/state/tests/tree_test_util.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {
namespace doc_state_replay_test_local {

using doc_state_test::HistoryMaker;
using doc_state_test::peer_cell;
using ::quom::testing::IsOk;
using state_test::for_each_replayed_op;

// The internal diff that applies `op` (Lamport time `lamport`, peer `peer`) right after the ops
// before it.
InternalDiff diff_of(const Op& op, PeerID peer, Lamport lamport) {
  const IdFull id{peer, lamport, op.counter};
  if (const MapSet* set = op.content.as_map()) {
    MapDelta d;
    d.updated.emplace(set->key, MapValue{set->value, lamport, peer});
    return d;
  }
  if (const TreeOp* t = op.content.as_tree()) return TreeDelta{{tree_test::delta_item_of(*t, id)}};
  const InnerListOp& list = *op.content.as_list();
  if (const auto* ins = list.get_if<InnerListOp::Insert>()) {
    ListRawDelta d;
    if (ins->pos > 0) d.push(ListRawDelta::Item::Retain{ins->pos});
    d.push(ListRawDelta::Item::Insert{SliceWithId{ins->slice, std::nullopt, id}});
    return d;
  }
  const bool is_text = op.container.get_type() == ContainerType::Text;
  if (const auto* ins = list.get_if<InnerListOp::InsertText>()) {
    RichtextRawDelta d;
    if (ins->pos > 0) d.push_retain(ins->pos);
    d.push_insert(
        RichtextRawValue{richtext::RichtextStateChunk{richtext::TextChunk(ins->slice, id)}});
    return d;
  }
  const DeleteSpan& span = list.get_if<DeleteSpanWithId>()->span;
  const auto pos = static_cast<size_t>(span.first_deleted_pos());
  if (is_text) {
    RichtextRawDelta d;
    if (pos > 0) d.push_retain(pos);
    d.push_delete(span.len());
    return d;
  }
  ListRawDelta d;
  if (pos > 0) d.push(ListRawDelta::Item::Retain{pos});
  d.push(ListRawDelta::Item::Delete{span.len()});
  return d;
}

// What a reader sees of one container.
struct Seen {
  QuomValue value;
  bool deleted;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(DocState& state, ContainerIdx idx) {
  return Seen{state.store.get_or_create_imm(idx).get_value(), state.is_deleted(idx)};
}

// `op` of `c` (Lamport time `lamport`) as a diff of its own in Linear mode, from `origin`, to the
// version right after it.
InternalDocDiff one_op_diff(const Change& c, const Op& op, Lamport lamport, std::string origin) {
  InternalContainerDiff r{op.container, false, DiffVariant(diff_of(op, c.id.peer, lamport)),
                          DiffMode::kLinear, std::nullopt};
  const Frontiers to(ID{c.id.peer, static_cast<Counter>(op.ctr_end() - 1)});
  return InternalDocDiff{InternalString(origin), EventTriggerKind::kImport,
                         std::vector<InternalContainerDiff>{r}, to};
}

// The history replayed as one-op diffs in Linear mode into a second document state.
void replay_into(HistoryMaker& h, DocState& replayed) {
  size_t atoms = 0;
  ASSERT_NO_FATAL_FAILURE(for_each_replayed_op(h.oplog, [&](const Change& c, const Op& op,
                                                            Lamport lamport) {
    ASSERT_THAT(replayed.apply_diff(one_op_diff(c, op, lamport, ""), DiffMode::kLinear), IsOk());
    atoms += op.atom_len();
  }));
  EXPECT_EQ(atoms, static_cast<size_t>(h.total_atoms));
  EXPECT_EQ(replayed.frontiers, h.oplog.dag().frontiers());
}

// Every container of the history: the same value and liveness in `a` and `b` (whose arena may be
// another one), and its count of dead containers.
size_t expect_same_reads(HistoryMaker& h, DocState& a, DocState& b) {
  const size_t n = h.arena.extent().containers;
  size_t dead = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const ContainerID id =
        *h.arena.idx_to_id(ContainerIdx::from_index_and_type(i, ContainerType::Map));
    SCOPED_TRACE(debug_string(id));
    const Seen in_a = seen(a, *a.arena.id_to_idx(id));
    EXPECT_EQ(in_a, seen(b, b.arena.register_container(id)));
    EXPECT_EQ(b.get_reachable(id), !in_a.deleted);
    dead += in_a.deleted;
  }
  // The history must have something to show: many containers, dead ones among them.
  EXPECT_GT(n, 100u);
  EXPECT_GT(dead, 10u);
  EXPECT_LT(dead, n);
  return dead;
}

// A document record over `arena`, for a document state of its own (a state holds its record
// weakly).
std::shared_ptr<QuomDocInner> record_over(const SharedArena& arena) {
  auto doc = std::make_shared<QuomDocInner>();
  doc->arena = arena;
  return doc;
}

// A random nested history of 3000 ops with a tree, replayed as one-op diffs into a second
// document state over its arena.
struct ReplayedHistory {
  ReplayedHistory() {
    h.make(3000, /*with_tree=*/true);
    if (!::testing::Test::HasFatalFailure()) replay_into(h, replayed);
  }

  HistoryMaker h;
  std::shared_ptr<QuomDocInner> doc = record_over(h.arena);
  DocState replayed{h.arena, h.config, peer_cell(1), doc};
};

TEST(DocStateReplay, LocalOpsAndReplayedDiffsAgree) {
  ReplayedHistory r;
  ASSERT_FALSE(HasFatalFailure());
  expect_same_reads(r.h, r.h.local, r.replayed);
}

TEST(DocStateReplay, StoredStatesLoadIntoAThirdState) {
  ReplayedHistory r;
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_THAT(r.replayed.store.inner().flush(), IsOk());
  const kv::SharedBytes stored = r.replayed.store.inner().kv().export_all();
  SharedArena arena3;
  auto doc3 = record_over(arena3);
  DocState loaded(arena3, r.h.config, peer_cell(1), doc3);
  ASSERT_THAT(loaded.store.inner().decode(stored), IsOk());
  expect_same_reads(r.h, r.h.local, r.replayed);
  expect_same_reads(r.h, r.replayed, loaded);
}

// The history replayed into a document state that records events: one diff per op (each made as
// a change of its own; the op log joins them), trigger Import, origin the peer's number (or one
// origin for all), a batch closed every 100 diffs. A diff holds one record per container, as the
// diff calculator's do.
void replay_recording(HistoryMaker& h, DocState& replayed, bool origin_per_peer) {
  replayed.start_recording();
  size_t changes = 0;
  ASSERT_NO_FATAL_FAILURE(
      for_each_replayed_op(h.oplog, [&](const Change& c, const Op& op, Lamport lamport) {
        const std::string origin = origin_per_peer ? std::to_string(c.id.peer) : "";
        ASSERT_THAT(replayed.apply_diff(one_op_diff(c, op, lamport, origin), DiffMode::kLinear),
                    IsOk());
        if (++changes % 100 == 0) replayed.convert_current_batch_diff_into_event();
      }));
  replayed.convert_current_batch_diff_into_event();
}

// A tree rebuilt from the creations, moves and deletions of a user-facing tree diff, read back
// in TreeState::get_value's form.
class TreeModel {
 public:
  void apply(const TreeDiff& diff) {
    for (const TreeDiffItem& item : diff.diff) {
      std::visit(Overloaded{[&](const TreeExternalDiff::Create& c) {
                              place(item.target, c.parent, c.index, c.position);
                            },
                            [&](const TreeExternalDiff::Move& m) {
                              unplace(item.target, m.old_parent, m.old_index);
                              place(item.target, m.parent, m.index, m.position);
                            },
                            [&](const TreeExternalDiff::Delete& d) {
                              unplace(item.target, d.old_parent, d.old_index);
                            }},
                 item.action.variant);
    }
  }

  QuomValue value() const { return children_value(std::nullopt); }

 private:
  using Parent = std::optional<TreeID>;  // none: the root

  static Parent parent_of(const TreeParentId& p) {
    if (const TreeID* node = std::get_if<TreeID>(&p.variant)) return *node;
    EXPECT_TRUE(std::holds_alternative<TreeParentId::Root>(p.variant)) << debug_string(p);
    return std::nullopt;
  }
  void place(TreeID node, const TreeParentId& parent, size_t index, const FractionalIndex& at) {
    std::vector<TreeID>& siblings = children_[parent_of(parent)];
    ASSERT_LE(index, siblings.size());
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(index), node);
    nodes_.insert_or_assign(node, Placed{parent_of(parent), at});
  }
  void unplace(TreeID node, const TreeParentId& parent, size_t index) {
    std::vector<TreeID>& siblings = children_[parent_of(parent)];
    ASSERT_LT(index, siblings.size());
    ASSERT_EQ(siblings[index], node);
    siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(index));
  }
  QuomValue children_value(Parent parent) const {
    QuomList out;
    const auto it = children_.find(parent);
    if (it == children_.end()) return out;
    for (size_t i = 0; i < it->second.size(); ++i) {
      const TreeID node = it->second[i];
      QuomMap map;
      map.emplace("id", to_string(node));
      map.emplace("parent", parent ? QuomValue(to_string(*parent)) : QuomValue());
      map.emplace("meta", QuomValue(tree_meta_map_id(node)));
      map.emplace("index", static_cast<int64_t>(i));
      std::string hex = to_hex(nodes_.at(node).position.bytes());
      for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      map.emplace("fractional_index", std::move(hex));
      map.emplace("children", children_value(node));
      out.push_back(std::move(map));
    }
    return out;
  }

  struct Placed {
    Parent parent;
    FractionalIndex position;
  };
  std::map<TreeID, Placed> nodes_;
  std::map<Parent, std::vector<TreeID>> children_;
};

// Whether a list or text delta only inserts, as every delta composed from an empty container's
// first diff on must.
template <class Delta>
bool only_inserts(const Delta& delta) {
  for (const auto& item : delta) {
    const auto* replace = item.as_replace();
    if (replace == nullptr || replace->del != 0) return false;
  }
  return true;
}

// The value of a container of `kind` that starts empty and takes `diff` (none: no diff at all).
// Null when a list or text diff does more than insert.
QuomValue value_from_diff(ContainerType kind, const std::optional<Diff>& diff) {
  if (diff && diff->as_list() != nullptr && !only_inserts(*diff->as_list())) return QuomValue();
  if (diff && diff->as_text() != nullptr && !only_inserts(*diff->as_text())) return QuomValue();
  if (kind == ContainerType::Map) {
    QuomMap map;
    if (diff) {
      for (const auto& [key, entry] : diff->as_map()->updated) {
        if (entry.value) map.insert_or_assign(std::string(key.str()), entry.value->to_value());
      }
    }
    return map;
  }
  if (kind == ContainerType::List) {
    return diff ? state_test::apply_list_diff({}, *diff->as_list()) : QuomList{};
  }
  if (kind == ContainerType::Text) {
    std::string text;
    if (diff) {
      for (const state_test::StyledChar& c : state_test::apply_text_diff({}, *diff->as_text())) {
        text += c.ch;
      }
    }
    return text;
  }
  TreeModel tree;
  if (diff) tree.apply(*diff->as_tree());
  return tree.value();
}

// With origin per peer most batches are a few diffs long, the peers taking turns at random; with
// one origin they are 100 long.
void expect_events_rebuild_the_values(bool origin_per_peer) {
  HistoryMaker h;
  h.make(3000, /*with_tree=*/true);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto doc2 = record_over(h.arena);
  DocState replayed(h.arena, h.config, peer_cell(1), doc2);
  {
    diag::CapturedWarnings warnings;  // containers deleted within their batch lose their paths
    replay_recording(h, replayed, origin_per_peer);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const std::string& w : warnings.texts()) EXPECT_EQ(w, "Missing in parent's children");
  }
  const std::vector<DocDiff>& events = replayed.recorder.events;
  const size_t diffs = static_cast<size_t>(h.total_atoms);  // at least one diff per op
  if (origin_per_peer) {
    ASSERT_GT(events.size(), diffs / 10);
  } else {
    ASSERT_LT(events.size(), diffs / 50);
  }
  EXPECT_EQ(events.front().from, Frontiers());
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].from, events[i - 1].to);
  EXPECT_EQ(events.back().to, h.oplog.dag().frontiers());

  std::map<ContainerIdx, Diff> composed;
  for (const DocDiff& event : events) {
    EXPECT_EQ(event.by, EventTriggerKind::kImport);
    for (const ContainerDiff& c : event.diff) {
      SCOPED_TRACE(debug_string(c.id));
      ASSERT_FALSE(c.path.empty());
      EXPECT_EQ(c.path.front().first, ContainerID::new_root("root", ContainerType::Map));
      EXPECT_EQ(c.path.back().first, c.id);
      EXPECT_EQ(c.path.size(), replayed.arena.get_depth(c.idx));
      auto [it, fresh] = composed.try_emplace(c.idx, c.diff);
      if (!fresh) it->second.compose_ref(c.diff);
    }
  }

  const size_t n = h.arena.extent().containers;
  size_t alive = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const ContainerID id =
        *h.arena.idx_to_id(ContainerIdx::from_index_and_type(i, ContainerType::Map));
    const ContainerIdx idx = *h.arena.id_to_idx(id);
    if (replayed.is_deleted(idx)) continue;
    SCOPED_TRACE(debug_string(id));
    const auto it = composed.find(idx);
    EXPECT_EQ(
        value_from_diff(id.container_type(),
                        it == composed.end() ? std::nullopt : std::optional<Diff>(it->second)),
        h.local.store.get_or_create_imm(idx).get_value());
    ++alive;
  }
  EXPECT_GT(alive, 100u);
}

TEST(DocStateReplay, RecordedEventsRebuildTheFinalValues) {
  for (bool origin_per_peer : {true, false}) {
    SCOPED_TRACE(origin_per_peer ? "origin per peer" : "one origin");
    expect_events_rebuild_the_values(origin_per_peer);
  }
}

}  // namespace doc_state_replay_test_local
}  // namespace
}  // namespace quom
