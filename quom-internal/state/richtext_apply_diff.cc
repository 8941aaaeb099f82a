// apply_diff of the text container state, in the first of three ways that fits:
//   1. append to the loader: an unbuilt text without marks whose diff only adds plain text at
//      its end keeps its loader;
//   2. rebuild: many small edits (m >= 256, on average shorter than 33 units, and
//      m * bits(n) >= 4 * (n + m) for a rope of n tree nodes) over an unstyled text are applied by
//      one pass that copies the chunks into a fresh rope: O(n + m) instead of O(m log n);
//   3. step by step, one rope edit per item.
#include <vector>

#include "base/panic.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/state/richtext_diff_internal.h"

namespace quom {
namespace {

using richtext::RichtextStateChunk;
using richtext::TextChunk;

const TextChunk* inserted_text(const RichtextRawDelta::Item& item) {
  const auto* p = item.as_replace();
  if (p == nullptr || !p->value.chunk) return nullptr;
  return p->value.chunk->as_text();
}

bool inserts_anchor(const RichtextRawDelta::Item& item) {
  const auto* p = item.as_replace();
  return p != nullptr && p->value.chunk && !p->value.chunk->is_text();
}

// Collects the chunks of the rebuilt text, joining text that continues the chunk before it.
class ChunkSink {
 public:
  explicit ChunkSink(size_t expected) { out_.reserve(expected); }

  void push(RichtextStateChunk chunk) {
    if (!out_.empty()) {
      TextChunk* last = out_.back().as_text();
      const TextChunk* next = chunk.as_text();
      if (last != nullptr && next != nullptr && last->can_merge_right(*next)) {
        last->merge_right(*next);
        return;
      }
    }
    out_.push_back(std::move(chunk));
  }
  std::vector<RichtextStateChunk> take() { return std::move(out_); }

 private:
  std::vector<RichtextStateChunk> out_;
};

// Reads the old rope's chunks front to back, handing out whole or cut pieces.
class ChunkSource {
 public:
  explicit ChunkSource(const richtext::RopeTree& tree) : it_(tree.begin()), end_(tree.end()) {}

  // Moves `n` entity units to `sink`, or drops them when `sink` is null.
  void take(size_t n, ChunkSink* sink) {
    while (n > 0) {
      if (!current_) {
        if (it_ == end_) {
          QUOM_PANIC(sink ? "Delta retain exceeds source length"
                          : "Delta delete exceeds source length");
        }
        current_ = *it_;
        ++it_;
      }
      const size_t len = current_->entity_len();
      if (len <= n) {
        n -= len;
        if (sink) sink->push(std::move(*current_));
        current_.reset();
        continue;
      }
      // Only text is longer than 1, so only text is cut.
      RichtextStateChunk rest{current_->as_text()->split(n)};
      if (sink) sink->push(std::move(*current_));
      current_ = std::move(rest);
      n = 0;
    }
  }

  void take_rest(ChunkSink& sink) {
    if (current_) sink.push(std::move(*current_));
    current_.reset();
    for (; it_ != end_; ++it_) sink.push(*it_);
  }

 private:
  richtext::RopeTree::Iterator it_;
  richtext::RopeTree::Iterator end_;
  std::optional<RichtextStateChunk> current_;
};

}  // namespace

bool RichtextContainerState::try_append_to_loader(const RichtextRawDelta& delta) {
  richtext::RichtextStateLoader* loader = text_.loader_mut();
  if (loader == nullptr || loader->has_open_starts() || !loader->style_ranges.empty()) {
    return false;
  }
  const size_t len = loader->entity_len();
  size_t retained = 0;
  std::vector<const TextChunk*> appended;
  for (const RichtextRawDelta::Item& item : delta) {
    if (const auto* r = item.as_retain()) {
      retained += r->len;
      if (!appended.empty() || retained > len) return false;
      continue;
    }
    const auto* p = item.as_replace();
    if (p->del > 0 || inserts_anchor(item)) return false;
    const TextChunk* text = inserted_text(item);
    if (text == nullptr || text->unicode_len() == 0) continue;
    if (retained != len) return false;
    appended.push_back(text);
  }
  if (appended.empty()) return false;
  for (const TextChunk* text : appended) loader->push(RichtextStateChunk{*text});
  return true;
}

bool RichtextContainerState::try_rebuild(const RichtextRawDelta& delta) {
  richtext::RichtextState& text = rope();
  if (text.style_ranges() != nullptr && text.style_ranges()->has_style()) return false;
  size_t edits = 0;
  size_t units = 0;
  for (const RichtextRawDelta::Item& item : delta) {
    if (const auto* r = item.as_retain()) {
      units = richtext_state::saturating_add(units, r->len);
      continue;
    }
    if (inserts_anchor(item)) return false;
    const auto* p = item.as_replace();
    if (p->del > 0) ++edits;
    if (const TextChunk* t = inserted_text(item); t != nullptr && t->unicode_len() > 0) {
      ++edits;
      units = richtext_state::saturating_add(units, static_cast<size_t>(t->unicode_len()));
    }
  }
  // Counting the nodes walks the tree's internal nodes: the cheap conditions go first.
  if (!richtext_state::rebuild_edits_qualify(edits, units)) return false;
  if (!richtext_state::bulk_rebuild_pays(edits, units, text.tree().node_count())) return false;

  ChunkSink sink(text.tree().size() + edits);
  ChunkSource source(text.tree());
  for (const RichtextRawDelta::Item& item : delta) {
    if (const auto* r = item.as_retain()) {
      source.take(r->len, &sink);
      continue;
    }
    const auto* p = item.as_replace();
    source.take(p->del, nullptr);
    if (const TextChunk* t = inserted_text(item); t != nullptr && t->unicode_len() > 0) {
      sink.push(RichtextStateChunk{*t});
    }
  }
  source.take_rest(sink);
  text = richtext::RichtextState::from_chunks(sink.take());
  return true;
}

void RichtextContainerState::apply_step_by_step(const RichtextRawDelta& delta) {
  richtext::RichtextState& text = rope();
  richtext_state::PendingStarts pending;
  size_t cursor = 0;
  for (const RichtextRawDelta::Item& item : delta) {
    if (const auto* r = item.as_retain()) {
      cursor += r->len;
      continue;
    }
    const auto* p = item.as_replace();
    if (p->del > 0) text.drain_by_entity_index(cursor, p->del);
    if (!p->value.chunk) continue;
    const RichtextStateChunk& chunk = *p->value.chunk;
    const richtext::StyleAnchor* anchor = chunk.as_anchor();
    if (anchor == nullptr) {
      const size_t len = chunk.entity_len();
      if (len == 0) continue;
      text.insert_elem_at_entity_index(cursor, chunk);
      cursor += len;
      continue;
    }
    text.insert_elem_at_entity_index(cursor, chunk);
    if (anchor->anchor_type == richtext::AnchorType::kStart) {
      pending.put(anchor->style, {cursor, 0});
    } else {
      std::optional<richtext_state::AnchorPlace> start = pending.take(anchor->style);
      if (!start) start = richtext_state::find_start_in_rope(text, anchor->style);
      if (start) text.annotate_style_range(start->entity, cursor + 1, anchor->style);
    }
    ++cursor;
  }
}

}  // namespace quom
