// InternalString: a cheap handle to an immutable text used for map keys, root names and style keys.
//
//   InternalString key("bold");          // up to 7 bytes: stored in the handle, no allocation
//   InternalString name("a long name");  // 8 bytes or more: shared from one process-wide set
//   std::string_view s = name.str();
//
// Equal long texts share one allocation. An interned text leaves the set when its last outside
// handle is released; a sweep at each doubling of the set's capacity removes any left behind.
// Texts that no other handle will share (a new sheet's cell keys) can instead be made by an
// InternalStringPool, many to an allocation and outside the set.
// Equality, hashing and order are by content (bytewise), whatever the form. Handles may be moved
// and shared between threads; reference counts are atomic and the set has one mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "quom-common/compact.h"

namespace quom {

class InternalStringChunk;

// One long text: an atomic reference count, the length, the text's hash and the bytes, in one
// allocation, or in a chunk of an InternalStringPool. The hash of an interned text is kept so
// that the set's growth, shrinking and removals never read the bytes again; a pooled text keeps
// its chunk there instead.
class InternalStringData {
 public:
  std::string_view str() const { return {chars(), len_}; }
  size_t ref_count() const { return refs_.load(std::memory_order_acquire); }
  // std::hash of str().
  size_t hash() const { return pooled_ ? std::hash<std::string_view>{}(str()) : hash_; }
  // Whether the text was made by a pool, outside the process-wide set.
  bool pooled() const { return pooled_ != 0; }

 private:
  friend class InternalString;
  friend class InternalStringPool;
  friend struct InternalStringSet;
  friend InternalStringData* get_or_init_internalized_string(std::string_view text);
  InternalStringData(size_t len, size_t hash, bool pooled)
      : len_(len), pooled_(pooled ? 1 : 0), hash_(hash) {}
  static InternalStringData* create(std::string_view text, size_t hash);
  static void destroy(InternalStringData* data);
  const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
  char* chars() { return reinterpret_cast<char*>(this + 1); }

  std::atomic<size_t> refs_{1};
  size_t len_ : 63;
  size_t pooled_ : 1;
  size_t hash_;  // the chunk's address, for a pooled text
};

// The shared data for `text` (8 bytes or more) from the process-wide set, existing or new; the
// caller owns one reference.
InternalStringData* get_or_init_internalized_string(std::string_view text);

class InternalString {
 public:
  static constexpr size_t kMaxInline = 7;

  InternalString() : repr_(kEmptyRepr) {}
  // Inline in the header: handles of short texts are made and dropped on every edit.
  InternalString(std::string_view text) {
    if (text.size() <= kMaxInline) {
      repr_ = 1 | (static_cast<uint64_t>(text.size()) << 1);
      if (!text.empty()) std::memcpy(reinterpret_cast<char*>(&repr_) + 1, text.data(), text.size());
    } else {
      repr_ = reinterpret_cast<uint64_t>(get_or_init_internalized_string(text));
    }
  }
  InternalString(const char* text) : InternalString(std::string_view(text)) {}
  InternalString(const std::string& text) : InternalString(std::string_view(text)) {}

