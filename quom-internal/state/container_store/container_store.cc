#include "quom-internal/state/container_store/container_store.h"

#include <string>

#include "base/panic.h"

namespace quom {

namespace {

[[noreturn]] void undecodable(const QuomError& e) {
  QUOM_PANIC("a stored container entry does not decode: " + to_string(e));
}

}  // namespace

ContainerStore::ContainerStore(SharedArena arena, Configure config, PeerCell peer)
    : inner_(arena, config),
      arena_(std::move(arena)),
      config_(std::move(config)),
      peer_(std::move(peer)),
      decode_context_{arena_, config_, 0} {}

const StateDecodeContext& ContainerStore::decode_context() const {
  decode_context_.peer = peer_->load(std::memory_order_relaxed);
  return decode_context_;
}

bool ContainerStore::contains_id(const ContainerID& id) const {
  if (std::optional<ContainerIdx> idx = arena_.id_to_idx(id)) {
    if (inner_.resident(*idx) != nullptr) return true;
  }
  return inner_.kv().contains_key(id.to_bytes());
}

ContainerWrapper& ContainerStore::load_or_create(ContainerIdx idx) {
  if (ContainerWrapper* w = inner_.get_mut(idx)) return *w;
  State empty =
      create_state_(idx, config_.text_style_config, peer_->load(std::memory_order_relaxed));
  inner_.insert_entry(idx, ContainerWrapper::from_state(std::move(empty), arena_));
  if (created_empty_) created_empty_->push_back(idx);
  return *inner_.resident(idx);
}

State& ContainerStore::decoded_state(ContainerWrapper& w, ContainerIdx idx) {
  // The common case, and the decoding context copies the arena's and the settings' handles.
  if (State* state = w.state()) return *state;
  auto decoded = w.decode_state(idx, decode_context());
  if (!decoded.ok()) undecodable(decoded.error());
  State* state = w.state();
  if (state == nullptr) QUOM_PANIC("InternalError: a decoded container holds no state");
  return *state;
}

void ContainerStore::ensure_container(const ContainerID& id) {
  load_or_create(arena_.register_container(id));
}

State& ContainerStore::get_or_create_mut_slow(ContainerIdx idx) {
  ContainerWrapper& w = load_or_create(idx);
  State& state = decoded_state(w, idx);
  w.set_flushed(false);
  return state;
}

const State& ContainerStore::get_or_create_imm(ContainerIdx idx) {
  return decoded_state(load_or_create(idx), idx);
}

State* ContainerStore::get_container(ContainerIdx idx) {
  ContainerWrapper* w = inner_.get_mut(idx);
  return w == nullptr ? nullptr : &decoded_state(*w, idx);
}

std::optional<QuomValue> ContainerStore::map_get(ContainerIdx idx, std::string_view key) {
  std::optional<std::optional<QuomValue>> value = read_stored(
      idx,
      [&](ContainerWrapper& w, const StateDecodeContext& ctx) { return w.map_get(idx, key, ctx); });
  return value ? std::move(*value) : std::nullopt;
}

Result<std::optional<ContainerStore::ParentAndValue>, QuomError>
ContainerStore::try_get_parent_and_value_ephemeral(ContainerIdx idx) {
  if (const ContainerWrapper* w = inner_.resident(idx)) {
    if (const State* state = w->state()) return ParentAndValue{w->parent(), state->get_value()};
    if (const LazyDecodedValue* v = w->decoded_value()) {
      return ParentAndValue{w->parent(), v->to_quom_value()};
    }
    ContainerWrapper copy = QUOM_TRY(ContainerWrapper::try_new_from_bytes(w->lazy()->bytes));
    return ParentAndValue{w->parent(), QUOM_TRY(copy.try_get_value(idx, decode_context()))};
  }
  std::optional<kv::SharedBytes> bytes = inner_.kv().get(registered_id(arena_, idx).to_bytes());
  if (!bytes) return std::nullopt;
  ContainerWrapper w = QUOM_TRY(ContainerWrapper::try_new_from_bytes(std::move(*bytes)));
  QuomValue value = QUOM_TRY(w.try_get_value(idx, decode_context()));
  return ParentAndValue{w.parent(), std::move(value)};
}

Result<std::optional<ContainerStore::ParentAndChildren>, QuomError>
ContainerStore::try_get_parent_and_tree_meta_ids_ephemeral(ContainerIdx idx) {
  const ContainerWrapper* resident = inner_.resident(idx);
  std::optional<ContainerWrapper> scratch;
  if (resident == nullptr) {
    std::optional<kv::SharedBytes> bytes = inner_.kv().get(registered_id(arena_, idx).to_bytes());
    if (!bytes) return std::nullopt;
    scratch.emplace(QUOM_TRY(ContainerWrapper::try_new_from_bytes(std::move(*bytes))));
  }
  const ContainerWrapper& w = resident != nullptr ? *resident : *scratch;
  if (const State* state = w.state())
    return ParentAndChildren{w.parent(), state->get_child_containers()};
  const ContainerType kind = w.kind();
  if (kind == ContainerType::Text || kind.is_unknown()) return ParentAndChildren{w.parent(), {}};
  if (resident != nullptr) {
    scratch.emplace(QUOM_TRY(ContainerWrapper::try_new_from_bytes(resident->lazy()->bytes)));
  }
  QUOM_TRY(scratch->decode_state(idx, decode_context()));
  return ParentAndChildren{scratch->parent(), scratch->state()->get_child_containers()};
}

std::vector<InternalContainerDiff> ContainerStore::states_to_diffs(
    const std::weak_ptr<QuomDocInner>& doc) {
  std::vector<InternalContainerDiff> out;
  inner_.iter_all_containers_mut([&](ContainerIdx idx, ContainerWrapper& w) {
    State& state = decoded_state(w, idx);
    w.set_flushed(false);
    out.push_back(
        InternalContainerDiff{idx, false, state.to_diff(doc), DiffMode::kCheckout, std::nullopt});
  });
  return out;
}

}  // namespace quom
