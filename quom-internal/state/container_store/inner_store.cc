#include "quom-internal/state/container_store/inner_store.h"

#include <string>
#include <utility>

#include "base/panic.h"
#include "quom-common/container_id.h"
#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/state/state.h"
#include "quom-kv-store/format.h"

namespace quom {

ContainerID registered_id(const SharedArena& arena, ContainerIdx idx) {
  std::optional<ContainerID> id = arena.get_container_id(idx);
  if (!id) QUOM_PANIC("InternalError: container " + debug_string(idx) + " is not registered");
  return std::move(*id);
}

ContainerWrapper wrapper_from_stored(kv::SharedBytes bytes) {
  auto w = ContainerWrapper::try_new_from_bytes(std::move(bytes));
  if (!w.ok()) QUOM_PANIC("a stored container entry does not decode: " + to_string(w.error()));
  return std::move(w).value();
}

namespace {

const RichtextContainerState* stored_text_state_of(const ContainerWrapper& w) {
  const State* state = w.state();
  return state == nullptr ? nullptr : state->as<RichtextContainerState>();
}

}  // namespace

InnerStore::InnerStore(SharedArena arena, Configure config)
    : arena_(std::move(arena)),
      kv_(std::make_shared<KvWrapper>(KvWrapper::new_mem())),
      config_(std::move(config)) {}

std::optional<kv::SharedBytes> InnerStore::stored_entry(ContainerIdx idx) const {
  return kv_->get(registered_id(arena_, idx).to_bytes());
}

ContainerWrapper* InnerStore::get_mut(ContainerIdx idx) {
  if (ContainerWrapper* w = resident(idx)) return w;
  std::optional<kv::SharedBytes> bytes = stored_entry(idx);
  if (!bytes) return nullptr;
  insert_entry(idx, wrapper_from_stored(std::move(*bytes)));
  return slots_[idx.to_index()].get();
}

std::optional<ContainerWrapper> InnerStore::insert_entry(ContainerIdx idx,
                                                         ContainerWrapper wrapper) {
  const uint32_t i = idx.to_index();
  if (i >= slots_.size()) slots_.resize(size_t{i} + 1);
  std::unique_ptr<ContainerWrapper>& slot = slots_[i];
  if (slot == nullptr) {
    slot = std::make_unique<ContainerWrapper>(std::move(wrapper));
    return std::nullopt;
  }
  // The index may still be in the cache's queue: keep it listed once.
  wrapper.set_queued(slot->queued());
  wrapper.set_recently_used(slot->recently_used());
  return std::exchange(*slot, std::move(wrapper));
}

bool InnerStore::cache_eligible(const ContainerWrapper& w) {
  return w.flushed() && w.decoded_value() != nullptr;
}

void InnerStore::track_value_cache(ContainerIdx idx) {
  ContainerWrapper* w = resident(idx);
  if (w == nullptr || !cache_eligible(*w)) return;
  if (!w->queued()) {
    w->set_queued(true);
    queue_.push_back(idx);
  }
  w->set_recently_used(true);
  trim_value_cache();
}

void InnerStore::remove_entry(ContainerIdx idx) {
  const size_t i = idx.to_index();
  if (i < slots_.size()) slots_[i].reset();
}

void InnerStore::trim_value_cache() {
  const uint64_t limit = config_.decoded_value_cache_limit->load(std::memory_order_relaxed);
  // Each turn either shortens the queue or clears a second-chance bit, so this ends.
  while (queue_.size() > limit) {
    const ContainerIdx idx = queue_.front();
    queue_.pop_front();
    ContainerWrapper* w = resident(idx);
    if (w == nullptr || !cache_eligible(*w)) continue;
    if (w->recently_used()) {
      w->set_recently_used(false);
      queue_.push_back(idx);
      continue;
    }
    slots_[idx.to_index()].reset();
    evicted_ = true;
  }
}

Result<void, QuomError> InnerStore::flush(size_t keep_texts_from) {
  std::vector<Bytes> removals;
  std::vector<std::pair<Bytes, kv::SharedBytes>> writes;
  Result<void, QuomError> refused{};
  StateDecodeContext check{arena_, config_, 0};
  check.check_only = true;
  {
    auto deleted_roots = config_.deleted_root_containers->lock();
    for (size_t i = 0; i < slots_.size(); ++i) {
      ContainerWrapper* w = slots_[i].get();
      if (w == nullptr || (w->flushed() && deleted_roots->empty())) continue;
      const ContainerIdx idx =
          ContainerIdx::from_index_and_type(static_cast<uint32_t>(i), w->kind());
      const ContainerID id = registered_id(arena_, idx);
      if (id.is_root() && deleted_roots->contains(id) && w->is_deleted_root_value_cleared()) {
        removals.push_back(id.to_bytes());
        w->set_flushed(true);
        continue;
      }
      if (w->flushed()) continue;
      if (const RichtextContainerState* text = stored_text_state_of(*w);
          text != nullptr && text->len_entity() >= keep_texts_from) {
        continue;
      }
      Bytes key = id.to_bytes();
      if (key.size() > kv::kMaxKeySize) {
        // Kept changed, so the store never drops what it could not write.
        if (refused.ok()) {
          refused = err(QuomError::ArgErr{"the key is longer than " +
                                          std::to_string(kv::kMaxKeySize) + " bytes"});
        }
        continue;
      }
      kv::SharedBytes bytes(w->encode());
      // Nothing is written that the loader would refuse: a state that a checkout over a damaged
      // history (ops that disagree with the loaded state) led astray stays changed and is reported,
      // rather than saved as a snapshot that does not load.
      if (Result<void, QuomError> readable = check_stored_entry(key, bytes, check);
          !readable.ok()) {
        if (refused.ok()) {
          refused =
              err(QuomError::DecodeError{"the state of " + debug_string(id) +
                                         " would not load again: " + to_string(readable.error())});
        }
        continue;
      }
      writes.emplace_back(std::move(key), std::move(bytes));
      w->set_flushed(true);
    }
  }
  for (const Bytes& key : removals) kv_->remove(key);
  auto written = kv_->insert_many(std::move(writes));
  if (!written.ok())
    QUOM_PANIC("InternalError: a checked key was refused: " + to_string(written.error()));
  return refused;
}

Result<std::optional<Frontiers>, QuomError> InnerStore::decode(kv::SharedBytes bytes,
                                                               const VersionVector* covered,
                                                               const TreeMoveLookup* tree_moves,
                                                               bool check) {
  if (!kv_->is_empty())
    QUOM_PANIC("InternalError: decode into a container store that is not empty");
  auto imported = kv_->import(std::move(bytes));
  if (!imported.ok()) return err(QuomError::DecodeError{std::move(imported).error()});
  std::optional<Frontiers> frontiers;
  if (std::optional<kv::SharedBytes> fr = kv_->remove(as_bytes(kFrontiersKey))) {
    frontiers = QUOM_TRY(Frontiers::decode(fr->view()));
  }
  if (check) QUOM_TRY(check_stored_entries(*kv_, arena_, config_, covered, tree_moves));
  start_from_stored();
  return frontiers;
}

void InnerStore::take_live_copy(KvWrapper kv) {
  if (!kv_->is_empty())
    QUOM_PANIC("InternalError: decode into a container store that is not empty");
  *kv_ = std::move(kv);
  start_from_stored();
}

void InnerStore::start_from_stored() {
  // Holds only the store, never the arena: the arena may call it under its own write lock.
  arena_.set_parent_resolver([kv = kv_](const ContainerID& id) -> std::optional<ContainerID> {
    std::optional<kv::SharedBytes> entry = kv->get(id.to_bytes());
    if (!entry) return std::nullopt;
    auto header = ContainerWrapper::decode_header(entry->view());
    if (!header.ok()) {
      QUOM_PANIC("a stored container entry does not decode: " + to_string(header.error()));
    }
    return std::move(header->parent);
  });
  slots_.clear();
  queue_.clear();
  evicted_ = false;
  load_level_ = LoadLevel::kNone;
}

void InnerStore::load_all() {
  if (load_level_ == LoadLevel::kAll && !evicted_) return;
  std::vector<kv::KvEntry> entries = kv_->scan_all_entries();
  std::vector<ContainerID> ids;
  ids.reserve(entries.size());
  for (const kv::KvEntry& e : entries) {
    auto id = ContainerID::try_from_bytes(e.key);
    if (!id.ok())
      QUOM_PANIC("InternalError: a stored key is no container id: " + to_string(id.error()));
    ids.push_back(std::move(id).value());
  }
  auto registered = arena_.try_register_containers(ids);
  if (!registered.ok()) QUOM_PANIC("InternalError: an arena holds at most 2^27 containers");
  for (size_t i = 0; i < entries.size(); ++i) {
    const ContainerIdx idx = (*registered)[i];
    if (resident(idx) == nullptr)
      insert_entry(idx, wrapper_from_stored(std::move(entries[i].value)));
  }
  load_level_ = LoadLevel::kAll;
  evicted_ = false;
}

std::vector<ContainerIdx> InnerStore::resident_containers() const {
  std::vector<ContainerIdx> out;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (const ContainerWrapper* w = slots_[i].get()) {
      out.push_back(ContainerIdx::from_index_and_type(static_cast<uint32_t>(i), w->kind()));
    }
  }
  return out;
}

}  // namespace quom
