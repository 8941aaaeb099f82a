// The walk along a remap table of an undo (old id -> the id that replaced it), shared by the
// container, tree-node and movable-list element tables.
//
//   auto [id, followed] = follow_remap_chain(remap, old_id);
#pragma once

#include <cstddef>
#include <utility>

namespace quom {

// `id` followed through `table` to the end of its chain, and whether any entry was followed. The
// tables never hold a cycle; the walk is still bounded by their size, so that a broken table
// cannot hang a revert.
template <class Table>
std::pair<typename Table::key_type, bool> follow_remap_chain(const Table& table,
                                                             typename Table::key_type id) {
  bool followed = false;
  for (size_t steps = 0; steps < table.size(); ++steps) {
    auto next = table.find(id);
    if (next == table.end()) break;
    id = next->second;
    followed = true;
  }
  return {std::move(id), followed};
}

}  // namespace quom
