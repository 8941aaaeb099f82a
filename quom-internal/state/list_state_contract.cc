// The container-state operations of ListState; the element operations are in list_state.cc.
#include <utility>

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-delta/delta_rope_builder.h"
#include "quom-internal/state/list_diff_chunks.h"
#include "quom-internal/state/list_state.h"

namespace quom {

namespace {

std::span<const QuomValue> values_of(const SliceWithId& slice) {
  if (const QuomValue* one = std::get_if<QuomValue>(&slice.values)) return {one, 1};
  return std::get<ValueSlice>(slice.values).values();
}

const ListRawDelta& list_delta(const InternalDiff& diff) {
  const ListRawDelta* delta = diff.get_if<ListRawDelta>();
  if (delta == nullptr) QUOM_PANIC("a list state cannot apply " + debug_string(diff));
  return *delta;
}

// Calls retain(n), insert(values, first id) and del(n) for the items of `delta` in order.
template <class Retain, class Insert, class Delete>
void walk(const ListRawDelta& delta, Retain&& retain, Insert&& insert, Delete&& del) {
  for (const ListRawDelta::Item& item : delta.vec()) {
    if (const auto* r = item.as_retain()) {
      retain(r->retain);
    } else if (const auto* i = item.as_insert()) {
      insert(values_of(i->insert), i->insert.id);
    } else {
      del(item.as_delete()->delete_len);
    }
  }
}

}  // namespace

Result<void, QuomError> ListState::apply_diff(InternalDiff diff, const ApplyContext&) {
  size_t cursor = 0;
  walk(
      list_delta(diff), [&](size_t n) { cursor += n; },
      [&](std::span<const QuomValue> values, IdFull id) {
        insert_batch(cursor, values, id);
        cursor += values.size();
      },
      [&](size_t n) { delete_range(cursor, cursor + n); });
  return {};
}

Result<void, QuomError> ListState::validate_diff(const InternalDiff& diff) const {
  size_t cursor = 0;
  size_t length = len();
  for (const ListRawDelta::Item& item : list_delta(diff).vec()) {
    if (const auto* r = item.as_retain()) {
      cursor += r->retain;
      if (length < cursor) {
        return err(internal_error(
            fmt::format("list diff retains {} items but state only has {}", cursor, length)));
      }
    } else if (const auto* i = item.as_insert()) {
      if (length < cursor) {
        return err(internal_error(
            fmt::format("list diff inserts at {} but state only has {}", cursor, length)));
      }
      cursor += i->insert.len();
      length += i->insert.len();
    } else {
      const size_t n = item.as_delete()->delete_len;
      if (length < cursor + n) {
        return err(internal_error(
            fmt::format("list diff deletes {} at {} but state only has {}", n, cursor, length)));
      }
      length -= n;
    }
  }
  return {};
}

Result<void, QuomError> ListState::apply_local_op(const RawOp& raw, const Op&) {
  const auto* list = std::get_if<RawListOp>(&raw.content.variant);
  if (list == nullptr) QUOM_PANIC("a list state takes only list ops");
  if (const auto* insert = std::get_if<RawListOp::Insert>(&list->variant)) {
    const QuomList* values = std::get_if<QuomList>(&insert->content);
    if (values == nullptr) QUOM_PANIC("a list state cannot insert text");
    insert_batch(insert->pos, *values, IdFull{raw.id.peer, raw.lamport, raw.id.counter});
    return {};
  }
  if (const auto* del = std::get_if<DeleteSpanWithId>(&list->variant)) {
    const int64_t start = del->span.first_deleted_pos();
    if (start < 0) QUOM_PANIC(fmt::format("a list delete starts at {}", start));
    const auto first = static_cast<size_t>(start);
    delete_range(first, first + del->span.len());
    return {};
  }
  QUOM_PANIC("a list state takes only inserts and deletes");
}

std::optional<Index> ListState::get_child_index(const ContainerID& id) const {
  if (std::optional<size_t> pos = get_child_container_index(id)) return Index(*pos);
  return std::nullopt;
}

std::vector<ContainerID> ListState::get_child_containers() const {
  std::vector<ContainerID> out;
  for (const Elem& elem : entries_) {
    if (const ContainerID* child = elem.v.get_if<ContainerID>()) out.push_back(*child);
  }
  return out;
}

Diff ListState::apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx) {
  const std::shared_ptr<QuomDocInner> doc = upgrade_doc(ctx.doc);
  delta::DeltaRopeBuilder<ListDiffChunk, delta::ListDeltaMeta> out;
  size_t cursor = 0;
  walk(
      list_delta(diff),
      [&](size_t n) {
        out.retain(n);
        cursor += n;
      },
      [&](std::span<const QuomValue> values, IdFull id) {
        for_each_converted_chunk(values, doc,
                                 [&](ListDiffChunk chunk) { out.insert(std::move(chunk)); });
        insert_batch(cursor, values, id);
        cursor += values.size();
      },
      [&](size_t n) {
        delete_range(cursor, cursor + n);
        out.del(n);
      });
  return std::move(out).build();
}

Diff ListState::to_diff(const std::weak_ptr<QuomDocInner>& weak) const {
  return converted_inserts(to_vec(), upgrade_doc(weak));
}

}  // namespace quom
