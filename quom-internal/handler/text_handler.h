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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/container/richtext/pos_type.h"
#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/handler/basic_handler.h"

namespace quom {

struct Handler;
struct Transaction;

// The local value of a detached text: its rope, and the buffer that owns its chunks' bytes.
struct DetachedText {
  richtext::RichtextState rope;
  AppendOnlyBytes bytes;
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
};

namespace handler {
// The position in `to` of Unicode position `u` of `s`; none when `s` is shorter than `u`.
std::optional<uint64_t> unicode_to_text_pos(std::string_view s, uint64_t u, richtext::PosType to);
}  // namespace handler

}  // namespace quom
