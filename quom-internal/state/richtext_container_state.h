// RichtextContainerState: the current state of one text container, rich text with style marks,
// over the rich-text rope (richtext::RichtextState) and the container-state contract of
// container_state.h.
//
//   RichtextContainerState text(idx, config.text_style_config, std::move(decoded_loader));
//   text.get_value();                        // the plain text; the rope is still unbuilt
//   text.apply_local_op(raw, op);            // builds the rope, then inserts, deletes or marks
//   Diff d = text.apply_diff_and_convert(std::move(diff), ctx);   // Diff::Text, event units
//
// Positions: local ops and internal diffs count entity units (one per Unicode scalar value plus
// one per style anchor); the user-facing diffs count event units (scalar values; anchors take no
// room).
//
// A state decoded from stored bytes keeps its chunks in a flat loader and builds the rope at the
// first operation that needs it; diffs that only append plain text to an unbuilt state stay in
// the loader. get_value, validate_diff and is_state_empty never build. A diff of many small edits
// over a large unstyled text is applied by one pass over the rope and a fresh rope, not one tree
// edit per change.
//
// Only validate_diff reports errors; the other operations trust a validated diff and checked
// local ops, and stop the process on a diff or op of another kind or a position past the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/richtext/richtext_state.h"
#include "quom-internal/container/richtext/richtext_state_loader.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/state/container_state.h"
#include "quom-internal/sync/rwlock.h"
#include "quom-internal/utils/lazy.h"

namespace quom {

class RichtextContainerState {
 public:
  using StyleConfig = std::shared_ptr<sync::RwLock<StyleConfigMap>>;

  // An empty text.
  RichtextContainerState(ContainerIdx idx, StyleConfig config);
  // A text decoded from stored bytes, kept as its loader until needed.
  RichtextContainerState(ContainerIdx idx, StyleConfig config,
                         richtext::RichtextStateLoader loader);

  // The same text for another document, under that document's index `idx` and style rules
  // `config`; built or not as this one is, with no changes counted. Shares the immutable text bytes
  // and mark ops, copies the rope: about a tenth of decoding the text from its stored entry.
  RichtextContainerState copy_for(ContainerIdx idx, StyleConfig config) const&;
  // The same, taking this text's rope instead of copying it.
  RichtextContainerState copy_for(ContainerIdx idx, StyleConfig config) &&;

  ContainerIdx idx() const { return idx_; }
  // The document's style rules this state was handed (never null).
  const StyleConfig& style_config() const { return config_; }
  // Raised by every local op and diff, and once more per End anchor a converted diff applies.
  uint64_t change_count() const { return changes_; }

  bool is_built() const { return text_.is_loaded(); }
  // The loader while unbuilt, else null.
  const richtext::RichtextStateLoader* loader() const { return text_.loader(); }
  // The rope once built, else null; builds nothing.
  const richtext::RichtextState* built_rope() const { return text_.loaded(); }
  // The rope, built now if it was not.
  richtext::RichtextState& rope() { return text_.get_mut(); }
  // Entity units of the text, built or not.
  size_t len_entity() const;
  // Replaces the text with `loader`'s elements, built at the next operation that needs the rope,
  // as `ops` local ops would have left it (Transaction::apply_local_text_batch plans them).
  void replace_text(richtext::RichtextStateLoader loader, uint64_t ops) {
    text_ = LazyLoad<richtext::RichtextStateLoader, richtext::RichtextState>(std::move(loader));
    changes_ += ops;
  }

  // Whether a style of `key` with exactly `value` covers the whole entity range [start, end).
  // Builds the rope.
  bool has_style_key_value_in_entity_range(size_t start, size_t end, std::string_view key,
                                           const QuomValue& value);

  // ---- The container-state contract (container_state.h) ----------------------------------------
  // REQUIRES: a RichtextRaw diff that passed validate_diff.
  Result<void, QuomError> apply_diff(InternalDiff diff, const ApplyContext& ctx);
  // A retain or delete past the text fails with QuomError::DecodeError ("text diff retains {}
  // items but state only has {}", "text diff deletes {} at {} but state only has {}"); units
  // that do not carry the ids of the diff's richtext_state_ids fail with
  // DecodeDataCorruptionError.
  Result<void, QuomError> validate_diff(const InternalDiff& diff) const;
  // Takes the op's interned list content (InsertText, Delete, StyleStart; StyleEnd and Set change
  // nothing) with the raw op's id and Lamport timestamp. Always succeeds.
  Result<void, QuomError> apply_local_op(const RawOp& raw, const Op& op);
  // The same with the id of the op's first atom in place of the raw op, which a text op needs no
  // more of.
  Result<void, QuomError> apply_local_op(const IdFull& id, const Op& op);
  bool contains_child(const ContainerID&) const { return false; }
  std::optional<Index> get_child_index(const ContainerID&) const { return std::nullopt; }
  std::vector<ContainerID> get_child_containers() const { return {}; }
  // As apply_diff, returning Diff::Text in event units with the styles of inserted text and the
  // style changes of marks and of deleted anchors (a removed style key maps to Null).
  Diff apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx);
  // One insert per text chunk with its styles; builds the rope.
  Diff to_diff(const std::weak_ptr<QuomDocInner>& doc = {});
  // QuomValue::String of the plain text.
  QuomValue get_value() const;
  // No text and no anchors.
  bool is_state_empty() const { return len_entity() == 0; }

 private:
  static const RichtextRawDelta& raw_delta(const InternalDiff& diff);
  // Whether the units of every run carry its ids (validate_diff); builds nothing.
  Result<void, QuomError> check_state_ids(const std::vector<RichtextStateIds>& runs) const;
  // The three ways of apply_diff (richtext_apply_diff.cc); the first two return false when they
  // do not apply.
  bool try_append_to_loader(const RichtextRawDelta& delta);
  bool try_rebuild(const RichtextRawDelta& delta);
  void apply_step_by_step(const RichtextRawDelta& delta);

  LazyLoad<richtext::RichtextStateLoader, richtext::RichtextState> text_;
  StyleConfig config_;
  uint64_t changes_ = 0;
  ContainerIdx idx_;
};

static_assert(ContainerState<RichtextContainerState>);

}  // namespace quom
