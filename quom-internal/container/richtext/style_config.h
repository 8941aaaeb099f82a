// Style configuration: how a style range grows when text is typed at its edges, per style key,
// and the expand-flag byte that every style op carries.
//
//   StyleConfigMap config = StyleConfigMap::default_rich_text_config();
//   config._get_style_flag("bold", false);       // 0x84: text typed at the end joins the range
//   config._get_style_flag("comment:42", false);  // 0x80: configured as "comment"
//   config._get_style_flag("strike", false);      // none: the caller refuses the mark
//
// The flags of a mark are fixed when the mark is made; changing a table affects later marks only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quom-common/internal_string.h"

namespace quom {

// How a range grows when text is typed at one of its edges. The values are fixed.
enum class StyleExpand : uint8_t {
  kBefore = 0,  // text typed at the start joins the range, at the end stays outside
  kAfter = 1,   // text typed at the end joins the range, at the start stays outside
  kBoth = 2,    // text typed at either edge joins the range
  kNone = 3,    // text typed at either edge stays outside
};

struct StyleConfig {
  StyleExpand expand = StyleExpand::kNone;
  friend bool operator==(const StyleConfig&, const StyleConfig&) = default;
};

// The expand flags of one style op: bit 7 always set, bit 1 expand-before, bit 2 expand-after.
// The byte travels unchanged wherever the op is encoded or copied.
class TextStyleInfoFlag {
 public:
  static constexpr uint8_t kAlwaysSet = 0x80;
  static constexpr uint8_t kExpandBefore = 0x02;
  static constexpr uint8_t kExpandAfter = 0x04;

  // The flags of a mark (unmark false) or an unmark (value null) under `expand`. An unmark
  // removes a style, so it grows the opposite way for kBoth and kNone: their flags swap.
  static TextStyleInfoFlag from_expand(StyleExpand expand, bool unmark);
  // A byte as stored with an op, kept as it is.
  static constexpr TextStyleInfoFlag from_byte(uint8_t data) { return TextStyleInfoFlag(data); }

  constexpr TextStyleInfoFlag() = default;  // 0x80: expands neither way

  uint8_t to_byte() const { return data_; }
  bool expand_before() const { return (data_ & kExpandBefore) != 0; }
  bool expand_after() const { return (data_ & kExpandAfter) != 0; }

  friend bool operator==(const TextStyleInfoFlag&, const TextStyleInfoFlag&) = default;

 private:
  explicit constexpr TextStyleInfoFlag(uint8_t data) : data_(data) {}
  uint8_t data_ = kAlwaysSet;
};

// Debug form: TextStyleInfo { data: 0b10000100, expand_before: false, expand_after: true }.
std::string debug_string(const TextStyleInfoFlag& flag);

// A document's table from style key to expand rule. Keys hold no ':'; a mark whose key has one
// is configured by the part before its first ':', so "comment:42" shares the rule of "comment".
class StyleConfigMap {
 public:
  // An empty table without a default rule.
  StyleConfigMap() = default;

  // bold, italic, underline: kAfter; link, highlight, comment, code: kNone; no default rule.
  static StyleConfigMap default_rich_text_config();

  // Sets the rule of `key`, replacing an earlier one.
  // REQUIRES: `key` holds no ':' (only fixed key lists reach this; one with ':' stops the
  // process).
  void insert(const InternalString& key, StyleConfig config);

  // The rule for every key without an entry (none until set); none removes it.
  void set_default(std::optional<StyleConfig> config) { default_ = config; }
  const std::optional<StyleConfig>& default_config() const { return default_; }

  // The flags for a mark (`is_unmark` false) or an unmark of `key`: the rule of the entry for the
  // part of `key` before its first ':' (the whole key when it has none), else the default rule;
  // none when neither exists, which the text handles report as QuomError::StyleConfigMissing.
  std::optional<TextStyleInfoFlag> _get_style_flag(const InternalString& key, bool is_unmark) const;

  // The same rules and the same default.
  friend bool operator==(const StyleConfigMap&, const StyleConfigMap&) = default;

 private:
  // Looked up by text so that a lookup never interns a key.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(const InternalString& s) const { return (*this)(s.str()); }
  };
  struct KeyEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return view(a) == view(b);
    }
    static std::string_view view(std::string_view s) { return s; }
    static std::string_view view(const InternalString& s) { return s.str(); }
  };

  boost::unordered_flat_map<InternalString, StyleConfig, KeyHash, KeyEq> map_;
  std::optional<StyleConfig> default_;
};

}  // namespace quom
