// The texts of stored-entry and state decoding errors. They are part of what a reader reports for
// a bad entry received from a peer, so they are fixed to the letter.
//
//   state_decode_error(in_context(kMapStateContext, kInvalidInteger));
//   // DecodeError "Decode map state failed: invalid integer"
//
// Each kind's state decoder passes its context; the shared readers (entry_readers.h) put it in
// front of their own texts.
#pragma once

#include <string>
#include <string_view>

#include "base/byte_reader.h"
#include "quom-internal/encoding/columnar/columnar_error.h"

namespace quom::state_text {

// ---- Contexts of the kind decoders
// ---------------------------------------------------------------
inline constexpr std::string_view kMapStateContext = "Decode map state failed";
inline constexpr std::string_view kListStateContext = "Decode list state failed";
inline constexpr std::string_view kMovableListStateContext = "Decode movable list state failed";
inline constexpr std::string_view kRichtextStateContext = "Decode richtext state failed";
inline constexpr std::string_view kTreeStateContext = "Decode tree state failed";

// ---- Shared texts, each after a context and ": " ------------------------------------------------
inline constexpr std::string_view kInvalidPeerTableLength = "invalid peer table length";
inline constexpr std::string_view kPeerTableByteLengthOverflow = "peer table byte length overflow";
inline constexpr std::string_view kTruncatedPeerTable = "truncated peer table";
inline constexpr std::string_view kNegativeCounter = "negative counter";
inline constexpr std::string_view kLamportOverflow = "lamport overflow";
inline constexpr std::string_view kNegativeLamport = "negative lamport";
inline constexpr std::string_view kPeerIndexOutOfRange = "peer index out of range";
inline constexpr std::string_view kInvalidInteger = "invalid integer";

// "<context>: <what>".
std::string in_context(std::string_view context, std::string_view what);

// ---- The entry and its value part
// ----------------------------------------------------------------
inline constexpr std::string_view kContainerState = "Decode container state failed";
// A text value part (and a text state's value).
inline constexpr std::string_view kListValue = "Decode list value failed";
// "Decode snapshot value failed: " and the compact reader's text.
std::string snapshot_value_failed(DecodeFailure f);

// ---- Map and list bodies
// -------------------------------------------------------------------------
inline constexpr std::string_view kMapKeysWithNoneValue = "Decode map keys_with_none_value failed";
inline constexpr std::string_view kMapLamportOverflow = "Decode map state failed: lamport overflow";
inline constexpr std::string_view kListIdValueLengthMismatch =
    "Decode list state failed: id/value length mismatch";
// "Decode list state failed: invalid id table: " and the columnar display.
std::string list_invalid_id_table(std::string_view display);

// ---- Movable list bodies ("Decode movable list state failed: " and the text) --------------------
inline constexpr std::string_view kMovableListInvalidMetadata = "invalid metadata";
inline constexpr std::string_view kMovableListMissingListItemId = "missing list item id";
inline constexpr std::string_view kMovableListInvalidListItemId = "invalid list item id";
inline constexpr std::string_view kMovableListMissingElementId = "missing element id";
inline constexpr std::string_view kMovableListInvalidElementId = "invalid element id";
inline constexpr std::string_view kMovableListMissingLastSetId = "missing last set id";
inline constexpr std::string_view kMovableListInvalidLastSetId = "invalid last set id";
inline constexpr std::string_view kMovableListMissingListValue = "missing list value";
inline constexpr std::string_view kMovableListMissingInvisibleItemId =
    "missing invisible list item id";
inline constexpr std::string_view kMovableListInvalidInvisibleItemId =
    "invalid invisible list item id";
inline constexpr std::string_view kMovableListInvalidItem = "invalid item";
inline constexpr std::string_view kMovableListMissingSentinel = "missing sentinel item";
inline constexpr std::string_view kMovableListUnusedElementId = "unused element id";
inline constexpr std::string_view kMovableListInvalidExtraElementId = "invalid extra element id";
inline constexpr std::string_view kMovableListUnusedListItemId = "unused list item id";
inline constexpr std::string_view kMovableListInvalidExtraListItemId = "invalid extra list item id";
inline constexpr std::string_view kMovableListUnusedLastSetId = "unused last set id";
inline constexpr std::string_view kMovableListInvalidExtraLastSetId = "invalid extra last set id";
inline constexpr std::string_view kMovableListUnusedListValue = "unused list value";
inline constexpr std::string_view kMovableListValueNotList = "value is not a list";
// A repeated id would leave an element a later delete expects gone; an element Lamport above
// 2^31 - 1 cannot be written back.
inline constexpr std::string_view kMovableListDuplicateListItemId = "duplicate list item id";
inline constexpr std::string_view kMovableListDuplicateElementId = "duplicate element id";
inline constexpr std::string_view kMovableListDuplicateChildContainer = "duplicate child container";
inline constexpr std::string_view kMovableListElementLamportOverflow =
    "element id lamport overflow";
// No document edits under the largest peer: the list marks an element with no item by it.
inline constexpr std::string_view kMovableListReservedPeer = "id of the reserved peer";
inline constexpr std::string_view kMovableListItemOutsideHistory = "item outside the history";

// ---- Text bodies
// ---------------------------------------------------------------------------------
inline constexpr std::string_view kRichtextFieldsContext = "Decode richtext fields failed";
inline constexpr std::string_view kRichtextInvalidFieldCount =
    "Decode richtext fields failed: invalid field count";
inline constexpr std::string_view kRichtextMarkInvalidFieldCount =
    "Decode richtext mark failed: invalid field count";
inline constexpr std::string_view kRichtextTrailingBytes =
    "Decode richtext fields failed: trailing bytes";
// Each after "Decode richtext state failed: ".
inline constexpr std::string_view kRichtextInvalidSpans = "invalid spans";
inline constexpr std::string_view kRichtextMissingStyleMark = "missing style mark";
inline constexpr std::string_view kRichtextStyleKeyOutOfRange = "style key index out of range";
inline constexpr std::string_view kRichtextUnmatchedStyleEnd = "unmatched style end";
inline constexpr std::string_view kRichtextInvalidSpanLength = "invalid text span length";
inline constexpr std::string_view kRichtextSpanExceedsValue = "text span exceeds value length";
inline constexpr std::string_view kRichtextValueNotCovered = "text value not fully covered";
inline constexpr std::string_view kRichtextUnusedStyleMark = "unused style mark";
// The shallow export's redaction of dead style values: "<context>: counter overflow"; also a text
// span whose counters pass 2^31 - 1, under the text state's context.
inline constexpr std::string_view kRedactDeadStyleValuesContext = "Redact dead style values failed";
inline constexpr std::string_view kCounterOverflow = "counter overflow";

// ---- Tree bodies (each after "Decode tree state failed: ") --------------------------------------
inline constexpr std::string_view kTreeInvalidMetadata = "invalid metadata";
inline constexpr std::string_view kTreeNodeIdLengthMismatch = "node id/node length mismatch";
inline constexpr std::string_view kTreeDuplicateNodeId = "duplicate node id";
inline constexpr std::string_view kTreeParentIndexOutOfRange = "parent index out of range";
inline constexpr std::string_view kTreeFractionalIndexOutOfRange = "fractional index out of range";
inline constexpr std::string_view kTreeDuplicateSiblingPosition = "duplicate sibling position";
inline constexpr std::string_view kTreeInvalidNode = "invalid node";
inline constexpr std::string_view kTreeOutsideHistory = "node or move outside the history";
inline constexpr std::string_view kTreeParentNotItsLastMove = "node not where its last move put it";
// The tree walks assume every node reaches the root or the deleted root; positions rebuilt from
// the prefix table can grow quadratically in the entry's size.
inline constexpr std::string_view kTreeParentCycle = "parent cycle";
inline constexpr std::string_view kTreePositionsTooLong = "positions too long";

// ---- Broken invariants of the container wrapper (these stop the process) ------------------------
inline constexpr std::string_view kLazyContainerNotFlushed = "lazy container should be flushed";
inline constexpr std::string_view kDepthUnknown =
    "InternalError: a container gets state only once its parent is known";

// ---- Columnar displays
// --------------------------------------------------------------------------- How a columnar fault
// reads inside a state decoding error:
//   kColumnDecode  "`<text>` during rle decoding"
//   kOverflow      "overflow error"
//   kCompact       "compact decoding error: <text>"
std::string columnar_display(const ColumnarError& e);
// A column that fails under a reader that decodes a whole row vector at once reads as the compact
// decoder's custom error, whatever the column's own fault.
std::string failing_column_display();

}  // namespace quom::state_text
