// ListEntries: the elements of a list state in order, in one of two forms.
//
//   tiny  up to four Elems in an inline vector, with a child index from each container element
//         to its position, rebuilt after every change (cheap at that size)
//   tree  a B-tree with one Elem per leaf, each node caching the number of elements below it, so
//         positions are found and counted in logarithmic time; the child index maps each
//         container element to the stable handle of its leaf
//
// A new list is tiny; ListState moves it to the tree at the fifth element and back when a delete
// leaves at most four. Iteration (begin/end) gives the elements in list order in either form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "btree/btree.h"
#include "quom-common/container_id.h"
#include "quom-common/id.h"
#include "quom-common/value.h"

namespace quom {

// One element: its value (a child container is a Container value) and the id of the insert
// unit that created it.
struct Elem {
  QuomValue v;
  IdFull id;

  friend bool operator==(const Elem&, const Elem&) = default;
};

// "Elem { v: I64(1), id: IdFull { peer: 1, lamport: 2, counter: 3 } }".
std::string debug_string(const Elem& elem);
std::ostream& operator<<(std::ostream& os, const Elem& elem);

struct ListTreeTrait {
  using Elem = quom::Elem;
  struct Cache {
    size_t len = 0;  // elements below
  };
  static Cache leaf_cache(const Elem&) { return {1}; }
  static void add_cache(Cache& acc, const Cache& c) { acc.len += c.len; }
  static void sub_cache(Cache& acc, const Cache& c) { acc.len -= c.len; }
};

struct ListEntries {
  static constexpr size_t kMaxTiny = 4;

  using Tree = btree::BTree<ListTreeTrait>;
  // Position queries: the leaf of element `pos`.
  using PosFinder = btree::PrefixFinder<ListTreeTrait, &ListTreeTrait::Cache::len>;

  struct Tiny {
    boost::container::small_vector<Elem, kMaxTiny> elems;
    boost::unordered_flat_map<ContainerID, uint32_t, std::hash<ContainerID>> child_index;
  };
  struct TreeForm {
    Tree tree;
    boost::unordered_flat_map<ContainerID, btree::LeafHandle, std::hash<ContainerID>> child_index;
  };

  class Iterator;

  size_t len() const;
  bool is_tree_form() const { return std::holds_alternative<TreeForm>(repr); }

  Iterator begin() const;
  Iterator end() const;

  std::variant<Tiny, TreeForm> repr;
};

class ListEntries::Iterator {
 public:
  using value_type = Elem;
  using difference_type = std::ptrdiff_t;

  Iterator() = default;

  const Elem& operator*() const {
    if (const Elem* const* p = std::get_if<const Elem*>(&at_)) return **p;
    return *std::get<Tree::Iterator>(at_);
  }
  const Elem* operator->() const { return &**this; }
  Iterator& operator++() {
    if (const Elem** p = std::get_if<const Elem*>(&at_)) {
      ++*p;
    } else {
      ++std::get<Tree::Iterator>(at_);
    }
    return *this;
  }
  Iterator operator++(int) {
    Iterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const Iterator&, const Iterator&) = default;

 private:
  friend struct ListEntries;
  explicit Iterator(const Elem* p) : at_(p) {}
  explicit Iterator(Tree::Iterator it) : at_(it) {}

  std::variant<const Elem*, Tree::Iterator> at_;
};

}  // namespace quom
