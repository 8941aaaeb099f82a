// A walk over a parsed Office XML part in document order that keeps its own position instead of
// recursing, so that a part nested a million elements deep costs no stack.
//
//   read::walk(doc, [&](pugi::xml_node n) { return !found; }, [](pugi::xml_node) {});
#pragma once

#include <pugixml.hpp>

namespace tessavant::formats::read {

// Visits every node below `root` (not `root` itself) in document order: enter(node) before its
// children, leave(node) after them. enter returning false ends the walk at once, without the
// leave calls of the nodes still open.
template <class Enter, class Leave>
void walk(pugi::xml_node root, Enter enter, Leave leave) {
  pugi::xml_node n = root.first_child();
  while (n) {
    if (!enter(n)) return;
    if (pugi::xml_node first = n.first_child()) {
      n = first;
      continue;
    }
    for (;;) {
      leave(n);
      if (pugi::xml_node next = n.next_sibling()) {
        n = next;
        break;
      }
      n = n.parent();
      if (!n || n == root) return;
    }
  }
}

}  // namespace tessavant::formats::read
