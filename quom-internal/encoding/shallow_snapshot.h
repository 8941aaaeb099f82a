// The exports that write a document's state at another version than the one it shows: the
// shallow snapshot (the history from a start version on, the state at the start, and the latest
// state as an overlay over it), the state-only snapshot (the same up to a requested version), and
// what they share with the snapshot at a version: the copy of the state store limited to one
// version's containers, and the return of the document to the version it showed. All run inside
// QuomDoc::export_inner, which holds the transaction slot; their errors are QuomEncodeErrors. The
// alive keys come from the document state's own module (state/shallow_snapshot.h), the style
// redaction from style_redaction.h.
//
//   QUOM_TRY(export_shallow_snapshot(doc, frontiers, out));       // a mode-3 body
//   QUOM_TRY(export_state_only_snapshot(doc, frontiers, out));
//
// A shallow snapshot's sections: the op-log section from the start version (its own ids
// included) to the latest version; the state at the start with "fr" naming it; and, only when
// more than 256 ops follow the start, the latest state's entries that differ from the start's.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/value.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/state/shallow_snapshot.h"
#include "quom-internal/utils/kv_wrapper.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class QuomDoc;
class OpLog;
class AppDag;
struct DocState;

namespace shallow_snapshot {

// More ops than this after the start: the snapshot carries the latest state as an overlay.
inline constexpr uint64_t kOverlayOpsThreshold = 256;
// When the shallow-root state is computed in a temporary document that replays the left-out
// history: at least this many ops after the start, ...
inline constexpr uint64_t kFreshDocMinOpsAfter = 65'536;
// ... at most this many times as many before it, and at most kFreshDocMaxOpsBefore, ...
inline constexpr uint64_t kFreshDocRatio = 16;
inline constexpr uint64_t kFreshDocMaxOpsBefore = 1'000'000;
// ... and a left-out history estimated at most this many bytes.
inline constexpr uint64_t kHistorySizeCap = 33'554'432;
// Base cost of a value, an op and a map entry in the size estimate.
inline constexpr uint64_t kValueBaseSize = 16;

// How the shallow-root state (and the overlay) are obtained.
enum class Way : uint8_t {
  // The document's own shallow-root store, copied (the start is its shallow root).
  kReuse,
  // The left-out history replayed into a fresh document.
  kTemporaryDocument,
  // The document checked out to the start and back to the latest version.
  kCheckout,
};

// Which way an export may take. kByThresholds is the export's rule; the others are for tests and
// benchmarks, which force a way that the thresholds would not pick for a small history. A forced
// way that cannot serve the document (reuse without a matching shallow-root store, a temporary
// document for a shallow or detached one) falls back to the checkout.
enum class WayChoice : uint8_t { kByThresholds, kReuse, kTemporaryDocument, kCheckout };

struct ShallowExport {
  fast_snapshot::Snapshot snapshot;
  Frontiers start;
  Way way = Way::kCheckout;
};

// The version, or the DAG's shallow root when the version does not include it (less than it,
// concurrent with it, or without a version vector). A complete history returns the version.
// Errors: the converted error of the version vector conversion.
Result<Frontiers, QuomEncodeError> clamp_to_shallow_root(const AppDag& dag,
                                                         const Frontiers& version);

// The start version of an export of `requested`, with `other` the version the export ends at
// (the latest frontiers for a shallow snapshot, `requested` again for a state-only one): the
// latest single-head critical version of both, moved one op on when it ends on a text style start
// whose next op `other` holds (else to the version just before the style start, so that a
// state-only start never passes its request), clamped to the shallow root. The empty request
// starts at the clamp of the empty version. Errors: the converted errors of the critical-version
// walk, of the version vector of `other` and of the clamp.
Result<Frontiers, QuomEncodeError> calc_shallow_doc_start(const OpLog& oplog,
                                                          const Frontiers& requested,
                                                          const Frontiers& other);

// The export's estimate of a value's encoded size, or some number above `cap` as soon as the
// estimate passes it: cap + 1 when cap < 16; Null, Bool, Double, I64 and Container 16; String and
// Binary 16 + their byte length; List 16 + its elements', Map 16 + per entry its key's length and
// its value's, each element with the cap left. Sums saturate; nesting takes no stack.
uint64_t value_bytes_capped(const QuomValue& value, uint64_t cap);

// The estimated size of the history before `start_vv` (per peer, counters 0 up to its counter):
// per change its message, per op 16, a root container's name and its payload. Stops at the first
// total above kHistorySizeCap and returns it. Errors: the converted error of a block that cannot
// be read (the store's recorded block error), which would otherwise stop the process.
Result<uint64_t, QuomEncodeError> estimate_left_out_history_bytes(const OpLog& oplog,
                                                                  const VersionVector& start_vv);

// Adds to `keys` the id bytes of every container the state knows (after loading every stored
// one) that was not created inside `start_vv`: roots, normal containers with a negative counter,
// of a peer `start_vv` lacks, or at or past its counter there.
void retain_created_after_root(DocState& state, const VersionVector& start_vv,
                               std::set<Bytes>& keys);

// None when `ops_after` is at most 256. Otherwise a copy of the state's store (flushed, the alive
// set refreshed) without the entries byte-equal to `shallow_store`'s, kept to `alive_keys`
// extended by retain_created_after_root. Errors: the converted alive-walk and flush errors.
Result<std::optional<KvWrapper>, QuomEncodeError> latest_state_overlay_kv(
    DocState& state, uint64_t ops_after, const VersionVector& start_vv,
    const KvWrapper& shallow_store, std::set<Bytes>& alive_keys);

// The snapshot of the sections: `shallow_store` kept to `alive_keys`, both stores redacted, "fr"
// = start inserted into the shallow store. Errors: the redaction's.
Result<fast_snapshot::Snapshot, QuomEncodeError> encode_shallow_sections(
    kv::SharedBytes oplog_bytes, const Frontiers& start, KvWrapper shallow_store,
    std::optional<KvWrapper> overlay, const std::set<Bytes>& alive_keys);

// The sections of a shallow snapshot from the start of `frontiers` to the latest version, with
// the start and the way taken. `keep_all` keeps the unreachable containers of a reused shallow
// root (the fork's full snapshot). A start at the empty version (no history to trim) gives the
// complete snapshot's sections instead. After the temporary-document and checkout ways the document
// is back at its entry version and detached flag, the checkouts' events dropped, also on failure; a
// failed return is the export's error and leaves the recorded events. Errors:
//   FrontiersNotFound "export_shallow_snapshot: unreachable frontiers <start>"
//   UnknownContainer   an alive or created container (or a reused key) of an unknown kind
//   the converted errors of the walks, checkouts, temporary import, flushes, an unreadable block
//   the style redaction's DecodeErrors
// REQUIRES: the caller holds the transaction slot (no transaction open) and no other lock.
Result<ShallowExport, QuomEncodeError> export_shallow_snapshot_inner(
    const QuomDoc& doc, const Frontiers& frontiers, bool keep_all,
    WayChoice choice = WayChoice::kByThresholds);

// Appends the body of export_shallow_snapshot_inner (keep_all off); the start is dropped.
Result<void, QuomEncodeError> export_shallow_snapshot(const QuomDoc& doc,
                                                      const Frontiers& frontiers, Bytes& out);

// Appends a state-only snapshot of `frontiers`: the history from its start to `frontiers`, the
// state at the start, and the state at `frontiers` over it (always present); with the start at the
// empty version, the snapshot at `frontiers` (fast_snapshot.h). The document is
// checked out to both and returned as by the shallow snapshot. Errors: FrontiersNotFound
// "export_state_only_snapshot: unreachable frontiers <start or frontiers>", and those of the
// shallow snapshot. REQUIRES: as export_shallow_snapshot_inner.
Result<void, QuomEncodeError> export_state_only_snapshot(const QuomDoc& doc,
                                                         const Frontiers& frontiers, Bytes& out);

// A copy of the state store (flushed first) that keeps every alive container and every container
// created inside `vv` (a normal container whose counter is at least 0 and below its peer's
// counter in `vv`), reachable or not. Errors: UnknownContainer for such a container of a kind this
// build does not know; the converted errors of the alive walk, the flush and a stored key that is
// no container id. REQUIRES: `state` shows the version of `vv`.
Result<KvWrapper, QuomEncodeError> prepare_snapshot_container_state(DocState& state,
                                                                    const VersionVector& vv);

// Checks the document out to `version` (not shrunk) when its state shows another one; then, with
// `clear_detached`, clears the detached flag. A checkout error is returned converted, the flag
// untouched. REQUIRES: the caller holds the transaction slot and none of the other locks.
Result<void, QuomEncodeError> restore_export_doc_state(const QuomDoc& doc, const Frontiers& version,
                                                       bool clear_detached);

}  // namespace shallow_snapshot
}  // namespace quom
