#include "quom-internal/encoding/tests/soak_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/panic.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/handler/text_delta.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::soak {

using ::quom::testing::IsOk;
using richtext::PosType;

QuomDoc replica() {
  QuomDoc doc;
  doc.config_text_style(StyleConfigMap::default_rich_text_config());
  doc.start_auto_commit();
  return doc;
}

namespace {

// Runs `f` on the document's open transaction (auto-commit keeps one open).
template <class F>
auto with_txn(const QuomDoc& doc, F&& f) {
  auto slot = doc.inner()->txn->lock();
  if (!slot->has_value()) QUOM_PANIC("the generator found no open transaction");
  return f(**slot);
}

// Whether a root's deep value shows nothing: roots exist empty once a handle or a parked change
// asked for them, which replicas need not agree on.
bool is_empty_value(const QuomValue& v) {
  if (const auto* l = v.get_if<QuomListValue>()) return l->get().empty();
  if (const auto* m = v.get_if<QuomMapValue>()) return m->get().empty();
  if (const auto* s = v.get_if<QuomStringValue>()) return s->get().empty();
  return false;
}

// Container ids inside a shallow value, found without recursion.
void collect_ids(const QuomValue& value, std::vector<ContainerID>& out) {
  std::vector<const QuomValue*> todo{&value};
  while (!todo.empty()) {
    const QuomValue* v = todo.back();
    todo.pop_back();
    if (const auto* id = v->get_if<ContainerID>()) {
      out.push_back(*id);
    } else if (const auto* l = v->get_if<QuomListValue>()) {
      for (const QuomValue& e : l->get()) todo.push_back(&e);
    } else if (const auto* m = v->get_if<QuomMapValue>()) {
      for (const auto& [k, e] : m->get()) todo.push_back(&e);
    }
  }
}

Handler root_handler(const QuomDoc& doc, const char* name, ContainerType kind) {
  return *doc.get_handler(ContainerID::new_root(name, kind));
}

}  // namespace

EditGenerator::EditGenerator(uint64_t seed, EditMix mix) : rng_(seed), mix_(mix) {}

