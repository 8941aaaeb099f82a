// Documents as the targets that use whole ones make, commit, check out and read them: what a
// document shows is read deeply from its state, so that two documents with the same history must
// read the same, and a damaged one reads without stopping.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quom-internal/container/idx.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {

// A document as the office makes one (the default text style rules, auto-commit on), under
// `peer` when given, so that what it writes stays the same from one run to the next.
inline QuomDoc office_doc(std::optional<PeerID> peer = std::nullopt) {
  QuomDoc doc;
  if (peer) doc.inner()->peer->store(*peer);
  doc.config_text_style(StyleConfigMap::default_rich_text_config());
  doc.start_auto_commit();
  return doc;
}

// The office's commit: renewed at once.
inline void commit(const QuomDoc& doc) {
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

// A checkout as the engine's own callers make one, with the slot held and empty; its events are
// delivered.
inline Result<void, QuomError> checkout(const QuomDoc& doc, const Frontiers& to) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  Result<void, QuomError> result = doc._checkout_without_emitting(to, false);
  doc.emit_events();
  slot.reset();
  doc.renew_txn_if_auto_commit(std::move(pending));
  return result;
}

// Back to the latest version, attached again, as the host does before it edits.
inline Result<void, QuomError> checkout_latest(const QuomDoc& doc) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  Result<void, QuomError> result =
      doc._checkout_to_latest_without_commit_with_event(InternalString());
  slot.reset();
  doc.renew_txn_if_auto_commit(std::move(pending));
  return result;
}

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
