// Reads of DocState for the container handles, and the two operations around a snapshot import:
// the test whether a snapshot may be decoded straight into the state, and the reset after one
// failed.
#include <string>
#include <utility>

#include "base/panic.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {

// A container stored nowhere, or a value that is no string, has no length.
size_t length_or_zero(const std::optional<std::optional<size_t>>& len) {
  return len && *len ? **len : 0;
}

}  // namespace

size_t DocState::get_list_len(ContainerIdx idx) {
  return store
      .read_stored(idx, [&](ContainerWrapper& w,
                            const StateDecodeContext& ctx) { return w.list_len(idx, ctx); })
      .value_or(0);
}

std::optional<QuomValue> DocState::get_list_value_at(ContainerIdx idx, size_t pos) {
  std::optional<std::optional<QuomValue>> value =
      store.read_stored(idx, [&](ContainerWrapper& w, const StateDecodeContext& ctx) {
        return w.list_get(idx, pos, ctx);
      });
  return value ? std::move(*value) : std::nullopt;
}

std::vector<std::pair<InternalString, QuomValue>> DocState::get_map_entries(ContainerIdx idx) {
  auto entries = store.read_stored(idx, [&](ContainerWrapper& w, const StateDecodeContext& ctx) {
    return w.map_entries(idx, ctx);
  });
  return entries ? std::move(*entries) : std::vector<std::pair<InternalString, QuomValue>>{};
}

size_t DocState::get_text_unicode_len(ContainerIdx idx) {
  return length_or_zero(
      store.read_stored(idx, [&](ContainerWrapper& w, const StateDecodeContext& ctx) {
        return w.text_unicode_len(idx, ctx);
      }));
}

size_t DocState::get_text_len(ContainerIdx idx, richtext::PosType unit) {
  using richtext::PosType;
  switch (unit) {
    case PosType::kBytes:
      return length_or_zero(
          store.read_stored(idx, [&](ContainerWrapper& w, const StateDecodeContext& ctx) {
            return w.text_utf8_len(idx, ctx);
          }));
    case PosType::kUtf16:
      return length_or_zero(
          store.read_stored(idx, [&](ContainerWrapper& w, const StateDecodeContext& ctx) {
            return w.text_utf16_len(idx, ctx);
          }));
    case PosType::kUnicode:
    case PosType::kEvent:
      return get_text_unicode_len(idx);
    case PosType::kEntity:
      break;
  }
  // Style anchors are not in the stored value: the rope counts them.
  State* state = store.get_container(idx);
  if (state == nullptr) return 0;
  auto* text = state->as<RichtextContainerState>();
  if (text == nullptr)
    QUOM_PANIC("get_text_len on a container state of kind " + to_string(idx.get_type()));
  return text->rope().len_entity();
}

bool DocState::can_import_snapshot() const {
  if (in_transaction || !arena.can_import_snapshot() || store.shallow_store() != nullptr ||
      !store.inner().kv().is_empty()) {
    return false;
  }
  for (ContainerIdx idx : store.inner().resident_containers()) {
    const ContainerWrapper& w = *store.inner().resident(idx);
    if (const State* state = w.state()) {
      if (!state->is_state_empty()) return false;
      continue;
    }
    if (w.lazy()->bytes.empty()) {
      QUOM_PANIC("InternalError: container " + debug_string(idx) +
                 " holds neither a state nor stored bytes");
    }
    // Stored bytes may hold anything; the snapshot then goes through its history instead.
    return false;
  }
  return true;
}

void DocState::reset_to_empty_for_failed_snapshot_import() {
  const bool was_recording = recorder.recording;
  frontiers = Frontiers();
  store = ContainerStore(arena, config, peer);
  // The resolver the failed decode installed reads the store just dropped.
  arena.set_parent_resolver([](const ContainerID&) { return std::optional<ContainerID>(); });
  in_transaction = false;
  changed_in_txn.clear();
  recorder = EventRecorder();
  if (was_recording) start_recording();
  dead_cache = DeadContainersCache();
  forget_alive_in_txn();
  alive_cache.reset();
  unchecked_loaded.clear();
}

}  // namespace quom
