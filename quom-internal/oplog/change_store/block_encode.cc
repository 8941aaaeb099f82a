// Writes a change block:
//
//   envelope          five varints and eight byte strings (block_decode.h)
//   header            peer table, change lengths, dependencies, Lamport times (block_meta_encode.h)
//   change_meta       timestamps and commit messages (block_meta_encode.h)
//   cids              ContainerArena of the containers in order of first use (container_arena.h)
//   keys              per key: LEB128 byte length, UTF-8 bytes; no count
//   positions         PositionArena of the tree positions, sorted; empty when there are none
//   ops               EncodedOps, one row per op (op_rows.h, op_decode.h for each kind's row)
//   delete_id_starts  EncodedDeleteStartIds, one per sequence deletion; empty when there are none
//   values            the op value stream (value.h)
//
// Tables fill in order of first registration: the block's peer first, then the peers, keys and
// positions met while the ops are written, then those of the container rows, then the peers of
// other-peer dependencies.
#include "quom-internal/oplog/change_store/block_encode.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/byte_writer.h"
#include "base/panic.h"
#include "quom-internal/encoding/container_arena.h"
#include "quom-internal/encoding/op_decode.h"
#include "quom-internal/encoding/op_rows.h"
#include "quom-internal/encoding/position_arena.h"
#include "quom-internal/encoding/value.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

using O = OwnedValue;

