// LazyDecodedValue: the value of a stored container read from its entry's value part, without the
// state behind it; and the value-part readers of the kinds that have one.
//
//   value part of  bytes                                                 decoded as
//   Map            varint count, then per entry key (text) and value     ordered key -> value
//   List,          varint count, then each element in the compact        plain List value
//   MovableList    value form
//   Text           text (varint byte length, UTF-8), no value tag        String with its Unicode
//                                                                        and UTF-16 lengths
//
//   auto [value, used] = QUOM_TRY(decode_map_value_part(body));
//   value.map_entries()->find("k");   // one key, read in place
//   value.to_quom_value();            // the Map value: O(1), it shares the decoded entries
//
// The decoded map is held as a shared copy-on-write Map value, so the map value is built once, as
// it is decoded, and every copy handed out (on any thread) shares it.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/value.h"

namespace quom {

class LazyDecodedValue {
 public:
  struct Text {
    QuomValue value;  // a String
    size_t unicode_len = 0;
    size_t utf16_len = 0;
  };

  // A list, movable-list or unknown kind's value.
  static LazyDecodedValue plain(QuomValue value);
  // REQUIRES: `value` is a String; counts its lengths.
  static LazyDecodedValue text(QuomValue value);
  static LazyDecodedValue map(QuomMap entries);

  const QuomValue* as_plain() const { return std::get_if<QuomValue>(&repr_); }
  const Text* as_text() const { return std::get_if<Text>(&repr_); }
  // The entries of a map value, in key order; none for the other forms.
  const QuomMap* map_entries() const;

  // A copy of the value: O(1), sharing its payload.
  QuomValue to_quom_value() const;

 private:
  struct MapForm {
    QuomValue value;  // a Map
  };

  explicit LazyDecodedValue(std::variant<QuomValue, Text, MapForm> repr) : repr_(std::move(repr)) {}

  std::variant<QuomValue, Text, MapForm> repr_;
};

// A value part and the number of bytes it took from the start of `body`. Errors: a map or list
// part fails with "Decode snapshot value failed: " and the compact reader's text, a text part with
// "Decode list value failed".
template <class T>
using ValuePart = Result<std::pair<T, size_t>, QuomError>;
ValuePart<LazyDecodedValue> decode_map_value_part(BytesView body);
ValuePart<QuomList> decode_list_value_part(BytesView body);
ValuePart<LazyDecodedValue> decode_text_value_part(BytesView body);

}  // namespace quom
