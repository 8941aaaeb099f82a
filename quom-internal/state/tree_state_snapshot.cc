// Writes and reads the tree body laid out in tree_state_snapshot.h.
#include "quom-internal/state/tree_state_snapshot.h"

#include <algorithm>
#include <compare>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "base/panic.h"
#include "quom-internal/encoding/columnar/column_record.h"
#include "quom-internal/encoding/position_arena.h"
#include "quom-internal/encoding/value_register.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/state_texts.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

namespace {

using state_text::in_context;
using state_text::kTreeStateContext;

using IterableEncodedTreeNodeId =
    ColumnRecordIter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>>;
using IterableEncodedTreeNode =
    ColumnRecordIter<DeltaRleColumn<uint64_t>, DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>,
                     DeltaRleColumn<int32_t>, PlainSizeColumn>;

constexpr uint64_t kTreeFieldCount = 4;
constexpr uint64_t kRootRef = 0;
constexpr uint64_t kDeletedRef = 1;
constexpr uint64_t kFirstRowRef = 2;
constexpr size_t kNoRow = SIZE_MAX;

QuomError tree_failed(std::string_view what) {
  return state_decode_error(in_context(kTreeStateContext, what));
}

QuomError invalid_metadata(std::string_view display) {
  return tree_failed(in_context(state_text::kTreeInvalidMetadata, display));
}

// ---- Writing ------------------------------------------------------------------------------------

bool bytes_less(BytesView a, BytesView b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool bytes_equal(BytesView a, BytesView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- Reading ------------------------------------------------------------------------------------

struct TreeTables {
  IterableEncodedTreeNodeId ids;
  IterableEncodedTreeNode nodes;
  BytesView positions;
};

ColumnarResult<TreeTables> open_tree_tables(BytesView bytes) {
  ByteReader r(bytes);
  const uint64_t fields = QUOM_TRY(r.len());
  if (fields < kTreeFieldCount) return err(ColumnarError(DecodeFailure::kShape));
  constexpr BadRunHeader kBad = BadRunHeader::kEndsColumn;
  auto ids = QUOM_TRY(IterableEncodedTreeNodeId::open_group(r, kBad));
  auto nodes = QUOM_TRY(IterableEncodedTreeNode::open_group(r, kBad));
  const BytesView positions = QUOM_TRY(r.byte_string());
  QUOM_TRY(r.byte_string());  // reserved
  return TreeTables{std::move(ids), std::move(nodes), positions};
}

// Every row of `it`, as a whole row vector is read: any fault in any column, also past the last
// row, reads as the failing-column display. Stops taking rows after `max_rows` and reports
// whether more were there.
template <class Iter>
Result<std::pair<std::vector<typename Iter::Row>, bool>, QuomError> read_rows(Iter& it,
                                                                              size_t max_rows) {
  std::vector<typename Iter::Row> rows;
  bool more = false;
  while (true) {
    auto row = it.next();
    if (!row.ok()) return err(invalid_metadata(state_text::failing_column_display()));
    if (!*row) break;
    if (rows.size() == max_rows) {
      more = true;
      break;
    }
    rows.push_back(std::move(**row));
  }
  if (!it.skip_rest().ok()) return err(invalid_metadata(state_text::failing_column_display()));
  return std::pair{std::move(rows), more};
}

// The position list of the arena bytes; an empty byte string holds none.
Result<std::vector<FractionalIndex>, QuomError> read_positions(BytesView bytes) {
  std::vector<FractionalIndex> out;
  if (bytes.empty()) return out;
  const std::vector<PositionDelta> rows = QUOM_TRY(PositionArena::decode(bytes));
  // Sum the rebuilt lengths before building them; the first inconsistent row is left to the
  // arena, which names it.
  uint64_t total = 0;
  uint64_t prev = 0;
  for (const PositionDelta& row : rows) {
    if (row.common_prefix_length > prev) break;
    prev = row.common_prefix_length + row.rest.size();
    total += prev;
    if (total > kMaxTreePositionBytes) return err(tree_failed(state_text::kTreePositionsTooLong));
  }
  std::vector<Bytes> positions = QUOM_TRY(PositionArena::try_parse_to_positions(rows));
  out.reserve(positions.size());
  for (Bytes& p : positions) out.push_back(FractionalIndex::from_bytes(std::move(p)));
  return out;
}

struct DecodedNode {
  TreeID id;
  TreeParentId parent;
  // The parent's row; kNoRow for the root and the deleted root.
  size_t parent_row = kNoRow;
  IdFull last_move;
  size_t position = 0;  // into the position list
};

// The sibling order of the state's children lists: position bytes, then the last move's Lamport
// and peer.
std::strong_ordering compare_keys(const DecodedNode& a, const DecodedNode& b,
                                  const std::vector<FractionalIndex>& positions) {
  if (a.position != b.position) return positions[a.position] <=> positions[b.position];
  return a.last_move.idlp() <=> b.last_move.idlp();
}

// Whether every node sorts after the previous node with the same parent; two equal keys under one
// parent are an error.
Result<bool, QuomError> siblings_in_order(const std::vector<DecodedNode>& nodes,
                                          const std::vector<FractionalIndex>& positions) {
  boost::unordered_flat_map<TreeParentId, size_t, std::hash<TreeParentId>> last;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto [it, fresh] = last.try_emplace(nodes[i].parent, i);
    if (fresh) continue;
    const std::strong_ordering c = compare_keys(nodes[it->second], nodes[i], positions);
    if (c == 0) return err(tree_failed(state_text::kTreeDuplicateSiblingPosition));
    if (c > 0) return false;
    it->second = i;
  }
  return true;
}

// Refuses a node that is its own ancestor: each walk up stops at a row already known to reach
// the root or the deleted root, so the check is linear.
Result<void, QuomError> check_no_cycles(const std::vector<DecodedNode>& nodes) {
  enum class Mark : uint8_t { kNew, kOnPath, kGrounded };
  std::vector<Mark> mark(nodes.size(), Mark::kNew);
  std::vector<size_t> path;
  for (size_t start = 0; start < nodes.size(); ++start) {
    size_t at = start;
    while (at != kNoRow && mark[at] == Mark::kNew) {
      mark[at] = Mark::kOnPath;
      path.push_back(at);
      at = nodes[at].parent_row;
    }
    if (at != kNoRow && mark[at] == Mark::kOnPath)
      return err(tree_failed(state_text::kTreeParentCycle));
    for (size_t row : path) mark[row] = Mark::kGrounded;
    path.clear();
  }
  return {};
}

class TreeReader {
 public:
  TreeReader(const std::vector<PeerID>& peers, std::vector<FractionalIndex> positions)
      : peers_(peers), positions_(std::move(positions)) {}

  Result<std::vector<DecodedNode>, QuomError> run(
      const std::vector<IterableEncodedTreeNodeId::Row>& id_rows,
      const std::vector<IterableEncodedTreeNode::Row>& node_rows) {
    std::vector<TreeID> ids;
    ids.reserve(id_rows.size());
    for (const auto& [peer_index, counter] : id_rows) {
      const PeerID p = QUOM_TRY(peer(peer_index));
      if (counter < 0) return err(tree_failed(state_text::kNegativeCounter));
      ids.push_back(TreeID{p, counter});
    }
    std::vector<DecodedNode> out;
    out.reserve(ids.size());
    boost::unordered_flat_set<TreeID, std::hash<TreeID>> seen;
    seen.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      const auto& [parent_ref, move_peer, move_counter, move_delta, position] = node_rows[i];
      if (!seen.insert(ids[i]).second) return err(tree_failed(state_text::kTreeDuplicateNodeId));
      DecodedNode node{ids[i], TreeParentId::Root{}, kNoRow, {}, 0};
      if (parent_ref == kDeletedRef) {
        node.parent = TreeParentId::Deleted{};
      } else if (parent_ref != kRootRef) {
        const uint64_t row = parent_ref - kFirstRowRef;
        if (row >= ids.size()) return err(tree_failed(state_text::kTreeParentIndexOutOfRange));
        if (ids[row] == kDeletedTreeRoot) {
          node.parent = TreeParentId::Deleted{};
        } else {
          node.parent = ids[row];
          node.parent_row = static_cast<size_t>(row);
        }
      }
      const PeerID p = QUOM_TRY(peer(move_peer));
      const Lamport lamport =
          QUOM_TRY(decode_lamport_from_delta(move_counter, move_delta, kTreeStateContext));
      node.last_move = IdFull{p, lamport, move_counter};
      if (position >= positions_.size()) {
        return err(tree_failed(state_text::kTreeFractionalIndexOutOfRange));
      }
      node.position = static_cast<size_t>(position);
      out.push_back(std::move(node));
    }
    QUOM_TRY(check_no_cycles(out));
    if (!QUOM_TRY(siblings_in_order(out, positions_))) {
      std::stable_sort(out.begin(), out.end(), [&](const DecodedNode& a, const DecodedNode& b) {
        return compare_keys(a, b, positions_) < 0;
      });
      if (!QUOM_TRY(siblings_in_order(out, positions_))) {
        QUOM_PANIC("tree nodes sorted by their keys are out of sibling order");
      }
    }
    return out;
  }

  const FractionalIndex& position(size_t index) const { return positions_[index]; }

 private:
  Result<PeerID, QuomError> peer(uint64_t index) const {
    if (index >= peers_.size()) return err(tree_failed(state_text::kPeerIndexOutOfRange));
    return peers_[static_cast<size_t>(index)];
  }

  const std::vector<PeerID>& peers_;
  std::vector<FractionalIndex> positions_;
};

}  // namespace

