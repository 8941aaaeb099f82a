#include "quom-internal/container/richtext/tracker/crdt_rope.h"

#include "quom-internal/utils/overloaded.h"

namespace quom::richtext {

std::ostream& operator<<(std::ostream& os, TrackerFailure failure) {
  switch (failure) {
    case TrackerFailure::kPosBeyondText:
      return os << "PosBeyondText";
    case TrackerFailure::kDeleteBeyondText:
      return os << "DeleteBeyondText";
    case TrackerFailure::kMoveSourceNotFound:
      return os << "MoveSourceNotFound";
  }
  return os << "TrackerFailure(" << static_cast<int>(failure) << ")";
}

std::ostream& operator<<(std::ostream& os, const CrdtRopeTrait::Cache& cache) {
  return os << "Cache { len: " << cache.len << ", changed_num: " << cache.changed_num << " }";
}

std::ostream& operator<<(std::ostream& os, const CrdtRopeDelta& delta) {
  std::visit(Overloaded{
                 [&](const CrdtRopeDelta::Retain& r) { os << "Retain(" << r.len << ")"; },
                 [&](const CrdtRopeDelta::Insert& i) {
                   os << "Insert { chunk: " << i.chunk << ", id: " << i.id << ", lamport: ";
                   if (i.lamport) {
                     os << "Some(" << *i.lamport << ")";
                   } else {
                     os << "None";
                   }
                   os << " }";
                 },
                 [&](const CrdtRopeDelta::Delete& d) { os << "Delete(" << d.len << ")"; },
             },
             delta.value);
  return os;
}

std::strong_ordering CrdtRope::cmp_pos(std::optional<LeafHandle> a,
                                       std::optional<LeafHandle> b) const {
  if (a && b) return tree_.cmp_order(*a, *b);
  // An absent leaf is the document end, after every leaf.
  return b.has_value() <=> a.has_value();
}

CrdtRopeDiff CrdtRope::get_diff() const {
  CrdtRopeDiff diff;
  struct Visitor {
    std::vector<CrdtRopeDiff::Changed>& out;
    size_t pos = 0;

    bool enter(const Cache& c) {
      if (c.changed_num > 0) return true;
      pos += static_cast<size_t>(c.len);
      return false;
    }
    void leaf(LeafHandle, const FugueSpan& s) {
      if (s.diff_status) out.push_back({pos, &s});
      pos += s.active_len();
    }
  };
  diff.changed_.reserve(static_cast<size_t>(tree_.root_cache().changed_num));
  tree_.walk(Visitor{diff.changed_});
  return diff;
}

std::optional<CrdtRopeDelta> CrdtRopeDiff::next() {
  if (held_) return std::exchange(held_, std::nullopt);
  while (index_ < changed_.size()) {
    const Changed c = changed_[index_++];
    const bool was = c.span->status.is_activated();
    const bool now = c.span->diff_status->is_activated();
    if (was == now) continue;
    const FugueSpan& s = *c.span;
    const auto make_step = [&]() -> CrdtRopeDelta {
      if (was) return {CrdtRopeDelta::Delete{s.len()}};
      if (!s.real_id.has_value()) QUOM_PANIC("an inserted span of the diff has no real id");
      std::optional<Lamport> lamport;
      if (s.id.peer != kUnknownPeer) lamport = s.id.lamport;
      return {CrdtRopeDelta::Insert{s.content, s.real_id.value().to_id(), lamport}};
    };
    CrdtRopeDelta step = make_step();
    const size_t before = last_;
    last_ = was ? c.pos + s.len() : c.pos;
    if (c.pos > before) {
      held_ = std::move(step);
      return CrdtRopeDelta{CrdtRopeDelta::Retain{c.pos - before}};
    }
    return step;
  }
  return std::nullopt;
}

}  // namespace quom::richtext
