// QuomValue: the engine's plain value (what a map entry or list element holds, what an operation
// inserts, what a container reads back as a whole).
//
//   QuomValue v = std::vector<QuomValue>{1, "two", QuomMap{{"k", true}}};
//   QuomValue w = v;                                 // O(1): the list is shared
//   w.get_if<QuomListValue>() ...                    // read
//   std::get<QuomListValue>(w.variant).make_mut().push_back(QuomValue());  // w copies first
//
// Binary, String, List and Map payloads are one shared, reference-counted pointer each
// (copy-on-write through make_mut). A Map is ordered by key bytes, so equal values iterate, and
// encode, identically. Releasing and comparing values of any depth use a heap work list, never
// recursion; the debug form and the compact writer recurse.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "quom-common/compact.h"
#include "quom-common/container_id.h"
#include "quom-common/cow_ptr.h"

namespace quom {

class QuomValue;
using QuomList = std::vector<QuomValue>;
// Keys are plain texts, ordered by their bytes.
using QuomMap = std::map<std::string, QuomValue, std::less<>>;

// A shared byte vector.
class QuomBinaryValue {
 public:
  QuomBinaryValue() = default;
  QuomBinaryValue(Bytes bytes) : p_(CowPtr<Bytes>::make(std::move(bytes))) {}
  const Bytes& get() const;
  Bytes& make_mut();
  bool ptr_eq(const QuomBinaryValue& o) const { return p_.ptr_eq(o.p_); }

 private:
  CowPtr<Bytes> p_;  // null: empty
};

// A shared UTF-8 text.
class QuomStringValue {
 public:
  QuomStringValue() = default;
  QuomStringValue(std::string text) : p_(CowPtr<std::string>::make(std::move(text))) {}
  const std::string& get() const;
  std::string_view str() const { return get(); }
  std::string& make_mut();
  // The text itself: moved out when this is the only holder, a copy otherwise.
  std::string unwrap() &&;
  bool ptr_eq(const QuomStringValue& o) const { return p_.ptr_eq(o.p_); }

 private:
  CowPtr<std::string> p_;  // null: empty
};

// A shared vector of values. Its release does not recurse.
class QuomListValue {
 public:
  QuomListValue() = default;
  QuomListValue(QuomList items);
  QuomListValue(const QuomListValue&) = default;
  QuomListValue(QuomListValue&&) noexcept = default;
  QuomListValue& operator=(const QuomListValue&) = default;
  QuomListValue& operator=(QuomListValue&&) noexcept = default;
  ~QuomListValue();

  const QuomList& get() const;
  QuomList& make_mut();
  // Gives up the wrapper and returns the shared vector itself (never null).
  CowPtr<QuomList> into_arc() &&;
  bool ptr_eq(const QuomListValue& o) const { return p_.ptr_eq(o.p_); }

 private:
  friend void drop_values(QuomList& stack);
  CowPtr<QuomList> p_;  // null: empty
};

// A shared map from text keys to values, ordered by key bytes. Its release does not recurse.
class QuomMapValue {
 public:
  QuomMapValue() = default;
  QuomMapValue(QuomMap entries);
  QuomMapValue(const QuomMapValue&) = default;
  QuomMapValue(QuomMapValue&&) noexcept = default;
  QuomMapValue& operator=(const QuomMapValue&) = default;
  QuomMapValue& operator=(QuomMapValue&&) noexcept = default;
  ~QuomMapValue();

  const QuomMap& get() const;
  // A clone whose values are shared copies when this map is shared.
  QuomMap& make_mut();
  bool ptr_eq(const QuomMapValue& o) const { return p_.ptr_eq(o.p_); }

 private:
  friend void drop_values(QuomList& stack);
  CowPtr<QuomMap> p_;  // null: empty
};

class QuomValue {
 public:
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  // In declaration order; the compact form's indexes are a separate table (value.cc).
  using Variant = std::variant<Null, bool, double, int64_t, QuomBinaryValue, QuomStringValue,
                               QuomListValue, QuomMapValue, ContainerID>;

  QuomValue() = default;
  QuomValue(Null) {}
  template <class B>
  requires std::same_as<B, bool> QuomValue(B b) : variant(b) {}
  template <class I>
  requires(std::integral<I> && !std::same_as<I, bool>) QuomValue(I i)
      : variant(static_cast<int64_t>(i)) {}
  template <class F>
  requires std::floating_point<F> QuomValue(F f) : variant(static_cast<double>(f)) {}
  QuomValue(const char* text) : variant(QuomStringValue(std::string(text))) {}
  QuomValue(std::string_view text) : variant(QuomStringValue(std::string(text))) {}
  QuomValue(std::string text) : variant(QuomStringValue(std::move(text))) {}
  QuomValue(Bytes bytes) : variant(QuomBinaryValue(std::move(bytes))) {}
  QuomValue(QuomList items) : variant(QuomListValue(std::move(items))) {}
  QuomValue(QuomMap entries) : variant(QuomMapValue(std::move(entries))) {}
  QuomValue(QuomBinaryValue v) : variant(std::move(v)) {}
  QuomValue(QuomStringValue v) : variant(std::move(v)) {}
  QuomValue(QuomListValue v) : variant(std::move(v)) {}
  QuomValue(QuomMapValue v) : variant(std::move(v)) {}
  QuomValue(ContainerID id) : variant(std::move(id)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(variant);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&variant);
  }
  bool is_null() const { return is<Null>(); }

  // Variant by variant: Double NaN equals NaN and 0.0 equals -0.0; shared payloads are equal at
  // once; Map compares entry sets; different variants are never equal.
  friend bool operator==(const QuomValue& a, const QuomValue& b);

  // The compact form (see Compact<QuomValue>).
  void serialize(ByteWriter& w) const;

  Variant variant;
};

// Debug form: Null, Bool(true), Double(1.5), I64(-3), Binary(QuomBinaryValue([1, 2])),
// String(QuomStringValue("abc")), List(QuomListValue([I64(1), Null])),
// Map(QuomMapValue({"k": Bool(false)})), Container(Root("body" Text)).
std::string debug_string(const QuomValue& v);
std::ostream& operator<<(std::ostream& os, const QuomValue& v);
inline void PrintTo(const QuomValue& v, std::ostream* os) {
  *os << debug_string(v);
}

// Releases the values on `stack` and everything they hold alone, using `stack` as the work
// stack instead of recursion.
void drop_values(QuomList& stack);

// Compact form: a variant index (u32 varint), then the payload:
//   0 Null       nothing
//   1 Bool       one byte 0 or 1
//   2 Double     8 bytes, little-endian bit pattern
//   3 I64        zig-zag i64 varint
//   4 String     text
//   5 List       u64 count, then each element in this form
//   6 Map        u64 count, then per entry the key as text and the value in this form
//   7 Container  compact form of the container id
//   8 Binary     byte string
// The reader takes exactly the indexes 0 to 8, keeps the last of repeated map keys, and nests to
// any depth without recursion.
template <>
struct Compact<QuomValue> {
  static void write(ByteWriter& w, const QuomValue& v) { v.serialize(w); }
  static DecodeResult<QuomValue> read(ByteReader& r);
};

}  // namespace quom
