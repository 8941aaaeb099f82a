// The fast updates body (mode 4): the changes of a blob as a run of change blocks.
//
//   body    zero or more records, each
//           block_len   unsigned LEB128
//           block       block_len bytes: one change block of one peer (block_decode.h)
//
// The writers re-block the exported changes, cut at the edges of what is asked for, in a private
// in-memory change store and emit its blocks in block-id order (peer, then first counter); the
// range writer emits one such group per pass. The reader turns such a body back into changes
// sorted by Lamport, then peer, then counter, so that imports are reproducible.
//
//   QUOM_TRY(export_fast_updates(doc, from, body));
//   ParsedBlob blob = QUOM_TRY(parse_blob_header(bytes));
//   ImportStatus status = QUOM_TRY(decode_oplog(*oplog, blob, false));
#pragma once

#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/change/change.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class QuomDoc;

// Appends the body of every change of the document not covered by `from` (an absent or negative
// counter counts as 0), never below the shallow start. Takes the op-log lock. Always succeeds:
// when a stored block cannot be read the body stays empty and the change store keeps the failure
// for the export's history check. REQUIRES: the caller does not hold the op-log lock.
void export_fast_updates(const QuomDoc& doc, const VersionVector& from, Bytes& out);

// Appends the body of the changes inside `spans`. A reversed span (end below start) covers
// [end + 1, start + 1); negative counters count as 0. One peer's spans are merged where they
// touch or overlap; pass i holds every peer's i-th merged range and is written as one group.
// Always succeeds: a stored block that cannot be read ends the body after the passes already
// written. REQUIRES: the caller holds the op-log lock.
void export_fast_updates_in_range(const OpLog& oplog, std::span<const IdSpan> spans, Bytes& out);

// The changes of a mode-4 body, or of the op-log section of a mode-3 body, expressed against the
// op log's arena and sorted by Lamport (then peer, then counter). Changes nothing in the op log
// but register received containers in its arena (and, for mode 3, append their text to its string
// buffer). A received block byte-identical to the stored block of the same id is skipped without
// being parsed (for mode 4, only when all its counters are known). For mode 3 the part the op log
// already holds is checked and cut away here.
// `lenient_values` is accepted for the import pipeline and used nowhere. Errors, mode 4:
//   DecodeError "decode_updates: invalid block length"    a length cut short or past 64 bits
//   DecodeError "decode_updates: block length overflow"   offset plus length overflows
//   DecodeError "decode_updates: truncated block payload" a block running past the body
//   the block decoder's errors (block_decode.h), a Lamport past 2^31 - 1 included
// mode 3 (only the op-log section is read, in a private arena: oplog_section.h):
//   DecodeError "decode_oplog: missing length prefix"     a body under 4 bytes
//   DecodeError "decode_oplog: invalid oplog length"      a section longer than the body
//   the errors of ChangeStore::import_all and of the block decoder
//   the known-part check's errors (UsedOpID, counter gaps), before anything is registered
//   DecodeDataCorruptionError                             containers past the arena's limit
// modes 1 and 2: ImportUnsupportedEncodingMode.
Result<std::vector<Change>, QuomError> decode_oplog_changes(const OpLog& oplog,
                                                            const ParsedBlob& blob,
                                                            bool lenient_values);

// decode_oplog_changes, then the known-part check and cut
// (OpLog::check_and_trim_known_part_in_arena), then apply_decoded_changes_to_oplog. Changes that
// depend on history before the shallow root make it ImportUpdatesThatDependsOnOutdatedVersion. The
// caller holds the op-log lock and opens an import checkpoint when it needs one: an error of the
// last step leaves the changes applied so far in the op log.
Result<ImportStatus, QuomError> decode_oplog(OpLog& oplog, const ParsedBlob& blob,
                                             bool lenient_values);

}  // namespace quom