void EditGenerator::edit_batch(const QuomDoc& doc, size_t max_edits) {
  for (size_t n = 1 + pick(max_edits); n > 0; --n) {
    edit(doc);
    if (::testing::Test::HasFailure()) return;
  }
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

void EditGenerator::edit(const QuomDoc& doc) {
  std::vector<Handler> all = reachable_containers(doc);
  if (!mix_.trees) {
    std::erase_if(all, [](const Handler& h) { return h.kind() == ContainerType::Tree; });
  }
  // Roots half of the time, so that every kind keeps being edited as children pile up.
  const Handler h =
      pick(2) == 0 ? all[pick(std::min<size_t>(all.size(), 5))] : all[pick(all.size())];
  if (const auto* t = h.get_if<TextHandler>()) {
    edit_text(doc, *t);
  } else if (const auto* m = h.get_if<MapHandler>()) {
    edit_map(doc, *m);
  } else if (const auto* l = h.get_if<ListHandler>()) {
    edit_list(doc, *l);
  } else if (const auto* ml = h.get_if<MovableListHandler>()) {
    edit_movable_list(doc, *ml);
  } else if (const auto* tree = h.get_if<TreeHandler>()) {
    edit_tree(doc, *tree);
  }
}

QuomValue EditGenerator::random_value() {
  switch (pick(4)) {
    case 0:
      return QuomValue(static_cast<int64_t>(pick(100)));
    case 1:
      return QuomValue(std::string(1 + pick(3), static_cast<char>('a' + pick(26))));
    case 2:
      return QuomValue(pick(2) == 0);
    default:
      return QuomValue(QuomList{QuomValue(static_cast<int64_t>(pick(10))), QuomValue()});
  }
}

std::optional<ContainerType> EditGenerator::child_kind() {
  if (!mix_.children || pick(5) != 0) return std::nullopt;
  static constexpr ContainerType kKinds[] = {ContainerType::Text, ContainerType::Map,
                                             ContainerType::List, ContainerType::MovableList,
                                             ContainerType::Tree};
  const ContainerType kind = kKinds[pick(mix_.trees ? 5 : 4)];
  return kind;
}

void EditGenerator::edit_text(const QuomDoc& doc, const TextHandler& t) {
  (void)doc;
  const size_t len = t.len_unicode();
  const size_t r = pick(10);
  static constexpr const char* kStyles[] = {"bold", "link", "comment", "italic"};
  if (r < 2 && len > 0) {
    const size_t pos = pick(len);
    ASSERT_THAT(t.delete_(pos, 1 + pick(std::min<size_t>(4, len - pos)), PosType::kUnicode),
                IsOk());
  } else if (r < 4 && len > 1) {
    const size_t start = pick(len - 1);
    const size_t end = start + 1 + pick(len - start - 1);
    ASSERT_THAT(t.mark(start, end, kStyles[pick(4)], QuomValue(static_cast<int64_t>(pick(3)))),
                IsOk());
  } else if (r < 5 && len > 1) {
    const size_t start = pick(len - 1);
    const size_t end = start + 1 + pick(len - start - 1);
    ASSERT_THAT(t.unmark(start, end, kStyles[pick(4)], PosType::kUnicode), IsOk());
  } else if (r < 7) {
    // A delta: retain (sometimes styling what it retains), insert, delete, within the length.
    std::vector<TextDelta> delta;
    size_t at = 0;
    for (size_t steps = 1 + pick(3); steps > 0; --steps) {
      const size_t left = len - at;
      const size_t kind = pick(3);
      if (kind == 0 && left > 0) {
        const size_t n = 1 + pick(left);
        std::optional<QuomMap> attrs;
        if (pick(3) == 0)
          attrs = QuomMap{{kStyles[pick(4)], pick(2) == 0 ? QuomValue(true) : QuomValue()}};
        delta.emplace_back(TextDelta::Retain{n, std::move(attrs)});
        at += n;
      } else if (kind == 1 && left > 0) {
        const size_t n = 1 + pick(std::min<size_t>(left, 3));
        delta.emplace_back(TextDelta::Delete{n});
        at += n;
      } else {
        std::optional<QuomMap> attrs;
        if (pick(3) == 0) attrs = QuomMap{{"bold", QuomValue(true)}};
        delta.emplace_back(TextDelta::Insert{
            std::string(1 + pick(2), static_cast<char>('A' + pick(26))), std::move(attrs)});
      }
    }
    ASSERT_THAT(t.apply_delta(delta), IsOk());
  } else {
    // Mostly ASCII, some two- and four-byte characters.
    static constexpr const char* kPieces[] = {"a", "bc", "xyz", "\xC3\xA9", "\xF0\x9F\x99\x82"};
    ASSERT_THAT(t.insert(pick(len + 1), kPieces[pick(5)], PosType::kUnicode), IsOk());
  }
}

void EditGenerator::edit_map(const QuomDoc& doc, const MapHandler& m) {
  (void)doc;
  const std::string key(1, static_cast<char>('p' + pick(5)));
  if (const std::optional<ContainerType> kind = child_kind()) {
    ASSERT_THAT(m.insert_container(key, *Handler::new_unattached(*kind)), IsOk());
  } else if (pick(4) == 0) {
    ASSERT_THAT(m.delete_(key), IsOk());
  } else {
    ASSERT_THAT(m.insert(key, random_value()), IsOk());
  }
}

void EditGenerator::edit_list(const QuomDoc& doc, const ListHandler& l) {
  (void)doc;
  const size_t len = l.len();
  if (len > 0 && pick(3) == 0) {
    const size_t pos = pick(len);
    ASSERT_THAT(l.delete_(pos, 1 + pick(std::min<size_t>(2, len - pos))), IsOk());
  } else if (const std::optional<ContainerType> kind = child_kind()) {
    ASSERT_THAT(l.insert_container(pick(len + 1), *Handler::new_unattached(*kind)), IsOk());
  } else {
    ASSERT_THAT(l.insert(pick(len + 1), random_value()), IsOk());
  }
}

void EditGenerator::edit_movable_list(const QuomDoc& doc, const MovableListHandler& ml) {
  const size_t len = ml.len();
  const size_t r = pick(5);
  if (len > 1 && r == 0) {
    ASSERT_THAT(ml.mov(pick(len), pick(len)), IsOk());
  } else if (len > 0 && r == 1) {
    const QuomValue v = random_value();
    ASSERT_THAT(with_txn(doc, [&](Transaction& txn) { return ml.set_with_txn(txn, pick(len), v); }),
                IsOk());
  } else if (len > 0 && r == 2) {
    ASSERT_THAT(ml.delete_(pick(len), 1), IsOk());
  } else if (const std::optional<ContainerType> kind = child_kind()) {
    ASSERT_THAT(ml.insert_container(pick(len + 1), *Handler::new_unattached(*kind)), IsOk());
  } else {
    ASSERT_THAT(ml.insert(pick(len + 1), random_value()), IsOk());
  }
}

void EditGenerator::edit_tree(const QuomDoc& doc, const TreeHandler& t) {
  const std::vector<TreeID> nodes = live_tree_nodes(t);
  const size_t r = pick(10);
  const TreeParentId root = TreeParentId::Root{};
  if (nodes.empty() || r < 4) {
    const TreeParentId parent =
        nodes.empty() || pick(3) == 0 ? root : TreeParentId(nodes[pick(nodes.size())]);
    const size_t count = t.children(parent).value_or(std::vector<TreeID>{}).size();
    ASSERT_THAT(
        with_txn(doc,
                 [&](Transaction& txn) { return t.create_with_txn(txn, parent, pick(count + 1)); }),
        IsOk());
  } else if (r < 8) {
    // A move anywhere, under its own descendants too: the handle refuses a cycle it sees, and
    // concurrent moves make the cycles the merge must break.
    const TreeID target = nodes[pick(nodes.size())];
    const TreeParentId parent = pick(4) == 0 ? root : TreeParentId(nodes[pick(nodes.size())]);
    std::optional<FractionalIndex> lower;
    std::optional<FractionalIndex> upper;
    if (const std::optional<std::vector<TreeID>> kids = t.children(parent);
        kids && !kids->empty()) {
      const size_t at = pick(kids->size() + 1);
      if (at > 0) lower = t.get_position_by_tree_id((*kids)[at - 1]);
      if (at < kids->size()) upper = t.get_position_by_tree_id((*kids)[at]);
      if (lower && upper && !(*lower < *upper)) upper.reset();
    }
    const std::optional<FractionalIndex> position = FractionalIndex::new_index(lower, upper);
    if (!position) return;
    Result<bool, QuomError> moved = t.move_at_with_target_for_apply_diff(parent, *position, target);
    if (!moved.ok()) {
      ASSERT_EQ(moved.error(), QuomError(QuomTreeError(QuomTreeError::CyclicMoveError{})));
    }
  } else if (r < 9) {
    ASSERT_THAT(t.delete_(nodes[pick(nodes.size())]), IsOk());
  } else {
    Result<MapHandler, QuomError> meta = t.get_meta(nodes[pick(nodes.size())]);
    ASSERT_THAT(meta, IsOk());
    ASSERT_THAT(meta->insert(std::string(1, static_cast<char>('p' + pick(3))), random_value()),
                IsOk());
  }
}

SoakRun::SoakRun(uint64_t seed, size_t docs, EditMix mix) : gen_(seed, mix) {
  // One snapshot as everyone's start: a first batch of edits.
  const QuomDoc first = replica();
  gen_.edit_batch(first, 8);
  const Bytes start = exported(first, ExportMode::Snapshot{});
  docs_.push_back(first);
  for (size_t i = 1; i < docs; ++i) {
    docs_.push_back(replica());
    import_ok(docs_.back(), start);
  }
}

void SoakRun::round() {
  ++round_;
  gen_.edit_batch(docs_[gen_.pick(docs_.size())]);
  if (::testing::Test::HasFailure()) return;
  for (size_t n = gen_.pick(3); n > 0; --n) {
    const size_t from = gen_.pick(docs_.size());
    const size_t to = gen_.pick(docs_.size());
    if (from != to) send(from, to);
  }
  // The blobs due now, in random order.
  std::vector<size_t> due;
  for (size_t i = 0; i < in_flight_.size(); ++i) {
    if (in_flight_[i].due <= round_) due.push_back(i);
  }
  std::shuffle(due.begin(), due.end(), gen_.rng());
  std::vector<InFlight> arriving;
  for (size_t i : due) arriving.push_back(std::move(in_flight_[i]));
  std::erase_if(in_flight_, [&](const InFlight& b) { return b.due <= round_; });
  for (const InFlight& b : arriving) {
    if (import_ok(docs_[b.to], b.bytes).pending) ++parked_;
    if (::testing::Test::HasFailure()) return;
  }
}

void SoakRun::send(size_t from, size_t to) {
  const QuomDoc& src = docs_[from];
  Bytes blob;
  if (gen_.pick(3) != 0) {
    blob = exported(src, ExportMode::Updates{docs_[to].oplog_vv()});
  } else {
    // A span of one peer's history: it may arrive before what it builds on, and park.
    const VersionVector vv = src.oplog_vv();
    std::vector<std::pair<PeerID, Counter>> peers(vv.begin(), vv.end());
    if (peers.empty()) return;
    const auto [peer, end] = peers[gen_.pick(peers.size())];
    if (end <= 0) return;
    const auto start = static_cast<Counter>(gen_.pick(static_cast<size_t>(end)));
    blob = exported(src, ExportMode::UpdatesInRange{{IdSpan{peer, CounterSpan{start, end}}}});
  }
  sent_.push_back(blob);
  const size_t copies = gen_.pick(4) == 0 ? 2 : 1;  // sometimes duplicated
  for (size_t c = 0; c < copies; ++c) {
    in_flight_.push_back(InFlight{to, round_ + gen_.pick(4), blob});
  }
}

void SoakRun::settle() {
  std::shuffle(in_flight_.begin(), in_flight_.end(), gen_.rng());
  for (const InFlight& b : in_flight_) {
    import_ok(docs_[b.to], b.bytes);
    if (::testing::Test::HasFailure()) return;
  }
  in_flight_.clear();
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < docs_.size(); ++i) {
      for (size_t j = 0; j < docs_.size(); ++j) {
        if (i == j) continue;
        const VersionVector before = docs_[j].oplog_vv();
        import_ok(docs_[j], exported(docs_[i], ExportMode::Updates{before}));
        if (::testing::Test::HasFailure()) return;
        changed = changed || !(docs_[j].oplog_vv() == before);
      }
    }
  }
}

