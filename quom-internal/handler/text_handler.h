// TextHandler: every insertion, deletion and position query of a rich-text container, attached
// (edits go through the document's open transaction, which auto-commit opens when needed) or
// detached (a local rope that no document sees). Positions and lengths come in five units
// (PosType): UTF-8 bytes, Unicode scalar values, UTF-16 units, event indexes (the Unicode index
// here) and entity indexes (Unicode plus one per style anchor).
//
//   TextHandler body = *doc.try_get_text("body");
//   QUOM_TRY(body.insert(0, "héllo", PosType::kUnicode));
//   QUOM_TRY(body.delete_(1, 1, PosType::kUnicode));          // "hllo"
//   body.len(PosType::kBytes);                                 // 4
//   body.convert_pos(2, PosType::kUnicode, PosType::kUtf16);   // 2
//
// Every length and boundary check runs here, before the rope is asked anything: the rope trusts
// its callers. Attached lengths are read without building the rope when the state is not loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/container/richtext/pos_type.h"
#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/handler/basic_handler.h"
#include "quom-internal/handler/cursor.h"
#include "quom-internal/handler/text_delta.h"
#include "quom-internal/handler/text_update/text_update.h"

namespace quom {

struct Handler;
struct Transaction;

// The local value of a detached text: its rope, and the buffer that owns its chunks' bytes.
struct DetachedText {
  richtext::RichtextState rope;
  AppendOnlyBytes bytes;
  // The rank (Lamport time) of the next local style record.
  Lamport next_style_rank = 0;
};

// Styles the caller asked for that the inserted run does not have (value) or has but should not
// (Null), in key order; the caller applies them as marks.
using StyleOverrides = std::vector<std::pair<InternalString, QuomValue>>;

class TextHandler {
 public:
  using PosType = richtext::PosType;

  TextHandler(BasicHandler attached) : inner(std::move(attached)) {}
  explicit TextHandler(MaybeDetached<DetachedText> body) : inner(std::move(body)) {}

  // A detached handle over an empty text.
  static TextHandler new_detached();

  bool is_attached() const { return inner.is_attached(); }
  // The attached core; null for a detached handle.
  const BasicHandler* attached() const { return inner.attached(); }
  // The container's id; for a detached handle the detached id of kind Text.
  ContainerID id() const;

  // Inserts `s` at `pos` of `unit`. Errors: OutOfBound past the end, UTF8InUnicodeCodePoint /
  // UTF16InUnicodeCodePoint inside a character, AutoCommitNotStarted on a read-only detached
  // document, and those of Transaction::apply_local_op. An empty `s` on an attached text is
  // checked and then changes nothing.
  Result<void, QuomError> insert(uint64_t pos, std::string_view s, PosType unit) const;
  // As insert, inside `txn`. An empty `s` succeeds at once, unchecked. A detached handle fails
  // with MisuseDetachedContainer {"inner_state"}.
  Result<void, QuomError> insert_with_txn(Transaction& txn, uint64_t pos, std::string_view s,
                                          PosType unit) const;
  // As insert_with_txn; with `attr`, returns the styles to change on the inserted run so that it
  // carries exactly `attr` (plus nothing else it inherits).
  Result<StyleOverrides, QuomError> insert_with_txn_and_attr(Transaction& txn, uint64_t pos,
                                                             std::string_view s,
                                                             const QuomMap* attr,
                                                             PosType unit) const;

  // Deletes [pos, pos + len) of `unit`; style anchors inside stay. Errors: OutOfBound with the
  // range's end (18446744073709551615 when pos + len overflows), the boundary errors of insert,
  // AutoCommitNotStarted, and those of apply_local_op.
  Result<void, QuomError> delete_(uint64_t pos, uint64_t len, PosType unit) const;
  // As delete_, inside `txn`; a detached handle fails with MisuseDetachedContainer. A failure
  // after some ranges were deleted keeps those in the transaction.
  Result<void, QuomError> delete_with_txn_inline(Transaction& txn, uint64_t pos, uint64_t len,
                                                 PosType unit) const;

  // Passes unless `pos` (at most the length) falls inside a character in Bytes or Utf16.
  Result<void, QuomError> validate_text_boundary(uint64_t pos, PosType unit) const;

  // The length in `unit`. Attached: Entity reads as the Unicode length. Detached: Entity counts
  // the style anchors too.
  uint64_t len(PosType unit) const;
  uint64_t len_unicode() const { return len(PosType::kUnicode); }
  uint64_t len_utf8() const { return len(PosType::kBytes); }
  uint64_t len_utf16() const { return len(PosType::kUtf16); }

  // `index` of `from` in `to`: none past the end or with Entity on either side; a Bytes or Utf16
  // index inside a character converts from that character's start.
  std::optional<uint64_t> convert_pos(uint64_t index, PosType from, PosType to) const;

