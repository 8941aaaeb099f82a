#include "quom-internal/txn/hint_diffs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/panic.h"
#include "quom-common/mergeable.h"
#include "quom-delta/delta_rope_builder.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

using TextBuilder = delta::DeltaRopeBuilder<TextDeltaValue, delta::TextMeta>;
using ListChunk = delta::ListDeltaValue<ValueOrHandler>;
using ListBuilder = delta::DeltaRopeBuilder<ListChunk, delta::ListDeltaMeta>;

// The ops of one container in change order, handed out atom by atom.
class OpQueue {
 public:
  explicit OpQueue(std::vector<Op> ops) : ops_(std::move(ops)) {}

  bool empty() const { return next_ == ops_.size(); }

  // The ops covering the next `hint.atom_len()` atoms; an op longer than what is still needed is
  // cut, its rest staying at the front.
  std::vector<Op> take(const EventHint& hint) {
    std::vector<Op> taken;
    uint64_t need = hint.atom_len();
    while (need > 0) {
      if (empty()) {
        QUOM_PANIC(std::string(delta::kUnreachable) +
                   ": Op/hint length mismatch: " + debug_string(hint));
      }
      Op& op = ops_[next_];
      const size_t len = op.atom_len();
      if (len <= need) {
        need -= len;
        taken.push_back(std::move(op));
        ++next_;
      } else {
        taken.push_back(op.slice(0, need));
        op = op.slice(need, len);
        need = 0;
      }
    }
    return taken;
  }

 private:
  std::vector<Op> ops_;
  size_t next_ = 0;
};

const InnerListOp& list_op(const Op& op) {
  const InnerListOp* list = op.content.as_list();
  if (list == nullptr) QUOM_PANIC(delta::kUnreachable);
  return *list;
}

// The rope a builder chain assembled.
template <class V, class A>
delta::DeltaRope<V, A> built(delta::DeltaRopeBuilder<V, A>& builder) {
  return std::move(builder).build();
}

delta::TextMeta text_attrs(const StyleMeta& styles) {
  return delta::TextMeta{styles.to_option_map().value_or(QuomMap())};
}

// Turns the hints of one container into its diffs.
class ContainerDiffs {
 public:
  ContainerDiffs(ContainerIdx idx, const Change& change, const std::shared_ptr<QuomDocInner>& doc,
                 std::vector<InternalContainerDiff>& out)
      : idx_(idx), change_(change), doc_(doc), out_(out) {}

  void add(const EventHint& hint, const std::vector<Op>& ops) {
    std::visit(Overloaded{
                   [&](const EventHint::Mark& h) { mark(h, ops); },
                   [&](const EventHint::InsertText& h) { insert_text(h, ops); },
                   [&](const EventHint::DeleteText& h) {
                     emit(built(TextBuilder().retain(first_pos(h.span)).del(h.span.len())));
                   },
                   [&](const EventHint::InsertList& h) { insert_list(h, ops); },
                   [&](const EventHint::SetList& h) {
                     emit(built(ListBuilder().retain(h.index).del(1).insert(chunk(h.value))));
                   },
                   [&](const EventHint::Move& h) {
                     ListDiff moved = built(ListBuilder().retain(h.from).del(1));
                     // Marked as a move, as the import's event of the same op is.
                     moved.compose(built(ListBuilder().retain(h.to).insert(
                         chunk(h.value), delta::ListDeltaMeta{.from_move = true})));
                     emit(std::move(moved));
                   },
                   [&](const EventHint::DeleteList& h) {
                     emit(built(ListBuilder().retain(first_pos(h.span)).del(h.span.len())));
                   },
                   [&](const EventHint::Map& h) { map(h.key, h.value, ops.front()); },
                   [&](const EventHint::Tree& h) {
                     emit(TreeDiff{std::vector<TreeDiffItem>(h.diff.begin(), h.diff.end())});
                   },
                   [](const EventHint::MarkEnd&) {},
                   [&](const EventHint::MapRun&) {
                     for (const Op& op : ops) {
                       const MapSet* set = op.content.as_map();
                       if (set == nullptr) QUOM_PANIC(delta::kUnreachable);
                       map(set->key, set->value, op);
                     }
                   },
               },
               hint.variant);
  }

 private:
  static size_t first_pos(const DeleteSpan& span) {
    return static_cast<size_t>(span.first_deleted_pos());
  }

  // The Lamport time of the op's first atom.
  Lamport lamport_of(const Op& op) const {
    return change_.lamport + static_cast<Lamport>(int64_t{op.counter} - change_.id.counter);
  }