  InternalString(const InternalString& other) : repr_(other.repr_) {
    if (!other.is_inline()) other.data()->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  InternalString(InternalString&& other) noexcept : repr_(other.repr_) { other.repr_ = kEmptyRepr; }
  InternalString& operator=(const InternalString& other) {
    InternalString copy(other);
    swap(copy);
    return *this;
  }
  InternalString& operator=(InternalString&& other) noexcept {
    InternalString moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~InternalString() {
    if (!is_inline()) release();
  }

  void swap(InternalString& other) noexcept { std::swap(repr_, other.repr_); }

  // The text, valid while this handle lives.
  std::string_view str() const {
    if (is_inline()) {
      return {reinterpret_cast<const char*>(&repr_) + 1, static_cast<size_t>((repr_ & 0xFF) >> 1)};
    }
    return data()->str();
  }
  size_t size() const { return str().size(); }
  bool empty() const { return size() == 0; }
  bool is_inline() const { return (repr_ & 1) != 0; }
  // For long texts, the data, interned or pooled (for identity checks); nullptr when inline.
  const InternalStringData* interned_data() const { return is_inline() ? nullptr : data(); }

  friend bool operator==(const InternalString& a, const InternalString& b) {
    return a.repr_ == b.repr_ || a.str() == b.str();
  }
  friend std::strong_ordering operator<=>(const InternalString& a, const InternalString& b) {
    return a.str().compare(b.str()) <=> 0;
  }
  // Comparisons with plain texts, without making a handle.
  template <class S>
  requires(std::is_convertible_v<const S&, std::string_view> &&
           !std::is_same_v<S, InternalString>) friend bool
  operator==(const InternalString& a, const S& b) {
    return a.str() == std::string_view(b);
  }
  template <class S>
  requires(std::is_convertible_v<const S&, std::string_view> &&
           !std::is_same_v<S, InternalString>) friend std::strong_ordering
  operator<=>(const InternalString& a, const S& b) {
    return a.str().compare(std::string_view(b)) <=> 0;
  }

 private:
  // Inline: bit 0 set, bits 1-3 the length, bytes 1-7 the text (little-endian layout).
  // Interned: an InternalStringData pointer (8-aligned, so bit 0 is clear).
  static constexpr uint64_t kEmptyRepr = 1;

  friend class InternalStringPool;
  InternalStringData* data() const { return reinterpret_cast<InternalStringData*>(repr_); }
  void release();

  uint64_t repr_;
};

static_assert(sizeof(InternalString) == 8);

// Makes long texts outside the process-wide set, many to one allocation: for a batch of texts
// that no other handle shares, such as the keys of a new sheet's cells, which would otherwise
// each take the set's lock, a table entry and an allocation of their own. Short texts are inline
// as ever. Equal texts made this way, or made by a pool and by the set, are not shared, but
// compare, hash and order as one. A chunk is freed with the last text in it, whether the pool is
// still there or not; chunks start small and double, so a pool that makes few texts holds little.
//
//   InternalStringPool pool;
//   InternalString key = pool.make("B12:source");
//
// One pool is for one thread at a time; the handles it makes, as every handle, for any.
class InternalStringPool {
 public:
  InternalStringPool() = default;
  InternalStringPool(InternalStringPool&& other) noexcept;
  InternalStringPool& operator=(InternalStringPool&& other) noexcept;
  ~InternalStringPool();

  InternalString make(std::string_view text);

 private:
  void retire();

  InternalStringChunk* chunk_ = nullptr;
  size_t made_ = 0;  // texts made in chunk_
  size_t next_ = 0;  // the size of the last chunk, before a text too long for it
};

// Number of texts in the process-wide set (for tests and diagnostics).
size_t internal_string_set_size();
// Whether the process-wide set holds `text`.
bool internal_string_set_contains(std::string_view text);

// Debug form: InternalString("bold").
std::string debug_string(const InternalString& s);
// Stream output: the text itself.
std::ostream& operator<<(std::ostream& os, const InternalString& s);

// Compact form: a text. Reading applies the creation rule (inline up to 7 bytes).
template <>
struct Compact<InternalString> {
  static void write(ByteWriter& w, const InternalString& v) { w.str(v.str()); }
  static DecodeResult<InternalString> read(ByteReader& r) {
    std::string_view s = QUOM_TRY(r.str());
    return InternalString(s);
  }
};

}  // namespace quom

template <>
struct std::hash<quom::InternalString> {
  size_t operator()(const quom::InternalString& s) const {
    if (const quom::InternalStringData* data = s.interned_data()) return data->hash();
    return std::hash<std::string_view>{}(s.str());
  }
};

// Text form: the text itself, honouring width and alignment ("{:>10}").
template <>
struct fmt::formatter<quom::InternalString> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const quom::InternalString& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(s.str(), ctx);
  }
};
