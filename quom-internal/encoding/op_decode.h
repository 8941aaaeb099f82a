// Turning one op row of a change block back into the op's content (decode_op), with the buffers
// that collect the inserted values and text of the whole block (DecodedBlockBuffers). The rows and
// start ids are read by op_rows.h; the values by value.h. What the block writer puts into a row:
//
//   container    content                 prop        value kind    len              start id
//   Text         InsertText              pos         5 Str         unicode_len      -
//   Text, List,  Delete                  pos         9 DeleteSeq   |signed_len|     peer, ctr, len
//   MovableList
//   Text         StyleStart              start       12 MarkStart  1                -
//   Text         StyleEnd                0           0 Null        1                -
//   List, MList  Insert                  pos         11 (a List)   values inserted  -
//   MovableList  Move                    to          14 ListMove   1                -
//   MovableList  Set                     0           15 ListSet    1                -
//   Map          MapSet                  key index   11 / 8        1                -
//   Tree         Create / Move / Delete  0           16 RawTree    1                -
//   unknown      Future Unknown          prop        any           1                -
//
// A tree delete is a move under the parent (0xFFFFFFFFFFFFFFFF, 2147483647) that no node has; a
// tree op whose target is the op's own id is a Create.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/encoding/op_rows.h"
#include "quom-internal/encoding/owned_value.h"
#include "quom-internal/op/op.h"
#include "quom_fractional_index/fractional_index.h"

namespace quom {

// The sentinel parent under which a tree delete is stored.
inline constexpr PeerID kDeletedTreeParentPeer = ~PeerID{0};
inline constexpr Counter kDeletedTreeParentCounter = 2147483647;

// Sequence positions must lie below this (compared as unsigned, so negatives fail too).
inline constexpr uint64_t kMaxSequencePos = 0x3FFFFFFF;

// The block's delete start ids, consumed in order by its deletions.
class DeleteStartIdQueue {
 public:
  explicit DeleteStartIdQueue(std::vector<EncodedDeleteStartId> ids) : ids_(std::move(ids)) {}
  // The next id, or null when none is left.
  const EncodedDeleteStartId* pop() { return next_ < ids_.size() ? &ids_[next_++] : nullptr; }

 private:
  std::vector<EncodedDeleteStartId> ids_;
  size_t next_ = 0;
};

// The inserted values and text of one block, shared by the ops decoded from it.
class DecodedBlockBuffers {
 public:
  // `values_section_len` sizes the text buffer once: all inserted text comes from that section.
  explicit DecodedBlockBuffers(size_t values_section_len)
      : values_section_len_(values_section_len) {}

  // Appends the list's elements; the slice of them is pending until finish().
  // DecodeDataCorruptionError when the block's values would pass 2^32 - 1.
  Result<ValueSlice, QuomError> push_values(const QuomList& list);
  // Appends UTF-8 text to the block's text buffer and returns the slice of it.
  // DecodeDataCorruptionError when the block's text would pass 4 GiB.
  Result<ArenaByteSlice, QuomError> push_text(std::string_view text);

  // Points every pending insert slice of the ops `for_each_op` visits at the block's final value
  // list and releases the buffers; the ops' text slices keep the text buffer alive.
  // for_each_op(fn) calls fn(Op&) on each op of the block.
  template <class ForEachOp>
  void finish(ForEachOp&& for_each_op) {
    if (handle_) {
      const CowPtr<QuomList> list = CowPtr<QuomList>::make(std::move(values_));
      for_each_op([&](Op& op) { repoint(op, list); });
    }
    handle_ = CowPtr<QuomList>();
    values_ = QuomList();
    text_.reset();
  }

 private:
  // Points `op`'s slice at `list` when it is pending on this block's values.
  void repoint(Op& op, const CowPtr<QuomList>& list) const;

  size_t values_section_len_;
  QuomList values_;
  CowPtr<QuomList> handle_;  // created at the first insert; the pending slices refer to it
  std::optional<AppendOnlyBytes> text_;
};

// The content of a text row of value kind Str, as decode_op makes it from the Str value holding
// `text`, for a reader that takes the text from the value stream in place. REQUIRES: `text` is
// valid UTF-8 of `unicode_len` Unicode scalar values.
Result<InnerContent, QuomError> decode_text_insert(std::string_view text, size_t unicode_len,
                                                   DecodedBlockBuffers& buffers, int32_t prop);

// The content of one op: `cid` is the row's container, `value` what the value stream held for the
// row's kind, `prop` the row's prop, op peer and counter the id of the op's first atom; peers,
// keys and positions are the block's tables. A value kind the container's kind does not take, an
// index out of range, a missing start id or an insert value that is not a List is
// DecodeDataCorruptionError; a sequence position at or past kMaxSequencePos is DecodeError
// "Sequence op position is out of range: " and the op.
Result<InnerContent, QuomError> decode_op(const ContainerID& cid, const OwnedValue& value,
                                          DeleteStartIdQueue& delete_ids,
                                          DecodedBlockBuffers& buffers,
                                          std::span<const PeerID> peers,
                                          std::span<const InternalString> keys,
                                          std::span<const FractionalIndex> positions, int32_t prop,
                                          PeerID op_peer, Counter op_counter);

}  // namespace quom
