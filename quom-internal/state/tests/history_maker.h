// A random nested history, recorded in an op log while the document state that makes it applies
// every op locally: a root map holding a list with texts in it, and optionally a tree whose
// nodes' metadata maps hold values, and a mergeable child map with child lists. Two peers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-common/mergeable.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/created_children.h"
#include "quom-internal/state/doc_state.h"

namespace quom::doc_state_test {

inline constexpr PeerID kPeers[] = {1, 2};
inline const char* const kPieces[] = {"a", "b", "é", "xy", "😀"};

inline PeerCell peer_cell(PeerID peer) {
  return std::make_shared<std::atomic<PeerID>>(peer);
}

// Records a history in an op log while the document that makes it applies every op locally.
// Each change depends on the one before, so a replay applies the ops one after another.
class HistoryMaker {
 public:
  HistoryMaker() { doc_->arena = arena; }

  // `with_tree`: the root map also holds a tree, whose nodes' metadata maps get values.
  // `with_mergeable`: the root map also holds the marker of a mergeable child map, which gets
  // values and child lists (replaced now and then) with elements.
  void make(int ops, bool with_tree, bool with_mergeable = false) {
    with_tree_ = with_tree;
    with_mergeable_ = with_mergeable;
    root = arena.register_container(ContainerID::new_root("root", ContainerType::Map));
    list_id = child_id(ContainerType::List);
    emit(root, MapSet{InternalString("list"), QuomValue(list_id)});
    list = *arena.id_to_idx(list_id);
    if (with_tree) {
      tree_id = child_id(ContainerType::Tree);
      emit(root, MapSet{InternalString("tree"), QuomValue(tree_id)});
      tree = *arena.id_to_idx(tree_id);
    }
    if (with_mergeable) {
      const ContainerID root_id = *arena.idx_to_id(root);
      merge = arena.register_container(
          ContainerID::new_mergeable(root_id, "merge", ContainerType::Map));
      emit(root,
           MapSet{InternalString("merge"), mergeable_marker(root_id, "merge", ContainerType::Map)});
    }
    while (op_count_ < ops && !::testing::Test::HasFatalFailure()) step();
  }

  int total_atoms = 0;
  SharedArena arena;
  Configure config;
  OpLog oplog{arena, config};
  std::shared_ptr<QuomDocInner> doc_ = std::make_shared<QuomDocInner>();
  DocState local{arena, config, peer_cell(1), doc_};
  ContainerIdx root = ContainerIdx::from_u32(0), list = root, tree = root, merge = root;
  ContainerID list_id = ContainerID::new_root("x", ContainerType::List), tree_id = list_id;

  // One more op of the history: sets (none: deletes) the key of a map.
  void set_key(ContainerIdx map, std::string_view key, std::optional<QuomValue> value) {
    emit(map, MapSet{InternalString(key), std::move(value)});
  }

 private:
  struct ListElem {
    ID id;
    std::optional<ContainerIdx> text;  // a text container held at this place
  };

  ContainerID child_id(ContainerType type) {
    return ContainerID::new_normal(ID{peer_, next_[peer_]}, type);
  }

  void emit(ContainerIdx container, RawOpContent content, size_t atoms = 1) {
    const ID id{peer_, next_[peer_]};
    const RawOp raw{id, lamport_, container, content};
    const Op op = inner_convert_op(arena, std::move(content), id.counter, container);
    ASSERT_THAT(local.apply_local_op(raw, op), ::quom::testing::IsOk());
    Change c;
    c.id = id;
    c.lamport = lamport_;
    if (last_) c.deps = Frontiers(*last_);
    c.ops.push(op);
    oplog.insert_new_change(std::move(c), false);
    const auto n = static_cast<Counter>(atoms);
    last_ = ID{peer_, id.counter + n - 1};
    next_[peer_] += n;
    lamport_ += static_cast<Lamport>(atoms);
    total_atoms += static_cast<int>(atoms);
    ++op_count_;
    peer_ = kPeers[rng_() % 2];
  }

  FractionalIndex position() {
    return FractionalIndex::from_bytes({static_cast<uint8_t>(0x80 + rng_() % 3)});
  }

