// Builders of ops and changes shared by the changes-block and change-store tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"

namespace quom::testing {

inline Op list_insert(ContainerIdx list, Counter counter, size_t n, size_t pos = 0) {
  QuomList values(n);
  for (size_t i = 0; i < n; ++i) values[i] = QuomValue(static_cast<int64_t>(counter + i));
  return Op{counter, list, InnerListOp::Insert{ValueSlice::from_values(std::move(values)), pos}};
}

inline Op list_delete(ContainerIdx list, Counter counter, int64_t pos, int64_t len) {
  return Op{counter, list, DeleteSpanWithId{ID{99, 0}, DeleteSpan{pos, len}}};
}

inline Op map_set(ContainerIdx map, Counter counter, std::string key = "k") {
  return Op{counter, map, MapSet{InternalString(key), QuomValue(int64_t{counter})}};
}

// A text insert of `text` (ASCII) at `pos`, its bytes stored in `arena`.
inline Op text_insert(const SharedArena& arena, ContainerIdx text, Counter counter,
                      std::string_view s, uint32_t pos) {
  StrArena::Allocated a = arena.alloc_str_with_slice(s);
  return Op{counter, text, InnerListOp::InsertText{a.slice, static_cast<uint32_t>(s.size()), pos}};
}

inline Change make_change(ID id, Lamport lamport, std::vector<Op> ops, Frontiers deps = {},
                          int64_t timestamp = 100,
                          std::shared_ptr<const std::string> msg = nullptr) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = std::move(deps);
  c.timestamp = timestamp;
  c.commit_msg = std::move(msg);
  for (Op& op : ops) c.ops.push(std::move(op));
  return c;
}

}  // namespace quom::testing
