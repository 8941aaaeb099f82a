// OwnedValue: the decoded value of one op of a change block, one variant per value kind, and
// ValueKind, the kind's code as the op rows store it.
//
//   code  variant        content in the value stream (value.h writes and reads it)
//   0     Null           none
//   1     True           none
//   2     False          none
//   3     I64            signed LEB128 (not zig-zag), 64-bit
//   4     F64            8 bytes, big-endian IEEE 754
//   5     Str            varint length, UTF-8 bytes
//   6     Binary         varint length, bytes
//   7     ContainerIdx   varint
//   8     DeleteOnce     none
//   9     DeleteSeq      none
//   10    DeltaInt       signed LEB128, whose low 32 bits are the value
//   11    QuomValue      one nested value
//   12    MarkStart      info byte, varint len, varint key index, nested value
//   13    TreeMove       varint target_idx, is_parent_null byte, varint position,
//                        varint parent_idx (only when is_parent_null is 0)
//   14    ListMove       varint from, varint from_idx, varint lamport
//   15    ListSet        varint peer_idx, varint lamport, nested value
//   16    RawTreeMove    varint subject_peer_idx, varint subject_cnt, varint position_idx,
//                        is_parent_null byte, then (only when it is 0) varint parent_peer_idx,
//                        varint parent_cnt
//   17..  Future         varint length, bytes, kept as read so they can be written back
//
// Copies share the text, byte and value payloads by reference count.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"

namespace quom {

// The kind of a value-type byte: its low 7 bits. Codes 0 to 16 are the kinds above; 17 to 127 a
// kind of a later version (Future) that is carried through unchanged.
struct ValueKind {
  enum Code : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kI64 = 3,
    kF64 = 4,
    kStr = 5,
    kBinary = 6,
    kContainerIdx = 7,
    kDeleteOnce = 8,
    kDeleteSeq = 9,
    kDeltaInt = 10,
    kQuomValue = 11,
    kMarkStart = 12,
    kTreeMove = 13,
    kListMove = 14,
    kListSet = 15,
    kRawTreeMove = 16,
    kFirstFuture = 17,
  };

  uint8_t code = kNull;  // 0 to 127

  // Bit 7 is ignored.
  static constexpr ValueKind from_u8(uint8_t byte) { return {static_cast<uint8_t>(byte & 0x7F)}; }
  // The value-type byte a writer stores: bit 7 set for codes 17 and above.
  constexpr uint8_t to_u8() const { return is_future() ? code | 0x80 : code; }
  constexpr bool is_future() const { return code >= kFirstFuture; }

  friend constexpr bool operator==(ValueKind, ValueKind) = default;
};

struct OwnedValue {
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  struct True {
    friend bool operator==(True, True) = default;
  };
  struct False {
    friend bool operator==(False, False) = default;
  };
  struct I64 {
    int64_t value = 0;
    friend bool operator==(I64, I64) = default;
  };
  // Numeric equality: two NaNs differ, +0 equals -0.
  struct F64 {
    double value = 0;
    friend bool operator==(F64, F64) = default;
  };
  struct Str {
    QuomStringValue value;
    friend bool operator==(const Str& a, const Str& b) { return a.value.str() == b.value.str(); }
  };
  struct Binary {
    QuomBinaryValue value;
    friend bool operator==(const Binary& a, const Binary& b) {
      return a.value.get() == b.value.get();
    }
  };
  struct ContainerIdx {
    uint64_t value = 0;
    friend bool operator==(ContainerIdx, ContainerIdx) = default;
  };
  struct DeleteOnce {
    friend bool operator==(DeleteOnce, DeleteOnce) = default;
  };
  struct DeleteSeq {
    friend bool operator==(DeleteSeq, DeleteSeq) = default;
  };
  struct DeltaInt {
    int32_t value = 0;
    friend bool operator==(DeltaInt, DeltaInt) = default;
  };
  struct QuomValue {
    ::quom::QuomValue value;
    friend bool operator==(const QuomValue&, const QuomValue&) = default;
  };
  struct MarkStart {
    uint32_t len = 0;
    InternalString key;
    ::quom::QuomValue value;
    uint8_t info = 0;  // the style's TextStyleInfoFlag byte
    friend bool operator==(const MarkStart&, const MarkStart&) = default;
  };
  struct EncodedTreeMove {
    uint64_t target_idx = 0;
    bool is_parent_null = false;
    uint64_t parent_idx = 0;
    uint64_t position = 0;
    friend bool operator==(const EncodedTreeMove&, const EncodedTreeMove&) = default;
  };
  struct RawTreeMove {
    uint64_t subject_peer_idx = 0;
    Counter subject_cnt = 0;
    bool is_parent_null = false;
    uint64_t parent_peer_idx = 0;  // 0 when is_parent_null
    Counter parent_cnt = 0;        // 0 when is_parent_null
    uint64_t position_idx = 0;
    friend bool operator==(const RawTreeMove&, const RawTreeMove&) = default;
  };
  struct ListMove {
    uint32_t from = 0;
    uint64_t from_idx = 0;  // peer-table index of the moved element's peer
    Lamport lamport = 0;
    friend bool operator==(const ListMove&, const ListMove&) = default;
  };
  struct ListSet {
    uint64_t peer_idx = 0;
    Lamport lamport = 0;
    ::quom::QuomValue value;
    friend bool operator==(const ListSet&, const ListSet&) = default;
  };
  // A kind of a later version (debug name "Unknown"): its 7-bit code and content bytes.
  struct OwnedFutureValue {
    uint8_t kind = ValueKind::kFirstFuture;
    QuomBinaryValue data;
    friend bool operator==(const OwnedFutureValue& a, const OwnedFutureValue& b) {
      return a.kind == b.kind && a.data.get() == b.data.get();
    }
  };

  // In declaration order; the wire codes are ValueKind's, from kind() below.
  using Variant = std::variant<Null, True, False, I64, F64, Str, Binary, ContainerIdx, DeleteOnce,
                               DeleteSeq, DeltaInt, QuomValue, MarkStart, EncodedTreeMove,
                               RawTreeMove, ListMove, ListSet, OwnedFutureValue>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> OwnedValue(T&& v) : variant(std::forward<T>(v)) {}
  OwnedValue() = default;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }

  ValueKind kind() const;

  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;

  Variant variant;
};

// Each variant by its name, record variants with their fields by name:
// I64(-1), Str("ab"), ListMove { from: 1, from_idx: 0, lamport: 7 }, Future(Unknown { kind: 17,
// data: [1, 2] }).
std::string debug_string(const OwnedValue& v);
std::ostream& operator<<(std::ostream& os, const OwnedValue& v);
inline void PrintTo(const OwnedValue& v, std::ostream* os) {
  *os << debug_string(v);
}

}  // namespace quom
