// The style table of an OpenDocument package: every named style of "styles.xml" and then of
// "content.xml", resolved into the shared style vocabulary, one table per style family.
//
//   read::OdfStyles styles = read::odf_styles(package);
//   const read::Style* cell = styles.find("table-cell", "ce1");    // bold, italic, color
//   const read::Style* shape = styles.find("graphic", "gr1");      // fill from "standard"
//
// A style name replaces only an earlier style of its own family: OpenDocument names paragraph,
// text, graphic and list styles independently, and files do reuse a name across families (a list
// style "standard" beside the default graphic style "standard").
//
// What a style holds (its "parent-style-name" of the same family first, when that one came
// earlier), read from the attributes below it by local name: "color"; "font-size" in whole points
// (6 to 200, from "pt" values only); "font-name" and "font-family" as the font class;
// "font-style" "italic"; "font-weight" "bold"; "text-underline-style" and
// "text-line-through-style" other than "none"; "text-align" as the native alignment;
// "margin-left" as an indent of 18 points a level (1 to 8); "fill-color" as "fill", which "fill"
// "none" removes. A style named "Title", or whose parent is "Title", is a title ("block").
// A "list-style" (family "list") is "list" "number" when it has a numbered level, else "bullet".
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "formats/package.h"
#include "formats/read.h"

namespace tessavant::formats::read {

class OdfStyles {
 public:
  // The style `name` of `family` ("paragraph", "text", "graphic", "presentation", "table-cell",
  // "list", ...). When no style of that family has the name, the first style of that name among
  // the other families in byte order of their names, so that a file whose style names are unique
  // across families reads as one table of names. Null when no family has the name. The pointer
  // lives until the table next changes.
  const Style* find(std::string_view family, std::string_view name) const;

  // Stores `style` as `name` of `family`, replacing an earlier style of that family and name.
  void put(std::string_view family, std::string_view name, Style style);

  bool empty() const { return families_.empty(); }

 private:
  using Names = std::map<std::string, Style, std::less<>>;
  std::map<std::string, Names, std::less<>> families_;
};

// The style table of `package`: the styles of "styles.xml", then those of "content.xml", each
// part's "style" elements in document order and then its "list-style" elements. A style's family
// is its "family" attribute (empty when it has none); a part that is missing, unreadable or not
// well-formed XML is skipped. Never fails.
OdfStyles odf_styles(const Package& package);
// The same with "content.xml" as already parsed.
OdfStyles odf_styles(const Package& package, const pugi::xml_document& content);

}  // namespace tessavant::formats::read
