// Many marks at once. A text that holds no style anchor yet, marked range after range from its
// start to its end (as a freshly loaded document is, paragraph by paragraph), needs no rope edit
// per mark: each mark's anchors can only meet the anchors of its own range and of the range just
// before it, so the marks are worked out over those two boundaries alone, exactly as the rope
// would place and check them one by one, and the text is rebuilt once with every anchor in place.
#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "quom-internal/container/richtext/richtext_state_loader.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/handler/text_handler_internal.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

using richtext::AnchorType;
using richtext::PosType;
using richtext::RichtextState;
using richtext::StyleAnchor;
using MarkRange = TextHandler::MarkRange;
using AnchorRun = std::vector<StyleAnchor>;

// Whether the ranges come in the order the plan needs: each non-empty, equal to the one before
// it or starting at or after its end, and no key twice on one range.
bool in_plan_order(std::span<const MarkRange> marks) {
  std::vector<std::string_view> keys;  // of the current range
  const auto distinct = [&] {
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  };
  for (size_t i = 0; i < marks.size(); ++i) {
    const MarkRange& m = marks[i];
    if (m.start >= m.end) return false;
    if (i > 0 && (m.start != marks[i - 1].start || m.end != marks[i - 1].end)) {
      if (m.start < marks[i - 1].end || !distinct()) return false;
      keys.clear();
    }
    keys.push_back(m.key.str());
  }
  return distinct();
}

// The anchors at the start of an anchor run that typed text passes.
size_t passable_prefix(const AnchorRun& run) {
  size_t k = 0;
  while (k < run.size() && RichtextState::passable(run[k])) ++k;
  return k;
}

bool has_key(const StyleAnchor& a, std::string_view key) {
  return a.style->key.str() == key;
}

// The anchors of a text marked range after range: the boundaries left behind, final, and the two
// the current range touches, its start q (the End anchors of a range that ended there, then the
// range's own Start anchors) and its end r (the range's End anchors).
class AnchorPlan {
 public:
  // Moves on to the range [start, end), which starts at or after the current one's end.
  void begin(uint64_t start, uint64_t end) {
    if (open_) {
      finish(q_, at_q_);
      if (start == r_) {
        at_q_.swap(at_r_);  // both keep their storage for the ranges to come
      } else {
        finish(r_, at_r_);
      }
    }
    at_r_.clear();
    q_ = start;
    r_ = end;
    open_ = true;
  }

  // The entity positions where a mark of the current range goes, each end placed as typed text
  // would be: after the anchors before it and the passable ones at its boundary.
  size_t start_entity() const { return before_ + q_ + passable_prefix(at_q_); }
  size_t end_entity() const { return before_ + at_q_.size() + r_ + passable_prefix(at_r_); }

  // Whether a style of `key` covers some element of the mark's entity range other than the
  // range's text, which holds none (no key is marked twice on one range): the anchors after the
  // passable prefix at q and those inside it at r. A style covers its anchors and what lies
  // between them; at q the End anchors are of the range before (their Start lies further back)
  // and the Start anchors of this one (their End at r).
  bool anchors_have_key(std::string_view key) const {
    const size_t from = passable_prefix(at_q_);
    for (size_t i = from; i < at_q_.size(); ++i) {
      for (size_t j = 0; j < at_q_.size(); ++j) {
        const StyleAnchor& y = at_q_[j];
        if (!has_key(y, key)) continue;
        if (y.anchor_type == AnchorType::kEnd ? j >= i : j <= i) return true;
      }
    }
    const size_t to = passable_prefix(at_r_);
    for (size_t i = 0; i < to; ++i) {
      for (size_t j = i; j < at_r_.size(); ++j) {
        if (has_key(at_r_[j], key)) return true;
      }
    }
    return false;
  }

  // The mark's anchors, each put right before the first anchor typed text does not pass.
  void place(SharedStyleOp style) {
    at_q_.insert(at_q_.begin() + static_cast<std::ptrdiff_t>(passable_prefix(at_q_)),
                 StyleAnchor{style, AnchorType::kStart});
    at_r_.insert(at_r_.begin() + static_cast<std::ptrdiff_t>(passable_prefix(at_r_)),
                 StyleAnchor{std::move(style), AnchorType::kEnd});
  }

  explicit AnchorPlan(size_t marks) { done_.reserve(2 * marks); }

  // One anchor at its boundary.
  struct Placed {
    uint64_t boundary = 0;
    StyleAnchor anchor;
  };
  // Every anchor with its boundary, in text order.
  std::vector<Placed> take() {
    if (open_) {
      finish(q_, at_q_);
      finish(r_, at_r_);
      open_ = false;
    }
    return std::move(done_);
  }

 private:
  void finish(uint64_t boundary, AnchorRun& run) {
    before_ += run.size();
    for (StyleAnchor& a : run) done_.push_back({boundary, std::move(a)});
    run.clear();
  }

  std::vector<Placed> done_;
  size_t before_ = 0;  // anchors at the finished boundaries, all before q
  uint64_t q_ = 0;
  uint64_t r_ = 0;
  AnchorRun at_q_;
  AnchorRun at_r_;
  bool open_ = false;
};