  bool is_under(TreeID node, std::optional<TreeID> parent) const {
    while (parent) {
      if (*parent == node) return true;
      parent = nodes_.at(*parent);
    }
    return false;
  }
  std::optional<TreeID> random_node() {
    if (nodes_.empty()) return std::nullopt;
    auto it = nodes_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(rng_() % nodes_.size()));
    return it->first;
  }
  std::vector<size_t> text_places() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < list_.size(); ++i) {
      if (list_[i].text) out.push_back(i);
    }
    return out;
  }

  // The mergeable map's ops: a value, a child list under one of three keys, an element of a
  // child list.
  void merge_step() {
    const unsigned roll = rng_() % 10;
    if (roll < 4 || (roll >= 7 && merge_lists_.empty())) {
      emit(merge, MapSet{InternalString("m" + std::to_string(rng_() % 4)),
                         QuomValue(static_cast<int64_t>(rng_() % 100))});
    } else if (roll < 7) {
      const ContainerID child = child_id(ContainerType::List);
      emit(merge, MapSet{InternalString("c" + std::to_string(rng_() % 3)), QuomValue(child)});
      merge_lists_.emplace_back(*arena.id_to_idx(child), 0);
    } else {
      auto& [child, len] = merge_lists_[rng_() % merge_lists_.size()];
      const size_t pos = rng_() % (len + 1);
      ++len;
      emit(child,
           RawListOp(RawListOp::Insert{QuomList{QuomValue(static_cast<int64_t>(pos))}, pos}));
    }
  }

  void step() {
    const unsigned plain = with_tree_ ? 100 : 68;
    const unsigned roll = rng_() % (plain + (with_mergeable_ ? 16 : 0));
    if (roll >= plain) {
      merge_step();
    } else if (roll < 8) {
      emit(root, MapSet{InternalString("k" + std::to_string(rng_() % 4)),
                        QuomValue(static_cast<int64_t>(rng_() % 100))});
    } else if (roll < 25) {
      const size_t pos = rng_() % (list_.size() + 1);
      const ID id{peer_, next_[peer_]};
      list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(pos), ListElem{id, std::nullopt});
      emit(list,
           RawListOp(RawListOp::Insert{QuomList{QuomValue(static_cast<int64_t>(roll))}, pos}));
    } else if (roll < 32 || (roll < 60 && text_places().empty())) {
      const size_t pos = rng_() % (list_.size() + 1);
      const ContainerID text_id = child_id(ContainerType::Text);
      const ID id{peer_, next_[peer_]};
      emit(list, RawListOp(RawListOp::Insert{QuomList{QuomValue(text_id)}, pos}));
      list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(pos),
                   ListElem{id, *arena.id_to_idx(text_id)});
    } else if (roll < 40) {
      if (list_.empty()) return;
      const size_t pos = rng_() % list_.size();
      const ID at = list_[pos].id;
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(pos));
      emit(list, RawListOp(DeleteSpanWithId{at, DeleteSpan{static_cast<int64_t>(pos), 1}}));
    } else if (roll < 60) {
      const std::vector<size_t> places = text_places();
      const ContainerIdx text = *list_[places[rng_() % places.size()]].text;
      std::vector<ID>& chars = chars_[text];
      const std::string piece = kPieces[rng_() % 5];
      const auto len = static_cast<uint32_t>(piece == "xy" ? 2 : 1);
      const size_t pos = rng_() % (chars.size() + 1);
      for (uint32_t k = 0; k < len; ++k) {
        chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(pos + k),
                     ID{peer_, next_[peer_] + static_cast<Counter>(k)});
      }
      emit(text, RawListOp(RawListOp::Insert{RawListOp::Insert::Text{piece, len}, pos}), len);
    } else if (roll < 68) {
      const std::vector<size_t> places = text_places();
      if (places.empty()) return;
      const ContainerIdx text = *list_[places[rng_() % places.size()]].text;
      std::vector<ID>& chars = chars_[text];
      if (chars.empty()) return;
      const size_t pos = rng_() % chars.size();
      const ID at = chars[pos];
      chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(pos));
      emit(text, RawListOp(DeleteSpanWithId{at, DeleteSpan{static_cast<int64_t>(pos), 1}}));
    } else if (roll < 78) {
      const TreeID node{peer_, next_[peer_]};
      const std::optional<TreeID> parent = rng_() % 2 ? random_node() : std::nullopt;
      emit(tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Create{node, parent, position()}}));
      nodes_.emplace(node, parent);
    } else if (roll < 84) {
      const std::optional<TreeID> node = random_node();
      if (!node) return;
      const std::optional<TreeID> parent = rng_() % 3 ? random_node() : std::nullopt;
      if (is_under(*node, parent)) return;
      emit(tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Move{*node, parent, position()}}));
      nodes_[*node] = parent;
    } else if (roll < 87) {
      const std::optional<TreeID> node = random_node();
      if (!node) return;
      emit(tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Delete{*node}}));
      // The node's subtree goes with it.
      std::vector<TreeID> gone;
      for (const auto& [id, p] : nodes_) {
        if (id == *node || is_under(*node, p)) gone.push_back(id);
      }
      for (TreeID id : gone) nodes_.erase(id);
    } else {
      const std::optional<TreeID> node = random_node();
      if (!node) return;
      const ContainerIdx meta = *arena.id_to_idx(tree_meta_map_id(*node));
      emit(meta, MapSet{InternalString(rng_() % 2 ? "title" : "n"),
                        QuomValue(static_cast<int64_t>(rng_() % 50))});
    }
  }

  bool with_tree_ = true;
  bool with_mergeable_ = false;
  std::mt19937 rng_{2026};
  PeerID peer_ = 1;
  std::map<PeerID, Counter> next_;
  Lamport lamport_ = 0;
  std::optional<ID> last_;
  int op_count_ = 0;
  std::vector<ListElem> list_;
  std::map<ContainerIdx, std::vector<ID>> chars_;
  std::map<TreeID, std::optional<TreeID>> nodes_;             // alive nodes and their parents
  std::vector<std::pair<ContainerIdx, size_t>> merge_lists_;  // the mergeable map's lists, lengths
};

}  // namespace quom::doc_state_test
