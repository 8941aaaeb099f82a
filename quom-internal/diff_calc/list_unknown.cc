#include "quom-internal/diff_calc/list_unknown.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "quom-internal/container/richtext/fugue_span.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {
namespace {

QuomError corrupt() {
  return QuomError::DecodeDataCorruptionError{};
}

}  // namespace

ListUnknownContent::ListUnknownContent(ContainerIdx idx, const OpLog& oplog,
                                       const OnChildContainer& on_child)
    : idx_(idx), oplog_(oplog), on_child_(on_child) {}

Result<void, QuomError> ListUnknownContent::handle_unknown(PeerID peer, Counter counter,
                                                           uint32_t len, ListRawDelta& delta) {
  if (peer == richtext::kUnknownPeer) return err(corrupt());
  if (len == 0) return {};
  const int64_t end64 = int64_t{counter} + len;
  if (counter < 0 || end64 > int64_t{std::numeric_limits<Counter>::max()}) return err(corrupt());
  const auto end = static_cast<Counter>(end64);
  const Counter shallow = oplog_.dag().shallow_root_vv().get(peer).value_or(0);
  if (counter < shallow) {
    QUOM_TRY(from_shallow_root(peer, counter, std::min(end, shallow), delta));
  }
  const Counter above = std::max(counter, shallow);
  if (above < end) QUOM_TRY(from_history(peer, above, end, delta));
  return {};
}

Result<void, QuomError> ListUnknownContent::from_shallow_root(PeerID peer, Counter start,
                                                              Counter end, ListRawDelta& delta) {
  if (!shallow_) {
    auto cache = oplog_.history_cache().lock();
    const SharedShallowRootStore& root = cache->shallow_root_state();
    // Elements older than the root and no state to read them from: leaving them out would put
    // every later position of the delta on the wrong element.
    if (!root) return err(corrupt());
    auto store = root->lock();
    std::optional<Result<ShallowContainerState, QuomError>> decoded = store->decode_state(idx_);
    if (!decoded) return err(corrupt());
    if (!decoded->ok()) return err(std::move(*decoded).error());
    shallow_ = std::move(*decoded).value();
  }
  std::vector<SliceWithId> found =
      ContainerHistoryCache::find_list_chunks_in(*shallow_, IdSpan{peer, CounterSpan{start, end}});
  if (found.size() != static_cast<size_t>(end - start)) return err(corrupt());
  for (SliceWithId& slice : found) push(std::move(slice), delta);
  return {};
}

Result<void, QuomError> ListUnknownContent::from_history(PeerID peer, Counter start, Counter end,
                                                         ListRawDelta& delta) {
  const std::vector<BlockChangeRange> ranges = QUOM_TRY(
      oplog_.change_store().iter_blocks_inner(IdSpan{peer, CounterSpan{start, end}}, true));
  int64_t found = 0;
  for (const BlockChangeRef& change : ChangeStore::iter_changes(ranges)) {
    if (change->id.peer != peer) continue;
    for (const Op& op : change->ops) {
      const Counter lo = std::max(op.counter, start);
      const auto hi = static_cast<Counter>(std::min<int64_t>(op.ctr_end(), end));
      if (lo >= hi) continue;
      const InnerListOp* list = op.content.as_list();
      if (op.container != idx_ || list == nullptr) return err(corrupt());
      const IdFull id{peer,
                      change->lamport + static_cast<Lamport>(int64_t{lo} - change->id.counter), lo};
      if (const auto* insert = list->get_if<InnerListOp::Insert>()) {
        const auto from = static_cast<size_t>(lo - op.counter);
        const auto to = static_cast<size_t>(hi - op.counter);
        push(SliceWithId{insert->slice.slice(from, to), std::nullopt, id}, delta);
        found += hi - lo;
      } else if (const auto* move = list->get_if<InnerListOp::Move>()) {
        const std::optional<CompactIdLp> elem =
            CompactIdLp::try_new(move->elem_id.peer, move->elem_id.lamport);
        if (!elem) return err(corrupt());
        push(SliceWithId{QuomValue(), elem, id}, delta);
        found += 1;
      }
    }
  }
  if (found != int64_t{end} - start) return err(corrupt());
  return {};
}

void ListUnknownContent::push(SliceWithId slice, ListRawDelta& delta) {
  auto report = [&](const QuomValue& v) {
    if (const ContainerID* child = v.get_if<ContainerID>()) on_child_(*child);
  };
  if (const auto* one = std::get_if<QuomValue>(&slice.values)) {
    report(*one);
  } else {
    for (const QuomValue& v : std::get<ValueSlice>(slice.values).values()) report(v);
  }
  delta.push(ListRawDelta::Item::Insert{std::move(slice)});
}

}  // namespace quom
