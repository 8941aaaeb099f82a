// Style ops and the style sets built from them.
//
//   SharedStyleOp bold = SharedStyleOp::make(StyleOp{5, 1, 0, "bold", true, flag});
//   Styles styles;
//   styles.insert_op(bold);
//   styles.has_key_value("bold", true);  // true: the greatest op of "bold" sets true
//
// A StyleOp is one mark (or, with a Null value, one unmark) of a text. It is shared, never
// copied, between its two anchors in the rope and every style set that holds it; its reference
// count is atomic, so ops may be shared between threads. Ops rank by Lamport time, then peer:
// the greatest op of a key decides the key's value where several cover the same text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "quom-common/cow_ptr.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/container/richtext/style_config.h"

namespace quom {

struct StyleOp {
  Lamport lamport = 0;
  PeerID peer = 0;
  Counter cnt = 0;
  InternalString key;
  QuomValue value;  // Null: an unmark
  TextStyleInfoFlag info;

  ID id() const { return {peer, cnt}; }
  // Equality compares all six fields; ranking (style_op_less) only Lamport time and peer.
  friend bool operator==(const StyleOp&, const StyleOp&) = default;
};

using SharedStyleOp = CowPtr<StyleOp>;

// Lamport time, then peer. Two ops equal in both are the same op for ranking.
inline bool style_op_less(const StyleOp& a, const StyleOp& b) {
  return a.lamport != b.lamport ? a.lamport < b.lamport : a.peer < b.peer;
}
inline bool same_style_op_rank(const StyleOp& a, const StyleOp& b) {
  return a.lamport == b.lamport && a.peer == b.peer;
}

// The key under which styles group.
struct StyleKey {
  InternalString key;

  friend bool operator==(const StyleKey&, const StyleKey&) = default;
  friend auto operator<=>(const StyleKey& a, const StyleKey& b) { return a.key <=> b.key; }
};

// All ops of one key over one run, ranked; the last is the effective one.
class StyleValue {
 public:
  using Ops = boost::container::small_vector<SharedStyleOp, 1>;

  // Adds `op` unless an op of equal rank is there; true when it was added.
  bool insert(SharedStyleOp op);
  // Removes the op of equal rank; true when there was one.
  bool remove(const StyleOp& op);
  bool contains(const StyleOp& op) const;

  // The greatest op, which decides the key's value. REQUIRES: not empty.
  const StyleOp& last() const { return *ops_.back(); }
  bool empty() const { return ops_.empty(); }
  size_t size() const { return ops_.size(); }
  Ops::const_iterator begin() const { return ops_.begin(); }
  Ops::const_iterator end() const { return ops_.end(); }

  // The same ops in the same order (an op equals itself without comparing fields).
  friend bool operator==(const StyleValue& a, const StyleValue& b);

 private:
  Ops ops_;
};

// The style set of one run: per key, the ops that cover it. Empty means no style. Keys iterate in
// byte order.
struct Styles {
  struct KeyLess {
    using is_transparent = void;
    bool operator()(const StyleKey& a, const StyleKey& b) const { return a.key < b.key; }
    bool operator()(const StyleKey& a, std::string_view b) const { return a.key.str() < b; }
    bool operator()(std::string_view a, const StyleKey& b) const { return a < b.key.str(); }
  };
  using Map = boost::container::flat_map<StyleKey, StyleValue, KeyLess>;

  // Adds `op` to the set of its key, creating the key's set when absent; an op of equal rank
  // already there is not added again. True when it was added.
  bool insert_op(const SharedStyleOp& op);

  const StyleValue* find(std::string_view key) const;
  StyleValue* find(std::string_view key);
  // Removes the key and its set; true when it was there.
  bool erase(std::string_view key);

  // Whether `key` is set here and its greatest op's value equals `value`.
  bool has_key_value(std::string_view key, const QuomValue& value) const;

  bool empty() const { return styles.empty(); }
  size_t size() const { return styles.size(); }
  Map::const_iterator begin() const { return styles.begin(); }
  Map::const_iterator end() const { return styles.end(); }

  friend bool operator==(const Styles&, const Styles&) = default;

  Map styles;
};

// The one shared empty style set, reported wherever there is no set of one's own.
const Styles& empty_styles();

// Debug forms:
//   StyleOp { lamport: 5, peer: 1, cnt: 0, key: InternalString("bold"), value: Bool(true),
//   info: TextStyleInfo { ... } }
//   Key(InternalString("bold"))
//   Styles { styles: {Key(InternalString("bold")): {StyleOp { ... }}} }
std::string debug_string(const StyleOp& op);
std::string debug_string(const StyleKey& key);
std::string debug_string(const Styles& styles);

}  // namespace quom
