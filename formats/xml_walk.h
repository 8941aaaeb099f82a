// Walks over parsed Office XML that never recurse: the readers' input nests as deep as a file
// likes, so every visit below an element follows parent links instead of the call stack.
//
//   read::each_below(slide, [&](pugi::xml_node n) { ... return true; });  // false stops
//   pugi::xml_node xfrm = read::first_below(shape, "xfrm");
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "formats/read.h"

namespace tessavant::formats::read {

// Calls `visit` on every node below `root` (not `root` itself) in document order, until it
// returns false.
template <class Visit>
void each_below(pugi::xml_node root, Visit visit) {
  pugi::xml_node n = root.first_child();
  while (n) {
    if (!visit(n)) return;
    if (pugi::xml_node first = n.first_child()) {
      n = first;
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) return;
    n = n.next_sibling();
  }
}

// Calls `visit` on every element below `root` whose local name is `name`, in document order.
template <class Visit>
void each_element_below(pugi::xml_node root, std::string_view name, Visit visit) {
  each_below(root, [&](pugi::xml_node n) {
    if (n.type() == pugi::node_element && local_name(n.name()) == name) visit(n);
    return true;
  });
}

// The first element below `root` whose local name is `name`; a null node when there is none.
inline pugi::xml_node first_below(pugi::xml_node root, std::string_view name) {
  pugi::xml_node found;
  each_below(root, [&](pugi::xml_node n) {
    if (n.type() == pugi::node_element && local_name(n.name()) == name) found = n;
    return !found;
  });
  return found;
}

// The text and CDATA nodes below `root`, joined in document order.
inline std::string text_below(pugi::xml_node root) {
  std::string out;
  each_below(root, [&](pugi::xml_node n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    return true;
  });
  return out;
}

}  // namespace tessavant::formats::read
