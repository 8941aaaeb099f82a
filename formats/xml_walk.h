// Walks over parsed Office XML that never recurse: the readers' input nests as deep as a file
// likes, so every visit below an element follows parent links instead of the call stack.
//
//   xml_walk::walk(root, [&](pugi::xml_node n) { ...; return xml_walk::kInto; },
//                  [&](pugi::xml_node n) { /* after n's children */ });
//   read::each_below(slide, [&](pugi::xml_node n) { ... return true; });  // false stops
//   pugi::xml_node xfrm = read::first_below(shape, "xfrm");
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "formats/read.h"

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

namespace tessavant::formats::read {

// Calls `visit` on every node below `root` (not `root` itself) in document order, until it
// returns false.
template <class Visit>
void each_below(pugi::xml_node root, Visit visit) {
  xml_walk::walk(
      root, [&](pugi::xml_node n) { return visit(n) ? xml_walk::kInto : xml_walk::kStop; },
      [](pugi::xml_node) {});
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
