#include "quom-internal/utils/string_slice.h"

#include <algorithm>
#include <utility>

#include "base/byte_reader.h"
#include "base/panic.h"
#include "quom-common/text_helpers.h"
#include "quom-internal/utils/utf8.h"

namespace quom {
namespace {

constexpr std::string_view kNotAdjacent = "called `Result::unwrap()` on an `Err` value";

void check_utf8(std::string_view text) {
  if (!is_valid_utf8(as_bytes(text))) QUOM_PANIC("StringSlice text is not valid UTF-8");
}

}  // namespace

StringSlice::StringSlice() : StringSlice(Owned{std::string(), kDefaultCapacity}) {}

StringSlice::StringSlice(ArenaByteSlice bytes) : repr_(std::move(bytes)) {
  check_utf8(std::get<ArenaByteSlice>(repr_).bytes());
}

StringSlice::StringSlice(Owned owned) : repr_(std::move(owned)) {
  Owned& o = std::get<Owned>(repr_);
  o.capacity = std::max(o.capacity, o.text.size());
  o.text.reserve(o.capacity);
}

StringSlice StringSlice::owned(std::string text, size_t capacity) {
  check_utf8(text);
  return StringSlice(Owned{std::move(text), capacity});
}

StringSlice StringSlice::exact_copy(std::string_view text) {
  return StringSlice(Owned{std::string(text), 0});
}

auto StringSlice::copy_repr(const Repr& repr) -> Repr {
  if (const auto* slice = std::get_if<ArenaByteSlice>(&repr)) return *slice;
  const std::string& text = std::get<Owned>(repr).text;
  return Owned{text, text.size()};
}

StringSlice::StringSlice(const StringSlice& other) : repr_(copy_repr(other.repr_)) {}

StringSlice& StringSlice::operator=(const StringSlice& other) {
  if (this != &other) *this = StringSlice(other);
  return *this;
}

std::string_view StringSlice::bytes() const {
  if (const auto* slice = arena_slice()) return slice->bytes();
  return std::get<Owned>(repr_).text;
}

size_t StringSlice::capacity() const {
  if (const auto* slice = arena_slice()) return slice->size();
  return std::get<Owned>(repr_).capacity;
}

size_t StringSlice::len_unicode() const {
  return count_unicode_scalars(bytes());
}

size_t StringSlice::byte_offset(size_t pos) const {
  std::optional<size_t> offset = unicode_to_byte_offset(bytes(), pos);
  if (!offset) QUOM_PANIC("StringSlice position past the end of the text");
  return *offset;
}

void StringSlice::grow_to_hold(Owned& owned, size_t size) {
  if (size > owned.capacity) owned.capacity = std::max(owned.capacity * 2, size);
  owned.text.reserve(owned.capacity);
}

StringSlice StringSlice::split(size_t pos) {
  size_t b = byte_offset(pos);
  if (auto* slice = std::get_if<ArenaByteSlice>(&repr_)) {
    ArenaByteSlice right = slice->slice(static_cast<uint32_t>(b), slice->size());
    *slice = slice->slice(0, static_cast<uint32_t>(b));
    return StringSlice(std::move(right), CutOfValid{});
  }
  Owned& owned = std::get<Owned>(repr_);
  StringSlice right = exact_copy(std::string_view(owned.text).substr(b));
  owned.text.resize(b);
  return right;
}

StringSlice StringSlice::sub_slice(size_t from, size_t to) const {
  const size_t bf = byte_offset(from);
  if (from > to) QUOM_PANIC("assertion failed: start <= end");
  // The end is found from the start, not from the beginning again.
  const std::optional<size_t> span = unicode_to_byte_offset(bytes().substr(bf), to - from);
  if (!span) QUOM_PANIC("StringSlice position past the end of the text");
  return cut(bf, bf + *span);
}

StringSlice StringSlice::sub_slice(size_t from, size_t to, size_t len_unicode) const {
  if (len_unicode != bytes().size()) return sub_slice(from, to);
  if (from > len_unicode || to > len_unicode) {
    QUOM_PANIC("StringSlice position past the end of the text");
  }
  if (from > to) QUOM_PANIC("assertion failed: start <= end");
  return cut(from, to);
}

StringSlice StringSlice::cut(size_t from, size_t to) const {
  if (const auto* slice = arena_slice()) {
    return StringSlice(slice->slice(static_cast<uint32_t>(from), static_cast<uint32_t>(to)),
                       CutOfValid{});
  }
  return exact_copy(bytes().substr(from, to - from));
}

void StringSlice::merge_left(const StringSlice& left) {
  if (auto* slice = std::get_if<ArenaByteSlice>(&repr_)) {
    const ArenaByteSlice* before = left.arena_slice();
    if (before == nullptr) return;
    if (!before->can_merge(*slice)) QUOM_PANIC(kNotAdjacent);
    ArenaByteSlice joined = *before;
    joined.merge(*slice);
    *slice = std::move(joined);
    return;
  }
  if (left.is_arena()) return;
  Owned& owned = std::get<Owned>(repr_);
  std::string_view front = left.bytes();
  grow_to_hold(owned, owned.text.size() + front.size());
  owned.text.insert(0, front);
}

void StringSlice::merge_right(const StringSlice& right) {
  if (auto* slice = std::get_if<ArenaByteSlice>(&repr_)) {
    const ArenaByteSlice* after = right.arena_slice();
    if (after == nullptr || !slice->can_merge(*after)) QUOM_PANIC(kNotAdjacent);
    slice->merge(*after);
    return;
  }
  if (right.is_arena()) QUOM_PANIC(kNotAdjacent);
  Owned& owned = std::get<Owned>(repr_);
  std::string_view back = right.bytes();
  grow_to_hold(owned, owned.text.size() + back.size());
  owned.text.append(back);
}

std::optional<StringSlice> StringSlice::try_insert(size_t pos, StringSlice elem) {
  size_t b = byte_offset(pos);
  Owned* owned = std::get_if<Owned>(&repr_);
  if (owned == nullptr) return elem;
  std::string_view text = elem.bytes();
  if (owned->capacity < owned->text.size() + text.size()) return elem;
  owned->text.insert(b, text);
  return std::nullopt;
}

std::string debug_string(const StringSlice& slice) {
  return "StringSlice { bytes: " + quote_escaped(slice.bytes()) + " }";
}

std::ostream& operator<<(std::ostream& out, const StringSlice& slice) {
  return out << debug_string(slice);
}

}  // namespace quom
