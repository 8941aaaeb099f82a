// Construction, reads, validation and local ops of the text container state.
#include "quom-internal/state/richtext_container_state.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/state/richtext_diff_internal.h"

namespace quom {

using richtext::RichtextStateChunk;
using richtext::RichtextStateLoader;

RichtextContainerState::RichtextContainerState(ContainerIdx idx, StyleConfig config)
    : RichtextContainerState(idx, std::move(config), RichtextStateLoader()) {}

RichtextContainerState::RichtextContainerState(ContainerIdx idx, StyleConfig config,
                                               RichtextStateLoader loader)
    : text_(std::move(loader)), config_(std::move(config)), idx_(idx) {
  if (!config_) QUOM_PANIC("a text state needs the document's style rules");
}

RichtextContainerState RichtextContainerState::copy_for(ContainerIdx idx,
                                                        StyleConfig config) const& {
  RichtextContainerState copy(*this);
  return std::move(copy).copy_for(idx, std::move(config));
}

RichtextContainerState RichtextContainerState::copy_for(ContainerIdx idx, StyleConfig config) && {
  if (!config) QUOM_PANIC("a text state needs the document's style rules");
  idx_ = idx;
  config_ = std::move(config);
  changes_ = 0;
  return std::move(*this);
}

size_t RichtextContainerState::len_entity() const {
  if (const RichtextStateLoader* loader = text_.loader()) return loader->entity_len();
  return text_.loaded()->len_entity();
}

bool RichtextContainerState::has_style_key_value_in_entity_range(size_t start, size_t end,
                                                                 std::string_view key,
                                                                 const QuomValue& value) {
  return rope().range_has_style_key_value(start, end, key, value);
}

const RichtextRawDelta& RichtextContainerState::raw_delta(const InternalDiff& diff) {
  const RichtextRawDelta* delta = diff.get_if<RichtextRawDelta>();
  if (delta == nullptr) {
    QUOM_PANIC(fmt::format("a text state takes only rich-text diffs, not {}", debug_string(diff)));
  }
  return *delta;
}

namespace {

// Whether the units from `at` on, read by `next_chunk` (the chunk there and its entity offset,
// then each following chunk at offset 0), carry the ids `run` names.
template <class NextChunk>
bool units_carry_ids(const RichtextStateIds& run, NextChunk&& next_chunk) {
  int64_t expected = run.first_counter;
  size_t left = run.len;
  while (left > 0) {
    std::optional<std::pair<const RichtextStateChunk*, size_t>> at = next_chunk();
    if (!at) return false;
    const auto [chunk, offset] = *at;
    const size_t len = chunk->entity_len();
    if (offset >= len) continue;
    const auto [peer, counter] = chunk->unit_id(offset);
    if (peer != run.peer || counter != expected) return false;
    const size_t take = std::min(len - offset, left);
    expected += static_cast<int64_t>(take);
    left -= take;
  }
  return true;
}

}  // namespace

Result<void, QuomError> RichtextContainerState::check_state_ids(
    const std::vector<RichtextStateIds>& runs) const {
  if (runs.empty()) return {};
  const QuomError refused = QuomError::DecodeDataCorruptionError{};
  const size_t length = len_entity();
  for (const RichtextStateIds& run : runs) {
    if (run.len > length || run.pos > length - run.len) return err(refused);
  }
  if (const richtext::RichtextState* built = text_.loaded()) {
    const richtext::RopeTree& tree = built->tree();
    for (const RichtextStateIds& run : runs) {
      std::optional<btree::QueryResult> start = built->locate(run.pos, richtext::PosType::kEntity);
      std::optional<btree::LeafHandle> leaf;
      size_t offset = 0;
      if (start) {
        leaf = start->cursor.leaf;
        offset = start->cursor.offset;
      }
      const bool ok = units_carry_ids(
          run, [&]() -> std::optional<std::pair<const RichtextStateChunk*, size_t>> {
            if (!leaf) return std::nullopt;
            std::pair<const RichtextStateChunk*, size_t> out{&tree.get(*leaf), offset};
            leaf = tree.next_leaf(*leaf);
            offset = 0;
            return out;
          });
      if (!ok) return err(refused);
    }
    return {};
  }
  // An unbuilt text: one walk over its chunks, the runs in position order.
  const std::vector<RichtextStateChunk>& chunks = text_.loader()->elements;
  std::vector<const RichtextStateIds*> order;
  order.reserve(runs.size());
  for (const RichtextStateIds& run : runs) order.push_back(&run);
  std::sort(order.begin(), order.end(),
            [](const RichtextStateIds* a, const RichtextStateIds* b) { return a->pos < b->pos; });
  size_t index = 0;
  size_t chunk_start = 0;  // entity position of chunks[index]
  for (const RichtextStateIds* run : order) {
    while (index < chunks.size() && chunk_start + chunks[index].entity_len() <= run->pos) {
      chunk_start += chunks[index].entity_len();
      ++index;
    }
    size_t i = index;
    size_t offset = run->pos - chunk_start;
    const bool ok =
        units_carry_ids(*run, [&]() -> std::optional<std::pair<const RichtextStateChunk*, size_t>> {
          if (i >= chunks.size()) return std::nullopt;
          std::pair<const RichtextStateChunk*, size_t> out{&chunks[i], offset};
          ++i;
          offset = 0;
          return out;
        });
    if (!ok) return err(refused);
  }
  return {};
}

Result<void, QuomError> RichtextContainerState::validate_diff(const InternalDiff& diff) const {
  QUOM_TRY(check_state_ids(diff.richtext_state_ids));
  size_t cursor = 0;
  size_t length = len_entity();
  for (const RichtextRawDelta::Item& item : raw_delta(diff)) {
    if (const auto* r = item.as_retain()) {
      cursor += r->len;
      if (length < cursor) {
        return err(QuomError::DecodeError{
            fmt::format("text diff retains {} items but state only has {}", cursor, length)});
      }
      continue;
    }
    const auto* p = item.as_replace();
    if (length < cursor + p->del) {
      return err(QuomError::DecodeError{
          fmt::format("text diff deletes {} at {} but state only has {}", p->del, cursor, length)});
    }
    const size_t k = p->value.length();
    cursor += k;
    length = length + k - p->del;
  }
  return {};
}

Result<void, QuomError> RichtextContainerState::apply_local_op(const RawOp& raw, const Op& op) {
  return apply_local_op(IdFull{raw.id.peer, raw.lamport, raw.id.counter}, op);
}

Result<void, QuomError> RichtextContainerState::apply_local_op(const IdFull& id, const Op& op) {
  ++changes_;
  const InnerListOp* list = op.content.as_list();
  if (list == nullptr) QUOM_PANIC(fmt::format("a text state cannot apply {}", debug_string(op)));
  richtext::RichtextState& text = rope();
  if (const auto* insert = list->get_if<InnerListOp::InsertText>()) {
    text.insert_at_entity_index(insert->pos, insert->slice, insert->unicode_len, id);
  } else if (const auto* del = list->get_if<DeleteSpanWithId>()) {
    const int64_t first = del->span.first_deleted_pos();
    if (first < 0) QUOM_PANIC(fmt::format("a text delete starts at {}", first));
    if (del->span.len() > 0)
      text.drain_by_entity_index(static_cast<size_t>(first), del->span.len());
  } else if (const auto* start = list->get_if<InnerListOp::StyleStart>()) {
    const SharedStyleOp style = SharedStyleOp::make(
        StyleOp{id.lamport, id.peer, id.counter, start->key, start->value, start->info});
    text.mark_with_entity_index(start->start, start->end, style);
  } else if (list->get_if<InnerListOp::StyleEnd>() == nullptr &&
             list->get_if<InnerListOp::Set>() == nullptr) {
    QUOM_PANIC(fmt::format("a text state cannot apply {}", debug_string(op)));
  }
  return {};
}

Result<void, QuomError> RichtextContainerState::apply_diff(InternalDiff diff, const ApplyContext&) {
  ++changes_;
  const RichtextRawDelta& delta = raw_delta(diff);
  if (try_append_to_loader(delta)) return {};
  if (!try_rebuild(delta)) apply_step_by_step(delta);
  return {};
}

Diff RichtextContainerState::to_diff(const std::weak_ptr<QuomDocInner>&) {
  TextDiff out;
  for (richtext::RichtextSpan& span : rope().iter()) {
    out.push_insert(TextDeltaValue(std::move(span.text)),
                    delta::TextMeta{span.attributes.to_option_map().value_or(QuomMap{})});
  }
  return out;
}

QuomValue RichtextContainerState::get_value() const {
  if (const RichtextStateLoader* loader = text_.loader()) {
    std::string out;
    for (const RichtextStateChunk& chunk : loader->elements) {
      if (const richtext::TextChunk* t = chunk.as_text()) out += t->text();
    }
    return QuomValue(std::move(out));
  }
  return QuomValue(text_.loaded()->to_string());
}

}  // namespace quom
