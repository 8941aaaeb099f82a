// apply_diff_and_convert of the text container state: the diff is applied item by item as in
// apply_diff's step-by-step way while the user-facing Diff::Text is written in event units.
//
// The main delta takes the text edits; retains before an edit are written only when the edit
// comes (the event mark `written`). Style changes are collected apart, in positions of the text
// as it is when they are made, which later items never shift (every later item lies after them):
// a deletion that removes anchors restyles the text before it, and a mark restyles its range.
// They are composed onto the main delta at the end.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/delta/style_meta.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/state/richtext_diff_internal.h"

namespace quom {
namespace {

using richtext::RichtextState;
using richtext::RichtextStateChunk;

// The attributes of text with `styles`: per key the value of its greatest op; none when unstyled.
delta::TextMeta meta_of(const Styles& styles) {
  if (styles.empty()) return {};
  return {StyleMeta::from(styles).to_option_map().value_or(QuomMap{})};
}

// The event index (characters before it) of entity index `entity`.
size_t event_at(const RichtextState& text, size_t entity) {
  if (entity == 0) return 0;
  const auto at = text.locate_entity_with_event(entity);
  return at ? at->second : 0;
}

class Converter {
 public:
  explicit Converter(RichtextState& text) : text_(text) {}

  void retain(size_t n) { cursor_ += n; }

  void erase(size_t n) {
    const richtext::DrainInfo info = text_.drain_by_entity_index(cursor_, n);
    catch_up(info.event_start);
    if (info.has_style_change) restyle(info);
    main_.push_delete(info.event_end - info.event_start);
  }

  void insert_text(const RichtextStateChunk& chunk) {
    const richtext::TextChunk& t = *chunk.as_text();
    TextDeltaValue value(StringSlice(t.bytes()), static_cast<size_t>(t.unicode_len()));
    const auto [event, styles] = text_.insert_elem_at_entity_index(cursor_, chunk);
    catch_up(event);
    main_.push_insert(std::move(value), meta_of(*styles));
    written_ = event + static_cast<size_t>(t.unicode_len());
    cursor_ += static_cast<size_t>(t.unicode_len());
  }

  void insert_start(const RichtextStateChunk& chunk) {
    const size_t event = text_.insert_elem_at_entity_index(cursor_, chunk).first;
    catch_up(event);
    pending_.put(chunk.as_anchor()->style, {cursor_, event});
    ++cursor_;
  }

  // Returns after the End anchor is in place and its range styled.
  void insert_end(const RichtextStateChunk& chunk) {
    const SharedStyleOp& style = chunk.as_anchor()->style;
    catch_up(text_.insert_elem_at_entity_index(cursor_, chunk).first);
    std::optional<richtext_state::AnchorPlace> start = pending_.take(style);
    if (!start) start = richtext_state::find_start_in_rope(text_, style);
    if (!start) {  // its Start anchor was deleted: the End styles nothing
      ++cursor_;
      return;
    }
    TextDiff mark;
    mark.push_retain(start->event);
    size_t entity = start->entity;
    size_t event = start->event;
    text_.ensure_style_ranges_mut().annotate(start->entity, cursor_ + 1, style,
                                             [&](const Styles& styles, size_t len) {
                                               entity += len;
                                               const size_t event_end = event_at(text_, entity);
                                               mark.push_retain(event_end - event, meta_of(styles));
                                               event = event_end;
                                             });
    if (entity != cursor_ + 1) QUOM_PANIC("the runs of a mark do not end at its End anchor");
    mark.chop();
    marks_.push_back(std::move(mark));
    ++cursor_;
  }

  TextDiff finish() && {
    for (const TextDiff& mark : marks_) styles_.compose(mark);
    main_.compose(styles_);
    return std::move(main_);
  }

 private:
  void catch_up(size_t event) {
    if (written_ < event) main_.push_retain(event - written_);
    written_ = event;
  }

  // The text before a deletion lost the styles of removed End anchors: each piece of it is
  // written with the keys of the anchors whose range holds it alone, each as the text has it now
  // or as Null. A key the deletion did not change there stays out, so that an undo's inverse
  // carried over later changes does not clear or reset what those changes set.
  void restyle(const richtext::DrainInfo& info) {
    const size_t a = info.style_change_entity_start;
    const size_t b = info.style_change_entity_end;
    if (b <= a || b > text_.len_entity()) {
      QUOM_PANIC("the restyled range of a deletion is empty or past the text");
    }
    std::vector<size_t> cuts;  // where the set of changed keys may change
    for (const richtext::StyleChange& c : info.style_changes) {
      cuts.push_back(c.entity_start);
      cuts.push_back(c.entity_end);
    }
    std::sort(cuts.begin(), cuts.end());
    TextDiff change;
    change.push_retain(info.style_change_event_start);
    size_t entity = a;
    size_t event = info.style_change_event_start;
    for (const StyleRangeMap::RunSlice& run : text_.ensure_style_ranges_mut().iter_range(a, b)) {
      const size_t run_end = entity + (run.end - run.start);
      const QuomMap now = meta_of(*run.styles).map;
      while (entity < run_end) {
        const auto cut = std::upper_bound(cuts.begin(), cuts.end(), entity);
        const size_t end = cut == cuts.end() ? run_end : std::min(run_end, *cut);
        delta::TextMeta meta;
        for (const richtext::StyleChange& c : info.style_changes) {
          if (c.entity_start > entity || end > c.entity_end) continue;
          const auto held = now.find(c.key);
          meta.map.emplace(c.key, held == now.end() ? QuomValue() : held->second);
        }
        const size_t event_end = event_at(text_, end);
        change.push_retain(event_end - event, std::move(meta));
        entity = end;
        event = event_end;
      }
    }
    change.chop();
    styles_.compose(change);
  }

  RichtextState& text_;
  TextDiff main_;
  TextDiff styles_;  // the style changes of deletions, then every mark's
  std::vector<TextDiff> marks_;
  richtext_state::PendingStarts pending_;
  size_t cursor_ = 0;
  size_t written_ = 0;
};

}  // namespace

Diff RichtextContainerState::apply_diff_and_convert(InternalDiff diff, const ApplyContext&) {
  ++changes_;
  const RichtextRawDelta& delta = raw_delta(diff);
  std::optional<Converter> convert;
  size_t skipped = 0;  // retains before the rope is needed
  for (const RichtextRawDelta::Item& item : delta) {
    if (const auto* r = item.as_retain()) {
      if (convert) {
        convert->retain(r->len);
      } else {
        skipped += r->len;
      }
      continue;
    }
    if (!convert) {
      convert.emplace(rope());
      convert->retain(skipped);
    }
    const auto* p = item.as_replace();
    if (p->del > 0) convert->erase(p->del);
    if (!p->value.chunk) continue;
    const RichtextStateChunk& chunk = *p->value.chunk;
    if (const richtext::StyleAnchor* anchor = chunk.as_anchor()) {
      if (anchor->anchor_type == richtext::AnchorType::kStart) {
        convert->insert_start(chunk);
      } else {
        ++changes_;
        convert->insert_end(chunk);
      }
    } else if (chunk.entity_len() > 0) {
      convert->insert_text(chunk);
    }
  }
  if (!convert) return TextDiff();
  return std::move(*convert).finish();
}

}  // namespace quom