void FastStateSnapshot<TreeState>::encode_snapshot_fast(const TreeState& state, ByteWriter& w) {
  std::vector<TreeNode> nodes;
  nodes.reserve(state.node_table().size());
  state._bfs_all_nodes(TreeParentId::Root{}, nodes);
  state._bfs_all_nodes(TreeParentId::Deleted{}, nodes);
  if (nodes.size() != state.node_table().size()) {
    QUOM_PANIC("a tree node hangs under a parent that is not in the tree");
  }

  ValueRegister<PeerID> peers;
  ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>> ids;
  boost::unordered_flat_map<TreeID, size_t, std::hash<TreeID>> row_of;
  row_of.reserve(nodes.size());
  std::vector<BytesView> positions;
  positions.reserve(nodes.size());
  for (const TreeNode& n : nodes) {
    ids.push(peers.register_value(n.id.peer), n.id.counter);
    row_of.emplace(n.id, row_of.size());
    positions.push_back(n.position.bytes());
  }
  std::sort(positions.begin(), positions.end(), bytes_less);
  positions.erase(std::unique(positions.begin(), positions.end(), bytes_equal), positions.end());

  ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>,
                     DeltaRleColumn<int32_t>, PlainSizeColumn>
      rows;
  for (const TreeNode& n : nodes) {
    uint64_t parent_ref = kRootRef;
    if (is_deleted(n.parent)) {
      parent_ref = kDeletedRef;
    } else if (const TreeID* parent = node_of(n.parent)) {
      const auto it = row_of.find(*parent);
      if (it == row_of.end()) QUOM_PANIC("a tree node's parent was not written before it");
      parent_ref = it->second + kFirstRowRef;
    }
    const auto at =
        std::lower_bound(positions.begin(), positions.end(), n.position.bytes(), bytes_less);
    const IdFull& m = n.last_move_op;
    rows.push(parent_ref, peers.register_value(m.peer), m.counter,
              lamport_delta_for_encoding(m.lamport, m.counter),
              static_cast<uint64_t>(at - positions.begin()));
  }

  write_peer_table(w, peers.values());
  w.len(kTreeFieldCount);
  std::move(ids).write_group(w);
  std::move(rows).write_group(w);
  w.byte_string(PositionArena::encode(positions));
  w.byte_string(BytesView());
}

