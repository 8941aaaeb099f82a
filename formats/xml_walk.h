// Document-order walks over a parsed XML tree without recursion, so that any depth of nesting in
// an outside file is safe to visit.
//
//   xml_walk::walk(root, [&](pugi::xml_node n) { ...; return xml_walk::kInto; },
//                  [&](pugi::xml_node n) { /* after n's children */ });
#pragma once

#include <pugixml.hpp>

namespace tessavant::formats::xml_walk {

// What the walk does after entering a node.
enum Step { kInto, kOver, kStop };

// Visits every node below `root` (not `root` itself) in document order: enter(node) before its
// children, which it may skip (kOver) or end the whole walk with (kStop); leave(node) after them,
// also for a node whose children were skipped, never after kStop.
template <class Enter, class Leave>
void walk(pugi::xml_node root, Enter enter, Leave leave) {
  pugi::xml_node n = root.first_child();
  while (n) {
    const Step step = enter(n);
    if (step == kStop) return;
    if (step == kInto) {
      if (pugi::xml_node first = n.first_child()) {
        n = first;
        continue;
      }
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

// The same over the elements only: enter(element) and leave(element) with every other node
// passed over.
template <class Enter, class Leave>
void elements(pugi::xml_node root, Enter enter, Leave leave) {
  walk(
      root,
      [&](pugi::xml_node n) {
        if (n.type() != pugi::node_element) return kOver;
        return enter(n);
      },
      [&](pugi::xml_node n) {
        if (n.type() == pugi::node_element) leave(n);
      });
}

}  // namespace tessavant::formats::xml_walk