// The rope's elements with the anchors put in at their boundaries: each text chunk cut where
// anchors stand inside it, as inserting them one by one would have cut it. The marks' style ops
// take the counters from `first` on, two apart, so a Start anchor's place is found by its index.
richtext::RichtextStateLoader with_anchors(const RichtextState& rope,
                                           std::vector<AnchorPlan::Placed> anchors, Counter first) {
  richtext::RichtextStateLoader out;
  // At most one cut per anchor, besides the chunks and the anchors.
  out.elements.reserve(rope.tree().size() + 2 * anchors.size());
  out.style_ranges.reserve(anchors.size() / 2);
  std::vector<size_t> starts(anchors.size() / 2);  // each mark's Start anchor's entity position
  auto next = anchors.begin();
  const auto put_anchors = [&](uint64_t boundary) {
    for (; next != anchors.end() && next->boundary == boundary; ++next) {
      size_t& start = starts[static_cast<size_t>(next->anchor.style->cnt - first) / 2];
      if (next->anchor.anchor_type == AnchorType::kStart) start = out.entity_len();
      out.push_paired(richtext::RichtextStateChunk::anchor(std::move(next->anchor.style),
                                                           next->anchor.anchor_type),
                      start);
    }
  };
  uint64_t pos = 0;
  for (const richtext::RichtextStateChunk& chunk : rope.tree()) {
    const richtext::TextChunk& text = *chunk.as_text();  // the rope holds no anchor
    const auto len = static_cast<uint64_t>(text.unicode_len());
    uint64_t cut = 0;
    while (next != anchors.end() && next->boundary < pos + len) {
      const uint64_t at = next->boundary - pos;
      if (at > cut) out.push_paired({text._slice(cut, at)});
      cut = at;
      put_anchors(next->boundary);
    }
    if (cut < len) {
      out.push_paired(cut == 0 ? chunk : richtext::RichtextStateChunk{text._slice(cut, len)});
    }
    pos += len;
  }
  while (next != anchors.end()) put_anchors(next->boundary);  // at the end of the text
  return out;
}

// The plan of mark_all over `text`, whose first op takes `first`: false, with nothing changed,
// when the text already holds anchors or a mark would fail or be refused (mark_with_txn then
// reports it); otherwise the ops and hints go to `record` and the text takes its anchors.
bool plan_marks(RichtextContainerState& text, const IdFull& first, std::span<const MarkRange> marks,
                const Transaction::TextOpRecorder& record) {
  RichtextState& rope = text.rope();
  const size_t len = rope.len_unicode();
  if (rope.len_entity() != len) return false;
  // Entity positions are 32-bit in the ops.
  if (len + 2 * marks.size() > std::numeric_limits<uint32_t>::max()) return false;
  std::vector<TextStyleInfoFlag> flags;
  flags.reserve(marks.size());
  {
    const auto config = text.style_config()->read();
    // A document's marks use a handful of keys: the rules of the first few met are kept.
    struct Known {
      InternalString key;
      bool unmark;
      std::optional<TextStyleInfoFlag> flag;
    };
    constexpr size_t kKept = 16;
    std::vector<Known> known;
    for (const MarkRange& m : marks) {
      if (m.end > len || !handler::ensure_no_regular_container_value(m.value).ok()) return false;
      const bool unmark = m.value.is_null();
      const auto it = std::find_if(known.begin(), known.end(), [&](const Known& k) {
        return k.unmark == unmark && k.key == m.key;
      });
      const std::optional<TextStyleInfoFlag> flag =
          it != known.end() ? it->flag : config->_get_style_flag(m.key, unmark);
      if (it == known.end() && known.size() < kKept) known.push_back({m.key, unmark, flag});
      if (!flag) return false;
      flags.push_back(*flag);
    }
  }

  AnchorPlan anchors(marks.size());
  uint64_t made = 0;  // ops planned
  for (size_t i = 0; i < marks.size(); ++i) {
    const MarkRange& m = marks[i];
    if (i == 0 || m.start != marks[i - 1].start || m.end != marks[i - 1].end) {
      anchors.begin(m.start, m.end);
    }
    // A mark with a value is never redundant here: the range's text holds no style of its key.
    if (m.value.is_null() && !anchors.anchors_have_key(m.key.str())) continue;
    const IdFull id{first.peer, first.lamport + static_cast<Lamport>(made),
                    first.counter + static_cast<Counter>(made)};
    const auto s = static_cast<uint32_t>(anchors.start_entity());
    const auto e = static_cast<uint32_t>(anchors.end_entity());
    record(InnerListOp::StyleStart{s, e, m.key, m.value, flags[i]},
           EventHint::Mark{static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end),
                           Style{m.key, m.value}});
    record(InnerListOp::StyleEnd{}, EventHint::MarkEnd{});
    made += 2;
    anchors.place(
        SharedStyleOp::make(StyleOp{id.lamport, id.peer, id.counter, m.key, m.value, flags[i]}));
  }
  if (made > 0) text.replace_text(with_anchors(rope, anchors.take(), first.counter), made);
  return true;
}

}  // namespace

Result<void, QuomError> TextHandler::mark_all(std::span<const MarkRange> marks) const {
  if (inner.detached() != nullptr) {
    for (const MarkRange& m : marks) {
      QUOM_TRY(mark_in_unit(m.start, m.end, m.key.str(), m.value, PosType::kUnicode));
    }
    return {};
  }
  return handler::run_in_txn(attached()->doc,
                             [&](Transaction& txn) { return mark_all_with_txn(txn, marks); });
}

Result<void, QuomError> TextHandler::mark_all_with_txn(Transaction& txn,
                                                       std::span<const MarkRange> marks) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(handler::text_internal::misuse_detached());
  if (marks.empty()) return {};
  if (in_plan_order(marks)) {
    const bool planned = QUOM_TRY(txn.apply_local_text_batch(
        a->idx, a->doc, 2 * marks.size(),
        [&](RichtextContainerState& text, const IdFull& first, Transaction::TextOpRecorder record) {
          return plan_marks(text, first, marks, record);
        }));
    if (planned) return {};
  }
  for (const MarkRange& m : marks) {
    QUOM_TRY(mark_with_txn(txn, m.start, m.end, m.key.str(), m.value, PosType::kUnicode));
  }
  return {};
}

}  // namespace quom
