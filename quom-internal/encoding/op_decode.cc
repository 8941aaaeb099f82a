// Reads the op rows that the change-block writer (block_encode.cc) fills; see op_decode.h.
#include "quom-internal/encoding/op_decode.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "quom-internal/utils/utf8.h"

namespace quom {
namespace {

using O = OwnedValue;

QuomError corrupt() {
  return QuomError::DecodeDataCorruptionError{};
}

bool pos_in_range(int64_t pos) {
  return static_cast<uint64_t>(pos) < kMaxSequencePos;
}

Result<InnerContent, QuomError> checked(InnerListOp op, std::initializer_list<int64_t> positions) {
  for (int64_t p : positions) {
    if (!pos_in_range(p)) {
      return err(
          QuomError::DecodeError{"Sequence op position is out of range: " + debug_string(op)});
    }
  }
  return InnerContent(std::move(op));
}

Result<PeerID, QuomError> peer_at(std::span<const PeerID> peers, uint64_t idx) {
  if (idx >= peers.size()) return err(corrupt());
  return peers[static_cast<size_t>(idx)];
}

Result<InnerContent, QuomError> decode_delete(DeleteStartIdQueue& delete_ids,
                                              std::span<const PeerID> peers, int32_t prop) {
  const EncodedDeleteStartId* id = delete_ids.pop();
  if (id == nullptr) return err(corrupt());
  PeerID peer = QUOM_TRY(peer_at(peers, id->peer_idx));
  DeleteSpan span = QUOM_TRY(DeleteSpan::from_decoded(prop, id->len));
  return checked(DeleteSpanWithId{ID{peer, id->counter}, span},
                 {span.first_deleted_pos(), span.last_deleted_pos()});
}

Result<InnerContent, QuomError> decode_insert(const OwnedValue& value, DecodedBlockBuffers& buffers,
                                              int32_t prop) {
  const auto* v = value.get_if<O::QuomValue>();
  const QuomListValue* list = v ? v->value.get_if<QuomListValue>() : nullptr;
  if (list == nullptr) return err(corrupt());
  ValueSlice slice = QUOM_TRY(buffers.push_values(list->get()));
  return checked(InnerListOp::Insert{std::move(slice), static_cast<uint32_t>(prop)}, {prop});
}

Result<InnerContent, QuomError> decode_text(const OwnedValue& value, DeleteStartIdQueue& delete_ids,
                                            DecodedBlockBuffers& buffers,
                                            std::span<const PeerID> peers, int32_t prop) {
  switch (value.kind().code) {
    case ValueKind::kDeleteSeq:
      return decode_delete(delete_ids, peers, prop);
    case ValueKind::kMarkStart: {
      const auto& m = *value.get_if<O::MarkStart>();
      const uint32_t start = static_cast<uint32_t>(prop);
      const uint64_t end = uint64_t{start} + m.len;
      return checked(InnerListOp::StyleStart{start, static_cast<uint32_t>(end), m.key, m.value,
                                             TextStyleInfoFlag::from_byte(m.info)},
                     {prop, static_cast<int64_t>(end)});
    }
    case ValueKind::kNull:
      return InnerContent(InnerListOp::StyleEnd{});
    case ValueKind::kStr: {
      std::string_view text = value.get_if<O::Str>()->value.str();
      return decode_text_insert(text, count_unicode_scalars(text), buffers, prop);
    }
    default:
      return err(corrupt());
  }
}

Result<InnerContent, QuomError> decode_list(const OwnedValue& value, bool movable,
                                            DeleteStartIdQueue& delete_ids,
                                            DecodedBlockBuffers& buffers,
                                            std::span<const PeerID> peers, int32_t prop) {
  switch (value.kind().code) {
    case ValueKind::kDeleteSeq:
      return decode_delete(delete_ids, peers, prop);
    case ValueKind::kQuomValue:
      return decode_insert(value, buffers, prop);
    case ValueKind::kListMove: {
      if (!movable) break;
      const auto& m = *value.get_if<O::ListMove>();
      PeerID peer = QUOM_TRY(peer_at(peers, m.from_idx));
      return checked(InnerListOp::Move{m.from, IdLp{peer, m.lamport}, static_cast<uint32_t>(prop)},
                     {m.from, prop});
    }
    case ValueKind::kListSet: {
      if (!movable) break;
      const auto& s = *value.get_if<O::ListSet>();
      PeerID peer = QUOM_TRY(peer_at(peers, s.peer_idx));
      return InnerContent(InnerListOp::Set{IdLp{peer, s.lamport}, s.value});
    }
    default:
      break;
  }
  return err(corrupt());
}

Result<InnerContent, QuomError> decode_map(const OwnedValue& value,
                                           std::span<const InternalString> keys, int32_t prop) {
  if (prop < 0 || static_cast<size_t>(prop) >= keys.size()) return err(corrupt());
  const InternalString& key = keys[static_cast<size_t>(prop)];
  if (value.kind().code == ValueKind::kDeleteOnce) return InnerContent(MapSet{key, std::nullopt});
  if (const auto* v = value.get_if<O::QuomValue>()) return InnerContent(MapSet{key, v->value});
  return err(corrupt());
}

Result<InnerContent, QuomError> decode_tree(const OwnedValue& value, std::span<const PeerID> peers,
                                            std::span<const FractionalIndex> positions,
                                            PeerID op_peer, Counter op_counter) {
  const auto* t = value.get_if<O::RawTreeMove>();
  if (t == nullptr) return err(corrupt());
  TreeID target{QUOM_TRY(peer_at(peers, t->subject_peer_idx)), t->subject_cnt};
  std::optional<TreeID> parent;
  if (!t->is_parent_null) {
    parent = TreeID{QUOM_TRY(peer_at(peers, t->parent_peer_idx)), t->parent_cnt};
    if (parent->peer == kDeletedTreeParentPeer && parent->counter == kDeletedTreeParentCounter) {
      return InnerContent(std::make_shared<const TreeOp>(TreeOp{TreeOp::Delete{target}}));
    }
  }
  if (t->position_idx >= positions.size()) return err(corrupt());
  const FractionalIndex& position = positions[static_cast<size_t>(t->position_idx)];
  if (target == TreeID{op_peer, op_counter}) {
    return InnerContent(
        std::make_shared<const TreeOp>(TreeOp{TreeOp::Create{target, parent, position}}));
  }
  return InnerContent(
      std::make_shared<const TreeOp>(TreeOp{TreeOp::Move{target, parent, position}}));
}

}  // namespace

Result<ValueSlice, QuomError> DecodedBlockBuffers::push_values(const QuomList& list) {
  const size_t start = values_.size();
  if (list.size() > std::numeric_limits<uint32_t>::max() - start) return err(corrupt());
  if (!handle_) handle_ = CowPtr<QuomList>::make();
  values_.insert(values_.end(), list.begin(), list.end());
  return ValueSlice::from_shared(handle_, static_cast<uint32_t>(start),
                                 static_cast<uint32_t>(values_.size()));
}

Result<ArenaByteSlice, QuomError> DecodedBlockBuffers::push_text(std::string_view text) {
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  if (!text_) {
    text_.emplace(
        static_cast<uint32_t>(std::min(std::max(values_section_len_, text.size()), kMax)));
  }
  const uint32_t start = text_->size();
  if (text.size() > kMax - start) return err(corrupt());
  text_->push(text);
  return text_->slice(start, text_->size());
}

void DecodedBlockBuffers::repoint(Op& op, const CowPtr<QuomList>& list) const {
  InnerListOp* l = op.content.as_list();
  auto* insert = l ? std::get_if<InnerListOp::Insert>(&l->variant) : nullptr;
  const ValueSlice::Shared* s = insert ? insert->slice.shared() : nullptr;
  if (s == nullptr || !s->list.ptr_eq(handle_)) return;
  insert->slice = ValueSlice::from_shared(list, s->start, s->end);
}

Result<InnerContent, QuomError> decode_text_insert(std::string_view text, size_t unicode_len,
                                                   DecodedBlockBuffers& buffers, int32_t prop) {
  ArenaByteSlice slice = QUOM_TRY(buffers.push_text(text));
  return checked(InnerListOp::InsertText{std::move(slice), static_cast<uint32_t>(unicode_len),
                                         static_cast<uint32_t>(prop)},
                 {prop});
}

Result<InnerContent, QuomError> decode_op(const ContainerID& cid, const OwnedValue& value,
                                          DeleteStartIdQueue& delete_ids,
                                          DecodedBlockBuffers& buffers,
                                          std::span<const PeerID> peers,
                                          std::span<const InternalString> keys,
                                          std::span<const FractionalIndex> positions, int32_t prop,
                                          PeerID op_peer, Counter op_counter) {
  const ContainerType kind = cid.container_type();
  if (kind == ContainerType::Text) return decode_text(value, delete_ids, buffers, peers, prop);
  if (kind == ContainerType::List || kind == ContainerType::MovableList) {
    return decode_list(value, kind == ContainerType::MovableList, delete_ids, buffers, peers, prop);
  }
  if (kind == ContainerType::Map) return decode_map(value, keys, prop);
  if (kind == ContainerType::Tree) return decode_tree(value, peers, positions, op_peer, op_counter);
  // A kind of a later version: kept as read, so that it can be written back unchanged.
  return InnerContent(FutureInnerContent{{prop, std::make_shared<const OwnedValue>(value)}});
}

}  // namespace quom
