// What a document shows, read deeply from its state, for the targets that use whole documents.
// Two documents with the same history must read the same; a damaged one reads without stopping.
#pragma once

#include <map>
#include <string>

#include "quom-internal/container/idx.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom::fuzz {

inline QuomValue deep(DocState& state, const QuomValue& v, size_t depth);

inline QuomValue deep_of(DocState& state, ContainerIdx idx, size_t depth) {
  // A kind this build does not know has no state to build, nor has a container that nothing
  // created (a damaged value may name one): it reads as the handles read it, its stored value or
  // none.
  if (idx.get_type().kind == ContainerType::Kind::Unknown || !state.arena.get_depth(idx)) {
    std::optional<Result<QuomValue, QuomError>> stored =
        state.store.read_stored(idx, [&](ContainerWrapper& w, const StateDecodeContext& ctx) {
          return w.try_get_value(idx, ctx);
        });
    return stored && stored->ok() ? std::move(*stored).value() : QuomValue();
  }
  State& s = state.store.get_or_create_mut(idx);
  if (auto* text = s.as<RichtextContainerState>()) return text->rope().get_richtext_value();
  return deep(state, s.get_value(), depth + 1);
}

inline QuomValue deep(DocState& state, const QuomValue& v, size_t depth) {
  if (depth > 32) return QuomValue();  // a damaged state may nest children in a cycle
  if (const auto* id = v.get_if<ContainerID>()) {
    return deep_of(state, state.arena.register_container(*id), depth);
  }
  if (const auto* list = v.get_if<QuomListValue>()) {
    QuomList out;
    for (const QuomValue& e : list->get()) out.push_back(deep(state, e, depth + 1));
    return QuomValue(std::move(out));
  }
  if (const auto* map = v.get_if<QuomMapValue>()) {
    QuomMap out;
    for (const auto& [k, e] : map->get()) out.emplace(k, deep(state, e, depth + 1));
    return QuomValue(std::move(out));
  }
  return v;
}

inline bool shows_nothing(const QuomValue& v) {
  if (const auto* l = v.get_if<QuomListValue>()) return l->get().empty();
  if (const auto* m = v.get_if<QuomMapValue>()) return m->get().empty();
  return false;
}

// Every root that shows something, deeply, by its name and kind (a damaged op may name a root of
// another kind under a name in use).
inline std::map<std::string, QuomValue> read(const QuomDoc& doc) {
  std::map<std::string, QuomValue> out;
  auto state = doc.inner()->state->lock();
  for (ContainerIdx idx : state->existing_retention_roots()) {
    const ContainerID id = *state->arena.idx_to_id(idx);
    QuomValue v = deep_of(*state, idx, 0);
    if (!shows_nothing(v)) out.emplace(debug_string(id), std::move(v));
  }
  return out;
}

}  // namespace quom::fuzz