std::vector<Handler> reachable_containers(const QuomDoc& doc, size_t limit) {
  std::vector<Handler> out = {
      root_handler(doc, kTextRoot, ContainerType::Text),
      root_handler(doc, kMapRoot, ContainerType::Map),
      root_handler(doc, kListRoot, ContainerType::List),
      root_handler(doc, kMovableListRoot, ContainerType::MovableList),
      root_handler(doc, kTreeRoot, ContainerType::Tree),
  };
  std::unordered_set<ContainerID> seen;
  for (const Handler& h : out) seen.insert(h.id());
  for (size_t next = 0; next < out.size() && out.size() < limit; ++next) {
    if (out[next].kind() == ContainerType::Text) continue;
    std::vector<ContainerID> ids;
    collect_ids(out[next].get_value(), ids);
    for (const ContainerID& id : ids) {
      if (out.size() >= limit || !seen.insert(id).second) continue;
      if (std::optional<Handler> h = doc.get_handler(id)) out.push_back(std::move(*h));
    }
  }
  return out;
}

std::vector<TreeID> live_tree_nodes(const TreeHandler& tree, bool* acyclic) {
  std::vector<TreeID> out;
  std::unordered_set<TreeID> seen;
  std::deque<TreeParentId> todo{TreeParentId::Root{}};
  while (!todo.empty()) {
    const TreeParentId parent = todo.front();
    todo.pop_front();
    for (const TreeID child : tree.children(parent).value_or(std::vector<TreeID>{})) {
      // A node listed twice means the children lists hold a cycle's leftovers.
      if (!seen.insert(child).second) {
        if (acyclic != nullptr) *acyclic = false;
        continue;
      }
      out.push_back(child);
      todo.push_back(child);
    }
  }
  if (acyclic == nullptr) return out;
  for (const TreeID n : out) {
    std::optional<TreeParentId> at = tree.get_node_parent(n);
    size_t steps = 0;
    while (at && node_of(*at) != nullptr && steps <= out.size()) {
      at = tree.get_node_parent(*node_of(*at));
      ++steps;
    }
    if (!at || node_of(*at) != nullptr) *acyclic = false;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const DocReading& r) {
  os << r.vv << " " << r.frontiers << (r.trees_acyclic ? "" : " (a tree holds a cycle)");
  for (const auto& [name, v] : r.roots) os << "\n  " << name << ": " << v;
  return os;
}

std::map<std::string, QuomValue> read_roots(const QuomDoc& doc) {
  std::map<std::string, QuomValue> out;
  for (auto& [name, v] : snapshot_test::root_values(doc)) {
    if (!is_empty_value(v)) out.emplace(name, std::move(v));
  }
  return out;
}

DocReading read_doc(const QuomDoc& doc) {
  DocReading r;
  r.roots = read_roots(doc);
  r.vv = doc.oplog_vv();
  r.frontiers = doc.inner()->oplog->lock()->dag().frontiers();
  bool acyclic = true;
  for (const Handler& h : reachable_containers(doc, SIZE_MAX)) {
    if (const auto* t = h.get_if<TreeHandler>()) live_tree_nodes(*t, &acyclic);
  }
  r.trees_acyclic = acyclic;
  return r;
}

ImportStatus import_ok(const QuomDoc& doc, BytesView blob) {
  Result<ImportStatus, QuomError> status =
      doc.import_with_history_mode(blob, InternalString(), false);
  EXPECT_TRUE(status.ok()) << to_string(status.error());
  if (!status.ok()) return ImportStatus{};
  // Valid blobs of replicas never carry a change the document must refuse.
  EXPECT_TRUE(status->dropped.empty());
  return std::move(status).value();
}

Bytes exported(const QuomDoc& doc, const ExportMode& mode) {
  Result<Bytes, QuomEncodeError> blob = doc.export_(mode);
  if (!blob.ok()) QUOM_PANIC("the test export failed");
  return std::move(blob).value();
}

Result<void, QuomError> checkout(const QuomDoc& doc, const Frontiers& to) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  if (!slot) QUOM_PANIC("a commit without renewal released the transaction slot");
  Result<void, QuomError> result = doc._checkout_without_emitting(to, false);
  doc.emit_events();
  slot.reset();
  doc.renew_txn_if_auto_commit(std::move(pending));
  return result;
}

uint64_t env_or(const char* name, uint64_t fixed) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fixed;
  return std::strtoull(v, nullptr, 0);
}

}  // namespace quom::soak
