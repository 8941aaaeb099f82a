// The load check of a container store's stored entries. Stored entries arrive inside snapshot
// blobs from other replicas, while the store reads them lazily and treats an entry that does not
// decode when needed as a broken invariant. So every store loaded from outside bytes is checked
// whole, once, before anything reads it:
//
//   QUOM_TRY(check_stored_entries(kv, arena, config));   // DecodeError at the first bad entry
//
// Every key but "fr" must be the byte form of a ContainerID; the entry's kind byte must equal the
// key's kind; and header, value part and full state must decode. Every failure is a DecodeError,
// carrying the decoder's text also where a decoder reports another variant. The kind decoders
// run in check mode (StateDecodeContext::check_only): nothing is registered in the arena, no text
// reaches its buffer, and every decoded state is dropped, so the store stays lazy. Cost: one full
// decode of every entry.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/state/fast_state_snapshot.h"
#include "quom-internal/utils/kv_wrapper.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom {

// The key under which a stored state keeps the frontiers of its version.
inline constexpr std::string_view kFrontiersKey = "fr";

// Checks one entry (not "fr"). `ctx` must be in check mode.
Result<void, QuomError> check_stored_entry(BytesView key, const kv::SharedBytes& value,
                                           const StateDecodeContext& ctx);

// Checks every entry of `kv`; the first failure is returned as QuomError::DecodeError. With
// `covered`, the ids the entries name must lie inside it (StateDecodeContext::covered), and with
// `tree_moves` too, tree nodes must sit where their last moves put them.
Result<void, QuomError> check_stored_entries(const KvWrapper& kv, const SharedArena& arena,
                                             const Configure& config,
                                             const VersionVector* covered = nullptr,
                                             const TreeMoveLookup* tree_moves = nullptr);

}  // namespace quom
