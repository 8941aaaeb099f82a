// The fast snapshot body (mode 3): a document's whole history, the state of its containers and,
// for a shallow history, the state at its shallow root.
//
//   section       each a u32 little-endian length, then that many bytes
//   1 op log      the change store's sorted table: "vv", "fr", "sv", "sf" and one entry per block
//                 under its 12-byte key
//   2 state       the container store's sorted table, one entry per container keyed by its id's
//                 bytes; or the single byte "E" when the snapshot carries no state
//   3 shallow     a container store's table of the state at the shallow root; empty for a
//                 complete history
//
// Nothing may follow the third section. The full snapshot copies the stored op-log and state
// tables without decoding changes or states; the snapshot at a version rebuilds both for that
// version. The loader takes an empty document only, checks every block header and stored entry
// before anything reads them, and empties the document again when any step fails.
//
//   Bytes blob = QUOM_TRY(export_fast_snapshot(doc));            // header included
//   ParsedBlob parsed = QUOM_TRY(parse_blob_header(blob));
//   ImportStatus status = QUOM_TRY(decode_snapshot(doc, parsed.mode, parsed.body, origin));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/version/frontiers.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom {

class QuomDoc;

namespace fast_snapshot {

// The state section of a snapshot that carries no state.
inline constexpr uint8_t kNoStateMarker = 'E';

struct Snapshot {
  kv::SharedBytes oplog_bytes;
  // None when the snapshot carries no state.
  std::optional<kv::SharedBytes> state_bytes;
  // Empty for a complete history.
  kv::SharedBytes shallow_root_state_bytes;
  // Set only for a snapshot this process has just encoded from a live document (a fork): its
  // state entries are the store's own, so the load does not decode each one to check it.
  bool own_state = false;
};

// The three sections of the whole document. A detached document is checked out to its latest
// version for the state section and back to the version it shows; the events of both checkouts
// are dropped. A document with a shallow-root store is written by the shallow writer from its own
// shallow root (shallow_snapshot.h), which `keep_all` tells to keep the root's unreachable
// containers, and fails as it does. Errors: the converted checkout errors (the flag restored,
// the document checked back where possible), the flush refusal of the state store.
// REQUIRES: the caller holds the transaction slot, no transaction is open and no recorded event
// waits for delivery (the export's commit delivered them).
Result<Snapshot, QuomEncodeError> encode_snapshot_inner_with(const QuomDoc& doc, bool keep_all);

// Appends the three sections in the layout above; an absent state is the length 1 and "E".
// REQUIRES: every section is shorter than 2^32 bytes.
void _encode_snapshot(const Snapshot& snapshot, Bytes& out);

// The sections of a mode-3 body, as slices of one copy of it. Errors (DecodeError):
//   "decode_snapshot: unexpected end of snapshot bytes"     fewer than 4 bytes for a length
//   "decode_snapshot: invalid oplog bytes length"           a section longer than what follows,
//   "decode_snapshot: invalid state bytes length"           named after the section
//   "decode_snapshot: invalid shallow root bytes length"
//   "decode_snapshot: trailing bytes after snapshot"        bytes after the third section
Result<Snapshot, QuomError> parse_snapshot_body(BytesView body);

// Loads `snapshot` into the empty document. Errors that change nothing (DecodeError):
//   "decode_snapshot: cannot import snapshot into a non-empty doc"   history or parked changes
//   "State is in txn"
//   "State is not empty, cannot import snapshot directly"
//   "decode_snapshot: app state frontiers must be empty before import"
//   "decode_snapshot: oplog frontiers must be empty before import"
// Errors after which the op log, the registry and the state are empty again: those of the op-log
// section (its table, its versions and history, every block header, no Lamport above 2^31 - 1),
// of every stored entry of the state and shallow-root sections (entry_check.h), "decode_snapshot:
// shallow root frontiers are missing", and those of the checkout to the latest version that a
// snapshot without a state section needs. That checkout delivers its events as an import with
// `origin`. REQUIRES: the caller holds the transaction slot.
Result<void, QuomError> decode_snapshot_inner(const Snapshot& snapshot, const QuomDoc& doc,
                                              const InternalString& origin);

}  // namespace fast_snapshot

// The blob of ExportMode::Snapshot: the sections of encode_snapshot_inner_with (keep_all off),
// written with one reservation of 22 + 12 bytes and the three sections. A section of 2^32 bytes
// or more is InternalError "snapshot length overflow". Same REQUIRES as the sections.
Result<Bytes, QuomEncodeError> export_fast_snapshot(const QuomDoc& doc);

// Appends the body of the document as it was at `version`: the changes up to it and the states at
// it (every alive container and every container created inside it). The document is checked out
// to `version` (shrunk) and back, its detached flag restored and the checkouts' events dropped,
// whatever happens. Errors:
//   the converted error of the first checkout (nothing written, only the flag restored)
//   InternalError "Not implemented: fork_at on shallow docs"   a shallow document
//   InternalError "encode_snapshot_at: state is unexpectedly still in a transaction"
//   FrontiersNotFound "frontiers: <debug> when export in SnapshotAt mode"
//   the converted error of a stored block that cannot be read, of prepare_snapshot_container_state
//   and of the checkout back (only when all before it succeeded)
// REQUIRES: the caller holds the transaction slot and none of the document's other locks.
Result<void, QuomEncodeError> export_snapshot_at(const QuomDoc& doc, const Frontiers& version,
                                                 Bytes& out);

// Reads a mode-2 or mode-3 body and loads it (fast_snapshot::decode_snapshot_inner). Mode 2 is
// ImportUnsupportedEncodingMode; the reading and loading errors are those of parse_snapshot_body
// and decode_snapshot_inner. The status applied holds, for every peer of the loaded history, the
// counters from 0 to its end; nothing is pending. REQUIRES: as decode_snapshot_inner.
Result<ImportStatus, QuomError> decode_snapshot(const QuomDoc& doc, BlobMode mode, BytesView body,
                                                const InternalString& origin);

}  // namespace quom