// The sorted, distinct positions of the block's tree creates and moves.
std::vector<FractionalIndex> collect_positions(std::span<const Change> changes) {
  std::vector<FractionalIndex> positions;
  for (const Change& c : changes) {
    for (const Op& op : c.ops) {
      const TreeOp* tree = op.content.as_tree();
      if (tree == nullptr) continue;
      if (const auto* create = std::get_if<TreeOp::Create>(&tree->variant)) {
        positions.push_back(create->position);
      } else if (const auto* move = std::get_if<TreeOp::Move>(&tree->variant)) {
        positions.push_back(move->position);
      }
    }
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

class BlockWriter {
 public:
  BlockWriter(const SharedArena& arena, PeerID peer, std::vector<FractionalIndex> positions)
      : arena_(arena), positions_(std::move(positions)) {
    peers_.register_value(peer);
  }

  void write_op(const Op& op) {
    EncodedOp row{container_index(op.container), 0, 0, static_cast<uint32_t>(op.atom_len())};
    std::visit(Overloaded{
                   [&](const InnerListOp& list) { write_list_op(list, row); },
                   [&](const MapSet& set) { write_map_set(set, row); },
                   [&](const std::shared_ptr<const TreeOp>& tree) { write_tree_op(*tree, row); },
                   [&](const FutureInnerContent& future) {
                     row.prop = future.unknown.prop;
                     write_owned(*future.unknown.value, row);
                   },
               },
               op.content.variant);
    rows_.push_back(row);
  }

  // Every section but the header and change metadata, which come after the container rows have
  // registered their peers. The views point into this writer.
  EncodedBlock finish_sections() {
    cids_bytes_ = ContainerArena::from_containers(cids_, peers_, keys_).encode();
    ByteWriter keys;
    for (const InternalString& k : keys_.values()) keys.str(k.str());
    keys_bytes_ = keys.take();
    if (!positions_.empty()) {
      std::vector<BytesView> views;
      views.reserve(positions_.size());
      for (const FractionalIndex& p : positions_) views.push_back(p.bytes());
      positions_bytes_ = PositionArena::encode(views);
    }
    ops_bytes_ = EncodedOps::encode(rows_);
    if (!delete_ids_.empty()) delete_ids_bytes_ = EncodedDeleteStartIds::encode(delete_ids_);
    EncodedBlock block;
    block.cids = cids_bytes_;
    block.keys = keys_bytes_;
    block.positions = positions_bytes_;
    block.ops = ops_bytes_;
    block.delete_id_starts = delete_ids_bytes_;
    block.values = values_.bytes();
    return block;
  }

  ValueRegister<PeerID>& peers() { return peers_; }

 private:
  // The op's place in the container list, appending its id at first use.
  uint32_t container_index(ContainerIdx idx) {
    auto [it, inserted] = cid_index_.try_emplace(idx, static_cast<uint32_t>(cids_.size()));
    if (inserted) {
      std::optional<ContainerID> id = arena_.idx_to_id(idx);
      if (!id) QUOM_PANIC("an op's container is not registered in the arena");
      cids_.push_back(std::move(*id));
    }
    return it->second;
  }

  uint64_t peer(PeerID p) { return peers_.register_value(p); }

  void write_list_op(const InnerListOp& list, EncodedOp& row) {
    std::visit(
        Overloaded{
            [&](const InnerListOp::Insert& v) {
              row.prop = static_cast<int32_t>(v.pos);
              row.value_type = ValueKind::kQuomValue;
              ValueWriter::write_list(values_, v.slice.values(), keys_);
            },
            [&](const InnerListOp::InsertText& v) {
              row.prop = static_cast<int32_t>(v.pos);
              row.value_type = ValueKind::kStr;
              values_.str(v.slice.bytes());
            },
            [&](const DeleteSpanWithId& v) {
              row.prop = static_cast<int32_t>(v.span.pos);
              row.value_type = ValueKind::kDeleteSeq;
              delete_ids_.push_back({peer(v.id_start.peer), v.id_start.counter, v.span.signed_len});
            },
            [&](const InnerListOp::Move& v) {
              row.prop = static_cast<int32_t>(v.to);
              write_owned(O::ListMove{v.from, peer(v.elem_id.peer), v.elem_id.lamport}, row);
            },
            [&](const InnerListOp::Set& v) {
              write_owned(O::ListSet{peer(v.elem_id.peer), v.elem_id.lamport, v.value}, row);
            },
            [&](const InnerListOp::StyleStart& v) {
              row.prop = static_cast<int32_t>(v.start);
              write_owned(O::MarkStart{v.end - v.start, v.key, v.value, v.info.to_byte()}, row);
            },
            [&](const InnerListOp::StyleEnd&) { row.value_type = ValueKind::kNull; },
        },
        list.variant);
  }

  void write_map_set(const MapSet& set, EncodedOp& row) {
    row.prop = static_cast<int32_t>(keys_.register_value(set.key));
    if (set.value) {
      row.value_type = ValueKind::kQuomValue;
      ValueWriter::write_value_type_and_content(values_, *set.value, keys_);
    } else {
      row.value_type = ValueKind::kDeleteOnce;
    }
  }

  void write_tree_op(const TreeOp& tree, EncodedOp& row) {
    O::RawTreeMove t;
    const TreeID target = tree.target();
    t.subject_peer_idx = peer(target.peer);
    t.subject_cnt = target.counter;
    auto set_parent = [&](const std::optional<TreeID>& parent, const FractionalIndex& position) {
      auto it = std::lower_bound(positions_.begin(), positions_.end(), position);
      t.position_idx = static_cast<uint64_t>(it - positions_.begin());
      t.is_parent_null = !parent;
      if (parent) {
        t.parent_peer_idx = peer(parent->peer);
        t.parent_cnt = parent->counter;
      }
    };
    std::visit(Overloaded{
                   [&](const TreeOp::Create& v) { set_parent(v.parent, v.position); },
                   [&](const TreeOp::Move& v) { set_parent(v.parent, v.position); },
                   [&](const TreeOp::Delete&) {
                     t.parent_peer_idx = peer(kDeletedTreeParentPeer);
                     t.parent_cnt = kDeletedTreeParentCounter;
                   },
               },
               tree.variant);
    write_owned(std::move(t), row);
  }

  void write_owned(const OwnedValue& value, EncodedOp& row) {
    row.value_type = ValueWriter::write_owned_value(values_, value, keys_).to_u8();
  }

  const SharedArena& arena_;
  std::vector<FractionalIndex> positions_;
  ValueRegister<PeerID> peers_;
  ValueRegister<InternalString> keys_;
  std::unordered_map<ContainerIdx, uint32_t> cid_index_;
  std::vector<ContainerID> cids_;
  std::vector<EncodedOp> rows_;
  std::vector<EncodedDeleteStartId> delete_ids_;
  ByteWriter values_;
  Bytes cids_bytes_, keys_bytes_, positions_bytes_, ops_bytes_, delete_ids_bytes_;
};

}  // namespace

Bytes encode_block(std::span<const Change> changes, const SharedArena& arena) {
  if (changes.empty()) QUOM_PANIC("Empty block");
  const Change& first = changes.front();
  const Change& last = changes.back();
  BlockWriter writer(arena, first.id.peer, collect_positions(changes));
  std::vector<BlockChangeSummary> summaries;
  summaries.reserve(changes.size());
  for (const Change& c : changes) {
    for (const Op& op : c.ops) writer.write_op(op);
    const size_t len = c.atom_len();
    QUOM_CHECK(len <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    BlockChangeSummary s;
    s.counter = c.id.counter;
    s.len = static_cast<int32_t>(len);
    s.lamport = c.lamport;
    s.deps = c.deps;
    s.timestamp = c.timestamp;
    if (c.commit_msg) s.message = *c.commit_msg;
    summaries.push_back(std::move(s));
  }

  EncodedBlock block = writer.finish_sections();
  EncodedChangesMeta meta = encode_changes_header_and_meta(summaries, writer.peers());
  block.header = meta.header;
  block.change_meta = meta.change_meta;

  const int64_t end_counter = last.ctr_end();
  QUOM_CHECK(end_counter - first.id.counter <= std::numeric_limits<int32_t>::max());
  block.numbers.counter_start = static_cast<uint32_t>(first.id.counter);
  block.numbers.counter_len = static_cast<uint32_t>(end_counter - first.id.counter);
  block.numbers.lamport_start = first.lamport;
  block.numbers.lamport_len =
      static_cast<uint32_t>(last.lamport + last.atom_len() - uint64_t{first.lamport});
  block.numbers.n_changes = static_cast<uint32_t>(changes.size());
  return block.encode();
}

}  // namespace quom
