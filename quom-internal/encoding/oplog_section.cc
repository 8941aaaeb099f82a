#include "quom-internal/encoding/oplog_section.h"

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "quom-internal/arena/op_convert.h"
#include "quom-internal/arena/op_to_raw.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/oplog/change_store/change_store.h"
#include "quom-internal/parent/parent.h"

namespace quom {

Result<SectionChanges, QuomError> decode_oplog_section(const OpLog& oplog, BytesView section) {
  SectionChanges out{SharedArena(), {}};
  // Merge interval 0: the store only holds what it is given and is never written to.
  ChangeStore store = ChangeStore::new_mem(out.arena, std::make_shared<std::atomic<int64_t>>(0));
  QUOM_TRY(store.import_all(section));

  std::vector<std::pair<ID, kv::SharedBytes>> blocks;
  {
    auto kv = store.external_kv().lock();
    auto scan = (*kv)->scan(kv::Bound::unbounded(), kv::Bound::unbounded());
    while (std::optional<kv::KvEntry> entry = scan->next()) {
      if (std::optional<ID> id = id_of_block_key(entry->key)) {
        blocks.emplace_back(*id, std::move(entry->value));
      }
    }
  }
  for (const auto& [id, bytes] : blocks) {
    if (oplog.change_store().contains_encoded_block(id, bytes.view())) continue;
    ChangesBlockBytes block(std::make_shared<const Bytes>(bytes.to_bytes()));
    std::vector<Change> parsed = QUOM_TRY(block.parse(out.arena));
    for (Change& c : parsed) out.changes.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<Change>, QuomError> reexpress_changes(std::vector<Change> changes,
                                                         const SharedArena& from,
                                                         const SharedArena& to) {
  std::unordered_map<ContainerIdx, ContainerIdx> containers;
  auto container_in_to = [&](ContainerIdx idx) -> Result<ContainerIdx, QuomError> {
    if (auto it = containers.find(idx); it != containers.end()) return it->second;
    std::optional<ContainerID> id = from.idx_to_id(idx);
    if (!id) return err(internal_error("an op's container is missing from its own arena"));
    const ContainerIdx registered = QUOM_TRY(to.try_register_container(*id));
    containers.emplace(idx, registered);
    return registered;
  };

  std::vector<Change> out;
  out.reserve(changes.size());
  for (Change& change : changes) {
    Change moved;
    moved.id = change.id;
    moved.lamport = change.lamport;
    moved.deps = std::move(change.deps);
    moved.timestamp = change.timestamp;
    moved.commit_msg = std::move(change.commit_msg);
    for (const Op& op : change.ops) {
      const ContainerIdx container = QUOM_TRY(container_in_to(op.container));
      Op stored = inner_convert_op(to, raw_op_content(op.content), op.counter, container);
      QUOM_TRY(parent::register_container_and_parent_link(to, stored));
      moved.ops.push(std::move(stored));
    }
    out.push_back(std::move(moved));
  }
  return out;
}

}  // namespace quom
