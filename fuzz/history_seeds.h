// Small histories built with the op log itself, for the seeds of the targets that read op-log
// sections and imported changes.
#pragma once

#include <vector>

#include "base/byte_writer.h"
#include "quom-internal/oplog/change_store/block_encode.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/oplog/tests/oplog_test_util.h"

namespace quom::fuzz {

// Four peers editing a map, a list and a movable list, concurrently and then merged:
// A0..2, B0..1 and X0 from nothing, A3..4 after both, C0..2 after A4, X1 moving X0's element.
inline std::vector<Change> sample_changes(const SharedArena& arena) {
  using oplog_test::change_with_ops;
  const ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ContainerIdx list =
      arena.register_container(ContainerID::new_root("l", ContainerType::List));
  const ContainerIdx mlist =
      arena.register_container(ContainerID::new_root("ml", ContainerType::MovableList));
  return {
      oplog_test::map_change({1, 0}, 0, {}, 3, map),
      oplog_test::list_change({2, 0}, 0, {}, 2, list),
      oplog_test::list_change({7, 0}, 0, {}, 1, mlist),
      oplog_test::map_change({1, 3}, 3, {{1, 2}, {2, 1}}, 2, map),
      oplog_test::map_change({3, 0}, 5, {{1, 4}}, 3, map),
      change_with_ops({7, 1}, 1, {{7, 0}}, {Op{1, mlist, InnerListOp::Move{0, IdLp{7, 0}, 0}}}),
  };
}

// An op log holding sample_changes.
inline void fill_sample_history(OpLog& oplog) {
  for (Change& c : sample_changes(oplog.arena())) oplog.insert_new_change(std::move(c), false);
}

// Each change as a block of its own, each block a byte string, in the given order of changes.
inline Bytes blocks_of(const std::vector<Change>& changes, const SharedArena& arena,
                       const std::vector<size_t>& order) {
  ByteWriter w;
  for (size_t i : order) w.byte_string(encode_block(std::span(&changes[i], 1), arena));
  return w.take();
}

}  // namespace quom::fuzz
