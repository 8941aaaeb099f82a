// BlockIter: a double-ended iterator over the entries of one block.
//
// It holds a front and a back position (index, key, value range); -1 is the place before the first
// entry. An end is valid while its key is non-empty and the front index is not past the back index,
// so the two ends never cross. Keys are fresh copies; values share the block's bytes. The iterator
// keeps its block alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quom-kv-store/block.h"
#include "quom-kv-store/kv_types.h"

namespace quom::kv {

class BlockIter {
 public:
  // Front at the first entry, back at the last.
  explicit BlockIter(std::shared_ptr<const Block> block);
  // Front at the first entry whose key is at least `key`; back at the last entry.
  static BlockIter new_seek_to_key(std::shared_ptr<const Block> block, BytesView key);
  // Front at the first entry; back at the last entry whose key is at most `key`.
  static BlockIter new_back_to_key(std::shared_ptr<const Block> block, BytesView key);

  void seek_to_idx(int64_t i);
  void back_to_idx(int64_t i);
  void seek_to_key(BytesView key);
  void back_to_key(BytesView key);

  bool has_next() const { return !front_.key.empty() && front_.index <= back_.index; }
  bool has_next_back() const { return !back_.key.empty() && front_.index <= back_.index; }
  // The key at the front / back. REQUIRES: that end is valid.
  BytesView next_key() const { return front_.key; }
  BytesView next_back_key() const { return back_.key; }
  std::optional<SharedBytes> peek_next_curr_value() const;
  std::optional<SharedBytes> peek_back_curr_value() const;

  std::optional<KvEntry> next();
  std::optional<KvEntry> next_back();
  // Moves an end by one entry without handing it out.
  void advance_front();
  void advance_back();

  const std::shared_ptr<const Block>& block() const { return block_; }

 private:
  struct Position {
    Bytes key;  // empty when the end is not on an entry
    size_t value_begin = 0;
    size_t value_end = 0;
    int64_t index = 0;
  };

  int64_t count() const { return static_cast<int64_t>(block_->len()); }
  void place(Position& pos, int64_t i) const;
  SharedBytes value_of(const Position& pos) const;

  std::shared_ptr<const Block> block_;
  Position front_;
  Position back_;
};

}  // namespace quom::kv