ValuePart<LazyDecodedValue> FastStateSnapshot<TreeState>::decode_value(BytesView) {
  return std::pair{LazyDecodedValue::plain(QuomValue()), size_t{0}};
}

Result<TreeState, QuomError> FastStateSnapshot<TreeState>::decode_snapshot_fast(
    ContainerIdx idx, QuomValue, BytesView meta, const StateDecodeContext& ctx) {
  auto [peers, table] = QUOM_TRY(decode_peer_table(meta, kTreeStateContext));
  auto opened = open_tree_tables(table);
  if (!opened.ok()) return err(invalid_metadata(state_text::columnar_display(opened.error())));
  TreeTables& t = *opened;
  // Node rows are bounded by their plain column; id rows, whose run-length columns can describe
  // many rows in few bytes, are taken only as far as one beyond the node rows.
  const auto node_rows = QUOM_TRY(read_rows(t.nodes, SIZE_MAX)).first;
  auto [id_rows, more_ids] = QUOM_TRY(read_rows(t.ids, node_rows.size()));
  TreeReader reader(peers, QUOM_TRY(read_positions(t.positions)));
  if (more_ids || id_rows.size() != node_rows.size()) {
    return err(tree_failed(state_text::kTreeNodeIdLengthMismatch));
  }
  const std::vector<DecodedNode> nodes = QUOM_TRY(reader.run(id_rows, node_rows));
  if (ctx.covered != nullptr) {
    for (const DecodedNode& n : nodes) {
      if (n.id == kDeletedTreeRoot) continue;
      if (!ctx.covered->includes_id(ID{n.id.peer, n.id.counter}) ||
          !ctx.covered->includes_id(n.last_move.id())) {
        return err(tree_failed(state_text::kTreeOutsideHistory));
      }
      if (ctx.tree_moves == nullptr) continue;
      const std::optional<StoredTreeMove> move = (*ctx.tree_moves)(n.last_move.id());
      if (move &&
          (move->container != ctx.container || move->target != n.id || move->parent != n.parent)) {
        return err(tree_failed(state_text::kTreeParentNotItsLastMove));
      }
    }
  }

  TreeState state(idx, ctx.peer);
  if (ctx.check_only) return state;
  for (const DecodedNode& n : nodes) {
    // A row with the deleted root's id only names the deleted root as its children's parent; as
    // a node of its own it would hang its children under a parent the tree does not hold.
    if (n.id == kDeletedTreeRoot) continue;
    state._init_push_tree_node_in_order(n.id, n.parent, n.last_move, reader.position(n.position));
  }
  return state;
}

}  // namespace quom
