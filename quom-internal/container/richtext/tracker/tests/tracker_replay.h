// Text history fed into a sequence tracker, as a rich-text diff will feed it: the text inserts and
// deletions of one container, op by op, their texts kept in TrackerTexts; and a diff's steps
// applied to a text. Shared by the tracker's op-log test and its benchmark.
#pragma once

#include <algorithm>
#include <string>

#include "base/result.h"
#include "quom-internal/change/change.h"
#include "quom-internal/container/richtext/tracker/tracker.h"
#include "quom-internal/container/richtext/tracker/tracker_texts.h"
#include "quom-internal/utils/overloaded.h"

namespace quom::richtext::testing {

// Integrates the ops of `change` on `text` whose counters lie in [start, end). REQUIRES: the
// tracker shows the version the change was made on (or the earlier part of it was fed).
inline Result<void, TrackerFailure> feed_text_ops(Tracker& t, TrackerTexts& texts,
                                                  const Change& change, Counter start, Counter end,
                                                  ContainerIdx text) {
  for (const Op& whole : change.ops) {
    if (whole.container != text || whole.ctr_end() <= start || whole.counter >= end) continue;
    const auto from = static_cast<size_t>(std::max(start, whole.counter) - whole.counter);
    const auto to = static_cast<size_t>(std::min<int64_t>(end, whole.ctr_end()) - whole.counter);
    const Op op = from == 0 && to == whole.atom_len() ? whole : whole.slice(from, to);
    const IdFull id{change.id.peer,
                    change.lamport + static_cast<Lamport>(op.counter - change.id.counter),
                    op.counter};
    const InnerListOp* list = op.content.as_list();
    if (list == nullptr) continue;
    if (const auto* ins = list->get_if<InnerListOp::InsertText>()) {
      const auto [s, e] = texts.push(ins->slice, ins->unicode_len);
      QUOM_TRY(t._insert_inner(ins->pos, RichtextChunk::text(s, e), id, true));
    } else if (const auto* del = list->get_if<DeleteSpanWithId>()) {
      const DeleteSpan& span = del->span;
      const bool reversed =
          span.direction() == DeleteSpan::Direction::kBackward && !span.is_single();
      QUOM_TRY(t.delete_range(id.id(), del->id_start, static_cast<size_t>(span.first_deleted_pos()),
                              span.len(), reversed));
    }
  }
  return {};
}

// `base` (one byte per unit) with the steps of `diff` applied, the inserted texts read from
// `texts`.
inline std::string apply_text_diff(const std::string& base, CrdtRopeDiff diff,
                                   const TrackerTexts& texts) {
  std::string out;
  size_t at = 0;
  while (std::optional<CrdtRopeDelta> step = diff.next()) {
    std::visit(Overloaded{
                   [&](const CrdtRopeDelta::Retain& r) {
                     out.append(base, std::min(at, base.size()), r.len);
                     at += r.len;
                   },
                   [&](const CrdtRopeDelta::Delete& d) { at += d.len; },
                   [&](const CrdtRopeDelta::Insert& i) {
                     for (const ArenaByteSlice& s : texts.slices(i.chunk.start, i.chunk.end)) {
                       out += s.bytes();
                     }
                   },
               },
               step->value);
  }
  if (at < base.size()) out.append(base, at);
  return out;
}

}  // namespace quom::richtext::testing
