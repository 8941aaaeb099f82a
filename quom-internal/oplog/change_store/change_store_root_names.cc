// The root container names that a change store's history touches.
#include <algorithm>

#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/oplog/change_store/block_key.h"
#include "quom-internal/oplog/change_store/change_store.h"

namespace quom {

bool record_root_name(std::set<InternalString>& names, uint64_t& total, const ContainerID& id) {
  const ContainerID::Root* root = id.as_root();
  if (root == nullptr || id.is_mergeable() || names.contains(root->name)) return true;
  const uint64_t len = root->name.str().size();
  if (total + len < total || total + len > kMaxRootNameBytes) return false;
  names.insert(root->name);
  total += len;
  return true;
}

void ChangeStore::record_root_names(const Change& change) const {
  auto state = root_history_names_->lock();
  auto* known = std::get_if<RootHistoryNamesState::Known>(&state->variant);
  if (known == nullptr) return;
  for (const Op& op : change.ops) {
    std::optional<ContainerID> id = arena_.idx_to_id(op.container);
    if (!id || !record_root_name(known->names, known->total_name_bytes, *id)) {
      state->variant = RootHistoryNamesState::Unavailable{};
      return;
    }
  }
}

bool ChangeStore::old_history_may_touch_root_names(const std::set<InternalString>& names) const {
  if (names.empty()) return false;
  auto state = root_history_names_->lock();
  if (std::holds_alternative<RootHistoryNamesState::NotScanned>(state->variant)) {
    RootHistoryNamesState::Known known;
    auto record = [&](const ContainerID& id) {
      return record_root_name(known.names, known.total_name_bytes, id);
    };
    auto record_header = [&](BytesView bytes, std::shared_ptr<ChangesBlockHeader> header) {
      auto decoded = decode_cids(bytes, std::move(header));
      if (!decoded.ok()) return false;
      return std::all_of((*decoded)->cids.get()->begin(), (*decoded)->cids.get()->end(), record);
    };
    bool ok = true;
    {
      auto kv = external_kv_->lock();
      auto scan = (*kv)->scan(kv::Bound::unbounded(), kv::Bound::unbounded());
      while (ok) {
        std::optional<kv::KvEntry> e = scan->next();
        if (!e) break;
        if (e->key.size() == kBlockKeyLen) ok = record_header(e->value.view(), nullptr);
      }
    }
    if (ok) {
      auto inner = inner_->lock();
      for (const auto& [key, block] : inner->blocks) {
        if (const std::vector<Change>* changes = block->content.changes()) {
          for (const Change& c : *changes) {
            for (const Op& op : c.ops) {
              std::optional<ContainerID> id = arena_.idx_to_id(op.container);
              ok = ok && id && record(*id);
            }
          }
        } else {
          const ChangesBlockBytes& bytes = *block->content.bytes();
          std::shared_ptr<ChangesBlockHeader> header = bytes.header();
          ok = record_header(*bytes.bytes(),
                             header ? std::make_shared<ChangesBlockHeader>(*header) : nullptr);
        }
        if (!ok) break;
      }
    }
    if (ok) {
      state->variant = std::move(known);
    } else {
      state->variant = RootHistoryNamesState::Unavailable{};
    }
  }
  if (const auto* known = std::get_if<RootHistoryNamesState::Known>(&state->variant)) {
    return std::any_of(names.begin(), names.end(),
                       [&](const InternalString& n) { return known->names.contains(n); });
  }
  return true;
}

}  // namespace quom
