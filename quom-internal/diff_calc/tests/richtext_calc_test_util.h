// Helpers of the rich-text diff calculator tests: an op log with one root text that takes text
// ops as a local transaction writes them (Lamport times from the deps), text states that apply a
// calculation's record, a description of a text state that names every unit by its id, and a
// shallow copy of a history whose root state sits in a GcStore.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/panic.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/arena/op_convert.h"
#include "quom-internal/diff_calc/tests/calc_test_util.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/state/container_store/entry_check.h"
#include "quom-internal/state/container_store/gc_store.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/utils/utf8.h"

namespace quom::richtext_calc_test {

inline RawListOp insert_text(size_t pos, std::string text) {
  const auto n = static_cast<uint32_t>(count_unicode_scalars(text));
  return RawListOp(RawListOp::Insert{RawListOp::Insert::Text{std::move(text), n}, pos});
}
// Deletes `len` units at `pos` (forward) or the `len` units ending at `pos` (backward, len < 0);
// `target` is the id of the unit at the lowest deleted position.
inline RawListOp delete_text(int64_t pos, int64_t signed_len, ID target) {
  return RawListOp(DeleteSpanWithId{target, DeleteSpan{pos, signed_len}});
}
inline RawListOp mark_start(uint32_t start, uint32_t end, std::string key = "bold",
                            QuomValue value = QuomValue(true)) {
  return RawListOp(RawListOp::StyleStart{start, end, InternalString(key), std::move(value),
                                         TextStyleInfoFlag::from_byte(0x84)});
}
inline RawListOp mark_end() {
  return RawListOp(RawListOp::StyleEnd{});
}

struct TextHistory : calc_test::CalcHistory {
  ContainerIdx text = arena.register_container(ContainerID::new_root("t", ContainerType::Text));

  // The change `peer` makes next on `deps` (the current heads when none) with `ops` in order,
  // counters following the peer's last op and the Lamport time the deps'.
  Change make(PeerID peer, const std::vector<RawListOp>& ops,
              std::optional<Frontiers> deps = std::nullopt) const {
    Change c = calc_test::next_change(oplog, peer, deps ? *deps : oplog.dag().frontiers());
    Counter counter = c.id.counter;
    for (const RawListOp& op : ops) {
      Op converted = inner_convert_op(arena, RawOpContent(op), counter, text);
      counter += static_cast<Counter>(converted.atom_len());
      c.ops.push(std::move(converted));
    }
    return c;
  }
  ID add(PeerID peer, const std::vector<RawListOp>& ops,
         std::optional<Frontiers> deps = std::nullopt) {
    Change c = make(peer, ops, std::move(deps));
    const ID id = c.id;
    oplog.insert_new_change(std::move(c), false);
    return id;
  }
};

// Every unit of a text, in order: a character as "c@peer.counter", an anchor as
// "<key@peer.counter" (Start, named by its style op) or ">key@peer.counter" (End), with the
// style op's Lamport time and value.
inline std::string describe(const std::vector<richtext::RichtextStateChunk>& chunks) {
  std::string out;
  for (const richtext::RichtextStateChunk& chunk : chunks) {
    if (const richtext::TextChunk* t = chunk.as_text()) {
      const std::string_view text = t->text();
      size_t at = 0;
      for (int32_t k = 0; k < t->unicode_len(); ++k) {
        const size_t len = utf8_char_len(static_cast<uint8_t>(text[at]));
        out += fmt::format("{}@{}.{}:{} ", text.substr(at, len), t->id().peer, t->id().counter + k,
                           t->id().lamport + static_cast<Lamport>(k));
        at += len;
      }
      continue;
    }
    const richtext::StyleAnchor& a = *chunk.as_anchor();
    out +=
        fmt::format("{}{}@{}.{}:{}={} ", a.anchor_type == richtext::AnchorType::kStart ? "<" : ">",
                    a.style->key.str(), a.style->peer, a.style->cnt, a.style->lamport,
                    debug_string(a.style->value));
  }
  return out;
}

inline std::vector<richtext::RichtextStateChunk> chunks_of(const RichtextContainerState& s) {
  if (const richtext::RichtextStateLoader* loader = s.loader()) return loader->elements;
  std::vector<richtext::RichtextStateChunk> out;
  if (const richtext::RichtextState* rope = s.built_rope()) {
    for (const richtext::RichtextStateChunk& c : rope->tree()) out.push_back(c);
  }
  return out;
}

// One text's state, given the records of calculations.
class TextState {
 public:
  TextState() : state_(text_idx(), std::make_shared<sync::RwLock<StyleConfigMap>>()) {}

