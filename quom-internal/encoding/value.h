// The op value stream of a change block: the contents of all ops, one after another in op order,
// with no count, length or separator (owned_value.h lists each kind's content), and the nested
// value form used inside them:
//
//   kind byte  value       payload
//   0          Null        none
//   1          true        none
//   2          false       none
//   3          I64         signed LEB128 (sign-extended from bit 6 of the last byte; at most 10
//                          bytes, the tenth 0x00 or 0x7F), not zig-zag
//   4          Double      8 bytes, most significant first
//   5          String      varint byte length, UTF-8 bytes
//   6          Binary      varint length, bytes
//   7          List        varint count (at most 268,435,456), then the nested values
//   8          Map         varint count (at most 268,435,456), then per entry the key as a varint
//                          key-table index and the value
//   9          Container   one byte, the ContainerType byte code (below 16); the id is not
//                          stored
//
// A container value stands for the child container its op creates: the reader names it
// {op peer, op counter, kind}, except that inside element k of a top-level List every container
// takes the op counter + k (saturating at 2,147,483,647).
//
// Reading and writing use heap stacks, never recursion, so any depth is safe. Every reading fault
// is DecodeDataCorruptionError. Writing cannot fail.
#pragma once

#include <cstdint>
#include <span>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/encoding/owned_value.h"
#include "quom-internal/encoding/value_register.h"

namespace quom {

struct ValueWriter {
  // Appends one nested value (kind byte and payload); every map key is registered in `keys` and
  // written as its index.
  static void write_value_type_and_content(ByteWriter& values, const QuomValue& value,
                                           ValueRegister<InternalString>& keys);

  // Appends one nested List of `items`, as write_value_type_and_content would for a List value
  // holding them, without building that value.
  static void write_list(ByteWriter& values, std::span<const QuomValue> items,
                         ValueRegister<InternalString>& keys);

  // Appends the content of `value` in its kind's layout and returns the kind, for a writer that
  // stores an op's value as it is (the ops of containers of unknown kinds). A Future value's bytes
  // are written back unchanged; a MarkStart key is registered in `keys`.
  static ValueKind write_owned_value(ByteWriter& values, const OwnedValue& value,
                                     ValueRegister<InternalString>& keys);
};

struct ValueReader {
  // One unsigned varint (at most 10 bytes).
  static Result<uint64_t, QuomError> read_usize(ByteReader& r);

  // One nested value; containers take the op's id, with the top-level List rule above.
  static Result<QuomValue, QuomError> read_value_type_and_content(
      ByteReader& r, std::span<const InternalString> keys, PeerID op_peer, Counter op_counter);

  // One nested value whose containers all take `counter`.
  static Result<QuomValue, QuomError> recursive_read_value_type_and_content(
      ByteReader& r, std::span<const InternalString> keys, PeerID op_peer, Counter counter);
};

struct Value {
  // Reads the content of one op of `kind` at the stream cursor. `keys` is the block's key table;
  // op peer and op counter are the id of the op's first atom.
  static Result<OwnedValue, QuomError> decode(ValueKind kind, ByteReader& r,
                                              std::span<const InternalString> keys, PeerID op_peer,
                                              Counter op_counter);
};

}  // namespace quom
