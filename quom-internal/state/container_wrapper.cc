#include "quom-internal/state/container_wrapper.h"

#include <string>
#include <utility>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/panic.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/list_state_snapshot.h"
#include "quom-internal/state/map_state_snapshot.h"
#include "quom-internal/state/movable_list_state_snapshot.h"
#include "quom-internal/state/richtext_state_snapshot.h"
#include "quom-internal/state/state_texts.h"
#include "quom-internal/state/tree_state_snapshot.h"

namespace quom {

namespace {

using Kind = ContainerType::Kind;

// Room for a header with a short parent id before the body grows the buffer.
constexpr size_t kHeaderReserve = 32;

ValuePart<LazyDecodedValue> decode_value_part(ContainerType kind, BytesView body) {
  switch (kind.kind) {
    case Kind::Text:
      return FastStateSnapshot<RichtextContainerState>::decode_value(body);
    case Kind::Map:
      return FastStateSnapshot<MapState>::decode_value(body);
    case Kind::List:
      return FastStateSnapshot<ListState>::decode_value(body);
    case Kind::MovableList:
      return FastStateSnapshot<MovableListState>::decode_value(body);
    case Kind::Tree:
      return FastStateSnapshot<TreeState>::decode_value(body);
    case Kind::Unknown:
      break;
  }
  return std::pair{LazyDecodedValue::plain(QuomValue()), size_t{0}};
}

Result<State, QuomError> decode_state_body(ContainerType kind, ContainerIdx idx, QuomValue value,
                                           BytesView meta, const StateDecodeContext& ctx) {
  switch (kind.kind) {
    case Kind::Map:
      return State(std::make_unique<MapState>(QUOM_TRY(
          FastStateSnapshot<MapState>::decode_snapshot_fast(idx, std::move(value), meta, ctx))));
    case Kind::List:
      return State(std::make_unique<ListState>(QUOM_TRY(
          FastStateSnapshot<ListState>::decode_snapshot_fast(idx, std::move(value), meta, ctx))));
    case Kind::MovableList:
      return State(std::make_unique<MovableListState>(
          QUOM_TRY(FastStateSnapshot<MovableListState>::decode_snapshot_fast(idx, std::move(value),
                                                                             meta, ctx))));
    case Kind::Tree:
      return State(std::make_unique<TreeState>(QUOM_TRY(
          FastStateSnapshot<TreeState>::decode_snapshot_fast(idx, std::move(value), meta, ctx))));
    case Kind::Text:
      return State(std::make_unique<RichtextContainerState>(
          QUOM_TRY(FastStateSnapshot<RichtextContainerState>::decode_snapshot_fast(
              idx, std::move(value), meta, ctx))));
    case Kind::Unknown:
      break;
  }
  return State(UnknownState{idx});
}

}  // namespace

Result<ContainerWrapper::Header, QuomError> ContainerWrapper::decode_header(BytesView bytes) {
  const QuomError fail = state_decode_error(state_text::kContainerState);
  ByteReader r(bytes);
  auto code = r.u8();
  if (!code.ok()) return err(fail);
  auto depth = r.varint_u64();
  if (!depth.ok()) return err(fail);
  auto flag = r.u8();
  if (!flag.ok() || *flag > 1) return err(fail);
  std::optional<ContainerID> parent;
  if (*flag == 1) {
    auto id = Compact<ContainerID>::read(r);
    if (!id.ok()) return err(fail);
    parent = std::move(*id);
  }
  return Header{std::move(parent), *depth, ContainerType::from_byte_code(*code), r.position()};
}

Result<ContainerWrapper, QuomError> ContainerWrapper::try_new_from_bytes(kv::SharedBytes bytes) {
  Header h = QUOM_TRY(decode_header(bytes.view()));
  LazyContainerData lazy{h.body_offset, std::nullopt, std::nullopt, std::move(bytes)};
  return ContainerWrapper(std::move(h.parent), std::move(lazy), h.depth, h.kind, true);
}

// g++ 12, inlining the variant's move with its neighbours in one batch, warns that the stored
// entry alternative may be read uninitialised; the variant holds the state alternative here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
ContainerWrapper ContainerWrapper::from_state(State state, const SharedArena& arena) {
  const ContainerIdx idx = state.idx();
  std::optional<ContainerID> parent;
  if (const ParentLink link = arena.get_parent(idx)) parent = arena.get_container_id(*link);
  const std::optional<uint16_t> depth = arena.get_depth(idx);
  if (!depth) QUOM_PANIC(std::string(state_text::kDepthUnknown));
  return ContainerWrapper(std::move(parent), std::move(state), *depth, idx.get_type(), false);
}

ContainerWrapper ContainerWrapper::from_state(State state, std::optional<ContainerID> parent,
                                              uint64_t depth, bool flushed) {
  const ContainerType kind = state.idx().get_type();
  return ContainerWrapper(std::move(parent), std::move(state), depth, kind, flushed);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Bytes ContainerWrapper::encode() {
  if (const LazyContainerData* lazy = this->lazy()) {
    if (!flushed_ || lazy->bytes.empty()) {
      QUOM_PANIC(std::string(state_text::kLazyContainerNotFlushed));
    }
    return lazy->bytes.to_bytes();
  }
  ByteWriter w;
  w.mutable_bytes().reserve(kHeaderReserve);
  w.u8(kind_.to_byte_code());
  w.varint_u64(depth_);
  w.option_tag(parent_.has_value());
  if (parent_) Compact<ContainerID>::write(w, *parent_);
  const State& state = std::get<State>(data_);
  switch (state.kind()) {
    case StateKind::kList:
      FastStateSnapshot<ListState>::encode_snapshot_fast(*state.as<ListState>(), w);
      break;
    case StateKind::kMovableList:
      FastStateSnapshot<MovableListState>::encode_snapshot_fast(*state.as<MovableListState>(), w);
      break;
    case StateKind::kMap:
      FastStateSnapshot<MapState>::encode_snapshot_fast(*state.as<MapState>(), w);
      break;
    case StateKind::kRichtext:
      FastStateSnapshot<RichtextContainerState>::encode_snapshot_fast(
          *state.as<RichtextContainerState>(), w);
      break;
    case StateKind::kTree:
      FastStateSnapshot<TreeState>::encode_snapshot_fast(*state.as<TreeState>(), w);
      break;
    case StateKind::kUnknown:
      break;
  }
  return w.take();
}

Result<void, QuomError> ContainerWrapper::decode_value(ContainerIdx idx,
                                                       const StateDecodeContext& ctx) {
  LazyContainerData* lazy = std::get_if<LazyContainerData>(&data_);
  if (lazy == nullptr || lazy->value) return {};
  const BytesView body = lazy->bytes.view().subspan(lazy->value_offset);
  if (kind_.kind == Kind::Tree) {
    // A tree's value is computed from its state, so its value stage builds the state.
    State decoded = QUOM_TRY(decode_state_body(kind_, idx, QuomValue(), body, ctx));
    if (!ctx.check_only) data_ = std::move(decoded);
    return {};
  }
  auto [value, used] = QUOM_TRY(decode_value_part(kind_, body));
  lazy->value = std::move(value);
  lazy->state_offset = lazy->value_offset + used;
  return {};
}

Result<void, QuomError> ContainerWrapper::decode_state(ContainerIdx idx,
                                                       const StateDecodeContext& ctx) {
  if (state() != nullptr) return {};
  QUOM_TRY(decode_value(idx, ctx));
  if (kind_.kind == Kind::Tree) return {};
  const LazyContainerData& lazy = std::get<LazyContainerData>(data_);
  const BytesView meta = lazy.bytes.view().subspan(*lazy.state_offset);
  State decoded = QUOM_TRY(decode_state_body(kind_, idx, lazy.value->to_quom_value(), meta, ctx));
  if (!ctx.check_only) data_ = std::move(decoded);
  return {};
}

}  // namespace quom
