// One trace edit applied as raw local text ops in an open transaction, for benchmarks that measure
// what lies below the text handle (commit, blob export).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom::bench {

inline uint32_t unicode_len(std::string_view text) {
  uint32_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The delete, then the insert, of `edit` on the text `text`; a refused op stops the benchmark.
inline void apply_trace_edit(Transaction& txn, ContainerIdx text, const TracePatch& edit,
                             const QuomDoc& doc) {
  auto check = [](const Result<void, QuomError>& applied) {
    if (!applied.ok()) QUOM_PANIC("a benchmark op was refused: " + to_string(applied.error()));
  };
  if (edit.del > 0) {
    // The deleted characters' id is not looked up: the state applies deletions by position.
    const DeleteSpan span{static_cast<int64_t>(edit.pos), static_cast<int64_t>(edit.del)};
    check(txn.apply_local_op(text, RawListOp(DeleteSpanWithId{ID{txn.peer, 0}, span}),
                             EventHint::DeleteText{span, span.len()}, doc));
  }
  if (!edit.insert.empty()) {
    const uint32_t len = unicode_len(edit.insert);
    const auto pos = static_cast<uint32_t>(edit.pos);
    check(txn.apply_local_op(
        text, RawListOp(RawListOp::Insert{RawListOp::Insert::Text{edit.insert, len}, edit.pos}),
        EventHint::InsertText{pos, len, len, {}}, doc));
  }
}

}  // namespace quom::bench
