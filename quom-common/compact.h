// The compact encoding's entry points for whole data.
//
//   Bytes b = to_compact_bytes(ID{12, 3});            // write to new bytes
//   DecodeResult<ID> id = from_compact_bytes<ID>(b);  // read a whole buffer (trailing bytes
//   ignored) auto [id2, rest] = *from_compact_prefix<ID>(b);   // read a prefix, keep the unread
//   rest
//
// A type joins the encoding by specialising Compact<T> with
//   static void write(ByteWriter&, const T&);
//   static DecodeResult<T> read(ByteReader&);
// Specialisations for the primitive data (varints, zig-zag, f64, bool, text), sequences and
// optional values are here; byte_writer.h gives the byte layout of each.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace quom {

template <class T>
struct Compact;

template <class T>
void write_compact(ByteWriter& w, const T& value) {
  Compact<T>::write(w, value);
}

template <class T>
Bytes to_compact_bytes(const T& value) {
  ByteWriter w;
  Compact<T>::write(w, value);
  return w.take();
}

// Decodes one T from the start of `bytes`; bytes after it are ignored.
template <class T>
DecodeResult<T> from_compact_bytes(BytesView bytes) {
  ByteReader r(bytes);
  return Compact<T>::read(r);
}

// Decodes one T from the start of `bytes` and returns it with the unread rest (a view into
// `bytes`).
template <class T>
DecodeResult<std::pair<T, BytesView>> from_compact_prefix(BytesView bytes) {
  ByteReader r(bytes);
  T value = QUOM_TRY(Compact<T>::read(r));
  return std::pair<T, BytesView>{std::move(value), r.rest()};
}

template <>
struct Compact<uint8_t> {
  static void write(ByteWriter& w, uint8_t v) { w.u8(v); }
  static DecodeResult<uint8_t> read(ByteReader& r) { return r.u8(); }
};
template <>
struct Compact<uint32_t> {
  static void write(ByteWriter& w, uint32_t v) { w.varint_u32(v); }
  static DecodeResult<uint32_t> read(ByteReader& r) { return r.varint_u32(); }
};
template <>
struct Compact<uint64_t> {
  static void write(ByteWriter& w, uint64_t v) { w.varint_u64(v); }
  static DecodeResult<uint64_t> read(ByteReader& r) { return r.varint_u64(); }
};
template <>
struct Compact<int32_t> {
  static void write(ByteWriter& w, int32_t v) { w.varint_i32(v); }
  static DecodeResult<int32_t> read(ByteReader& r) { return r.varint_i32(); }
};
template <>
struct Compact<int64_t> {
  static void write(ByteWriter& w, int64_t v) { w.varint_i64(v); }
  static DecodeResult<int64_t> read(ByteReader& r) { return r.varint_i64(); }
};
template <>
struct Compact<bool> {
  static void write(ByteWriter& w, bool v) { w.boolean(v); }
  static DecodeResult<bool> read(ByteReader& r) { return r.boolean(); }
};
template <>
struct Compact<double> {
  static void write(ByteWriter& w, double v) { w.f64(v); }
  static DecodeResult<double> read(ByteReader& r) { return r.f64(); }
};
template <>
struct Compact<std::string> {
  static void write(ByteWriter& w, const std::string& v) { w.str(v); }
  static DecodeResult<std::string> read(ByteReader& r) {
    std::string_view s = QUOM_TRY(r.str());
    return std::string(s);
  }
};

// A sequence: u64 count, then each element. A vector of u8 is therefore byte-for-byte a byte
// string.
template <class T>
struct Compact<std::vector<T>> {
  static void write(ByteWriter& w, const std::vector<T>& v) {
    w.len(v.size());
    for (const T& e : v) Compact<T>::write(w, e);
  }
  static DecodeResult<std::vector<T>> read(ByteReader& r) {
    return read_seq<T>(r, [](ByteReader& rr) { return Compact<T>::read(rr); });
  }
};

// An optional value: tag byte 0 (absent) or 1, then the value.
template <class T>
struct Compact<std::optional<T>> {
  static void write(ByteWriter& w, const std::optional<T>& v) {
    w.option_tag(v.has_value());
    if (v) Compact<T>::write(w, *v);
  }
  static DecodeResult<std::optional<T>> read(ByteReader& r) {
    bool present = QUOM_TRY(r.option_tag());
    if (!present) return std::optional<T>();
    T value = QUOM_TRY(Compact<T>::read(r));
    return std::optional<T>(std::move(value));
  }
};

}  // namespace quom
