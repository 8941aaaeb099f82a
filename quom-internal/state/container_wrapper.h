// ContainerWrapper: one container of a document's container store, as a stored entry read in
// stages or as a decoded state. The stored entry (the value under the key of the container id's
// byte form, and the state section of snapshots):
//
//   kind          1 byte, the kind's byte code (Map 0, List 1, Text 2, Tree 3, MovableList 4,
//                 any other code an unknown kind)
//   depth         varint u64, the container's depth in the container tree (roots 1)
//   parent flag   1 byte: 0 no parent, 1 the compact form of the parent's ContainerID follows
//   body          to the end: the value part, then the metadata part, as the kind's
//                 FastStateSnapshot writes them; an unknown kind has none
//
//   auto w = QUOM_TRY(ContainerWrapper::try_new_from_bytes(stored));   // header only
//   QUOM_TRY(w.decode_value(idx, ctx));                                 // + the value part
//   QUOM_TRY(w.decode_state(idx, ctx));                                 // + the full state
//   Bytes again = w.encode();
//
// Each stage is decoded once; a failed stage leaves the wrapper as it was. A wrapper that was
// never decoded to a state encodes to exactly the bytes it was read from.
//
// The reads (map_get .. map_entries, defined in container_store/wrapper_reads.cc) answer from the
// state when the wrapper holds one, else from the value part, which they decode into the wrapper
// on first use; none of them builds a list, map or rope state (a tree's value is its state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/state/fast_state_snapshot.h"
#include "quom-internal/state/lazy_value.h"
#include "quom-internal/state/state.h"
#include "quom-kv-store/shared_bytes.h"

namespace quom {

// A stored entry not yet decoded to a state.
struct LazyContainerData {
  // Where the value part starts (right after the header).
  size_t value_offset = 0;
  // Where the metadata part starts; known once the value part is read.
  std::optional<size_t> state_offset;
  std::optional<LazyDecodedValue> value;
  kv::SharedBytes bytes;
};

class ContainerWrapper {
 public:
  struct Header {
    std::optional<ContainerID> parent;
    uint64_t depth = 0;
    ContainerType kind;
    // Where the body starts.
    size_t body_offset = 0;
  };

  // Reads the header; every failure is DecodeError "Decode container state failed".
  static Result<Header, QuomError> decode_header(BytesView bytes);
  // A wrapper of the stored entry `bytes`, with only its header read; it counts as flushed.
  static Result<ContainerWrapper, QuomError> try_new_from_bytes(kv::SharedBytes bytes);
  // Wraps a live state; its parent and depth come from the arena, which must know the depth
  // (stops the process otherwise). Not flushed.
  static ContainerWrapper from_state(State state, const SharedArena& arena);
  // Wraps a live state with the header it is known to have (a state copied from another
  // document's wrapper); `flushed` says whether the store already holds its entry.
  static ContainerWrapper from_state(State state, std::optional<ContainerID> parent, uint64_t depth,
                                     bool flushed);

  // The stored entry. A wrapper with a state is encoded afresh; one without returns the bytes it
  // was read from. REQUIRES: a wrapper without a state is flushed (stops the process otherwise).
  Bytes encode();

  // Reads the value part, once; a tree, whose value comes from its state, decodes its state here.
  // REQUIRES: `idx` is this container's index.
  Result<void, QuomError> decode_value(ContainerIdx idx, const StateDecodeContext& ctx);
  // Reads the value part if needed and the metadata part, and replaces the lazy data by the
  // state. On failure the wrapper stays as it was; with ctx.check_only it stays lazy either way.
  Result<void, QuomError> decode_state(ContainerIdx idx, const StateDecodeContext& ctx);

  ContainerType kind() const { return kind_; }
  uint64_t depth() const { return depth_; }
  const std::optional<ContainerID>& parent() const { return parent_; }
  bool flushed() const { return flushed_; }
  void set_flushed(bool flushed) { flushed_ = flushed; }

  // None while the wrapper holds lazy data.
  const State* state() const { return std::get_if<State>(&data_); }
  State* state() { return std::get_if<State>(&data_); }
  // None once the wrapper holds a state.
  const LazyContainerData* lazy() const { return std::get_if<LazyContainerData>(&data_); }
  // The decoded value part; none while undecoded or once the wrapper holds a state.
  const LazyDecodedValue* decoded_value() const {
    const LazyContainerData* l = lazy();
    return l != nullptr && l->value ? &*l->value : nullptr;
  }

  // The marks of the container store's value cache: the index is in its queue, and the
  // second-chance bit.
  bool queued() const { return queued_; }
  void set_queued(bool queued) { queued_ = queued; }
  bool recently_used() const { return recently_used_; }
  void set_recently_used(bool used) { recently_used_ = used; }

  // ---- Reads. REQUIRES: `idx` is this container's index. An entry that does not decode stops the
  // process (stored entries are checked when a store is loaded), and so does a state of another
  // kind than the read is for (map_get, map_entries, the text lengths; list_get and list_len on a
  // list or movable-list wrapper). ------------------------------------------------------------
  // The value under `key`; none for an absent or deleted key, or a container that is no map.
  std::optional<QuomValue> map_get(ContainerIdx idx, std::string_view key,
                                   const StateDecodeContext& ctx);
  // The element at `index` (a visible position for a movable list); none past the end or for a
  // container that is no list.
  std::optional<QuomValue> list_get(ContainerIdx idx, size_t index, const StateDecodeContext& ctx);
  // 0 for a container that is no list.
  size_t list_len(ContainerIdx idx, const StateDecodeContext& ctx);
  // The text's length in UTF-8 bytes, UTF-16 units or Unicode scalar values; none for a container
  // that is no text. A text state held as its unbuilt loader is built.
  std::optional<size_t> text_utf8_len(ContainerIdx idx, const StateDecodeContext& ctx);
  std::optional<size_t> text_utf16_len(ContainerIdx idx, const StateDecodeContext& ctx);
  std::optional<size_t> text_unicode_len(ContainerIdx idx, const StateDecodeContext& ctx);
  // The container's whole value; a value part that does not decode is returned as the error.
  Result<QuomValue, QuomError> try_get_value(ContainerIdx idx, const StateDecodeContext& ctx);
  // The live entries of a map in key order; none for a container that is no map.
  std::vector<std::pair<InternalString, QuomValue>> map_entries(ContainerIdx idx,
                                                                const StateDecodeContext& ctx);
  // Whether the container's current value is empty, so that a deleted root's entry may go: an
  // empty text, an empty tree, or a map or list value that is an empty binary, string, list or
  // map. A wrapper with neither state nor decoded value, and an unknown kind, are never cleared.
  bool is_deleted_root_value_cleared() const;

 private:
  ContainerWrapper(std::optional<ContainerID> parent, std::variant<State, LazyContainerData> data,
                   uint64_t depth, ContainerType kind, bool flushed)
      : parent_(std::move(parent)),
        data_(std::move(data)),
        depth_(depth),
        kind_(kind),
        flushed_(flushed) {}

  std::optional<ContainerID> parent_;
  std::variant<State, LazyContainerData> data_;
  uint64_t depth_;
  ContainerType kind_;
  bool flushed_;
  bool queued_ = false;
  bool recently_used_ = false;
};

}  // namespace quom