  // ---- Style marks (text_handler_mark.cc) ---------------------------------------------------
  // Gives [start, end) of Unicode positions `key` with `value` (Null removes the key): attached,
  // a style-start op with the expand flags of the document's style rules and a style-end op;
  // detached, a local record that expands after. Nothing is recorded when the range already has
  // the value, or when a removed key occurs nowhere in it. Errors: ArgErr "Start must be less
  // than end", the error of ensure_no_regular_container_value, OutOfBound {end, len},
  // StyleConfigMissing {key} (attached only), AutoCommitNotStarted, those of apply_local_op.
  Result<void, QuomError> mark(uint64_t start, uint64_t end, std::string_view key,
                               const QuomValue& value) const;
  // mark with a Null value, positions in `unit`; the end is checked against the UTF-16 length for
  // Utf16 and the Unicode length otherwise. A Bytes or Utf16 position inside a character fails
  // with the boundary errors of insert.
  Result<void, QuomError> unmark(uint64_t start, uint64_t end, std::string_view key,
                                 PosType unit) const;
  // mark inside `txn`, positions in `unit` (apply_delta_with_txn passes Event). A detached handle
  // fails with MisuseDetachedContainer {"inner_state"}.
  Result<void, QuomError> mark_with_txn(Transaction& txn, uint64_t start, uint64_t end,
                                        std::string_view key, const QuomValue& value,
                                        PosType unit) const;

  // ---- Many marks at once (text_handler_mark_all.cc) -------------------------------------------
  // One mark of mark_all: Unicode positions [start, end), the key and the value (Null removes the
  // key).
  struct MarkRange {
    uint64_t start = 0;
    uint64_t end = 0;
    InternalString key;
    QuomValue value;
  };
  // mark (or unmark, for a Null value) of each range in order, in the document's transaction:
  // the same ops, hints, state and errors as those calls one by one. When the text holds no style
  // anchor yet and the ranges come in order, each equal to the one before it or starting at or
  // after its end, with no key marked twice on one range, the marks are worked out together and
  // the text's anchors and style ranges are made once, in time linear in the marks and the text's
  // chunks: a freshly filled text marked paragraph by paragraph costs no tree edit per mark.
  Result<void, QuomError> mark_all(std::span<const MarkRange> marks) const;
  // mark_all inside `txn`. A detached handle fails with MisuseDetachedContainer {"inner_state"}.
  Result<void, QuomError> mark_all_with_txn(Transaction& txn,
                                            std::span<const MarkRange> marks) const;

  // ---- Deltas and whole-text reads (text_handler_delta.cc) -----------------------------------
  // Applies `delta` (event positions) inside the document's transaction: inserts carry exactly
  // their attributes, retains with attributes mark, and marks past the end first pad the text
  // with newlines. A detached handle fails with NotImplemented.
  Result<void, QuomError> apply_delta(const std::vector<TextDelta>& delta) const;
  // As apply_delta inside `txn`. Errors: OutOfBound {18446744073709551615, len} when a position
  // overflows, and those of insert, delete and mark; ops before an error stay in `txn`.
  Result<void, QuomError> apply_delta_with_txn(Transaction& txn,
                                               const std::vector<TextDelta>& delta) const;
  // The text as Inserts, one per run of equal attributes (removed keys kept as Null).
  std::vector<TextDelta> get_delta() const;
  // The Inserts of [start, end) of `unit`, attributes without Null values. Errors:
  // EndIndexLessThanStartIndex, OutOfBound {end, len}, the boundary errors.
  Result<std::vector<TextDelta>, QuomError> slice_delta(uint64_t start, uint64_t end,
                                                        PosType unit) const;
  // A List of Maps {"insert": text, "attributes": {key: value}} (attributes only when a key has a
  // non-null value), equal neighbours joined.
  QuomValue get_richtext_value() const;
  // The stable cursor at `pos` (an event index when `event_index`, else Unicode): none for a
  // detached handle; at the end or in an empty text, one without id.
  std::optional<Cursor> get_cursor_internal(uint64_t pos, Side side, bool event_index) const;

  // ---- Whole-text update (text_update/text_update.cc) -----------------------------------------
  // Turns the text into `text` by the whole-text diff, inserting and deleting only what differs;
  // each edit takes the document's transaction itself. Errors: the time limit (edits made before
  // it stay), the first edit the document refuses (the edits before it stay, none after it is
  // made), ArgErr for text that is not UTF-8.
  Result<void, TextUpdateError> update(std::string_view text,
                                       const TextUpdateOptions& options) const;

  // The plain text.
  std::string to_string() const;
  // QuomValue::String of the plain text.
  QuomValue get_value() const;
  // This handle as a Handler, sharing its body.
  Handler to_handler() const;
  // A new attached text for `target` in the parent's document, with this text's content (its
  // spans and their styles) copied inside `txn`; this handle is not changed. Errors: those of the
  // copy's ops, the ops before the failure staying in the transaction. REQUIRES: `target` is a
  // text's id (the process stops otherwise).
  Result<TextHandler, QuomError> attach(Transaction& txn, const BasicHandler& parent,
                                        const ContainerID& target) const;

  friend bool operator==(const TextHandler&, const TextHandler&) = default;

  MaybeDetached<DetachedText> inner;

 private:
  // insert_with_txn_and_attr for a text already checked, with its counts; with `attr`, the
  // overrides go to `overrides`.
  [[gnu::always_inline]] Result<void, QuomError> insert_counted(
      Transaction& txn, uint64_t pos, std::string_view s, const Utf8Counts& counts,
      const QuomMap* attr, StyleOverrides* overrides, richtext::PosType unit) const;
  // mark and unmark: a detached handle's local mark, or mark_with_txn in the document's
  // transaction.
  Result<void, QuomError> mark_in_unit(uint64_t start, uint64_t end, std::string_view key,
                                       const QuomValue& value, PosType unit) const;
};

namespace handler {
// The position in `to` of Unicode position `u` of `s`; none when `s` is shorter than `u`.
std::optional<uint64_t> unicode_to_text_pos(std::string_view s, uint64_t u, richtext::PosType to);
}  // namespace handler

}  // namespace quom