  // Applies the record of `idx` in `r`, if any; false when the state refuses it.
  bool apply(const DiffCalcResult& r, ContainerIdx idx) {
    for (const InternalContainerDiff& d : r.diffs) {
      if (d.idx != idx || d.diff.as_internal() == nullptr) continue;
      return apply(*d.diff.as_internal(), d.mode);
    }
    return true;
  }
  bool apply(const InternalDiff& diff, DiffMode mode) {
    if (!state_.validate_diff(diff).ok()) return false;
    return state_.apply_diff(diff, ApplyContext{doc_, mode}).ok();
  }
  std::string describe() const { return richtext_calc_test::describe(chunks_of(state_)); }
  std::string text() const {
    const QuomValue value = state_.get_value();
    const auto* s = value.get_if<QuomStringValue>();
    return s ? s->get() : std::string();
  }
  RichtextContainerState& state() { return state_; }

 private:
  static ContainerIdx text_idx() {
    return ContainerIdx::from_index_and_type(0, ContainerType::Text);
  }

  std::shared_ptr<QuomDocInner> doc_ = std::make_shared<QuomDocInner>();
  RichtextContainerState state_;
};

// The version of `root` with its own ops left out: where a shallow history cut at `root` starts.
inline VersionVector start_of(const VersionVector& root_vv, const Frontiers& root) {
  VersionVector start = root_vv;
  for (const ID& id : root) start.set(id.peer, id.counter);
  return start;
}

// A shallow copy of a history: its changes from the root `root` on, decoded into a fresh op log,
// with the root's state in a GcStore that the history cache reads. The root state is the text
// `chunks` when given, else the text of `full` at the root.
struct ShallowText : calc_test::CalcHistory {
  ContainerIdx text = arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  VersionVector root_vv;
  std::shared_ptr<GcStore> gc;

  ShallowText(const TextHistory& full, const Frontiers& root,
              std::optional<std::vector<richtext::RichtextStateChunk>> chunks = std::nullopt) {
    auto vv = full.oplog.dag().try_frontiers_to_vv(root);
    if (!vv.ok() || !vv.value()) QUOM_PANIC("the root should be in the history");
    root_vv = *vv.value();
    const Bytes history = full.oplog.change_store().export_from(
        start_of(root_vv, root), root, full.vv(), full.oplog.dag().frontiers());
    EXPECT_THAT(oplog.decode_change_store(history), ::quom::testing::IsOk());

    PeerCell peer = std::make_shared<std::atomic<PeerID>>(99);
    ContainerStore store(arena, config, peer);
    auto* state = store.get_or_create_mut(text).as<RichtextContainerState>();
    if (chunks) {
      state->rope() = richtext::RichtextState::from_chunks(std::move(*chunks));
    } else {
      auto at_root = full.diff_once(VersionVector(), root_vv);
      EXPECT_THAT(at_root, ::quom::testing::IsOk());
      for (const InternalContainerDiff& d : at_root.value().diffs) {
        if (d.idx != full.text) continue;
        EXPECT_THAT(state->apply_diff(*d.diff.as_internal(),
                                      ApplyContext{std::make_shared<QuomDocInner>(), d.mode}),
                    ::quom::testing::IsOk());
      }
    }
    EXPECT_THAT(store.inner().flush(), ::quom::testing::IsOk());
    EXPECT_THAT(store.inner().kv().insert(as_bytes(kFrontiersKey), kv::SharedBytes(root.encode())),
                ::quom::testing::IsOk());
    const kv::SharedBytes bytes = store.inner().kv().export_all();
    InnerStore inner(arena, config);
    EXPECT_THAT(inner.decode(bytes), ::quom::testing::IsOk());
    gc = std::make_shared<GcStore>(root, bytes, std::move(inner), peer);
    oplog.history_cache().lock()->set_shallow_root_state(GcStore::shallow_root_store(gc));
  }
};

}  // namespace quom::richtext_calc_test
