// The optional parts of a word-processing package as the DOCX reader consults them: the run
// properties of the styles in "word/styles.xml", the list formats of "word/numbering.xml" and the
// link targets of "word/_rels/document.xml.rels". Each is read once from its parsed part and keeps
// copies of what it needs, so the part can be dropped; a default-constructed one stands for a part
// that is missing or malformed.
//
//   DocxStyles styles(styles_xml);
//   styles.find("Heading1");              // the resolved run properties of Heading1, or null
//   DocxNumbering numbering(numbering_xml);
//   numbering.kind("2", "0");              // "bullet" when level 0 of list 2 is bulleted
//
// Building each costs time linear in its part; lookups are hash lookups.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/read.h"

namespace tessavant::formats::read {

// Hashes text of either kind, so that maps keyed by std::string are searched with a view.
struct DocxTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class T>
using DocxTextMap = std::unordered_map<std::string, T, DocxTextHash, std::equal_to<>>;

// The styles of a styles part: every element named "style" with a "styleId", the first of equal
// ids winning, with its "basedOn" and the run properties ("rPr") it sets.
class DocxStyles {
 public:
  // Deeper than this a based-on chain adds nothing, which also ends cycles.
  static constexpr int kMaxDepth = 32;

  DocxStyles() = default;
  explicit DocxStyles(pugi::xml_node root);

  // The run properties of style `id` met at `depth` of a based-on chain: empty above kMaxDepth
  // or for an unknown id; otherwise those of the style it is based on (at depth + 1) with its own
  // run properties applied over them. So resolve(id) folds in at most kMaxDepth + 1 styles.
  Style resolve(std::string_view id, int depth = 0) const;

  // resolve(id) of a known style, computed once when the styles were read; null for an unknown
  // id. The pointer lives as long as this object.
  const Style* find(std::string_view id) const;

 private:
  struct Entry {
    std::optional<std::string> based_on;
    // What the style's own "rPr" does to any style it is folded into: per key, a value to set,
    // no key to remove it, or a marker value to leave it alone.
    Style effect;
    Style resolved;  // resolve(id) at depth 0
  };
  static void apply(const Style& effect, Style& style);
  // The run properties of the chain from `first` at `depth`.
  Style resolve_entry(const Entry& first, int depth) const;

  std::vector<Entry> entries_;
  DocxTextMap<size_t> by_id_;
};

// The list formats of a numbering part: which levels of which abstract list are bulleted, and
// which abstract list each list ("num") uses.
class DocxNumbering {
 public:
  // No numbering part: every list is numbered.
  DocxNumbering() = default;
  explicit DocxNumbering(pugi::xml_node root);

  // "bullet" when the first "num" whose "numId" is `num_id` names, by its "abstractNumId" child,
  // an "abstractNum" whose first "lvl" with the "ilvl" text `level` has the "numFmt" "bullet";
  // "number" in every other case. Ids and levels are compared as text.
  std::string_view kind(std::string_view num_id, std::string_view level) const;

 private:
  DocxTextMap<std::optional<std::string>> abstract_of_;  // numId to abstractNumId
  DocxTextMap<DocxTextMap<bool>> bullet_levels_;         // abstractNumId to ilvl to "is bullet"
};

// The "Id" to "Target" of every element named "Relationship" of a relationships part that has
// both, the first of equal ids winning.
DocxTextMap<std::string> docx_relationships(pugi::xml_node root);

}  // namespace tessavant::formats::read
