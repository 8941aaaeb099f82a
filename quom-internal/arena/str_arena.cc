#include "quom-internal/arena/str_arena.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "quom-internal/utils/utf8.h"

namespace quom {

StrArena::Allocated StrArena::alloc(std::string_view text) {
  const std::optional<Utf8Counts> counts = count_valid_utf8(as_bytes(text));
  if (!counts) QUOM_PANIC("string arena text is not valid UTF-8");
  return alloc(text, *counts);
}

StrArena::Allocated StrArena::alloc_in_runs(std::string_view text, const Utf8Counts& counts) {
  uint32_t start = len_bytes_;
  uint32_t unicode_start = len_unicode_;
  if (text.size() < kIndexInterval) {  // one run: the counts are its own
    if (!text.empty()) {
      append_run(text, static_cast<uint32_t>(counts.utf16), static_cast<uint32_t>(counts.chars));
    }
    return {buffer_.slice(start, buffer_.size()), unicode_start, len_unicode_};
  }
  size_t run_start = 0;
  uint32_t run_utf16 = 0;
  uint32_t run_unicode = 0;
  for (size_t at = 0; at < text.size();) {
    size_t len = utf8_char_len(static_cast<uint8_t>(text[at]));
    at += len;
    run_utf16 += len == 4 ? 2 : 1;
    run_unicode += 1;
    if (at - run_start >= kIndexInterval) {
      append_run(text.substr(run_start, at - run_start), run_utf16, run_unicode);
      run_start = at;
      run_utf16 = run_unicode = 0;
    }
  }
  if (run_start < text.size()) append_run(text.substr(run_start), run_utf16, run_unicode);
  return {buffer_.slice(start, buffer_.size()), unicode_start, len_unicode_};
}

void StrArena::append_run(std::string_view run, uint32_t utf16, uint32_t unicode) {
  buffer_.push(run);
  if (index_.empty()) index_.push_back({});
  add_run_counts(static_cast<uint32_t>(run.size()), utf16, unicode);
}

void StrArena::fill_checkpoint(ArenaCheckpoint& checkpoint) const {
  checkpoint.str_bytes = buffer_.size();
  checkpoint.str_index_len = static_cast<uint32_t>(index_.size());
  checkpoint.str_len_bytes = len_bytes_;
  checkpoint.str_len_utf16 = len_utf16_;
  checkpoint.str_len_unicode = len_unicode_;
}

void StrArena::rollback(const ArenaCheckpoint& checkpoint) {
  if (checkpoint.str_bytes == 0) {
    buffer_ = AppendOnlyBytes();
    index_.clear();
    len_bytes_ = len_utf16_ = len_unicode_ = 0;
    return;
  }
  if (buffer_.size() > checkpoint.str_bytes) buffer_ = buffer_.copy_prefix(checkpoint.str_bytes);
  index_.resize(std::min<size_t>(index_.size(), checkpoint.str_index_len));
  len_bytes_ = checkpoint.str_len_bytes;
  len_utf16_ = checkpoint.str_len_utf16;
  len_unicode_ = checkpoint.str_len_unicode;
}

}  // namespace quom
