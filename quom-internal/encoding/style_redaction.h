// The redaction of text styles whose range holds no text, in the state stores a shallow or
// state-only snapshot writes. Such a style cannot show anywhere, so its value is written as Null,
// unless it expands both before and after (typing at its place would take it on). The overlay
// over a shallow-root store loses a value only where the shallow-root store lost the same mark's.
//
//   std::optional<std::set<ID>> gone = QUOM_TRY(redact_dead_text_styles(store, nullptr));
//   bool changed = QUOM_TRY(redact_export_states(shallow, &overlay));
#pragma once

#include <optional>
#include <set>
#include <string_view>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom::shallow_snapshot {

inline constexpr std::string_view kRedactContext = "Redact dead style values failed";

// Rewrites every text entry (keys beginning with 0x02, then 0x82) holding a style mark over an
// empty range: the mark's value becomes Null unless both expand flags (0x02, 0x04) are set or it
// is Null already, and, with `filter`, only when the filter holds the mark's id (the start's peer
// and counter). The other bytes of the entry stay as they were. Returns the ids nulled, or none
// when no entry was rewritten. Errors: the converted header and peer-table errors; DecodeError
// "Redact dead style values failed: " with "invalid text value", "invalid spans: <error>",
// "missing style mark", "counter overflow", "duplicated style start", "unmatched style end",
// "peer index out of range", "invalid text span length" or "unused style mark". A failure leaves
// the entries before the failing one rewritten.
Result<std::optional<std::set<ID>>, QuomEncodeError> redact_dead_text_styles(
    KvWrapper& store, const std::set<ID>* filter);

// Redacts `shallow` unfiltered and then, when that nulled anything, `overlay` (when given)
// filtered by those ids. True when `shallow` changed. Errors: the redaction's.
Result<bool, QuomEncodeError> redact_export_states(KvWrapper& shallow, KvWrapper* overlay);

}  // namespace quom::shallow_snapshot
