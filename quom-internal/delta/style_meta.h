// StyleMeta: the styles that apply to a span of text, as one item per style key taken from the
// op in force for that key.
//
//   StyleMeta meta = StyleMeta::from(styles);
//   std::optional<QuomMap> attrs = meta.to_option_map();   // none when no style applies
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <boost/container/flat_map.hpp>

#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/container/richtext/style_op.h"

namespace quom {

struct StyleMetaItem {
  Lamport lamport = 0;
  PeerID peer = 0;
  QuomValue value;

  friend bool operator==(const StyleMetaItem&, const StyleMetaItem&) = default;
};

struct StyleMeta {
  // Sorted by key. A flat map: nearly every typed character carries an empty one, which then costs
  // nothing to make, move or drop.
  boost::container::flat_map<InternalString, StyleMetaItem> map;

  // Per style key, the greatest op of its set (Lamport, then peer) gives the key's item; keys
  // with an empty set are left out. Values are shared copies.
  static StyleMeta from(const Styles& styles);

  // None when no key is present; otherwise every key with its value, Null values included.
  std::optional<QuomMap> to_option_map() const;
  // Every key whose value is not Null; possibly empty.
  QuomMap to_map_without_null_value() const;

  friend bool operator==(const StyleMeta&, const StyleMeta&) = default;
};

// "StyleMeta { map: {"bold": StyleMetaItem { lamport: 3, peer: 1, value: Bool(true) }} }", keys
// in byte order.
std::string debug_string(const StyleMetaItem& item);
std::string debug_string(const StyleMeta& meta);
std::ostream& operator<<(std::ostream& os, const StyleMeta& meta);

}  // namespace quom
