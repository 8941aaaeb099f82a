// Construction, unit conversions and the cached insert leaf of the rope.
#include "quom-internal/container/richtext/richtext_state.h"

#include <type_traits>

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/container/richtext/richtext_state_loader.h"

namespace quom::richtext {
namespace {

using btree::Tie;

template <class Finder>
std::optional<btree::QueryResult> run(const RopeTree& tree, size_t index) {
  Finder finder(index);
  return tree.query(finder);
}

}  // namespace

std::string debug_string(const PosCache& c) {
  return fmt::format("PosCache {{ unicode_len: {}, bytes: {}, utf16_len: {}, entity_len: {} }}",
                     c.unicode_len, c.bytes, c.utf16_len, c.entity_len);
}

RichtextState::RichtextState(const RichtextState& other)
    : tree_(other.tree_),
      style_ranges_(other.style_ranges_ ? std::make_unique<StyleRangeMap>(*other.style_ranges_)
                                        : nullptr),
      cached_cursor_(other.cached_cursor_) {}

RichtextState& RichtextState::operator=(const RichtextState& other) {
  if (this != &other) *this = RichtextState(other);
  return *this;
}

RichtextState::~RichtextState() = default;

RichtextState RichtextState::from_chunks(std::vector<RichtextStateChunk> chunks) {
  RichtextState state;
  state.tree_ = RopeTree::build(std::move(chunks));
  return state;
}

RichtextState RichtextState::from_loader(RichtextStateLoader loader) {
  RichtextState state = from_chunks(std::move(loader.elements));
  if (!loader.style_ranges.empty()) {
    state.style_ranges_ =
        std::make_unique<StyleRangeMap>(StyleRangeMap::from_ranges(loader.style_ranges));
  }
  return state;
}

RichtextState RichtextState::from(RichtextStateLoader loader) {
  return from_loader(std::move(loader));
}

// ---- Positions ----------------------------------------------------------------------------------

std::optional<btree::QueryResult> RichtextState::locate(size_t index, PosType unit,
                                                        bool prefer_left) const {
  switch (unit) {
    case PosType::kBytes:
      return prefer_left ? run<IndexQuery<ByteQueryT, Tie::kLeftNonEmpty>>(tree_, index)
                         : run<ByteQuery>(tree_, index);
    case PosType::kUtf16:
      return prefer_left ? run<IndexQuery<Utf16QueryT, Tie::kLeftNonEmpty>>(tree_, index)
                         : run<Utf16Query>(tree_, index);
    case PosType::kEntity:
      return run<EntityQuery>(tree_, index);
    case PosType::kUnicode:
    case PosType::kEvent:
      break;
  }
  return prefer_left ? run<UnicodeQueryLeft>(tree_, index) : run<UnicodeQuery>(tree_, index);
}

std::optional<std::pair<btree::QueryResult, size_t>> RichtextState::locate_entity_with_event(
    size_t index) const {
  EntityIndexQueryWithEventIndex finder(index);
  std::optional<btree::QueryResult> at = tree_.query(finder);
  if (!at) return std::nullopt;
  return std::pair{*at, finder.event_index()};
}

std::optional<std::pair<btree::QueryResult, PosCache>> RichtextState::locate_with_start(
    size_t index, PosType unit) const {
  const auto go = [&]<class Finder>(std::type_identity<Finder>) {
    StartSummingQuery<Finder> finder(index);
    std::optional<btree::QueryResult> at = tree_.query(finder);
    std::optional<std::pair<btree::QueryResult, PosCache>> out;
    if (at) out.emplace(*at, finder.leaf_start());
    return out;
  };
  switch (unit) {
    case PosType::kBytes:
      return go(std::type_identity<ByteQuery>{});
    case PosType::kUtf16:
      return go(std::type_identity<Utf16Query>{});
    case PosType::kEntity:
      return go(std::type_identity<EntityQuery>{});
    case PosType::kUnicode:
    case PosType::kEvent:
      break;
  }
  return go(std::type_identity<UnicodeQuery>{});
}

size_t RichtextState::get_index_from_cursor(RopePos pos, PosType unit) const {
  int32_t PosCache::*const field = PosCache::field(unit);
  size_t index = 0;
  if (cached_cursor_ && cached_cursor_->leaf == pos.leaf) {
    index = static_cast<size_t>(cached_cursor_->start.*field);
  } else {
    index = tree_.prefix_sum(pos.leaf,
                             [field](const PosCache& c) { return static_cast<size_t>(c.*field); });
  }
  if (unit == PosType::kEntity) return index + pos.offset;
  const TextChunk* text = tree_.get(pos.leaf).as_text();
  if (text == nullptr) return index;
  switch (unit) {
    case PosType::kBytes:
      return index + text->unicode_to_utf8_offset(pos.offset);
    case PosType::kUtf16:
      return index + text->unicode_to_utf16_offset(pos.offset);
    default:
      return index + pos.offset;
  }
}

size_t RichtextState::event_index_to_index(size_t event_index, PosType unit) const {
  const std::optional<btree::QueryResult> at = run<UnicodeQuery>(tree_, event_index);
  return at ? get_index_from_cursor(at->cursor, unit) : 0;
}

size_t RichtextState::index_to_event_index(size_t index, PosType unit) const {
  if (empty()) return 0;
  if (unit == PosType::kEvent) return index;
  return get_index_from_cursor(locate(index, unit)->cursor, PosType::kEvent);
}

// ---- Cached insert leaf -------------------------------------------------------------------------

std::optional<btree::LeafHandle> RichtextState::cached_leaf() const {
  if (!cached_cursor_) return std::nullopt;
  return cached_cursor_->leaf;
}

std::optional<size_t> RichtextState::get_cache_leaf_start_index(PosType unit) {
  if (!cached_cursor_) return std::nullopt;
  return static_cast<size_t>(cached_cursor_->start.get(unit));
}

std::optional<RopePos> RichtextState::try_get_cache_or_clean(size_t index, PosType unit) {
  if (!cached_cursor_) return std::nullopt;
  const btree::LeafHandle leaf = cached_cursor_->leaf;
  // Every edit that removes the cached leaf moves or discards the cache, so a vanished leaf is
  // unexpected; it is refused like any other miss rather than read.
  const RichtextStateChunk* elem = tree_.try_get(leaf);
  if (elem == nullptr) {
    discard_cache();
    return std::nullopt;
  }
  const auto s = static_cast<size_t>(cached_cursor_->start.get(unit));
  const auto refuse = [this]() -> std::optional<RopePos> {
    discard_cache();
    return std::nullopt;
  };
  if (index < s) return refuse();
  if (index == s) return RopePos{leaf, 0};
  if (const TextChunk* text = elem->as_text()) {
    const size_t e = s + static_cast<size_t>(RichtextTreeTrait::leaf_cache(*elem).get(unit));
    if (index == e) return RopePos{leaf, static_cast<size_t>(text->unicode_len())};
    if (index > e) return refuse();
    const std::optional<size_t> offset = pos_type_offset_to_entity_offset(unit, *elem, index - s);
    if (!offset) return refuse();
    return RopePos{leaf, *offset};
  }
  const size_t e = s + (unit == PosType::kEntity ? 1 : 0);
  if (index == e) return RopePos{leaf, 1};
  return refuse();
}

void RichtextState::check() const {
  tree_.check_invariants();
  if (!cached_cursor_ || !tree_.contains(cached_cursor_->leaf)) return;
  if (!(tree_.prefix_sum(cached_cursor_->leaf) == cached_cursor_->start)) {
    QUOM_PANIC(fmt::format("rope cache start is stale: {} cached, {} in the tree",
                           debug_string(cached_cursor_->start),
                           debug_string(tree_.prefix_sum(cached_cursor_->leaf))));
  }
}

std::ostream& operator<<(std::ostream& os, const RichtextState& state) {
  for (const RichtextStateChunk& e : state.tree()) {
    if (const TextChunk* t = e.as_text()) os << t->text();
  }
  return os;
}

}  // namespace quom::richtext
