// StrArena: the append-only text of every stored text insert of a document, with running
// totals of bytes, UTF-16 code units and Unicode scalar values, and an index of those totals
// every 129 bytes or so. Callers reach it as the SharedArena's rule says (shared_arena.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/arena/checkpoint.h"

namespace quom {

// Running totals at one position of the buffer.
struct StrIndexEntry {
  uint32_t bytes = 0;
  uint32_t utf16 = 0;
  uint32_t unicode = 0;
  friend bool operator==(const StrIndexEntry&, const StrIndexEntry&) = default;
};

class StrArena {
 public:
  // Text runs are appended, and index entries added, once a run reaches this many bytes.
  static constexpr uint32_t kIndexInterval = 129;

  struct Allocated {
    ArenaByteSlice slice;    // the appended bytes
    uint32_t unicode_start;  // the arena's Unicode offsets of the text, [start, end)
    uint32_t unicode_end;
  };

  // Appends `text`. An empty text appends nothing and gives an empty slice at the end.
  // Stops the process when `text` is not valid UTF-8.
  Allocated alloc(std::string_view text);
  // The same for a text already checked and counted. REQUIRES: `counts` are those of `text`.
  // A typed character (one short run, an index already started) takes the inline path.
  Allocated alloc(std::string_view text, const Utf8Counts& counts) {
    if (text.empty() || text.size() >= kIndexInterval || index_.empty()) {
      return alloc_in_runs(text, counts);
    }
    const uint32_t unicode_start = len_unicode_;
    ArenaByteSlice slice = buffer_.push_sliced(text);
    add_run_counts(static_cast<uint32_t>(text.size()), static_cast<uint32_t>(counts.utf16),
                   static_cast<uint32_t>(counts.chars));
    return {std::move(slice), unicode_start, len_unicode_};
  }

  uint32_t len_bytes() const { return len_bytes_; }
  uint32_t len_utf16() const { return len_utf16_; }
  uint32_t len_unicode() const { return len_unicode_; }
  uint32_t buffer_size() const { return buffer_.size(); }
  const std::vector<StrIndexEntry>& index() const { return index_; }

  // Records the string arena's part of a checkpoint.
  void fill_checkpoint(ArenaCheckpoint& checkpoint) const;
  // Restores the string arena's part of `checkpoint`. Slices taken earlier keep the buffer they
  // were cut from, unchanged.
  void rollback(const ArenaCheckpoint& checkpoint);

 private:
  // alloc's general path: any length, and the first text, which starts the index.
  Allocated alloc_in_runs(std::string_view text, const Utf8Counts& counts);
  void append_run(std::string_view run, uint32_t utf16, uint32_t unicode);
  // Adds a run just appended to the totals, and an index entry once 129 bytes have passed since
  // the last one. REQUIRES: the index is started.
  [[gnu::always_inline]] void add_run_counts(uint32_t bytes, uint32_t utf16, uint32_t unicode) {
    len_bytes_ += bytes;
    len_utf16_ += utf16;
    len_unicode_ += unicode;
    if (len_bytes_ - index_.back().bytes >= kIndexInterval) {
      index_.push_back({len_bytes_, len_utf16_, len_unicode_});
    }
  }

  std::vector<StrIndexEntry> index_;
  AppendOnlyBytes buffer_;
  uint32_t len_bytes_ = 0;
  uint32_t len_utf16_ = 0;
  uint32_t len_unicode_ = 0;
};

}  // namespace quom