  ValueOrHandler entry(QuomValue value) const {
    return ValueOrHandler::from_value(std::move(value), doc_);
  }
  ListChunk chunk(const QuomValue& value) const { return ListChunk({entry(value)}); }

  // The diff is placed into the pushed entry: g++ 12 takes a moved temporary DiffVariant of a
  // tree diff for uninitialised once a batch of this folder's files inlines it.
  void emit(Diff diff) {
    out_.push_back(InternalContainerDiff{idx_, false, {}, DiffMode::kLinear, std::nullopt});
    out_.back().diff.variant.emplace<Diff>(std::move(diff));
  }

  void mark(const EventHint::Mark& h, const std::vector<Op>& ops) {
    StyleMeta style;
    style.map.emplace(h.style.key,
                      StyleMetaItem{lamport_of(ops.front()), change_.id.peer, h.style.value});
    emit(built(TextBuilder().retain(h.start).retain(h.end - h.start, text_attrs(style))));
  }

  void insert_text(const EventHint::InsertText& h, const std::vector<Op>& ops) {
    const delta::TextMeta attrs = text_attrs(h.styles);
    TextBuilder diff;
    diff.retain(h.pos);
    for (const Op& op : ops) {
      const auto* text = list_op(op).get_if<InnerListOp::InsertText>();
      if (text == nullptr) QUOM_PANIC(delta::kUnreachable);
      diff.insert(TextDeltaValue(StringSlice(text->slice), text->unicode_len), attrs);
    }
    emit(std::move(diff).build());
  }

  void insert_list(const EventHint::InsertList& h, const std::vector<Op>& ops) {
    uint64_t pos = h.pos;
    for (const Op& op : ops) {
      const auto* insert = list_op(op).get_if<InnerListOp::Insert>();
      if (insert == nullptr) QUOM_PANIC(delta::kUnreachable);
      std::vector<ValueOrHandler> values;
      values.reserve(insert->slice.values().size());
      for (const QuomValue& v : insert->slice.values()) values.push_back(entry(v));
      ListBuilder diff;
      diff.retain(pos);
      for (ListChunk& group : ListChunk::from_many(values)) diff.insert(std::move(group));
      emit(std::move(diff).build());
      pos += op.atom_len();
    }
  }

  // One written key: `value` set at `op`, or the key deleted there when none.
  void map(const InternalString& key, const std::optional<QuomValue>& value, const Op& op) {
    std::optional<ValueOrHandler> entry_value;
    if (value) {
      const std::optional<ContainerID> map_id = doc_->arena.idx_to_id(idx_);
      QUOM_CHECK(map_id.has_value());
      entry_value = entry(translate_mergeable_marker_value(*map_id, key.str(), *value));
    }
    MapDiff diff;
    diff.updated.emplace(key, ResolvedMapValue<ValueOrHandler>{
                                  std::move(entry_value), IdLp{change_.id.peer, lamport_of(op)}});
    emit(std::move(diff));
  }

  ContainerIdx idx_;
  const Change& change_;
  const std::shared_ptr<QuomDocInner>& doc_;
  std::vector<InternalContainerDiff>& out_;
};

}  // namespace

std::vector<InternalContainerDiff> hints_to_diffs(const Change& change, const EventHints& hints,
                                                  const std::shared_ptr<QuomDocInner>& doc) {
  std::unordered_map<ContainerIdx, std::vector<Op>> ops;
  for (const Op& op : change.ops) {
    if (hints.contains(op.container)) ops[op.container].push_back(op);
  }
  std::vector<ContainerIdx> order;
  order.reserve(hints.size());
  for (const auto& [idx, list] : hints) order.push_back(idx);
  std::sort(order.begin(), order.end(),
            [](ContainerIdx a, ContainerIdx b) { return a.to_index() < b.to_index(); });

  std::vector<InternalContainerDiff> out;
  for (ContainerIdx idx : order) {
    auto found = ops.find(idx);
    if (found == ops.end()) continue;
    const std::vector<EventHint>& list = hints.at(idx);
    if (list.empty()) QUOM_PANIC(std::string(delta::kUnreachable) + ": Missing hint for op");
    OpQueue queue(std::move(found->second));
    ContainerDiffs diffs(idx, change, doc, out);
    for (const EventHint& hint : list) diffs.add(hint, queue.take(hint));
  }
  return out;
}

}  // namespace quom
