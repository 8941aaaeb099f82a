// Walks over parsed Office XML that never recurse: the readers' input nests as deep as a file
// likes, so every visit below an element follows parent links instead of the call stack.
//
//   read::walk_below(root, [&](pugi::xml_node n) { ...; return read::Walk::kInto; },
//                    [&](pugi::xml_node n) { /* after n's children */ });
//   read::each_below(slide, [&](pugi::xml_node n) { ... return true; });  // false stops
//   read::each_outermost_below(slide, "sp", [&](pugi::xml_node shape) { ... });
//   pugi::xml_node xfrm = read::first_below(shape, "xfrm");
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "formats/read.h"

namespace tessavant::formats::read {

// How a walk goes on after a node.
enum class Walk { kInto, kPast, kStop };

// Calls `visit` on the nodes below `root` (not `root` itself) in document order: into each
// node's children when it returns Walk::kInto, past them to the next node for Walk::kPast, and
// not on at all for Walk::kStop. `leave` is called on a node after its children (or after it was
// passed), never after Walk::kStop.
template <class Visit, class Leave>
void walk_below(pugi::xml_node root, Visit visit, Leave leave) {
  pugi::xml_node n = root.first_child();
  while (n) {
    const Walk step = visit(n);
    if (step == Walk::kStop) return;
    if (step == Walk::kInto) {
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

template <class Visit>
void walk_below(pugi::xml_node root, Visit visit) {
  walk_below(root, visit, [](pugi::xml_node) {});
}

// The same over the elements only: visit(element) and leave(element), every other node passed.
template <class Visit, class Leave>
void walk_elements_below(pugi::xml_node root, Visit visit, Leave leave) {
  walk_below(
      root,
      [&](pugi::xml_node n) {
        if (n.type() != pugi::node_element) return Walk::kPast;
        return visit(n);
      },
      [&](pugi::xml_node n) {
        if (n.type() == pugi::node_element) leave(n);
      });
}

// Calls `visit` on every node below `root` in document order, until it returns false.
template <class Visit>
void each_below(pugi::xml_node root, Visit visit) {
  walk_below(root, [&](pugi::xml_node n) { return visit(n) ? Walk::kInto : Walk::kStop; });
}

inline bool is_named(pugi::xml_node node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node.name()) == name;
}

// Calls `visit` on every element below `root` whose local name is `name` and that lies in no
// other such element, in document order. Elements of one name never nest in a valid file; where
// they do, each node is still visited once, so that walks below the found elements together
// stay linear in the size of the document.
template <class Visit>
void each_outermost_below(pugi::xml_node root, std::string_view name, Visit visit) {
  walk_below(root, [&](pugi::xml_node n) {
    if (!is_named(n, name)) return Walk::kInto;
    visit(n);
    return Walk::kPast;
  });
}

// Calls `visit` on every element below `root` whose local name is `name`, in document order.
template <class Visit>
void each_element_below(pugi::xml_node root, std::string_view name, Visit visit) {
  each_below(root, [&](pugi::xml_node n) {
    if (is_named(n, name)) visit(n);
    return true;
  });
}

// The first element below `root` whose local name is `name`; a null node when there is none.
inline pugi::xml_node first_below(pugi::xml_node root, std::string_view name) {
  pugi::xml_node found;
  each_below(root, [&](pugi::xml_node n) {
    if (is_named(n, name)) found = n;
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
