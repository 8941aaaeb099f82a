#include "quom-internal/history_cache/movable_list_history_cache.h"

#include <memory>
#include <utility>

#include "base/panic.h"

namespace quom {
namespace {

[[noreturn]] void unwrap_none() {
  QUOM_PANIC("called `Option::unwrap()` on a `None` value");
}
[[noreturn]] void movable_unreachable() {
  QUOM_PANIC("internal error: entered unreachable code");
}

// The op's lamport, from the change that holds its counter.
Lamport lamport_in(const Change& change, Counter counter) {
  return change.lamport + static_cast<Lamport>(int64_t{counter} - change.id.counter);
}

// The id of the element's insert, when the version holds it.
std::optional<ID> visible_insert(const IdLp& element, const VersionVector& vv,
                                 const HistoryChangeSource& changes) {
  std::optional<ID> id = idlp_to_id(changes, element);
  if (!id) unwrap_none();
  if (!vv.includes_id(*id)) return std::nullopt;
  return id;
}

// Probes bounding the element's entries with op lamport <= bound.
template <class Entry>
std::pair<Entry, Entry> element_range(const IdLp& element, Lamport bound) {
  Entry first{};
  first.element = element;
  first.op = IdLp{0, 0};
  Entry last{};
  last.element = element;
  last.op = IdLp{std::numeric_limits<PeerID>::max(), bound};
  return {std::move(first), std::move(last)};
}

}  // namespace

void MovableListHistoryCache::insert(const RichOp& rich) {
  const Op& op = rich.raw_op();
  const InnerListOp* list = op.content.as_list();
  if (list == nullptr) movable_unreachable();
  Counter counter = static_cast<Counter>(op.counter + rich.start());
  IdLp by{rich.peer(), static_cast<Lamport>(rich.lamport() + rich.start())};
  if (const auto* move = list->get_if<InnerListOp::Move>()) {
    moves_.insert(MovableListInnerDeltaEntry{move->elem_id, by, counter});
  } else if (const auto* set = list->get_if<InnerListOp::Set>()) {
    sets_.insert(MovableListSetDeltaEntry{set->elem_id, by, HistoryEntryFromOp{counter}});
  }
}

void MovableListHistoryCache::record_shallow_root_element(const IdLp& element, const IdFull& pos_op,
                                                          const QuomValue& value) {
  sets_.insert(MovableListSetDeltaEntry{element, pos_op.idlp(),
                                        HistoryEntryFromShallowRoot<QuomValue>{value}});
  moves_.insert(MovableListInnerDeltaEntry{element, pos_op.idlp(), pos_op.counter});
}

std::optional<MovableListValueAt> MovableListHistoryCache::last_value(
    const IdLp& element, const VersionVector& vv, Lamport bound,
    const HistoryChangeSource& changes) const {
  auto [first, last] = element_range<MovableListSetDeltaEntry>(element, bound);
  auto begin = sets_.lower_bound(first);
  for (auto it = sets_.upper_bound(last); it != begin;) {
    --it;
    if (const auto* root = std::get_if<HistoryEntryFromShallowRoot<QuomValue>>(&it->source)) {
      return MovableListValueAt{root->value, it->op};
    }
    Counter counter = std::get<HistoryEntryFromOp>(it->source).counter;
    if (!vv.includes_id(ID{it->op.peer, counter})) continue;
    auto [change, op] = fetch_stored_op(changes, ID{it->op.peer, counter});
    const InnerListOp* list = op->content.as_list();
    const auto* set = list ? list->get_if<InnerListOp::Set>() : nullptr;
    if (set == nullptr) movable_unreachable();
    return MovableListValueAt{set->value, IdLp{it->op.peer, lamport_in(*change, counter)}};
  }
  std::optional<ID> id = visible_insert(element, vv, changes);
  if (!id) return std::nullopt;
  auto [change, op] = fetch_stored_op(changes, *id);
  const InnerListOp* list = op->content.as_list();
  const auto* insert = list ? list->get_if<InnerListOp::Insert>() : nullptr;
  if (insert == nullptr) movable_unreachable();
  return MovableListValueAt{insert->slice.values()[id->counter - op->counter], element};
}

std::optional<IdFull> MovableListHistoryCache::last_pos(const IdLp& element,
                                                        const VersionVector& vv, Lamport bound,
                                                        const HistoryChangeSource& changes) const {
  auto [first, last] = element_range<MovableListInnerDeltaEntry>(element, bound);
  auto begin = moves_.lower_bound(first);
  for (auto it = moves_.upper_bound(last); it != begin;) {
    --it;
    ID id{it->op.peer, it->counter};
    if (!vv.includes_id(id)) continue;
    std::optional<StoredChange> change = changes.get_change(id);
    Lamport lamport = change ? lamport_in(**change, it->counter) : it->op.lamport;
    return IdFull{it->op.peer, lamport, it->counter};
  }
  std::optional<ID> id = visible_insert(element, vv, changes);
  if (!id) return std::nullopt;
  return IdFull{element.peer, element.lamport, id->counter};
}

}  // namespace quom
